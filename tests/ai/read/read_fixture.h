/*
 * Builds the setting the read tests run in: elements with real content, board packages on disk and
 * a read service over them. A test adds boards with addBoard, fills them with write and calls
 * configure before it asks anything through call. The lists of boards, projects and open stores
 * are the shared state: the index's listing and the grant are both worked out from them, so a
 * board added later reaches the service with the next grant. The small reply helpers at the end
 * give an empty value for a missing key, so a test can look at a refusal and an answer in the same
 * way.
 */
#pragma once

#include "ai/read/quorvel_reference_service.h"
#include "platform/clock.h"
#include "platform/uuid_text.h"
#include "search/index/reference_index.h"
#include "store/board_store.h"
#include "support/test_support.h"
#include "values/canvas_element.h"
#include "values/palette_data.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>

#include <memory>

namespace quorvel::testing {

inline CanvasElement readNote(const QString& text, double x, double y, double w = 200, double h = 120)
{
    return CanvasElement(QPointF(x, y), QSizeF(w, h), 0, CanvasElementKind::note(text));
}

// Paints one flat colour and encodes it as a real PNG, so the asset holds bytes that can be
// decoded. The element's frame stays 160 by 120 whatever the pixel size is; the default picture is
// 64 by 48 pixels.
inline CanvasElement readImage(QRgb colour, double x, double y, const QString& name = QString(), QSize pixels = QSize(64, 48))
{
    QImage picture(pixels, QImage::Format_RGB32);
    picture.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    CanvasImageAsset asset;
    asset.id = QUuid::createUuid();
    asset.data = bytes;
    asset.pixelSize = QSizeF(pixels);
    CanvasElement element(QPointF(x, y), QSizeF(160, 120), 0, CanvasElementKind::image(asset));
    // Without a name the element's file name is left as the constructor set it.
    if (!name.isEmpty())
        element.originalFilename = name;
    return element;
}

inline CanvasElement readPalette(const QString& name, const QList<Color>& colours, double x, double y)
{
    return CanvasElement(QPointF(x, y), QSizeF(200, 80), 0, CanvasElementKind::palette(PaletteData::make(name, colours)));
}

inline CanvasElement readLink(const QString& url, const QString& title, double x, double y)
{
    LinkCardData data = LinkCardData::forURL(QUrl(url));
    data.title = title;
    return CanvasElement(QPointF(x, y), QSizeF(240, 160), 0, CanvasElementKind::link(data));
}

// A font element of one real face from the Debian font packages, under a
// family name of the test's choosing (font names come from files and pages).
inline CanvasElement readFont(const QString& family, double x, double y)
{
    // The hash is taken from the same bytes that are stored under it below. The face and its file
    // are tied together by that hash alone, so the two must change together.
    const QByteArray bytes = readFileBytes(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    FontFace face;
    face.hash = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    face.family = family;
    face.style = QStringLiteral("Book");
    face.postScriptName = QStringLiteral("DejaVuSans");
    face.mime = QStringLiteral("font/ttf");
    FontSpecimenSettings settings = FontSpecimenSettings::defaults(family);
    settings.faceID = face.id();
    FontElementData data = FontElementData::make(family, {face}, settings, QStringLiteral("fontFile"));
    data.files.insert(face.hash, bytes);
    return CanvasElement(QPointF(x, y), QSizeF(360, 260), 0, CanvasElementKind::font(data));
}

inline ElementAnnotation readAnnotation(const QString& body)
{
    ElementAnnotation annotation;
    annotation.id = QUuid::createUuid();
    annotation.body = body;
    return annotation;
}

// A workspace of real board packages, an index in memory fed by the
// workspace's complete listing, and a read service with a manual clock.
class ReadWorkspace {
public:
    // The listing is built inside the callback from the current members, not from a copy taken
    // here, where the lists are still empty. The callback holds this object's address, so the
    // workspace must stay where it was constructed.
    ReadWorkspace()
        : clock(std::make_shared<ManualClock>(QDateTime::currentDateTimeUtc()))
        , index(std::make_shared<ReferenceIndex>(QStringLiteral(":memory:")))
        , service(std::make_shared<QuorvelReferenceService>(index, clock))
    {
        index->setWorkspaceSource([this] {
            ReferenceWorkspace listing;
            listing.boards = boards;
            for (const ProjectInfo& project : projects)
                listing.projectTitles.insert(project.id, project.name);
            listing.openStores = stores;
            return listing;
        });
    }

    // The service is let go before the stores give up their working copies, so the fixture's own
    // hold on it does not outlast the boards it reads.
    ~ReadWorkspace()
    {
        service.reset();
        for (const auto& store : std::as_const(stores))
            store->discardWorkingCopy();
    }

    QUuid addProject(const QString& name)
    {
        projects.append(ProjectInfo{QUuid::createUuid(), name, folder.file(name), {}});
        return projects.last().id;
    }

    BoardInfo addBoard(const QString& title, std::optional<QUuid> project = std::nullopt)
    {
        BoardInfo info{QUuid::createUuid(), title, folder.file(title + QStringLiteral(".quorvel")), project, false};
        BoardStore::createEmpty(info.url, info.id, title);
        boards.append(info);
        // Projects hold their own copies of their boards, so a board of a project is entered
        // twice: in the flat list and in the project.
        for (ProjectInfo& candidate : projects) {
            if (project && candidate.id == *project)
                candidate.boards.append(info);
        }
        return info;
    }

    // Commits and saves the elements; the board stays open when asked.
    void write(const BoardInfo& info, const QList<CanvasElement>& elements, bool keepOpen = false)
    {
        // A board kept open earlier is written through its open store; any other is opened for
        // this one write. The serial counts up across all boards, so no two writes of a workspace
        // share one.
        auto store = stores.value(info.id);
        if (!store) {
            BoardStore::Options options;
            options.clock = clock;
            store = BoardStore::open(info.url, options);
        }
        store->commit(elements, ++serial, QUuid::createUuid());
        store->saveNow();
        if (keepOpen)
            stores.insert(info.id, store);
        else
            store->discardWorkingCopy();
    }

    // The grant of one request: every board but the hidden ones.
    QuorvelReferenceService::Configuration grant(const QSet<QUuid>& hidden = {},
                                                 const QList<QuorvelMCPSelection>& selections = {}) const
    {
        QuorvelReferenceService::Configuration configuration;
        configuration.workspaceID = workspaceID;
        configuration.title = QStringLiteral("Studio");
        for (const BoardInfo& board : boards) {
            if (!hidden.contains(board.id))
                configuration.boards.append(board);
        }
        // The loop takes each project by value: removing the hidden boards then changes the
        // grant's copy and leaves the workspace's own list whole for the next grant.
        for (ProjectInfo project : projects) {
            project.boards.removeIf([&](const BoardInfo& board) { return hidden.contains(board.id); });
            configuration.projects.append(project);
        }
        for (auto it = stores.cbegin(); it != stores.cend(); ++it) {
            if (!hidden.contains(it.key()))
                configuration.stores.insert(it.key(), it.value());
        }
        configuration.selections = selections;
        return configuration;
    }

    void configure(const QSet<QUuid>& hidden = {}, const QList<QuorvelMCPSelection>& selections = {})
    {
        // Waits for the service to finish, so a call made after this one does not run ahead of the
        // new grant.
        service->configure(grant(hidden, selections)).waitForFinished();
    }

    // The owner stands for the connection that asks. Tests that need a second connection give the
    // service another owner text.
    QuorvelMCPResponse call(const QString& tool, const JsonObject& arguments, const QString& owner = QStringLiteral("0:1:A"))
    {
        return service->execute(QuorvelMCPRequest{tool, arguments, owner, std::nullopt, std::nullopt}).result();
    }

    // The order of these members matters. They are constructed from the top, as the constructor's
    // list needs with the clock and index before the service, and destroyed from the bottom, so
    // the stores go before the folder that holds their packages.
    ScopedDataHome dataHome;
    QString workspaceID = QStringLiteral("workspace-1");
    TempFolder folder;
    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<ReferenceIndex> index;
    std::shared_ptr<QuorvelReferenceService> service;
    QList<BoardInfo> boards;
    QList<ProjectInfo> projects;
    QHash<QUuid, std::shared_ptr<BoardStore>> stores;
    qint64 serial = 0;
};

inline QString status(const QuorvelMCPResponse& response)
{
    return response.payload.count(QStringLiteral("status")) ? response.payload.at(QStringLiteral("status")).toString() : QString();
}

inline QString message(const QuorvelMCPResponse& response)
{
    return response.payload.count(QStringLiteral("message")) ? response.payload.at(QStringLiteral("message")).toString() : QString();
}

// Returns a reference into the response, which must outlive it. A missing key gives the shared
// empty value, which is static so that the reference stays valid.
inline const JsonValue& field(const QuorvelMCPResponse& response, const QString& key)
{
    static const JsonValue none;
    const auto found = response.payload.find(key);
    return found == response.payload.end() ? none : found->second;
}

} // namespace quorvel::testing
