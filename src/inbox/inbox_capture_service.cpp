/*
 * Takes captures from the pasteboard, drops and files, has them imported and saves the result
 * through the model's queue. The entry points bracket the import with beginOutsideWork() and
 * endOutsideWork(), the latter normally called by completion(). receive() then enqueues the save,
 * which loads the model, looks up the Waiting Room, runs the saver, records the capture and sets
 * the message.
 */
#include "inbox/inbox_capture_service.h"

#include "store/inbox_error.h"
#include "inbox/inbox_model.h"
#include "media/pasteboard.h"
#include "media/pasteboard_items.h"
#include "platform/main_thread.h"
#include "workspace/workspace_store.h"

#include <QPointer>

namespace quorvel {

namespace {

constexpr double kItemTimeoutSeconds = 30;

} // namespace

InboxCaptureService::InboxCaptureService(InboxModel& model, Options options)
    : QObject(&model), model_(model), options_(std::move(options)), saver_(model.registry(), options_.saver)
{
}

InboxCaptureService& InboxCaptureService::of(InboxModel& model)
{
    // The service is a child of the model, so this search finds the one made earlier, and the
    // model's destruction deletes it.
    if (auto* existing = model.findChild<InboxCaptureService*>(QString(), Qt::FindDirectChildrenOnly))
        return *existing;
    return *new InboxCaptureService(model, Options{});
}

const QStringList& InboxCaptureService::dropTypes()
{
    static const QStringList types = {QStringLiteral("text/uri-list"), QStringLiteral("image/*"),
                                      QStringLiteral("video/*"), QStringLiteral("text/x-moz-url"),
                                      QStringLiteral("text/plain")};
    return types;
}

bool InboxCaptureService::accepts(const QMimeData& data)
{
    if (data.hasUrls() || data.hasImage() || data.hasText())
        return true;
    // Image or video data can come without a URL, text or a decoded image, so the raw format names
    // are tested last.
    const QStringList formats = data.formats();
    return std::any_of(formats.cbegin(), formats.cend(), [](const QString& format) {
        return format.startsWith(QLatin1String("image/")) || format.startsWith(QLatin1String("video/"));
    });
}

ImportCompletion InboxCaptureService::completion()
{
    // The result of an import that outlives the model is dropped.
    return [self = QPointer<InboxCaptureService>(this)](QList<CanvasImportedContent> contents, QStringList errors) {
        if (!self)
            return;
        // Matches the begin made by the entry point; receive() queues its own work afterwards.
        self->model_.endOutsideWork();
        self->receive(contents, errors);
    };
}

bool InboxCaptureService::capture(Pasteboard& pasteboard)
{
    model_.beginOutsideWork();
    if (CanvasImageImporter::pasteBatch(pasteboard, true, true, true, true, completion(), options_.importServices))
        return true;
    // A false return is taken as no import begun, so the bracket closes here instead of in
    // completion().
    model_.endOutsideWork();
    model_.setError(InboxError::message(InboxError::Case::Empty));
    return false;
}

bool InboxCaptureService::capture(const QList<std::shared_ptr<QMimeData>>& providers)
{
    if (providers.isEmpty())
        return false;
    // Begun before the import is handed over, so the begin precedes the end even if the completion
    // runs at once.
    model_.beginOutsideWork();
    CanvasImageImporter::importProviders(providers, kItemTimeoutSeconds, true, true, completion(),
                                         options_.importServices);
    return true;
}

bool InboxCaptureService::captureDrop(const QMimeData& data)
{
    if (!accepts(data))
        return false;
    // An accepted drop still returns false if splitting it yields no items.
    return capture(PasteboardItems::split(data));
}

void InboxCaptureService::importFiles(const QList<QUrl>& urls)
{
    if (urls.isEmpty())
        return;
    model_.beginOutsideWork();
    CanvasImageImporter::importFiles(urls, completion(), options_.importServices);
}

void InboxCaptureService::receive(const QList<CanvasImportedContent>& contents, const QStringList& errors)
{
    // With nothing to save, the first import error is shown alone. If some contents arrived, they
    // are saved first and the errors appear afterwards, joined.
    if (contents.isEmpty()) {
        model_.setError(errors.isEmpty() ? InboxError::message(InboxError::Case::Empty) : errors.first());
        return;
    }
    // Contents and errors are captured by value, since the queue may run this after the caller's
    // lists are gone.
    model_.enqueue([this, contents, errors]() -> QFuture<void> {
        return settledOnMainThread(model_.load())
            .then(this,
                  [this, contents](const InboxModel::DocumentPtr&) {
                      WorkspaceStore* workspace = model_.workspace();
                      // Looked up when the queued work runs, not when the capture arrived, so it
                      // reflects the workspace after loading.
                      const std::optional<BoardInfo> inbox = workspace ? workspace->inbox() : std::nullopt;
                      if (!inbox)
                          throw InboxError(InboxError::Case::Unavailable);
                      // The callback runs between the commit and the package save, so the command
                      // is recorded even when writing the package fails.
                      return settledOnMainThread(saver_.save(*inbox, contents, [this](const QList<CanvasElement>& added) {
                          model_.record(InboxModel::Command::capture(added));
                      }));
                  })
            .unwrap()
            .then(this, [this, errors](const QList<CanvasElement>& saved) {
                // A partly successful import sets both: the message counts the saved elements, the
                // error lists what could not be imported.
                model_.setMessage(InboxCaptureSaver::savedMessage(saved.size()));
                if (!errors.isEmpty())
                    model_.setError(errors.join(u'\n'));
            });
    });
}

} // namespace quorvel
