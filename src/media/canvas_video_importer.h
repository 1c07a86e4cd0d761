#pragma once

#include "media/canvas_import_run.h"
#include "media/cancel_flag.h"
#include "values/canvas_video_asset.h"
#include "media/ordered_gate.h"

#include <QMimeData>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace quorvel {

// Admits a fixed number of holders at once, the rest in arrival order.
using VideoImportGate = OrderedGate;

// What FFmpeg reports about a playable video file.
struct VideoFileFacts {
    QSizeF pixelSize;   // display size, rotation applied
    double duration = 0; // seconds
    double rotation = 0; // clockwise degrees to display upright
};

// Turns a video file into a CanvasVideoAsset: checks it, copies it into a
// private temporary folder owned by a lease, inspects the copy with FFmpeg
// and makes a JPEG poster of its first frame.
class CanvasVideoImporter {
public:
    static constexpr qint64 kMaxVideoBytes = 250000000;
    static constexpr int kPosterEdge = 640;

    static VideoImportGate& gate();           // whole imports, 2
    static VideoImportGate& posterGate();     // poster decoding, 2
    static VideoImportGate& pausedFrameGate(); // paused frames, 2
    static VideoImportGate& frameCaptureGate(); // frame capture, 1

    static QString failureMessage();

    // A local file whose extension names a video type; no file access.
    static bool supports(const QUrl& url);

    // Starts the import and returns at once; `completion` or `onError` runs
    // once, on the main thread.
    // A set `cancel` (the item's time limit) stops the import wherever it
    // is: waiting for the gate, copying, reading or decoding; it then fails.
    static void load(const QUrl& url, std::function<void(CanvasVideoAsset)> completion,
                     std::function<void(QString)> onError = nullptr, std::shared_ptr<CancelFlag> cancel = nullptr);
    // The same for a dragged or pasted item holding a movie under a "video/"
    // format; nothing happens when it holds none. When the item names the
    // movie's local file, the file is imported instead of the item's bytes.
    static void load(std::shared_ptr<const QMimeData> item, std::function<void(CanvasVideoAsset)> completion,
                     std::function<void(QString)> onError = nullptr, std::shared_ptr<CancelFlag> cancel = nullptr);

    // Blocking parts, exposed for tests and the metadata processors. Only
    // MP4 and QuickTime containers are read (by content), and a video whose
    // frames have more pixels than an image may have is refused unread.
    static std::optional<CanvasVideoAsset> copyAndInspect(const QUrl& url, const std::shared_ptr<CancelFlag>& cancel = nullptr);
    static std::optional<CanvasVideoAsset> inspectOwned(const QString& path, const QString& filename,
                                                        std::shared_ptr<CanvasVideoFileLease> lease,
                                                        const std::shared_ptr<CancelFlag>& cancel = nullptr);
    static std::optional<VideoFileFacts> probe(const QString& path, const std::shared_ptr<CancelFlag>& cancel = nullptr);
    // The first frame, upright, longest side at most `maxEdge`, decoded at
    // the smallest scale the codec offers that still covers `maxEdge`.
    static QImage firstFrame(const QString& path, int maxEdge, const std::shared_ptr<CancelFlag>& cancel = nullptr);
    static bool validFile(const QString& path);
    // Whether the video's data holds out to the duration its header
    // declares: the video packets reach that end (within a second, or 5 %
    // of a long video) and the last key frame's region decodes to a
    // picture. A file cut short or damaged after its header fails.
    static bool reachesDeclaredEnd(const QString& path, double duration, const std::shared_ptr<CancelFlag>& cancel = nullptr);

    // A name a provider suggested, reduced to a safe base name: empty, ".",
    // "..", or a name with "/" or NUL gives "media.<extension>".
    static QString safeFileName(const QString& suggested, const QString& extension);
};

} // namespace quorvel
