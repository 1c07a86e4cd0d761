#pragma once

#include "inbox/inbox_capture_saver.h"
#include "media/canvas_image_importer.h"

#include <QList>
#include <QMimeData>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <memory>

namespace quorvel {

class InboxModel;
class Pasteboard;

// The capture operations of the Waiting Room model: a clipboard (the
// desktop's, or a private one holding a note), the items of a drop, or
// files chosen in an open panel are imported and saved into the Waiting Room
// as one undoable step. The import is counted in the model's `pending`
// outside its queue; the save runs in the queue. Main thread only; one per
// model (see `of`), which owns it.
class InboxCaptureService : public QObject {
    Q_OBJECT

public:
    struct Options {
        CanvasImportServices importServices = CanvasImportServices::defaults();
        InboxCaptureSaver::Options saver;
    };

    InboxCaptureService(InboxModel& model, Options options);
    static InboxCaptureService& of(InboxModel& model);

    // The formats a drop area of the Waiting Room accepts, in order: file
    // addresses, images, movies, web addresses, plain text.
    static const QStringList& dropTypes();
    // Whether a drop offers any of them.
    static bool accepts(const QMimeData& data);

    // True when the clipboard held something to import (the result arrives
    // later); false, with the model's error set, when it held nothing.
    bool capture(Pasteboard& pasteboard);
    // The items of one drop; false (and nothing changes) for none.
    bool capture(const QList<std::shared_ptr<QMimeData>>& providers);
    // A drop split into its items.
    bool captureDrop(const QMimeData& data);
    // Files the user chose; nothing for none.
    void importFiles(const QList<QUrl>& urls);

private:
    void receive(const QList<CanvasImportedContent>& contents, const QStringList& errors);
    ImportCompletion completion();

    InboxModel& model_;
    Options options_;
    InboxCaptureSaver saver_;
};

} // namespace quorvel
