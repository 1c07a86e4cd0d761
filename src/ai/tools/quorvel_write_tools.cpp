/*
 * Binds the write service's tool names to their handlers and builds the headless test host's tools
 * from the same list. install registers the reading tools and then calls installAddingTools, so a
 * handler added to either reaches the test host too. testHostFactory returns a factory that makes
 * a separate center and writer for a folder, and a closure that answers requests through them.
 */
#include "ai/tools/quorvel_write_tools.h"

#include "ai/access/ai_workspace_identity.h"
#include "ai/changes/ai_change_center.h"
#include "ai/tools/quorvel_add_references.h"
#include "ai/tools/quorvel_annotate_references.h"
#include "ai/tools/quorvel_arrange_board.h"
#include "ai/tools/quorvel_create_board.h"
#include "ai/tools/quorvel_board_reading_tools.h"
#include "ai/tools/quorvel_file_waiting_room.h"
#include "ai/tools/quorvel_remove_references.h"
#include "ai/tools/quorvel_undo_changes.h"
#include "ai/tools/quorvel_update_references.h"
#include "ai/write/quorvel_write_service.h"
#include "workspace/workspace_store.h"

namespace quorvel {

void QuorvelWriteTools::install(QuorvelWriteService& service)
{
    QuorvelBoardReadingTools::install(service);
    service.installAddingTools();
}

// Despite the name, this also registers the tools that arrange, annotate, update, remove, file and
// undo.
void QuorvelWriteService::installAddingTools()
{
    setContinuedHandler(QStringLiteral("quorvel_create_board"), &QuorvelCreateBoard::create);
    // Its fetches run off the main thread; the edit follows when they end.
    setContinuedHandler(QStringLiteral("quorvel_add_references"), &AddReferencesRun::start);
    setContinuedHandler(QStringLiteral("quorvel_arrange_board"), &QuorvelArrangeBoard::arrange);
    setContinuedHandler(QStringLiteral("quorvel_annotate_references"), &QuorvelAnnotateReferences::annotate);
    setContinuedHandler(QStringLiteral("quorvel_update_references"), &QuorvelUpdateReferences::update);
    setContinuedHandler(QStringLiteral("quorvel_remove_references"), &QuorvelRemoveReferences::remove);
    setContinuedHandler(QStringLiteral("quorvel_file_waiting_room"), &QuorvelFileWaitingRoom::file);
    setContinuedHandler(QStringLiteral("quorvel_undo_changes"), &QuorvelUndoChanges::undo);
}

QuorvelMCPTestHost::BoardToolsFactory QuorvelWriteTools::testHostFactory()
{
    // The host's own journal reader over the workspace's journal; the
    // writer goes first.
    struct HostTools {
        std::unique_ptr<AIChangeCenter> center = std::make_unique<AIChangeCenter>();
        // Members are destroyed in reverse order, so writer must stay below center, to which it
        // was given a raw pointer.
        std::shared_ptr<QuorvelWriteService> writer;
    };
    return [](const QString& folder, WorkspaceStore& store, std::shared_ptr<ReferenceIndex> index) -> QuorvelMCPTestHost::BoardTools {
        auto tools = std::make_shared<HostTools>();
        const QString key = aiWorkspaceKey(folder);
        tools->center->configure(key, aiWorkspaceTitle(folder));
        QuorvelWriteServices services;
        services.center = tools->center.get();
        tools->writer = std::make_shared<QuorvelWriteService>(&store, std::move(index), key, services);
        install(*tools->writer);
        // The captured tools keep center and writer alive as long as the closure; store is passed
        // by address and must outlive it too.
        return [tools](const QuorvelMCPRequest& request, const QuorvelReferenceServiceSeam::Configuration& grant) {
            // Built anew for each request from its grant; writable is not set, in keeping with the
            // ReadOnly level.
            QuorvelWriteService::Context context;
            context.level = AIAccessLevel::ReadOnly;
            context.readable = grant.boards;
            context.projects = grant.projects;
            context.workspaceTitle = grant.title;
            return QuorvelWriteService::answer(tools->writer, request, context);
        };
    };
}

} // namespace quorvel
