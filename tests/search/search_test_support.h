#pragma once

#include "values/canvas_element.h"
#include "values/palette_data.h"
#include "platform/clock.h"
#include "search/index/reference_index.h"
#include "store/board_store.h"
#include "support/test_support.h"

#include <QBuffer>
#include <QDir>
#include <QImage>

#include <cmath>
#include <memory>

namespace quorvel::testing {

inline CanvasElement note(const QString& text, double x = 0, double y = 0, double w = 200, double h = 120)
{
    return CanvasElement(QPointF(x, y), QSizeF(w, h), 0, CanvasElementKind::note(text));
}

inline CanvasElement image(QRgb colour, double x = 0, double y = 0, QSize pixels = QSize(8, 6),
                           const QString& name = QString())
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
    if (!name.isEmpty())
        element.originalFilename = name;
    return element;
}

inline CanvasElement palette(const QString& name, const QList<Color>& colours, double x = 0, double y = 0)
{
    return CanvasElement(QPointF(x, y), QSizeF(200, 80), 0, CanvasElementKind::palette(PaletteData::make(name, colours)));
}

inline CanvasElement link(const QString& url, const QString& title, double x = 0, double y = 0)
{
    LinkCardData data = LinkCardData::forURL(QUrl(url));
    data.title = title;
    return CanvasElement(QPointF(x, y), QSizeF(240, 160), 0, CanvasElementKind::link(data));
}

// A workspace folder of real board packages and an index file in a private
// data folder.
class SearchWorkspace {
public:
    SearchWorkspace() : clock(std::make_shared<ManualClock>()) {}

    BoardInfo addBoard(const QString& title, std::optional<QUuid> project = std::nullopt, bool inbox = false)
    {
        BoardInfo info{QUuid::createUuid(), title, folder.file(title + QStringLiteral(".quorvel")), project, inbox};
        BoardStore::createEmpty(info.url, info.id, title);
        boards.append(info);
        return info;
    }

    std::shared_ptr<BoardStore> open(const BoardInfo& info)
    {
        BoardStore::Options options;
        options.clock = clock;
        auto store = BoardStore::open(info.url, options);
        stores.insert(info.id, store);
        return store;
    }

    // Commits the elements and saves them into the package.
    void write(const BoardInfo& info, const QList<CanvasElement>& elements, bool keepOpen = false)
    {
        auto store = stores.value(info.id);
        if (!store)
            store = open(info);
        store->commit(elements, ++serial, QUuid::createUuid());
        store->saveNow();
        if (!keepOpen)
            close(info);
    }

    void close(const BoardInfo& info)
    {
        if (auto store = stores.take(info.id))
            store->discardWorkingCopy();
    }

    ReferenceWorkspace listing() const
    {
        ReferenceWorkspace workspace;
        workspace.boards = boards;
        workspace.projectTitles = projectTitles;
        workspace.openStores = stores;
        return workspace;
    }

    QString indexPath() const { return dataHome.path() + QStringLiteral("/index.sqlite"); }

    ScopedDataHome dataHome;
    TempFolder folder;
    std::shared_ptr<ManualClock> clock;
    QList<BoardInfo> boards;
    QHash<QUuid, QString> projectTitles;
    QHash<QUuid, std::shared_ptr<BoardStore>> stores;
    qint64 serial = 0;
};

// Makes `ws` the index's one listing and brings the index up to date with it.
inline ReconcileReport reconcileWith(ReferenceIndex& index, const SearchWorkspace& ws)
{
    index.setWorkspaceSource([&ws] { return ws.listing(); });
    return index.refresh();
}

inline qint64 rowCount(ReferenceIndex& index, const QString& table, const QString& where = QString())
{
    return index.database()->read([&](Database& db) {
        return db.scalar(QStringLiteral("SELECT count(*) FROM ") + table + (where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where)).toLongLong();
    });
}

// What searches for each of `texts` answer, plain and by dominant colour
// (totals, pending counts, titles and rounded scores), without the meaning pass.
inline QStringList colourSearchAnswers(ReferenceIndex& index, const QStringList& texts)
{
    QStringList lines;
    for (const QString& text : texts) {
        for (const bool dominant : {false, true}) {
            ReferenceQuery query;
            query.text = text;
            query.dominantColor = dominant;
            query.semantic = false;
            const ReferencePage page = index.search(query);
            lines.append(QStringLiteral("%1 %2: total %3 pending %4").arg(text).arg(dominant).arg(page.total).arg(page.pending));
            for (const ReferenceHit& hit : page.hits)
                lines.append(QStringLiteral("  %1 %2").arg(hit.record.title).arg(std::round(hit.score * 1e4) / 1e4));
        }
    }
    return lines;
}

inline QStringList hitTitles(const ReferencePage& page)
{
    QStringList titles;
    for (const ReferenceHit& hit : page.hits)
        titles.append(hit.record.title);
    return titles;
}

} // namespace quorvel::testing
