#pragma once

#include "values/element_annotation.h"
#include "values/canvas_image_asset.h"
#include "values/canvas_paste_origin.h"
#include "values/web_address.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMimeData>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace quorvel {

class CancelFlag;
class CanvasImportedContent;
class Clock;
class Pasteboard;

// One item's outcome: a content, an error text, or (rarely) neither.
// May be called from any thread; only the first call counts. It carries the
// item's cancellation, set when the item's time runs out, so that the work
// the item started can stop instead of running on unseen.
class ImportItemDone {
public:
    using Report = std::function<void(std::optional<CanvasImportedContent>, std::optional<QString>)>;

    ImportItemDone() = default;
    template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, ImportItemDone>>>
    ImportItemDone(F&& report, std::shared_ptr<CancelFlag> cancel = nullptr)
        : report_(std::forward<F>(report))
        , cancel_(std::move(cancel))
    {
    }

    template <typename Content, typename Error>
    void operator()(Content&& content, Error&& error) const
    {
        if (report_)
            report_(std::forward<Content>(content), std::forward<Error>(error));
    }
    explicit operator bool() const { return bool(report_); }
    // Null when the caller set no time limit.
    const std::shared_ptr<CancelFlag>& cancel() const { return cancel_; }

private:
    Report report_;
    std::shared_ptr<CancelFlag> cancel_;
};
// Starts the work for one item and reports through the callback it is given.
using ImportItemLoader = std::function<void(ImportItemDone)>;
// Called once, on the main thread: contents in input order and error texts.
using ImportCompletion = std::function<void(QList<CanvasImportedContent>, QStringList)>;

// What the importers ask of other parts of the system. The defaults hand
// videos to the video importer; fonts come from the font importer when it
// has registered itself (until then font files and font links are refused
// as unsupported items).
struct CanvasImportServices {
    std::shared_ptr<Clock> clock; // the system clock when null
    std::function<void(const QUrl&, ImportItemDone)> loadFont;
    std::function<bool(const QUrl&)> isFontLink;
    std::function<bool(const QUrl&)> supportsVideo;
    std::function<void(const QUrl&, ImportItemDone)> loadVideoFile;
    // A dragged or pasted item holding a movie under a "video/" format.
    std::function<void(std::shared_ptr<const QMimeData>, ImportItemDone)> loadVideoItem;

    static CanvasImportServices& defaults();
};

// A copy of images whose items are not yet on the clipboard: a paste in this
// process takes the images from here meanwhile.
struct PendingCopy {
    QUuid token;
    qint64 changeCount = 0;
    QList<CanvasImageAsset> assets;
    QList<CanvasPasteOrigin> origins;
    QList<QList<ElementAnnotation>> annotations;
    // The copied cards' records (CopiedElementItem), paired by index; an
    // empty entry for an image copied without its card.
    QList<QByteArray> records;
    bool mixed = false;
};

// Validation shared by every importer (pure functions, any thread), and the
// imports of files, drops and clipboards with the copy of images. The
// web-address test lives with the element values (values/web_address.h).
class CanvasImageImporter {
public:
    // Private clipboard formats of a copied image.
    static inline const QString originalImageType = QStringLiteral("com.quorvel.image-original");
    static inline const QString annotationType = QStringLiteral("com.quorvel.image-annotations-v1");
    // The whole original of a cropped image whose card record rides along:
    // a paste onto a board gives back the original with its crop, while the
    // image's own types carry the cropped picture other programs see.
    static inline const QString uncroppedImageType = QStringLiteral("com.quorvel.image-uncropped");

    // The oriented pixel size read from the header alone: nothing for empty
    // or oversized bytes, a format outside the allowed ones, a missing
    // dimension, or more than 100 megapixels.
    static std::optional<QSizeF> imageHeader(const QByteArray& data);

    // The bytes unchanged with their oriented size, when the header passes
    // and a 32-pixel thumbnail decodes.
    static std::optional<std::pair<QByteArray, QSizeF>> validatedImage(const QByteArray& data);

    // A local regular file of at most 100 MiB read and validated. Devices,
    // FIFOs and folders are refused without reading.
    static std::optional<std::pair<QByteArray, QSizeF>> image(const QUrl& fileURL);

    // The image formats among `mimeTypes`, preferred ones first (GIF, PNG,
    // JPEG, HEIC, TIFF), the others in their given order.
    static QStringList imageTypes(const QStringList& mimeTypes);

    // ---- Imports (main thread; each completion runs once, later, on the
    // main thread, with the contents in input order and the error texts) ----

    // Files chosen in an open panel: the first 64; fonts, videos and images.
    static void importFiles(const QList<QUrl>& urls, ImportCompletion completion,
                            const CanvasImportServices& services = CanvasImportServices::defaults());

    // Dropped items (see PasteboardItems::split for how one drop becomes
    // items): the first 64, each with `timeoutSeconds`.
    static void importProviders(const QList<std::shared_ptr<QMimeData>>& providers, double timeoutSeconds,
                                bool includePlainText, bool captureOrigins, ImportCompletion completion,
                                const CanvasImportServices& services = CanvasImportServices::defaults());
    // The formats a drop target accepts.
    static QStringList acceptedDropFormats();

    // Reads a clipboard. Returns false (and never calls `completion`) when it
    // holds nothing importable. The canvas passes true, true, true, false;
    // the Waiting Room true for all four.
    static bool pasteBatch(Pasteboard& pasteboard, bool includePalettes, bool includeVideos, bool captureOrigins,
                           bool includePlainText, ImportCompletion completion,
                           const CanvasImportServices& services = CanvasImportServices::defaults());

    // ---- Copy out (main thread) ----

    // Puts one clipboard item per image (original bytes, the image's own
    // type, a PNG preview, annotations, origin and, when given, the card's
    // record) after `extraItems` were prepared by the caller. True when an
    // image copy was scheduled; for extra items only, the write's result;
    // false when there was nothing.
    static bool copyClipboard(const QList<CanvasImageAsset>& assets, Pasteboard& pasteboard,
                              const QList<CanvasPasteOrigin>& origins, const QList<QList<ElementAnnotation>>& annotations,
                              QList<std::shared_ptr<QMimeData>> extraItems, std::function<void(QString)> onError,
                              std::function<void(bool)> completion, const QList<QByteArray>& records = {});
    static QString copyRefusedMessage();

    // The pending copies by clipboard name (main thread).
    static QHash<QString, PendingCopy>& pendingCopies();

    // The clipboard items of a list of images, in asset order; empty when the
    // copy as a whole is refused. Any thread.
    static QList<std::shared_ptr<QMimeData>> copyItems(const QList<CanvasImageAsset>& assets,
                                                       const QList<CanvasPasteOrigin>& origins,
                                                       const QList<QList<ElementAnnotation>>& annotations,
                                                       const QList<QByteArray>& records = {});
};

} // namespace quorvel
