/*
 * Renames a label across the readable boards, one board after another. A walk object holds the
 * list, the position and the counts; it changes the board open in the editor in place and takes
 * the others through lease, load, commit and release. Each of those steps continues in a callback
 * that holds a shared pointer to the walk, which keeps it alive after the starting call has
 * returned. When the boards run out, the message is set and the future completes.
 */
#include "ai/label_renamer.h"

#include "ai/changes/ai_change_center.h"
#include "ai/changes/ai_support.h"
#include "ai/quorvel_mcp_app_coordinator.h"
#include "document/canvas_document.h"
#include "document/element_labels.h"
#include "platform/logging.h"
#include "platform/main_thread.h"
#include "store/board_session_registry.h"
#include "store/board_store.h"
#include "store/inbox_error.h"

#include <QPromise>

#include <memory>
#include <optional>

namespace quorvel {

namespace {

// Unchanged adds to no counter, so boards without the label do not show up in the message.
enum class BoardResult { Renamed, Unchanged, Busy, Failed };

// Applies the rename to a list of elements; true when any changed.
bool renameElements(QList<CanvasElement>& elements, const QString& matchKey, const QString& cleanedNew)
{
    bool changed = false;
    for (CanvasElement& element : elements) {
        // An element without a match yields nothing and keeps its label list untouched, without
        // being cleaned or merged.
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
    // The id is tested first because the lease check dereferences it. All this comes before the
    // search for the label, so a locked board counts as busy even if it does not carry the label.
    if (!document.boardID() || registry.isLeased(*document.boardID()) || document.referenceMutationLocked())
        return BoardResult::Busy;
    QList<CanvasElement> elements = document.elements();
    if (!renameElements(elements, matchKey, cleanedNew))
        return BoardResult::Unchanged;
    // The checkpoint is taken before the elements change, so that it holds the old labels, and
    // only after a match, so a board without the label adds no undo step.
    document.checkpoint();
    document.setElements(std::move(elements));
    document.finishCheckpoint();
    return BoardResult::Renamed;
}

// One walk over the boards, one board at a time: a board's lease, load and
// commit each continue the walk when the store answers.
class RenameWalk : public std::enable_shared_from_this<RenameWalk> {
public:
    RenameWalk(QList<BoardInfo> boards, BoardSessionRegistry& registry, AIChangeCenter& center, QPointer<CanvasDocument> editing,
               QString oldLabel, QString cleanedNew)
        : boards_(std::move(boards))
        , registry_(&registry)
        , center_(&center)
        , editing_(std::move(editing))
        , oldLabel_(std::move(oldLabel))
        , matchKey_(ElementLabels::lowered(oldLabel_))
        , cleanedNew_(std::move(cleanedNew))
    {
        promise_.start();
    }

    QFuture<LabelRenamer::Outcome> future() { return promise_.future(); }

    // Takes the next board, or ends the walk after the last.
    void next()
    {
        // Boards changed in place are handled by looping, while a board in the store leaves the
        // loop and its callback calls next again. If the registry is gone, the walk ends early
        // with the counts so far.
        while (next_ < boards_.size() && registry_) {
            // The position moves on before the board is handled, so every later call takes the
            // following board, whatever happened to this one.
            const BoardInfo board = boards_.at(next_++);
            // Asked anew for each board: if the document has been destroyed during the walk, its
            // pointer is null and the board goes through the store instead.
            if (editing_ && editing_->boardID() == board.id) {
                count(renameInDocument(*editing_, *registry_, matchKey_, cleanedNew_));
                continue;
            }
            inStore(board);
            return;
        }
        finish();
    }

private:
    void count(BoardResult result)
    {
        switch (result) {
        case BoardResult::Renamed:
            ++outcome_.renamed;
            break;
        case BoardResult::Unchanged:
            break;
        case BoardResult::Busy:
            ++outcome_.busy;
            break;
        case BoardResult::Failed:
            ++outcome_.failed;
            break;
        }
    }

    void finish()
    {
        // The message is filled in and shown before the promise finishes, so whoever waits on the
        // future finds both done.
        outcome_.message = LabelRenamer::message(oldLabel_, cleanedNew_, outcome_.renamed, outcome_.busy, outcome_.failed);
        if (center_)
            center_->setMessage(outcome_.message);
        promise_.addResult(outcome_);
        promise_.finish();
    }

    // A board that is not open in the editor: leased alone, read, renamed
    // and committed, then released.
    void inStore(const BoardInfo& board)
    {
        QFuture<BoardSessionRegistry::StoreMap> leasing;
        try {
            leasing = registry_->beginReferenceMutation({BoardLocation{board.id, board.url, board.isInbox, board.title}});
        } catch (...) {
            // A lease that throws at once becomes a failed future, so both kinds of failure are
            // handled in the one callback below.
            leasing = QtFuture::makeExceptionalFuture<BoardSessionRegistry::StoreMap>(std::current_exception());
        }
        whenSettledOnMainThread(leasing, [self = shared_from_this(), board](const QFuture<BoardSessionRegistry::StoreMap>& settled) {
            std::shared_ptr<BoardStore> store;
            try {
                store = aiSettled(settled).value(board.id);
            } catch (const InboxError& error) {
                // No lease was obtained, so this path counts and moves on without going through
                // released.
                self->count(error.which() == InboxError::Case::Busy ? BoardResult::Busy : BoardResult::Failed);
                self->next();
                return;
            } catch (const std::exception& error) {
                aiIgnoreFailure("leasing a board for a label rename", error);
                self->count(BoardResult::Failed);
                self->next();
                return;
            }
            // The lease succeeded but brought no store for this board, so it still has to be given
            // back.
            if (!store) {
                aiIgnoreFailure("renaming a label on a board", InboxError(InboxError::Case::Unavailable));
                self->released(board, BoardResult::Failed);
                return;
            }
            whenSettledOnMainThread(store->run([](BoardStore& s) { return s.loadElements(); }),
                                    [self, board](const QFuture<QList<CanvasElement>>& loaded) { self->loaded(board, loaded); });
        });
    }

    void loaded(const BoardInfo& board, const QFuture<QList<CanvasElement>>& loading)
    {
        QFuture<void> committing;
        try {
            QList<CanvasElement> elements = aiSettled(loading);
            // Without a match nothing is committed, so a board that lacks the label is not
            // rewritten.
            if (!renameElements(elements, matchKey_, cleanedNew_) || !registry_) {
                released(board, BoardResult::Unchanged);
                return;
            }
            // An exception thrown right here is caught below; a failure that comes later arrives
            // through the future. Both count the board as failed.
            committing = registry_->commitReferences(elements, board.id);
        } catch (const std::exception& error) {
            aiIgnoreFailure("renaming a label on a board", error);
            released(board, BoardResult::Failed);
            return;
        }
        whenSettledOnMainThread(committing, [self = shared_from_this(), board](const QFuture<void>& committed) {
            try {
                aiSettled(committed);
            } catch (const std::exception& error) {
                aiIgnoreFailure("renaming a label on a board", error);
                self->released(board, BoardResult::Failed);
                return;
            }
            self->released(board, BoardResult::Renamed);
        });
    }

    // Ends the board's lease, counts how it went and goes on.
    void released(const BoardInfo& board, BoardResult result)
    {
        // The lease ends before the next board is taken, so the walk holds one at a time. Every
        // path that has obtained a lease must come through here, or the board would stay leased.
        if (registry_)
            registry_->endReferenceMutation({board.id});
        count(result);
        next();
    }

    QList<BoardInfo> boards_;
    qsizetype next_ = 0;
    // These three may be destroyed while a store is still working, so they are weak pointers and
    // are tested before use.
    QPointer<BoardSessionRegistry> registry_;
    QPointer<AIChangeCenter> center_;
    QPointer<CanvasDocument> editing_;
    QString oldLabel_;
    QString matchKey_;
    QString cleanedNew_;
    LabelRenamer::Outcome outcome_;
    QPromise<LabelRenamer::Outcome> promise_;
};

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

// With no busy or failed boards the text says "everywhere", or that no board has the label when
// the count is 0. With 3 renamed, 1 busy and 2 failed it ends "on 3 boards; 1 was busy and kept
// the old label; 2 could not be saved and kept the old label."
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

QFuture<LabelRenamer::Outcome> LabelRenamer::rename(const QString& oldLabel, const QString& newLabel, const Options& options)
{
    const auto cleanedNew = ElementLabels::clean(newLabel);
    // The outcome returned here has zero counts and no message, and the message line is not
    // touched because no walk starts.
    if (!cleanedNew)
        return QtFuture::makeReadyFuture(Outcome{});
    QuorvelMCPAppCoordinator& coordinator = options.coordinator ? *options.coordinator : QuorvelMCPAppCoordinator::shared();
    BoardSessionRegistry& registry = options.registry ? *options.registry : BoardSessionRegistry::shared();
    AIChangeCenter& center = options.center ? *options.center : AIChangeCenter::shared();
    QList<BoardInfo> boards;
    try {
        boards = coordinator.userWriter().second.readable;
    } catch (const std::exception& error) {
        aiIgnoreFailure("starting a label rename", error);
        return QtFuture::makeReadyFuture(Outcome{});
    }
    // The walk has to be owned by a shared pointer before it starts, because its callbacks call
    // shared_from_this.
    const auto walk = std::make_shared<RenameWalk>(std::move(boards), registry, center, options.editing, oldLabel, *cleanedNew);
    QFuture<Outcome> outcome = walk->future();
    // If no board needs the store, the whole walk runs inside this call and the future returned is
    // already finished.
    walk->next();
    return outcome;
}

} // namespace quorvel
