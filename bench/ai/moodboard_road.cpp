// The moodboard road an AI application takes, through the write service with
// every board tool installed, beside its floor in one run:
// - quorvel_create_board, quorvel_add_references of 30 references in three
//   sections (ten pictures copied from a board of sources, ten short notes,
//   ten palettes), quorvel_render_board, quorvel_arrange_board of the three
//   sections and quorvel_undo_changes of the whole set (goal: under 60 s of
//   app time; the page collection is measured in web_collect);
// - the floor: a board made in the workspace, the same 30 elements committed
//   bare through the registry on the leased board, and the board deleted.
#include "../support/beside_floor.h"
#include "../support/bench_await.h"

#include "ai/changes/ai_change_center.h"
#include "ai/write/quorvel_write_service.h"
#include "ai/tools/quorvel_write_tools.h"
#include "platform/clock.h"
#include "platform/user_defaults.h"
#include "values/palette_data.h"
#include "platform/uuid_text.h"
#include "search/index/reference_index.h"
#include "search/index/reference_projection.h"
#include "store/board_session_registry.h"
#include "store/board_store.h"
#include "workspace/registry_board_sessions.h"
#include "workspace/workspace_store.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace quorvel;
using quorvel::bench::benchAwait;

namespace {

// Times a whole moodboard session through the write service against the same amount of content
// written bare. A fixture seeds a workspace with source pictures once; each round then creates a
// board, fills it, renders it, arranges it and undoes it, every step taking the ids it needs from
// an earlier reply. The floor makes, fills and deletes a board of its own in the same workspace.
// Both sides share the registry and the workspace, so each round has to clear its board away
// before the next begins.
CanvasElement picture(int i)
{
    QImage image(800, 600, QImage::Format_RGB32);
    // A checkerboard whose cells and colour depend on i, so that no two pictures are alike.
    // Picture 0 has cells of 20 by 30 pixels, and its pixel (25, 10) gives 1 + 0, odd, hence the
    // coloured cell (30, 90, 200). Picture 9 has cells of 83 by 75 and the colour (210, 90, 65),
    // still within the range of a channel.
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, ((x / (20 + i * 7) + y / (30 + i * 5)) % 2) ? qRgb(30 + i * 20, 90, 200 - i * 15) : qRgb(240, 230, 210));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    CanvasImageAsset asset;
    asset.id = QUuid::createUuid();
    asset.data = bytes;
    // Must agree with the image drawn above. The element shows it at 320 by 240, the same 4:3
    // shape, and the step of 340 leaves a gap of 20 between neighbours.
    asset.pixelSize = QSizeF(800, 600);
    return CanvasElement(QPointF(i * 340.0, 0), QSizeF(320, 240), i + 1, CanvasElementKind::image(asset));
}

// A workspace with a board of ten source pictures, a registry, an index and
// a write service with every board tool.
struct RoadBench {
    // Builds from the bottom up: registry, workspace over it, source board with its pictures, then
    // the index, the change center and the writer that point at them. All of it happens before
    // timing starts.
    RoadBench()
        : defaults(dir.filePath(QStringLiteral("Settings.conf")))
        , center(Clock::system(), &defaults)
    {
        // Comes before the registry is made, so that no session starts with another data folder.
        qputenv("QUORVEL_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
        BoardSessionRegistry::Options options;
        options.userDefaults = &defaults;
        options.documents.userDefaults = &defaults;
        registry = std::make_unique<BoardSessionRegistry>(options);
        WorkspaceServices services;
        // Holds a reference to the registry, which therefore has to outlive the workspace; the
        // order of the members below sees to that.
        services.sessions = std::make_shared<RegistryBoardSessions>(*registry);
        services.defaults = &defaults;
        // Deletes the directory outright, so that the boards thrown away in every round do not
        // gather in the desktop's trash.
        services.moveToTrash = [](const QString& path) { return QDir(path).removeRecursively(); };
        QDir().mkpath(dir.filePath(QStringLiteral("ws")));
        workspace = WorkspaceStore::openFolder(dir.filePath(QStringLiteral("ws")), services);
        // road() asks for its board by this project name, so the two have to match.
        project = benchAwait(workspace->createProject(QStringLiteral("Studio")));
        sources = benchAwait(workspace->createBoard(QStringLiteral("Sources"), project.id));
        workspace->refresh();
        for (int i = 0; i < 10; ++i)
            pictures.append(picture(i));
        // Puts the pictures on the source board under the element ids that road() later quotes as
        // existing references.
        commitBare(sources, pictures);
        index = std::make_shared<ReferenceIndex>(QStringLiteral(":memory:"));
        center.configure(QString(64, u'r'), QStringLiteral("Workspace"), dir.filePath(QStringLiteral("journal")));
        QuorvelWriteServices writeServices;
        writeServices.registry = registry.get();
        writeServices.center = &center;
        writer = std::make_shared<QuorvelWriteService>(workspace.get(), index, QString(64, u'r'), writeServices);
        QuorvelWriteTools::install(*writer);
    }

    // Opens the board if the registry does not have it yet, then leases, commits and releases it,
    // waiting for each step before the next. The constructor seeds the sources with it and floor()
    // uses it as the bare write.
    void commitBare(const BoardInfo& board, const QList<CanvasElement>& elements)
    {
        const BoardLocation location{board.id, board.url, board.isInbox, board.title};
        if (!registry->isOpen(board.id))
            benchAwait(registry->open(location));
        benchAwait(registry->beginReferenceMutation({location}));
        benchAwait(registry->commitReferences(elements, board.id));
        registry->endReferenceMutation({board.id});
    }

    // Made anew for every call, because the boards change between calls: a context kept from
    // before the create would not grant the new board to the calls that fill and arrange it.
    QuorvelWriteService::Context context() const
    {
        QuorvelWriteService::Context made;
        made.level = AIAccessLevel::EditWithUndo;
        made.readable = workspace->referenceContainers();
        // Everything readable is also writable, so no call is turned down for want of a grant on a
        // listed board.
        for (const BoardInfo& board : made.readable)
            made.writable.insert(board.id);
        made.projects = workspace->projects();
        made.workspaceTitle = QStringLiteral("Workspace");
        return made;
    }

    // Sends one tool call and blocks until the reply is there, so the time of a round covers the
    // whole work. An error marks the benchmark as skipped but does not leave the function; the
    // payload is returned all the same.
    JsonObject run(const QString& tool, JsonObject arguments, benchmark::State& state)
    {
        // Each call except the render gets a key of its own. A round makes four such calls, so the
        // first uses k1 to k4 and the second k5 to k8.
        if (tool != QStringLiteral("quorvel_render_board"))
            arguments.insert_or_assign(QStringLiteral("request_key"), QStringLiteral("k%1").arg(++key));
        const QuorvelMCPResponse reply = benchAwait(QuorvelWriteService::answer(
            writer, QuorvelMCPRequest{tool, arguments, QStringLiteral("1:2:3"), QStringLiteral("Bench"), std::nullopt}, context()));
        if (reply.isError)
            state.SkipWithError(reply.encoded().constData());
        return reply.payload;
    }

    // The road, from the new board to its undoing.
    void road(int round, benchmark::State& state)
    {
        const JsonObject created = run(QStringLiteral("quorvel_create_board"),
                                       JsonObject{{QStringLiteral("title"), QStringLiteral("Road %1").arg(round)},
                                                  {QStringLiteral("project_name"), QStringLiteral("Studio")}},
                                       state);
        // Both ids come from the reply to the create. The calls in between pass no changeset id,
        // and the undo at the end names this one.
        const QString board = created.at(QStringLiteral("board_id")).toString();
        const QString changeset = created.at(QStringLiteral("changeset_id")).toString();
        // Built once for all rounds. The loop below reads entries 0 to 9, so the list must keep at
        // least ten.
        static const QStringList words{QStringLiteral("quiet warm paper"), QStringLiteral("soft morning light"),
                                       QStringLiteral("linen and clay"),   QStringLiteral("faded summer print"),
                                       QStringLiteral("slow hand lettering"), QStringLiteral("sun on plaster"),
                                       QStringLiteral("muted terracotta tones"), QStringLiteral("grainy film warmth"),
                                       QStringLiteral("open airy margins"), QStringLiteral("honest rough edges")};
        // Three groups of ten, 30 items in all, which the check after the arrange relies on. Their
        // section names must be spelled as in the list of titles further down.
        JsonArray items;
        for (const CanvasElement& source : std::as_const(pictures))
            items.emplace_back(JsonObject{{QStringLiteral("existing_reference_id"), uuidText(sources.id) + u':' + uuidText(source.id)},
                                          {QStringLiteral("section"), QStringLiteral("Imagery")}});
        for (int i = 0; i < 10; ++i)
            items.emplace_back(JsonObject{{QStringLiteral("note_text"), QStringLiteral("Word %1: %2").arg(i + 1).arg(words[i])},
                                          {QStringLiteral("section"), QStringLiteral("Words")}});
        // The last digit of the middle colour is i, as in #E0C9A3 for i = 3. This works for 0 to 9
        // only; a tenth step would give a colour of seven digits.
        for (int i = 0; i < 10; ++i)
            items.emplace_back(JsonObject{{QStringLiteral("palette_colors"),
                                           JsonArray{QStringLiteral("#F5EFE6"), QStringLiteral("#E0C9A%1").arg(i), QStringLiteral("#3B3A36")}},
                                          {QStringLiteral("section"), QStringLiteral("Colour")}});
        const JsonObject added = run(QStringLiteral("quorvel_add_references"),
                                     JsonObject{{QStringLiteral("board_id"), board}, {QStringLiteral("items"), items}}, state);
        // Groups the new ids by the section named in the reply, so nothing depends on the order in
        // which the references come back.
        QHash<QString, JsonArray> bySection;
        for (const JsonValue& entry : added.at(QStringLiteral("created")).toArray())
            bySection[entry[QStringLiteral("section")].toString()].emplace_back(entry[QStringLiteral("reference_id")].toString());
        // What the application's index reconciliation does after a commit.
        for (const BoardInfo& info : workspace->referenceContainers()) {
            if (uuidText(info.id) == board) {
                // The snapshot is taken inside the store's own run, and the wait keeps `info`,
                // captured by reference, alive until it is done. Only the new board is indexed
                // again.
                index->replace(info.id, benchAwait(registry->store(info.id)->run([&](BoardStore& store) {
                    return ReferenceProjection::referenceSnapshot(store, info, QStringLiteral("Studio"));
                })));
            }
        }
        // The picture itself is dropped; the call is here for its time and for its error, if it
        // has one.
        run(QStringLiteral("quorvel_render_board"), JsonObject{{QStringLiteral("board_id"), board}, {QStringLiteral("mark_ids"), true}}, state);
        JsonArray sections;
        // A section missing from the reply yields an empty id list here, which then shows up in
        // the count after the arrange.
        for (const QString& title : {QStringLiteral("Imagery"), QStringLiteral("Words"), QStringLiteral("Colour")})
            sections.emplace_back(JsonObject{{QStringLiteral("title"), title}, {QStringLiteral("reference_ids"), bySection.value(title)}});
        const JsonObject arranged = run(QStringLiteral("quorvel_arrange_board"),
                                        JsonObject{{QStringLiteral("board_id"), board}, {QStringLiteral("sections"), sections}}, state);
        if (arranged.at(QStringLiteral("updated")).toArray().size() != 30)
            state.SkipWithError("arrange did not place the 30 references");
        run(QStringLiteral("quorvel_undo_changes"), JsonObject{{QStringLiteral("changeset_id"), changeset}}, state);
        // Brings the workspace's listing up to date after the undo, before the next context is
        // drawn from it.
        workspace->refresh();
    }

    // The floor: the same 30 elements on a new board, committed bare, and the
    // board deleted.
    void floor(int round)
    {
        const BoardInfo board = benchAwait(workspace->createBoard(QStringLiteral("Floor %1").arg(round), project.id));
        QList<CanvasElement> elements;
        // Each copy takes a fresh element id, so that it does not share one with its source on the
        // other board. The image data stays as it is.
        for (const CanvasElement& source : std::as_const(pictures)) {
            CanvasElement copy = source;
            copy.id = QUuid::createUuid();
            elements.append(copy);
        }
        // Adds a note and a palette per pass, 20 elements beside the ten pictures. The third
        // argument runs from 20 to 29 and from 40 to 49 while the pictures have 1 to 10, so no two
        // elements share a value.
        for (int i = 0; i < 10; ++i) {
            elements.append(CanvasElement(QPointF(i * 220.0, 400), QSizeF(200, 120), 20 + i, CanvasElementKind::note(QStringLiteral("Word %1").arg(i))));
            elements.append(CanvasElement(QPointF(i * 220.0, 600), QSizeF(208, 176), 40 + i,
                                          CanvasElementKind::palette(PaletteData::make(QString(), {Color{0.9, 0.8, 0.7, 1}, Color{0.2, 0.2, 0.2, 1}}))));
        }
        commitBare(board, elements);
        benchAwait(workspace->deleteBoard(board.id));
        workspace->refresh();
    }

    // Members are destroyed from the last to the first: the writer goes before the workspace,
    // registry and change center it points to, and the folder goes after everything that has files
    // in it.
    QTemporaryDir dir;
    UserDefaults defaults;
    AIChangeCenter center;
    std::unique_ptr<BoardSessionRegistry> registry;
    std::unique_ptr<WorkspaceStore> workspace;
    ProjectInfo project;
    BoardInfo sources;
    QList<CanvasElement> pictures;
    std::shared_ptr<ReferenceIndex> index;
    std::shared_ptr<QuorvelWriteService> writer;
    int key = 0;
};

// Only the road advances the round, and the floor reads the same number, so "Road 2" is measured
// beside "Floor 2".
void BM_MoodboardRoad(benchmark::State& state)
{
    RoadBench bench;
    int round = 0;
    bench::besideFloor(
        state,
        [&] { bench.road(++round, state); },
        [&] { bench.floor(round); });
}
BENCHMARK(BM_MoodboardRoad)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
