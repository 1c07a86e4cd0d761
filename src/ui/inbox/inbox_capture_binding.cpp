/*
 * Turns an inbox model into callbacks through which a capture surface reads its state, watches it
 * and hands it captures. The callbacks hold the model through a QPointer, so once it is destroyed
 * they answer with an empty state, an unconnected Connection or false, or do nothing.
 */
#include "ui/inbox/inbox_menu_bar_controller.h"

#include "inbox/inbox_capture_service.h"
#include "inbox/inbox_model.h"

namespace quorvel {

InboxCaptureBinding InboxCaptureBinding::of(InboxModel& model)
{
    InboxCaptureBinding binding;
    binding.model = &model;
    QPointer<InboxModel> weak(&model);
    binding.state = [weak] {
        if (!weak)
            return InboxCaptureState{};
        return InboxCaptureState{weak->pending(), weak->message(), weak->error()};
    };
    binding.subscribe = [weak](QObject* context, std::function<void()> onChange) {
        return weak ? QObject::connect(weak.data(), &InboxModel::changed, context, std::move(onChange))
                    : QMetaObject::Connection();
    };
    binding.capturePasteboard = [weak](Pasteboard& pasteboard) {
        return weak && InboxCaptureService::of(*weak).capture(pasteboard);
    };
    binding.captureDrop = [weak](const QMimeData& data) {
        return weak && InboxCaptureService::of(*weak).captureDrop(data);
    };
    binding.importFiles = [weak](QWidget* parent) {
        // The model is checked inside the inner callback, when the chosen files arrive, because it
        // may be gone by then.
        showInboxImportPanel(parent, [weak](const QList<QUrl>& urls) {
            if (weak)
                InboxCaptureService::of(*weak).importFiles(urls);
        });
    };
    binding.setError = [weak](const QString& text) {
        if (weak)
            weak->setError(text);
    };
    return binding;
}

} // namespace quorvel
