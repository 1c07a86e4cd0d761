/*
 * Packs several clipboard items into one QMimeData and takes them apart again. combine() writes
 * the private list beside the standard formats; split() tries that list first and otherwise builds
 * items from the images, the addresses or whatever else is there. holdFiles() stores the bytes of
 * local image files inside the data, and split() later attaches them to the item with the same
 * address. copyOf() and split() share one rule for leaving out movie bytes.
 */
#include "media/pasteboard_items.h"

#include "media/image_source.h"
#include "media/media_files.h"
#include "values/canvas_paste_origin.h"
#include "values/import_limits.h"

#include <QDataStream>
#include <QFileInfo>
#include <QHash>
#include <QIODevice>
#include <QImageReader>

#include <algorithm>
#include <functional>

namespace quorvel {

namespace PasteboardItems {

namespace {

constexpr quint32 kMagic = 0x51564249;
constexpr quint32 kVersion = 1;

QByteArray encodeList(const QList<const QMimeData*>& items)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    // The version is pinned so that the encoding does not vary with the Qt release in use;
    // decodeList() has to set the same one.
    stream.setVersion(QDataStream::Qt_6_4);
    stream << kMagic << kVersion << quint32(items.size());
    for (const QMimeData* item : items) {
        const QStringList formats = item->formats();
        stream << quint32(formats.size());
        for (const QString& format : formats)
            stream << format << item->data(format);
    }
    return bytes;
}

// All or nothing: any failed check discards the items decoded so far, so split() falls back to the
// standard formats rather than pasting part of a copy. A count of 0 is sound and gives an empty
// list, which split() returns as it is.
std::optional<QList<std::shared_ptr<QMimeData>>> decodeList(const QByteArray& bytes)
{
    QDataStream stream(bytes);
    stream.setVersion(QDataStream::Qt_6_4);
    quint32 magic = 0;
    quint32 version = 0;
    quint32 count = 0;
    stream >> magic >> version >> count;
    // The status has to be tested beside the values: a stream cut off after the version leaves
    // count at 0 and would otherwise pass as an empty list.
    if (stream.status() != QDataStream::Ok || magic != kMagic || version != kVersion || count > kMaxItems)
        return std::nullopt;
    QList<std::shared_ptr<QMimeData>> items;
    for (quint32 i = 0; i < count; ++i) {
        quint32 formats = 0;
        stream >> formats;
        if (stream.status() != QDataStream::Ok || formats > kMaxFormatsPerItem)
            return std::nullopt;
        auto item = std::make_shared<QMimeData>();
        for (quint32 f = 0; f < formats; ++f) {
            QString format;
            QByteArray data;
            stream >> format >> data;
            if (stream.status() != QDataStream::Ok || format.isEmpty())
                return std::nullopt;
            item->setData(format, data);
        }
        items.append(std::move(item));
    }
    return items;
}

void copyFormats(const QMimeData& from, QMimeData& to, const std::function<bool(const QString&)>& keep)
{
    // The filter is asked before data() is called, so the bytes of a refused format are not
    // fetched from the clipboard's owner.
    for (const QString& format : from.formats()) {
        if (keep(format))
            to.setData(format, from.data(format));
    }
}

bool namesLocalFile(const QMimeData& data)
{
    const QList<QUrl> urls = data.urls();
    return std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
}

// Every format, but movie bytes only when no local file stands for them.
std::function<bool(const QString&)> keptFormats(const QMimeData& data)
{
    if (!namesLocalFile(data))
        return [](const QString&) { return true; };
    return [](const QString& format) { return !format.startsWith(QStringLiteral("video/")); };
}

bool looksLikeImageFile(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    // These two go by the file name alone, so they are accepted even where Qt has no plugin that
    // recognises them. Other files must be recognised by QImageReader and have a MIME type known
    // to ImageSource.
    if (suffix == QLatin1String("heic") || suffix == QLatin1String("heif"))
        return true;
    return !ImageSource::mimeTypeOfFormat(QImageReader::imageFormat(path)).isEmpty();
}

QHash<QUrl, QByteArray> heldFiles(const QMimeData& data)
{
    QHash<QUrl, QByteArray> held;
    if (!data.hasFormat(heldFilesType))
        return held;
    QDataStream stream(data.data(heldFilesType));
    stream.setVersion(QDataStream::Qt_6_4);
    quint32 count = 0;
    stream >> count;
    // The count comes from the data, so the stream status also ends the loop: a huge count over a
    // few bytes stops at the first failed read. Unlike decodeList(), the complete pairs read
    // before that point are kept.
    for (quint32 i = 0; i < count && stream.status() == QDataStream::Ok; ++i) {
        QUrl url;
        QByteArray bytes;
        stream >> url >> bytes;
        if (stream.status() == QDataStream::Ok)
            held.insert(url, bytes);
    }
    return held;
}

} // namespace

// Files that fail a test are skipped one by one, and the later ones are still tried. If the total
// limit were 100 and 90 were already held, a file of 15 would be left out while a following one of
// 8 would still fit.
void holdFiles(QMimeData& data)
{
    QList<std::pair<QUrl, QByteArray>> held;
    qint64 total = 0;
    // The cap applies to the addresses as listed, so web addresses use up places too.
    for (const QUrl& url : data.urls().mid(0, ImportLimits::kMaxItemsPerImport)) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        const std::optional<qint64> size = MediaFiles::regularFileSize(path);
        // The order matters: the size is empty for anything but a regular file, so
        // looksLikeImageFile() is not asked to open a device or a FIFO. Files over the limits are
        // turned away before their content is looked at.
        if (!size || *size > ImportLimits::kMaxImageBytes || total + *size > ImportLimits::kMaxImageBytesPerImport
            || !looksLikeImageFile(path))
            continue;
        std::optional<QByteArray> bytes = MediaFiles::readRegularFile(path, ImportLimits::kMaxImageBytes);
        if (!bytes)
            continue;
        // Adds the bytes really read, which can differ from the size measured above if the file
        // changed in between.
        total += bytes->size();
        held.append({url, std::move(*bytes)});
    }
    if (held.isEmpty())
        return;
    QByteArray encoded;
    QDataStream stream(&encoded, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_6_4);
    // The count, then address and bytes in turn: heldFiles() reads them back in this order, so the
    // two must change together.
    stream << quint32(held.size());
    for (const auto& [url, bytes] : held)
        stream << url << bytes;
    data.setData(heldFilesType, encoded);
}

std::shared_ptr<QMimeData> copyOf(const QMimeData& data)
{
    auto copy = std::make_shared<QMimeData>();
    copyFormats(data, *copy, keptFormats(data));
    // The typed setters run after the plain copy, so the addresses and the image replace whatever
    // was copied under the same format names.
    if (data.hasUrls())
        copy->setUrls(data.urls());
    if (data.hasImage())
        copy->setImageData(data.imageData());
    return copy;
}

std::unique_ptr<QMimeData> combine(const QList<const QMimeData*>& items)
{
    auto combined = std::make_unique<QMimeData>();
    QStringList texts;
    QList<QUrl> urls;
    QStringList copiedFiles;
    bool imageWritten = false;
    for (const QMimeData* item : items) {
        // The standard format has room for one picture only, so the first PNG wins; the others
        // travel in the private list.
        if (!imageWritten && item->hasFormat(QStringLiteral("image/png"))) {
            combined->setData(QStringLiteral("image/png"), item->data(QStringLiteral("image/png")));
            imageWritten = true;
        }
        if (item->hasText())
            texts.append(item->text());
        for (const QUrl& url : item->urls()) {
            urls.append(url);
            if (url.isLocalFile())
                copiedFiles.append(QString::fromUtf8(url.toEncoded()));
        }
    }
    if (!texts.isEmpty())
        combined->setText(texts.join(u'\n'));
    if (!urls.isEmpty())
        combined->setUrls(urls);
    // Only file addresses go in here. One file and one web address give a URI list of two entries,
    // but "copy" followed by a single line in this format.
    if (!copiedFiles.isEmpty())
        combined->setData(copiedFilesType, (QStringLiteral("copy\n") + copiedFiles.join(u'\n')).toUtf8());
    combined->setData(listType, encodeList(items));
    return combined;
}

QList<std::shared_ptr<QMimeData>> split(const QMimeData& data)
{
    if (data.hasFormat(listType)) {
        if (auto items = decodeList(data.data(listType)))
            return *items;
    }
    const QStringList formats = data.formats();
    // Tested before the addresses, so a picture that comes with its source address becomes one
    // item with both, not a bare link.
    const bool hasImage = std::any_of(formats.begin(), formats.end(), [](const QString& f) {
        return f.startsWith(QStringLiteral("image/")) || f == QStringLiteral("com.quorvel.image-original");
    });
    QList<std::shared_ptr<QMimeData>> items;
    if (hasImage) {
        auto item = std::make_shared<QMimeData>();
        copyFormats(data, *item, keptFormats(data));
        items.append(item);
        return items;
    }
    const QList<QUrl> urls = data.urls();
    if (!urls.isEmpty()) {
        const QHash<QUrl, QByteArray> held = heldFiles(data);
        for (const QUrl& url : urls) {
            auto item = std::make_shared<QMimeData>();
            item->setUrls({url});
            const QByteArray encoded = url.toEncoded();
            item->setData(url.isLocalFile() ? CanvasPasteOrigin::fileURLType : CanvasPasteOrigin::urlType, encoded);
            // Matched by address and not by position, because holdFiles() may have skipped some.
            // With three files of which the second was too large, the first and third get their
            // bytes and the second keeps only its address.
            if (const auto bytes = held.constFind(url); bytes != held.constEnd())
                item->setData(heldFileType, *bytes);
            if (!url.isLocalFile())
                item->setText(QString::fromUtf8(encoded));
            // The describing formats of the copy travel with every item.
            copyFormats(data, *item, [](const QString& f) {
                return f == CanvasPasteOrigin::sourceApplicationType || f == CanvasPasteOrigin::urlNameType
                    || f == CanvasPasteOrigin::pasteboardType;
            });
            items.append(item);
        }
        return items;
    }
    // No image and no address at this point: the remaining formats form a single item, and data
    // without formats gives an empty list.
    if (data.hasText() || !formats.isEmpty()) {
        auto item = std::make_shared<QMimeData>();
        copyFormats(data, *item, keptFormats(data));
        items.append(item);
    }
    return items;
}

// Only the address is stored, in three forms; the file is neither opened nor checked for
// existence.
std::unique_ptr<QMimeData> fileReference(const QString& path)
{
    auto item = std::make_unique<QMimeData>();
    const QUrl url = QUrl::fromLocalFile(path);
    item->setUrls({url});
    item->setData(CanvasPasteOrigin::fileURLType, url.toEncoded());
    item->setData(copiedFilesType, QByteArray("copy\n") + url.toEncoded());
    return item;
}

} // namespace PasteboardItems

} // namespace quorvel
