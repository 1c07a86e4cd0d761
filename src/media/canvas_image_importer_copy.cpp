// Copying images out of a board to a clipboard.
#include "media/canvas_image_importer.h"

#include "media/canvas_import_run.h"
#include "media/copied_element_item.h"
#include "media/image_crop_renderer.h"
#include "media/image_source.h"
#include "values/import_limits.h"
#include "media/media_files.h"
#include "media/pasteboard.h"
#include "media/pasteboard_items.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaObject>

namespace quorvel {

namespace {

// Limits only the extra PNG made for images of other types; the original bytes are put on the
// clipboard unscaled.
constexpr int kPreviewEdge = 2048;

// Gives an empty array when the writer fails. copyItems takes that as "no preview" and still puts
// the item out with its original type.
QByteArray encodePNG(const QImage& image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image))
        return {};
    return png;
}

// The compact form leaves out whitespace that would count against the size limit pastedAnnotations
// applies when the list comes back.
std::optional<QByteArray> annotationData(const QList<ElementAnnotation>& annotations)
{
    try {
        return QJsonDocument(ElementAnnotation::toJson(annotations)).toJson(QJsonDocument::Compact);
    } catch (const std::exception&) {
        // An annotation list that cannot be encoded leaves its type out.
        return std::nullopt;
    }
}

} // namespace

// The limits in this text are written out by hand, so it must change together with the
// ImportLimits values that copyItems enforces. It also serves when the clipboard write itself
// fails.
QString CanvasImageImporter::copyRefusedMessage()
{
    return QStringLiteral("The selected images could not be copied. Copy up to 64 images with at most 256 MB of original and preview data.");
}

// An image whose bytes are missing or do not open is skipped, but going over a limit gives up the
// whole list. Skipped images leave no gap, so a result's position may differ from its asset's;
// origins, annotations and records are therefore read by the asset's index. The empty list also
// comes back when no image was readable, and copyClipboard treats both cases as a refusal.
QList<std::shared_ptr<QMimeData>> CanvasImageImporter::copyItems(const QList<CanvasImageAsset>& assets,
                                                                 const QList<CanvasPasteOrigin>& origins,
                                                                 const QList<QList<ElementAnnotation>>& annotations,
                                                                 const QList<QByteArray>& records)
{
    if (assets.size() > ImportLimits::kMaxItemsPerImport)
        return {};
    // Counts each block of encoded bytes once, even when it is set under two types: a 5 MB JPEG
    // with a 2 MB preview adds 7 MB.
    qint64 total = 0;
    QList<std::shared_ptr<QMimeData>> items;
    for (qsizetype i = 0; i < assets.size(); ++i) {
        const CanvasImageAsset& asset = assets[i];
        // Asks for the size before reading, so an oversized file is refused without being loaded.
        // An address that is not local has no size here and refuses the copy too.
        if (asset.fileURL && !asset.data) {
            const std::optional<qint64> size = asset.fileURL->isLocalFile() ? MediaFiles::regularFileSize(asset.fileURL->toLocalFile()) : std::nullopt;
            if (!size || *size > ImportLimits::kMaxImageBytes)
                return {};
        }
        // The cropped picture comes first, because that is what other programs should see; without
        // one the asset's own bytes are used.
        std::optional<QByteArray> bytes;
        if (auto baked = ImageCropRenderer::bakedPNG(asset))
            bytes = baked->first;
        else
            bytes = ImageCropRenderer::assetBytes(asset);
        if (!bytes)
            continue;
        // Opening the bytes yields both the type to publish and the decoder for the preview. It
        // comes before the totals, so an unreadable image uses up none of the limit.
        const std::optional<ImageSource> source = ImageSource::open(*bytes);
        if (!source)
            continue;
        // The file check above covers neither data held in memory nor a freshly baked PNG, so the
        // size of one image is tested again here.
        if (bytes->size() > ImportLimits::kMaxImageBytes || total + bytes->size() > ImportLimits::kMaxImageBytesPerImport)
            return {};
        total += bytes->size();
        auto item = std::make_shared<QMimeData>();
        CanvasPasteOrigin origin;
        if (i < origins.size())
            origin = origins[i];
        else
            origin.application = QStringLiteral("Quorvel");
        item->setData(CanvasPasteOrigin::pasteboardType, origin.pasteboardData());
        if (i < annotations.size()) {
            // The bytes may show just the crop, so the annotations are moved to fit that picture
            // before they are written.
            const QList<ElementAnnotation> remapped = ImageCropRenderer::annotations(annotations[i], asset);
            if (!remapped.isEmpty()) {
                if (auto data = annotationData(remapped))
                    item->setData(annotationType, *data);
            }
        }
        // value(i) gives an empty array past the end, so a short or absent records list simply
        // means images without cards.
        const QByteArray record = records.value(i);
        if (!record.isEmpty()) {
            item->setData(CopiedElementItem::type, record);
            // A cropped card pastes back as its whole original with the crop.
            if (ImageCrop::effective(asset.crop)) {
                const std::optional<QByteArray> whole = ImageCropRenderer::assetBytes(asset);
                if (whole && ImageSource::open(*whole)) {
                    if (whole->size() > ImportLimits::kMaxImageBytes || total + whole->size() > ImportLimits::kMaxImageBytesPerImport)
                        return {};
                    // The crop and its whole original both count: a 4 MB crop of a 20 MB original
                    // adds 24 MB.
                    total += whole->size();
                    item->setData(uncroppedImageType, *whole);
                }
            }
        }
        const QString type = source->header().mimeType;
        // The private type lets pasteItemLoader pick these exact bytes first, while other programs
        // find them under the ordinary type.
        item->setData(originalImageType, *bytes);
        item->setData(type, *bytes);
        // A PNG original already occupies "image/png"; a preview set there would replace it.
        if (type != QStringLiteral("image/png")) {
            const QByteArray preview = encodePNG(source->decodeOriented(kPreviewEdge));
            if (!preview.isEmpty()) {
                if (total + preview.size() > ImportLimits::kMaxImageBytesPerImport)
                    return {};
                total += preview.size();
                item->setData(QStringLiteral("image/png"), preview);
            }
        }
        items.append(item);
    }
    return items;
}

// With images, the work has three steps: register a pending copy, build the items on a worker,
// then write them on the main thread if the copy is still current. True then means scheduled, and
// the outcome arrives through completion. Without images the write happens at once and completion
// runs before the return.
bool CanvasImageImporter::copyClipboard(const QList<CanvasImageAsset>& assets, Pasteboard& pasteboard,
                                        const QList<CanvasPasteOrigin>& origins, const QList<QList<ElementAnnotation>>& annotations,
                                        QList<std::shared_ptr<QMimeData>> extraItems, std::function<void(QString)> onError,
                                        std::function<void(bool)> completion, const QList<QByteArray>& records)
{
    auto combined = [](const QList<std::shared_ptr<QMimeData>>& items) {
        QList<const QMimeData*> raw;
        for (const auto& item : items)
            raw.append(item.get());
        return PasteboardItems::combine(raw);
    };
    if (assets.isEmpty()) {
        if (extraItems.isEmpty())
            return false;
        // Drops an earlier image copy still being prepared, so its queued step finds no entry and
        // cannot overwrite these items.
        pendingCopies().remove(pasteboard.name());
        const bool written = pasteboard.write(combined(extraItems));
        if (completion)
            completion(written);
        return written;
    }
    PendingCopy copy;
    copy.token = QUuid::createUuid();
    // Taken before the work starts, so that both the final step and pasteBatch can tell whether
    // the clipboard changed meanwhile.
    copy.changeCount = pasteboard.changeCount();
    copy.assets = assets;
    copy.origins = origins;
    copy.annotations = annotations;
    copy.records = records;
    // The extra items are not stored in the entry, so pasteBatch must not serve a mixed copy from
    // it.
    copy.mixed = !extraItems.isEmpty();
    const QString name = pasteboard.name();
    const QUuid token = copy.token;
    const qint64 changeCount = copy.changeCount;
    // Replaces any earlier entry for this clipboard; the older copy then finds a foreign token and
    // reports false.
    pendingCopies().insert(name, copy);
    // The clipboard object outlives the copy: the system one lives for the
    // process, a memory one belongs to its caller for the copy's duration.
    Pasteboard* target = &pasteboard;
    CanvasImportRun::onImageWorkers([=]() {
        QList<std::shared_ptr<QMimeData>> items = copyItems(assets, origins, annotations, records);
        // Extra items join only when images were produced. Otherwise the list stays empty, which
        // signals the refusal, and the clipboard keeps what it had.
        if (!items.isEmpty())
            items += extraItems;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [=]() {
                QHash<QString, PendingCopy>& pending = pendingCopies();
                const auto stored = pending.constFind(name);
                // A newer copy, or a paste that found the clipboard changed, has taken this entry
                // away.
                if (stored == pending.constEnd() || stored->token != token) {
                    if (completion)
                        completion(false);
                    return;
                }
                // Removed before the write, so later pastes read the real clipboard instead of the
                // entry.
                pending.remove(name);
                // Something else was put on the clipboard in the meantime and it wins: a count of
                // 7 at the start and 8 now means no write. This is reported without an error text.
                if (target->changeCount() != changeCount) {
                    if (completion)
                        completion(false);
                    return;
                }
                if (items.isEmpty()) {
                    if (onError)
                        onError(copyRefusedMessage());
                    if (completion)
                        completion(false);
                    return;
                }
                const bool written = target->write(combined(items));
                if (!written && onError)
                    onError(copyRefusedMessage());
                if (completion)
                    completion(written);
            },
            Qt::QueuedConnection);
    });
    return true;
}

} // namespace quorvel
