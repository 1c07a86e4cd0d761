/*
 * Runs a set of import loaders side by side and answers once, after the last item has reported or
 * run out of time. CanvasImportRun::run starts one timer per item in a shared ImportBatch, then
 * the loaders, whose reports are queued onto the application's thread and end in finish(). Batch
 * state is therefore touched on that thread alone and needs no lock. The timers hold the strong
 * references and the loaders' callbacks weak ones, so a batch goes away once it is settled, and
 * reports that come later find nothing.
 */
#include "media/canvas_import_run.h"

#include "media/cancel_flag.h"
#include "platform/process_pools.h"
#include "values/import_limits.h"
#include "platform/clock.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include <atomic>
#include <set>

namespace quorvel {

namespace {

// Collects one outcome per item, by input index. It must be owned by a shared_ptr before
// startTimer() or finish() is called, since both use shared_from_this().
class ImportBatch : public std::enable_shared_from_this<ImportBatch> {
public:
    ImportBatch(qsizetype count, QStringList initialErrors, ImportCompletion completion, std::shared_ptr<Clock> clock)
        : contents_(count)
        , errors_(count)
        , timers_(count, 0)
        , cancels_(count)
        , initialErrors_(std::move(initialErrors))
        , completion_(std::move(completion))
        , clock_(std::move(clock))
    {
        // Fonts get a limit of their own; imageBudget_ keeps the default one, so the two kinds are
        // counted apart.
        fontBudget_.limit = ImportLimits::kMaxFontBytesPerImport;
    }

    void startTimer(qsizetype index, double seconds)
    {
        // The timer's handler holds the batch: it lives while any item is
        // pending and goes with the last cancelled timer.
        std::shared_ptr<ImportBatch> self = shared_from_this();
        cancels_[index] = CancelFlag::make();
        timers_[index] = clock_->schedule(seconds, QCoreApplication::instance(), [self, index] {
            // The timer has already fired, so its id is cleared first and finish() does not try to
            // cancel it.
            self->timers_[index] = 0;
            const std::shared_ptr<CancelFlag> cancel = self->cancels_[index];
            self->finish(index, std::nullopt, ImportLimits::itemTimedOutMessage());
            // The user has been told the item failed: its work stops too.
            cancel->cancel();
        });
    }

    // Set when the item's time runs out.
    std::shared_ptr<CancelFlag> cancelFlag(qsizetype index) const { return cancels_[index]; }

    // Settles an item with whichever comes first, its result or its time-out. The second call for
    // the same index returns at once, so a late result can neither replace the time-out message
    // nor be charged to a budget.
    void finish(qsizetype index, std::optional<CanvasImportedContent> content, std::optional<QString> error)
    {
        if (!finished_.insert(index).second)
            return;
        // Cancelling the last timer may drop the last other owner.
        const std::shared_ptr<ImportBatch> keep = shared_from_this();
        if (timers_[index] != 0) {
            const Clock::TimerId timer = timers_[index];
            timers_[index] = 0;
            clock_->cancel(timer);
        }
        // The budgets are charged here, so when the sum is too large the items that finish last
        // are the ones refused.
        record(index, std::move(content), std::move(error));
        if (static_cast<qsizetype>(finished_.size()) < contents_.size())
            return;
        // Slots are read by index, so the finishing order does not show. With three items of which
        // the second failed, the contents are those of items 0 and 2, and the errors are the
        // initial ones followed by that of item 1.
        QList<CanvasImportedContent> contents;
        for (auto& slot : contents_) {
            if (slot)
                contents.append(*slot);
        }
        QStringList errors = initialErrors_;
        for (auto& slot : errors_) {
            if (slot)
                errors.append(*slot);
        }
        contents_.clear();
        errors_.clear();
        // Moved out and cleared before the call, so the batch no longer holds the callback while
        // it runs.
        ImportCompletion completion = std::move(completion_);
        completion_ = nullptr;
        if (completion)
            completion(std::move(contents), std::move(errors));
    }

private:
    // An item over its budget loses its content and gets the budget's message in place of its own.
    // An accepted item may keep both content and an error.
    void record(qsizetype index, std::optional<CanvasImportedContent> content, std::optional<QString> error)
    {
        if (content) {
            if (const auto* font = std::get_if<FontElementData>(&content->content().payload())) {
                qint64 bytes = 0;
                for (const QByteArray& file : font->files)
                    bytes += file.size();
                if (!fontBudget_.reserve(bytes)) {
                    errors_[index] = ImportLimits::fontsTooLargeMessage();
                    return;
                }
            }
            if (const std::optional<qint64> bytes = content->imageBytes()) {
                if (!imageBudget_.reserve(*bytes)) {
                    errors_[index] = ImportLimits::importedImagesTooLargeMessage();
                    return;
                }
            }
            contents_[index] = std::move(content);
        }
        errors_[index] = std::move(error);
    }

    QList<std::optional<CanvasImportedContent>> contents_;
    QList<std::optional<QString>> errors_;
    std::set<qsizetype> finished_;
    ImageImportByteBudget imageBudget_;
    ImageImportByteBudget fontBudget_;
    QList<Clock::TimerId> timers_;
    QList<std::shared_ptr<CancelFlag>> cancels_;
    QStringList initialErrors_;
    ImportCompletion completion_;
    std::shared_ptr<Clock> clock_;
};

} // namespace

void CanvasImportRun::run(QList<ImportItemLoader> loaders, QStringList initialErrors, double timeoutSeconds,
                          ImportCompletion completion, std::shared_ptr<Clock> clock)
{
    if (loaders.isEmpty()) {
        // Queued even with nothing to do, so the completion never runs inside run() and callers
        // see one order of events.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [completion = std::move(completion), initialErrors = std::move(initialErrors)] {
                if (completion)
                    completion({}, initialErrors);
            },
            Qt::QueuedConnection);
        return;
    }
    if (!clock)
        clock = Clock::system();
    const double timeout = ImportLimits::itemTimeout(timeoutSeconds);
    auto batch = std::make_shared<ImportBatch>(loaders.size(), std::move(initialErrors), std::move(completion), clock);
    // All timers start before the first loader, so a loader that is slow to start uses up the time
    // of those behind it too.
    for (qsizetype index = 0; index < loaders.size(); ++index)
        batch->startTimer(index, timeout);
    std::weak_ptr<ImportBatch> weak = batch;
    QList<std::shared_ptr<CancelFlag>> cancels;
    for (qsizetype index = 0; index < loaders.size(); ++index)
        cancels.append(batch->cancelFlag(index));
    // The batch lives on through its timers only.
    batch.reset();
    for (qsizetype index = 0; index < loaders.size(); ++index) {
        // A loader may report from another thread and more than once; the atomic exchange lets the
        // first report through and drops the rest.
        auto reported = std::make_shared<std::atomic<bool>>(false);
        loaders[index](ImportItemDone(
            [weak, index, reported](std::optional<CanvasImportedContent> content, std::optional<QString> error) {
                if (reported->exchange(true))
                    return;
                // Queued even when the loader reports straight away, so no item is settled while
                // this loop is still starting others.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [weak, index, content = std::move(content), error = std::move(error)]() mutable {
                        if (auto live = weak.lock())
                            live->finish(index, std::move(content), std::move(error));
                    },
                    Qt::QueuedConnection);
            },
            cancels[index]));
    }
}

QThreadPool& CanvasImportRun::imageWorkers()
{
    // Created on first use and shared by all callers from then on.
    static QThreadPool* pool = ProcessPools::createPool({.name = QStringLiteral("Quorvel image import and copy"), .maxThreads = 2});
    return *pool;
}

void CanvasImportRun::onImageWorkers(std::function<void()> work)
{
    imageWorkers().start(std::move(work));
}

} // namespace quorvel
