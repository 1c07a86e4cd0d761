/*
 * Turns files, drops and clipboard data into canvas content, and puts selected canvas items on the
 * clipboard. The import paths gather two lists, contents and user-readable errors, so one bad item
 * does not stop the rest. Both lists reach the caller through a completion queued on the event
 * loop, never during the call itself. Drop and paste look at URLs first, then image data, then
 * text, and differ in what they do with plain text.
 */
#include "canvas/view/canvas_media_import.h"

#include "media/canvas_image_importer.h"

#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QTimer>

namespace quorvel {

namespace {

// 256 MiB, or 268,435,456 bytes; a file of exactly this size still passes the check.
constexpr qint64 kImageFileLimit = 256LL * 1024 * 1024;

std::optional<CanvasImportedContent> imageFromFile(const QString& path, QString& error)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    // Folders and missing paths stop here, with a message that names the item.
    if (!info.isFile()) {
        error = QStringLiteral("%1 is not a file that can be added.").arg(name);
        return std::nullopt;
    }
    if (info.size() > kImageFileLimit) {
        error = QStringLiteral("%1 is too large to add.").arg(name);
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1 could not be read.").arg(name);
        return std::nullopt;
    }
    const QByteArray bytes = file.read(kImageFileLimit + 1);
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // The size is asked of the reader without decoding the pixels, and the file's bytes are passed
    // on unchanged.
    QSize size = reader.size();
    if (!reader.canRead() || !size.isValid()) {
        error = QStringLiteral("%1 is not an image that can be added.").arg(name);
        return std::nullopt;
    }
    // The reader reports the stored size, before any orientation is applied. Every transformation
    // that includes a quarter turn carries this bit, 270 degrees too, so a photo stored as 4000 by
    // 3000 and shown upright becomes 3000 by 4000.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
        size.transpose();
    return CanvasImportedContent::namedImage(bytes, QSizeF(size), name);
}

void finishLater(CanvasMediaImport::Completion completion, QList<CanvasImportedContent> contents, QStringList errors)
{
    // The completion must be callable, since it is invoked without a check. Using the application
    // as context drops the call if the application is destroyed first.
    QTimer::singleShot(0, qApp, [completion = std::move(completion), contents = std::move(contents),
                                    errors = std::move(errors)] { completion(contents, errors); });
}

void importUrlsInto(const QList<QUrl>& urls, const QString& overLimit, QList<CanvasImportedContent>& contents,
    QStringList& errors)
{
    // Going over the limit adds one message and still imports the items up to the limit.
    if (urls.size() > CanvasMediaImport::itemLimit)
        errors << overLimit;
    // Each item handled here adds exactly one entry, either a content or an error, in the order of
    // the URLs.
    for (qsizetype i = 0; i < urls.size() && i < CanvasMediaImport::itemLimit; ++i) {
        const QUrl& url = urls[i];
        if (url.isLocalFile()) {
            QString error;
            if (auto content = imageFromFile(url.toLocalFile(), error))
                contents << *content;
            else
                errors << error;
        } else if (auto web = CanvasImageImporter::validWebURL(url.toString())) {
            contents << CanvasImportedContent::link(*web);
        } else {
            errors << QStringLiteral("This item could not be added.");
        }
    }
}

std::optional<CanvasImportedContent> imageFromMime(const QMimeData& data)
{
    // Encoded bytes are preferred because they can be kept as they are. Data that does not decode
    // is passed over and the next format is tried.
    for (const QString& format : { QStringLiteral("image/png"), QStringLiteral("image/jpeg") }) {
        if (!data.hasFormat(format))
            continue;
        const QByteArray bytes = data.data(format);
        const QImage image = QImage::fromData(bytes);
        if (!image.isNull())
            return CanvasImportedContent::image(bytes, QSizeF(image.size()));
    }
    // Only a decoded picture is on offer here, so it is encoded as PNG to have bytes to store.
    if (data.hasImage()) {
        const QImage image = qvariant_cast<QImage>(data.imageData());
        if (!image.isNull()) {
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            return CanvasImportedContent::image(bytes, QSizeF(image.size()));
        }
    }
    return std::nullopt;
}

} // namespace

void BasicCanvasMediaImport::importFiles(const QList<QUrl>& files, Completion completion)
{
    QList<CanvasImportedContent> contents;
    QStringList errors;
    importUrlsInto(files, QStringLiteral("Import up to 64 items at once."), contents, errors);
    finishLater(std::move(completion), contents, errors);
}

void BasicCanvasMediaImport::importDrop(const QMimeData& data, bool includePlainText, Completion completion)
{
    QList<CanvasImportedContent> contents;
    QStringList errors;
    if (data.hasUrls()) {
        importUrlsInto(data.urls(), QStringLiteral("Drop up to 64 items at once."), contents, errors);
    } else if (auto image = imageFromMime(data)) {
        contents << *image;
    } else if (data.hasText()) {
        // Text that is a web address becomes a link even when plain text is allowed; other text
        // becomes a note only if the caller asked for that and it is not blank. The note keeps the
        // text untrimmed.
        if (auto web = CanvasImageImporter::validWebURL(data.text()))
            contents << CanvasImportedContent::link(*web);
        else if (includePlainText && !data.text().trimmed().isEmpty())
            contents << CanvasImportedContent::note(data.text());
        else
            errors << QStringLiteral("This item could not be added.");
    }
    finishLater(std::move(completion), contents, errors);
}

bool BasicCanvasMediaImport::paste(const QMimeData& data, Completion completion)
{
    QList<CanvasImportedContent> contents;
    QStringList errors;
    if (data.hasUrls() && !data.urls().isEmpty()) {
        importUrlsInto(data.urls(), QStringLiteral("Paste up to 64 items at once. Additional items were skipped."),
            contents, errors);
    } else if (auto image = imageFromMime(data)) {
        contents << *image;
    } else if (data.hasText()) {
        // Text that is not a web address adds neither content nor error, which leads to the false
        // return below.
        if (auto web = CanvasImageImporter::validWebURL(data.text()))
            contents << CanvasImportedContent::link(*web);
    }
    // False means there was nothing here to paste and the completion will not run, so the caller
    // can treat the data in another way. A failed item still counts as handled, because its error
    // has to be reported.
    if (contents.isEmpty() && errors.isEmpty())
        return false;
    finishLater(std::move(completion), contents, errors);
    return true;
}

bool BasicCanvasMediaImport::copy(const QList<CopiedImage>& images, const QList<std::shared_ptr<QMimeData>>& extraItems,
    std::function<void(QString)> onError, std::function<void()> completion)
{
    if (images.isEmpty() && extraItems.isEmpty())
        return false;
    // The clipboard takes ownership of this object in setMimeData, so it is not deleted here.
    auto* data = new QMimeData;
    QStringList texts;
    QList<QUrl> urls;
    // The extra items are merged into one clipboard entry: their URLs form a single list and their
    // texts are joined with line breaks.
    for (const auto& item : extraItems) {
        if (item->hasUrls())
            urls << item->urls();
        if (item->hasText())
            texts << item->text();
    }
    bool failed = false;
    if (!images.isEmpty()) {
        // Bytes held in memory win over the asset's file, which is read only when there are none.
        const CanvasImageAsset& asset = images.front().asset;
        QByteArray bytes;
        if (asset.data)
            bytes = *asset.data;
        else if (asset.fileURL && asset.fileURL->isLocalFile()) {
            QFile file(asset.fileURL->toLocalFile());
            if (file.open(QIODevice::ReadOnly))
                bytes = file.read(kImageFileLimit);
        }
        const QImage image = QImage::fromData(bytes);
        if (image.isNull())
            failed = true;
        else
            data->setImageData(image);
    }
    if (!urls.isEmpty())
        data->setUrls(urls);
    if (!texts.isEmpty())
        data->setText(texts.join(QLatin1Char('\n')));
    QGuiApplication::clipboard()->setMimeData(data);
    // The error callback runs during this call, whereas the completion is queued and so comes
    // after it.
    if (failed && onError)
        onError(QStringLiteral("The selected images could not be copied. Copy up to 64 images with at most 256 MB of "
                               "original and preview data."));
    QTimer::singleShot(0, qApp, [completion = std::move(completion)] {
        if (completion)
            completion();
    });
    return true;
}

} // namespace quorvel
