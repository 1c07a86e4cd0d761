#pragma once

#include "ai/access/ai_workspace_identity.h"
#include "ai/changes/ai_change_center.h"
#include "ai/changes/ai_change_store.h"
#include "ai/bridge/quorvel_mcp_failure.h"
#include "ai/tools/quorvel_undo_changes.h"
#include "ai/write/quorvel_live_writes.h"
#include "ai/write/quorvel_write_service.h"
#include "ai/write_service_calls.h"
#include "platform/notification_hub.h"
#include "search/index/reference_index.h"
#include "store/registry_test_fixture.h"
#include "workspace/registry_board_sessions.h"
#include "workspace/workspace_store.h"

#include <QSignalSpy>

namespace quorvel::testing {

// A reply without a status gives a null string, so a comparison with "ok" fails as an ordinary
// test failure instead of dereferencing the end iterator.
inline QString replyStatus(const QuorvelMCPResponse& reply)
{
    const auto it = reply.payload.find(QStringLiteral("status"));
    return it == reply.payload.end() ? QString() : it->second.toString();
}

// Looks only at the top level of the payload; nested values such as the entries of "skipped" have
// to be read by the test itself.
inline QString replyText(const QuorvelMCPResponse& reply, const QString& key)
{
    const auto it = reply.payload.find(key);
    return it == reply.payload.end() ? QString() : it->second.toString();
}

// A real workspace folder (one project with two boards, and the Waiting
// Room) under a real registry, a journal in a temporary folder, an
// in-memory index and a write service over them, all on one manual clock.
// Two small board tools stand in for the real ones through the dispatch
// table: "quorvel_add_references" adds one note per item, and
// "quorvel_arrange_board" asks for approval before it moves the board's
// first element 1 point right.
class AIWriteFixture : public RegistryFixture {
protected:
    AIWriteFixture()
    {
        WorkspaceServices services;
        services.sessions = std::make_shared<RegistryBoardSessions>(*registry);
        services.defaults = &defaults;
        // Looks the member up at the time of the move, so a test can set moveToTrash after the
        // fixture is built.
        services.moveToTrash = [this](const QString& path) { return moveToTrash ? moveToTrash(path) : false; };
        workspaceStore = WorkspaceStore::openFolder(workspace.path(), services);
        const ProjectInfo project = awaitResult(workspaceStore->createProject(QStringLiteral("Project")));
        boardA = awaitResult(workspaceStore->createBoard(QStringLiteral("Alpha"), project.id));
        boardB = awaitResult(workspaceStore->createBoard(QStringLiteral("Beta"), project.id));
        workspaceStore->refresh();
        // The change center and every writer get this same key, so it has to be set before
        // configure and makeWriter use it.
        key = aiWorkspaceKey(workspace.path());
        center = std::make_unique<AIChangeCenter>(clock, &defaults);
        center->configure(key, QStringLiteral("Workspace"), journalRoot.path());
        index = std::make_shared<ReferenceIndex>(QStringLiteral(":memory:"));
        // Comes last because makeWriter reads workspaceStore, index, key and center, all of which
        // must exist by then.
        writer = makeWriter();
    }

    ~AIWriteFixture() override
    {
        // Releases the fixture's hold on the service first, while the stores, center and live
        // marks it points to still exist. A test that keeps its own shared pointer to a writer
        // must drop it before this point.
        writer.reset();
        clock->advance(10); // fire the live-mark clean-ups while their objects live
    }

    // Can be called again for a second service over the same registry, journal and live marks. The
    // service gets raw pointers to these, and two handlers capture the fixture, so no writer may
    // be used after the fixture is gone.
    std::shared_ptr<QuorvelWriteService> makeWriter()
    {
        QuorvelWriteServices services;
        services.registry = registry.get();
        services.center = center.get();
        services.liveWrites = &liveWrites;
        services.clock = clock;
        auto made = std::make_shared<QuorvelWriteService>(workspaceStore.get(), index, key, services);
        made->setContinuedHandler(QStringLiteral("quorvel_undo_changes"), &QuorvelUndoChanges::undo);
        made->setHandler(QStringLiteral("quorvel_add_references"), [this](QuorvelWriteService& service, QuorvelWriteService::Call& call) {
            return addNotes(service, call);
        });
        made->setHandler(QStringLiteral("quorvel_arrange_board"), [this](QuorvelWriteService& service, QuorvelWriteService::Call& call) {
            return moveFirst(service, call);
        });
        return made;
    }

    QuorvelMCPResponse addNotes(QuorvelWriteService& service, QuorvelWriteService::Call& call)
    {
        // Counted before any check, so a call that fails further down still counts as a run.
        ++handlerRuns;
        const BoardInfo board = service.board(call.args.string(QStringLiteral("board_id")), call);
        service.requireWritable(board, call);
        QStringList texts;
        for (const JsonValue& item : call.args.values().at(QStringLiteral("items")).toArray())
            texts.append(item[QStringLiteral("note_text")].toString());
        // Runs after the board has been looked up and checked but before the transaction starts,
        // which lets a test change something in exactly that gap.
        if (beforeBody)
            beforeBody();
        // The number returned by the body comes back as the first half of the pair, so the count
        // and the summary come from the edit itself: two items give 2 and "Added 2 notes".
        const auto [added, ops] = transactedWith<int>(
            service, {board}, call, QStringLiteral("Added references"), true, QStringLiteral("adding"),
            [&](QuorvelWriteService::EditMap& edits) {
                QuorvelWriteService::BoardEdit& edit = edits[board.id];
                for (const QString& text : texts) {
                    CanvasElement note = noteElement(text, 0, 0, edit.nextZ());
                    note.provenance = service.provenance(call);
                    edit.elements.append(note);
                }
                return int(texts.size());
            });
        service.bump(call, {{QStringLiteral("added"), added}}, {board.id});
        return service.finish(call, QStringLiteral("Added %1 notes").arg(added), board, JsonObject{});
    }

    QuorvelMCPResponse moveFirst(QuorvelWriteService& service, QuorvelWriteService::Call& call)
    {
        ++handlerRuns;
        const BoardInfo board = service.board(call.args.string(QStringLiteral("board_id")), call);
        // Names every element on the board as touched, although only the first one will move.
        QSet<QUuid> touched;
        for (const CanvasElement& element : awaitResult(registryStore(board)->run([](BoardStore& s) { return s.loadElements(); })))
            touched.insert(element.id);
        // A reply here ends the call with the board unchanged. Only when there is none does
        // control go on to the transaction that moves the element.
        if (auto reply = service.proposal(call, QStringLiteral("Move the first item"), {}, proposalDestructive, proposalInAppOnly,
                                          {board}, {{board.id, touched}}))
            return awaitResult(*reply);
        transacted(service, {board}, call, QStringLiteral("Arranged"), true, std::nullopt, [](QuorvelWriteService::EditMap& edits) {
            for (auto& edit : edits) {
                // An empty board is left alone, since index 0 of an empty list is out of range.
                // Otherwise only x changes: an element at (40, 7) ends at (41, 7).
                if (!edit.elements.isEmpty())
                    edit.elements[0].position.rx() += 1;
            }
        });
        return service.finish(call, QStringLiteral("Moved"), board, JsonObject{});
    }

    // Opens the board on demand, so the helpers built on it also work after a test has removed the
    // board from the registry.
    std::shared_ptr<BoardStore> registryStore(const BoardInfo& board)
    {
        if (!registry->isOpen(board.id))
            awaitResult(registry->open(BoardLocation{board.id, board.url, board.isInbox, board.title}));
        return registry->store(board.id);
    }

    QList<CanvasElement> elementsOf(const BoardInfo& board) { return registryStore(board)->loadElements(); }

    // Writes through the registry directly, so handlerRuns does not change and no tool call is
    // involved. The commit has to sit between the begin and end calls for the same board.
    void putElements(const BoardInfo& board, const QList<CanvasElement>& elements)
    {
        // Called only for its side effect of opening the board; the returned store is dropped.
        registryStore(board);
        awaitResult(registry->beginReferenceMutation({BoardLocation{board.id, board.url, board.isInbox, board.title}}));
        awaitResult(registry->commitReferences(elements, board.id));
        registry->endReferenceMutation({board.id});
    }

    // Built anew on each call from the workspace store's current lists. Every readable board is
    // also writable here; a test that needs narrower rights can alter the returned copy and
    // execute the call with it instead of using run.
    QuorvelWriteService::Context aiContext() const
    {
        QuorvelWriteService::Context context;
        context.level = AIAccessLevel::EditWithUndo;
        context.readable = workspaceStore->referenceContainers();
        for (const BoardInfo& board : context.readable)
            context.writable.insert(board.id);
        context.projects = workspaceStore->projects();
        context.workspaceTitle = QStringLiteral("Workspace");
        return context;
    }

    // The defaults make all calls appear to come from one client on one connection. Pass another
    // connection to act as a second one, or an empty client for an application that gives no name.
    static QuorvelMCPRequest request(const QString& name, JsonObject arguments,
                                     const QString& connection = QStringLiteral("1000:42:conn-a"),
                                     std::optional<QString> client = QStringLiteral("Claude"))
    {
        return QuorvelMCPRequest{name, std::move(arguments), connection, std::move(client), std::nullopt};
    }

    // Targets board Alpha with a single item, so a successful call adds one note.
    JsonObject addArguments(const QString& requestKey, const QString& text = QStringLiteral("hello")) const
    {
        return JsonObject{{QStringLiteral("board_id"), uuidText(boardA.id)},
                          {QStringLiteral("request_key"), requestKey},
                          {QStringLiteral("items"), JsonArray{JsonObject{{QStringLiteral("note_text"), text}}}}};
    }

    // The sections are filler: moveFirst reads only board_id, and the reference "x" matches no
    // element.
    JsonObject arrangeArguments(const QString& requestKey, const BoardInfo& board) const
    {
        return JsonObject{{QStringLiteral("board_id"), uuidText(board.id)},
                          {QStringLiteral("request_key"), requestKey},
                          {QStringLiteral("sections"), JsonArray{JsonObject{{QStringLiteral("reference_ids"), JsonArray{QStringLiteral("x")}}}}}};
    }

    QuorvelMCPResponse run(const QuorvelMCPRequest& call) { return executed(writer, call, aiContext()); }

    // What the workspace's Trash does with a package (runs off the main
    // thread); none refuses every move.
    std::function<bool(const QString&)> moveToTrash;
    // Members are destroyed in reverse order of declaration, so the center goes before the journal
    // folder it was configured with, and the writer before the center, index and store. Keep that
    // order when adding members.
    TempFolder journalRoot;
    std::unique_ptr<WorkspaceStore> workspaceStore;
    BoardInfo boardA;
    BoardInfo boardB;
    QString key;
    std::unique_ptr<AIChangeCenter> center;
    std::shared_ptr<ReferenceIndex> index;
    QuorvelLiveWrites liveWrites;
    std::shared_ptr<QuorvelWriteService> writer;
    int handlerRuns = 0;
    // Passed on by moveFirst to the service's proposal call, as is the next flag; addNotes ignores
    // both.
    bool proposalInAppOnly = false;
    bool proposalDestructive = false;
    std::function<void()> beforeBody;
};

} // namespace quorvel::testing
