#include "ai/label_renamer.h"

#include "ai/changes/ai_change_center.h"
#include "ai/changes/ai_support.h"
#include "ai/quorvel_mcp_app_coordinator.h"
#include "document/canvas_document.h"
#include "document/element_labels.h"
#include "platform/logging.h"
#include "store/board_session_registry.h"
#include "store/board_store.h"
#include "store/inbox_error.h"

namespace quorvel {

namespace {

enum class BoardResult { Renamed, Unchanged, Busy, Failed };

// Applies the rename to a list of elements; true when any changed.
bool renameElements(QList<CanvasElement>& elements, const QString& matchKey, const QString& cleanedNew)
{
    bool changed = false;
    for (CanvasElement& element : elements) {
        if (auto labels = LabelRenamer::renamed(element.labels, matchKey, cleanedNew)) {
            element.labels = std::move(*labels);
            changed = true;
        }
    }
    return changed;
}

// The open document's board: changed in place, as one undo step of the
// document, so what the user has not saved yet stays and Undo takes the
// rename back.
BoardResult renameInDocument(CanvasDocument& document, BoardSessionRegistry& registry, const QString& matchKey,
                             const QString& cleanedNew)
{
    if (!document.boardID() || registry.isLeased(*document.boardID()) || document.referenceMutationLocked())
        return BoardResult::Busy;
    QList<CanvasElement> elements = document.elements();
    if (!renameElements(elements, matchKey, cleanedNew))
        return BoardResult::Unchanged;
    document.checkpoint();
    document.setElements(std::move(elements));
    document.finishCheckpoint();
    return BoardResult::Renamed;
}

BoardResult renameInStore(const BoardInfo& board, BoardSessionRegistry& registry, const QString& matchKey,
                          const QString& cleanedNew)
{
    BoardSessionRegistry::StoreMap stores;
    try {
        stores = aiAwait(registry.beginReferenceMutation({BoardLocation{board.id, board.url, board.isInbox, board.title}}));
    } catch (const InboxError& error) {
        return error.which() == InboxError::Case::Busy ? BoardResult::Busy : BoardResult::Failed;
    } catch (const std::exception& error) {
        aiIgnoreFailure("leasing a board for a label rename", error);
        return BoardResult::Failed;
    }
    BoardResult result = BoardResult::Renamed;
    try {
        const auto store = stores.value(board.id);
        if (!store)
            throw InboxError(InboxError::Case::Unavailable);
        QList<CanvasElement> elements = aiAwait(store->run([](BoardStore& s) { return s.loadElements(); }));
        if (renameElements(elements, matchKey, cleanedNew))
            aiAwait(registry.commitReferences(elements, board.id));
        else
            result = BoardResult::Unchanged;
    } catch (const std::exception& error) {
        aiIgnoreFailure("renaming a label on a board", error);
        result = BoardResult::Failed;
    }
    registry.endReferenceMutation({board.id});
    return result;
}

} // namespace

std::optional<QStringList> LabelRenamer::renamed(const QStringList& labels, const QString& matchKey, const QString& cleanedNew)
{
    bool matched = false;
    QStringList replaced = labels;
    for (QString& label : replaced) {
        if (ElementLabels::lowered(label) == matchKey) {
            label = cleanedNew;
            matched = true;
        }
    }
    if (!matched)
        return std::nullopt;
    // Cleaned again and de-duplicated ignoring case, the earlier form kept.
    return ElementLabels::merge({}, replaced);
}

QString LabelRenamer::message(const QString& oldLabel, const QString& cleanedNew, int renamed, int busy, int failed)
{
    const QString head = QStringLiteral("Renamed “") + oldLabel + QStringLiteral("” to “") + cleanedNew + QStringLiteral("”");
    if (busy == 0 && failed == 0)
        return renamed > 0 ? head + QStringLiteral(" everywhere.")
                           : QStringLiteral("No board has the label “") + oldLabel + QStringLiteral("”.");
    // Only boards that carried the label count; a busy board and one whose
    // change could not be saved each say so.
    QString text = head + QStringLiteral(" on ") + QString::number(renamed) + (renamed == 1 ? QStringLiteral(" board") : QStringLiteral(" boards"));
    if (busy > 0)
        text += QStringLiteral("; ") + QString::number(busy)
            + (busy == 1 ? QStringLiteral(" was busy and kept the old label") : QStringLiteral(" were busy and kept the old label"));
    if (failed > 0)
        text += QStringLiteral("; ") + QString::number(failed) + QStringLiteral(" could not be saved and kept the old label");
    return text + u'.';
}

LabelRenamer::Outcome LabelRenamer::rename(const QString& oldLabel, const QString& newLabel, const Options& options)
{
    Outcome outcome;
    const auto cleanedNew = ElementLabels::clean(newLabel);
    if (!cleanedNew)
        return outcome;
    QuorvelMCPAppCoordinator& coordinator = options.coordinator ? *options.coordinator : QuorvelMCPAppCoordinator::shared();
    BoardSessionRegistry& registry = options.registry ? *options.registry : BoardSessionRegistry::shared();
    AIChangeCenter& center = options.center ? *options.center : AIChangeCenter::shared();
    QList<BoardInfo> boards;
    try {
        boards = coordinator.userWriter().second.readable;
    } catch (const std::exception& error) {
        aiIgnoreFailure("starting a label rename", error);
        return outcome;
    }
    const QString matchKey = ElementLabels::lowered(oldLabel);
    for (const BoardInfo& board : boards) {
        const QPointer<CanvasDocument> editing = options.editing;
        const BoardResult result = editing && editing->boardID() == board.id
            ? renameInDocument(*editing, registry, matchKey, *cleanedNew)
            : renameInStore(board, registry, matchKey, *cleanedNew);
        switch (result) {
        case BoardResult::Renamed:
            ++outcome.renamed;
            break;
        case BoardResult::Unchanged:
            break;
        case BoardResult::Busy:
            ++outcome.busy;
            break;
        case BoardResult::Failed:
            ++outcome.failed;
            break;
        }
    }
    outcome.message = message(oldLabel, *cleanedNew, outcome.renamed, outcome.busy, outcome.failed);
    center.setMessage(outcome.message);
    return outcome;
}

} // namespace quorvel
