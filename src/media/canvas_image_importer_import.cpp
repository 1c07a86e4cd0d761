// Import of files, dropped items and clipboard contents.
#include "media/canvas_image_importer.h"

#include "media/canvas_import_run.h"
#include "values/canvas_imported_content.h"
#include "media/canvas_palette_importer.h"
#include "media/copied_element_item.h"
#include "media/image_crop_renderer.h"
#include "values/import_limits.h"
#include "media/pasteboard.h"
#include "media/pasteboard_items.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaObject>
#include <QMimeDatabase>

namespace quorvel {

namespace {

using Content = CanvasImportedContent;

// Judges by the last suffix in lower case, without opening anything, so it works for web paths as
// well as files: "/fonts/Body.WOFF2" gives "woff2" and passes.
bool hasFontExtension(const QString& path)
{
    static const QStringList extensions = {QStringLiteral("ttf"), QStringLiteral("otf"), QStringLiteral("woff"), QStringLiteral("woff2")};
    return extensions.contains(QFileInfo(path).suffix().toLower());
}

// Looks at the name alone, so even a file that is gone gets an answer; the contents are tested
// later by image().
bool isImageFileName(const QString& path)
{
    if (QFileInfo(path).suffix().isEmpty())
        return false;
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    return type.isValid() && !type.isDefault() && type.name().startsWith(QStringLiteral("image/"));
}

// Queued even when called on the main thread, so the work runs only after the current call has
// returned to the event loop.
void onMain(std::function<void()> work)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

// A missing isFontLink service is no error; then the extension alone decides.
bool isFontLink(const CanvasImportServices& services, const QUrl& url)
{
    return hasFontExtension(url.path()) || (services.isFontLink && services.isFontLink(url));
}

ImportItemLoader fontLoader(const CanvasImportServices& services, const QUrl& url)
{
    // The function is copied out of services, because the loader may run after the caller's
    // reference has ended.
    auto load = services.loadFont;
    return [load, url](ImportItemDone done) {
        if (load)
            load(url, std::move(done));
        else
            done(std::nullopt, ImportLimits::unsupportedDroppedItemMessage());
    };
}

// Turns an outcome known already into a loader, so that ready contents and early errors keep their
// place in input order beside items that take time.
ImportItemLoader resultLoader(std::optional<Content> content, std::optional<QString> error)
{
    return [content, error](ImportItemDone done) { done(content, error); };
}

CanvasPasteOrigin originWith(std::optional<QString> sourceURL, std::optional<QString> sourceFile)
{
    CanvasPasteOrigin origin;
    origin.sourceURL = std::move(sourceURL);
    origin.sourceFile = std::move(sourceFile);
    return origin;
}

// Wraps a loader's content; errors pass unchanged.
ImportItemLoader wrapped(ImportItemLoader inner, std::function<Content(Content)> wrap)
{
    return [inner = std::move(inner), wrap = std::move(wrap)](ImportItemDone done) {
        // The outer cancellation is handed on to the new callback. Without it the inner work could
        // not learn that the item's time has run out.
        const std::shared_ptr<CancelFlag> cancel = done.cancel();
        inner(ImportItemDone(
            [done, wrap](std::optional<Content> content, std::optional<QString> error) {
                // Runs on whichever thread the inner loader reports from, so a wrap function must
                // not rely on the main thread.
                if (content)
                    content = wrap(std::move(*content));
                done(std::move(content), std::move(error));
            },
            cancel));
    };
}

std::optional<QUrl> fileAddress(const QMimeData& item)
{
    // When the explicit file format is present it decides alone: an address there that is not
    // local gives nothing, and the general URL list is not consulted.
    if (item.hasFormat(CanvasPasteOrigin::fileURLType)) {
        const QUrl url = QUrl::fromEncoded(item.data(CanvasPasteOrigin::fileURLType).trimmed());
        return url.isLocalFile() ? std::optional<QUrl>(url) : std::nullopt;
    }
    for (const QUrl& url : item.urls()) {
        if (url.isLocalFile())
            return url;
    }
    return std::nullopt;
}

// Gives an empty string when the item has no web address format; callers then turn to its plain
// text. Local files in the URL list are passed over, since fileAddress deals with those.
QString urlTypeString(const QMimeData& item)
{
    if (item.hasFormat(CanvasPasteOrigin::urlType))
        return QString::fromUtf8(item.data(CanvasPasteOrigin::urlType));
    for (const QUrl& url : item.urls()) {
        if (!url.isLocalFile())
            return QString::fromUtf8(url.toEncoded());
    }
    if (item.hasFormat(QStringLiteral("text/x-moz-url")))
        return QString::fromUtf8(item.data(QStringLiteral("text/x-moz-url"))).section(u'\n', 0, 0);
    return {};
}

bool hasVideoFormat(const QMimeData& item)
{
    const QStringList formats = item.formats();
    return std::any_of(formats.begin(), formats.end(), [](const QString& f) { return f.startsWith(QStringLiteral("video/")); });
}

// Text items: palette, then font link or link, then note.
ImportItemLoader textLoader(const QString& text, bool includePalettes, bool includePlainText, bool captureOrigins,
                            const CanvasImportServices& services)
{
    // Parsed once up front, because the origin needs the address as well as the link branches
    // below.
    const std::optional<QUrl> web = validWebURL(text);
    // A palette or note made from text that is no address still gets an origin, with neither
    // address nor file set.
    auto withOrigin = [captureOrigins, web](ImportItemLoader loader) {
        if (!captureOrigins)
            return loader;
        const CanvasPasteOrigin origin = originWith(web ? std::optional<QString>(QString::fromUtf8(web->toEncoded())) : std::nullopt, std::nullopt);
        return wrapped(std::move(loader), [origin](Content content) { return Content::withOrigin(content, origin); });
    };
    if (includePalettes) {
        // Tried before the link and the note, so text that reads as colors does not end up as a
        // plain note.
        if (const auto colors = CanvasPaletteImporter::colors(text))
            return withOrigin(resultLoader(Content::palette(*colors), std::nullopt));
    }
    if (web) {
        if (isFontLink(services, *web))
            return withOrigin(fontLoader(services, *web));
        return withOrigin(resultLoader(Content::link(*web), std::nullopt));
    }
    // Trimming serves only to detect blank text; the note keeps its own leading and trailing
    // spaces.
    if (includePlainText && !text.trimmed().isEmpty()) {
        // The limit counts UTF-8 bytes, not characters: an "é" counts as two.
        if (text.toUtf8().size() > ImportLimits::kMaxNoteBytes)
            return resultLoader(std::nullopt, ImportLimits::oversizedNoteMessage());
        return withOrigin(resultLoader(Content::note(text), std::nullopt));
    }
    // An empty function means that nothing here can be imported. Callers must test for it before
    // running the loader.
    return {};
}

// Tries image representations in order on the image queue.
void validateFirst(QList<QByteArray> candidates, std::function<void(std::optional<std::pair<QByteArray, QSizeF>>)> done)
{
    // Stops at the first representation that decodes and calls done once, on the worker thread. An
    // empty list goes straight to the failure result.
    CanvasImportRun::onImageWorkers([candidates = std::move(candidates), done = std::move(done)] {
        for (const QByteArray& data : candidates) {
            if (auto image = CanvasImageImporter::validatedImage(data)) {
                done(std::move(image));
                return;
            }
        }
        done(std::nullopt);
    });
}

ImportItemLoader providerMediaLoader(std::shared_ptr<QMimeData> provider, const CanvasImportServices& services)
{
    // A video format outranks any image format in the same item. Without a loader for video items,
    // the images are tried instead.
    if (hasVideoFormat(*provider) && services.loadVideoItem) {
        auto load = services.loadVideoItem;
        return [load, provider](ImportItemDone done) { load(provider, std::move(done)); };
    }
    // The bytes are taken out now, on the calling thread, so the worker handles plain arrays and
    // does not touch the QMimeData object.
    QList<QByteArray> candidates;
    for (const QString& type : CanvasImageImporter::imageTypes(provider->formats()))
        candidates.append(provider->data(type));
    return [candidates](ImportItemDone done) {
        validateFirst(candidates, [done](std::optional<std::pair<QByteArray, QSizeF>> image) {
            if (image)
                done(Content::image(image->first, image->second), std::nullopt);
            else
                done(std::nullopt, ImportLimits::unreadableImageMessage());
        });
    };
}

// Looks for a file first, then media, then a web address, then plain text. Unlike pasteItemLoader
// it returns a loader on each path, so an item that cannot be used still produces an error text.
ImportItemLoader providerLoader(std::shared_ptr<QMimeData> provider, bool includePlainText, bool captureOrigins,
                                const CanvasImportServices& services)
{
    if (provider->hasFormat(CanvasPasteOrigin::fileURLType)) {
        const QUrl url = QUrl::fromEncoded(provider->data(CanvasPasteOrigin::fileURLType).trimmed());
        // Once the file format is present, a bad address is an error; the item's other formats are
        // not tried.
        if (!url.isLocalFile() || url.toLocalFile().isEmpty())
            return resultLoader(std::nullopt, ImportLimits::invalidFileURLMessage());
        if (provider->hasFormat(PasteboardItems::heldFileType)) {
            // The file's bytes were read while the drop lasted; its place may be gone.
            const QByteArray bytes = provider->data(PasteboardItems::heldFileType);
            return [url, bytes, captureOrigins](ImportItemDone done) {
                CanvasImportRun::onImageWorkers([url, bytes, captureOrigins, done] {
                    const auto image = CanvasImageImporter::validatedImage(bytes);
                    // Held bytes are accepted only as an image. The name and the origin still come
                    // from the file's address.
                    if (!image) {
                        done(std::nullopt, ImportLimits::unreadableImageMessage());
                        return;
                    }
                    Content content = Content::namedImage(image->first, image->second, url.fileName());
                    if (captureOrigins)
                        content = Content::withOrigin(content, originWith(std::nullopt, url.toLocalFile()));
                    done(std::move(content), std::nullopt);
                });
            };
        }
        // A single file takes the route of importFiles, so drops and the open panel choose between
        // font, video and image by the same rules.
        return [url, captureOrigins, services](ImportItemDone done) {
            CanvasImageImporter::importFiles(
                {url},
                [done, url, captureOrigins](QList<Content> contents, QStringList errors) {
                    std::optional<Content> content;
                    if (!contents.isEmpty()) {
                        content = contents.first();
                        if (captureOrigins)
                            content = Content::withOrigin(*content, originWith(std::nullopt, url.toLocalFile()));
                    }
                    // One address went in, so the first content and the first error are the whole
                    // result.
                    done(std::move(content), errors.isEmpty() ? std::nullopt : std::optional<QString>(errors.first()));
                },
                services);
        };
    }
    const QStringList formats = provider->formats();
    // Media goes before text, so an item offering both a picture and an address comes in as the
    // picture.
    const bool media = std::any_of(formats.begin(), formats.end(), [](const QString& f) {
        return f.startsWith(QStringLiteral("image/")) || f.startsWith(QStringLiteral("video/"));
    });
    if (media)
        return providerMediaLoader(provider, services);
    // An explicit address format is preferred to plain text, which may hold something other than
    // the address.
    QString text = urlTypeString(*provider);
    if (text.isEmpty()) {
        if (!provider->hasText())
            return resultLoader(std::nullopt, ImportLimits::unsupportedDroppedItemMessage());
        text = provider->text();
    }
    // Drops have palettes switched on at all times; only notes depend on the caller's flag.
    if (ImportItemLoader loader = textLoader(text, true, includePlainText, captureOrigins, services))
        return loader;
    return resultLoader(std::nullopt, ImportLimits::unsupportedDroppedItemMessage());
}

} // namespace

// Sorts each file by its address without opening it; reading happens when the loaders run. A file
// that is neither a font nor a supported video is tried as an image, so an unrelated document ends
// with the unreadable image text.
void CanvasImageImporter::importFiles(const QList<QUrl>& urls, ImportCompletion completion, const CanvasImportServices& services)
{
    QList<ImportItemLoader> loaders;
    for (const QUrl& url : urls.mid(0, ImportLimits::kMaxItemsPerImport)) {
        if (hasFontExtension(url.path())) {
            loaders.append(fontLoader(services, url));
        } else if (services.supportsVideo && services.supportsVideo(url)) {
            auto load = services.loadVideoFile;
            loaders.append([load, url](ImportItemDone done) { load(url, std::move(done)); });
        } else {
            loaders.append([url](ImportItemDone done) {
                // Reading and validating up to 100 MiB would hold up the main thread, so it goes
                // to the image workers.
                CanvasImportRun::onImageWorkers([url, done] {
                    if (auto image = CanvasImageImporter::image(url))
                        done(Content::namedImage(image->first, image->second, url.fileName()), std::nullopt);
                    else
                        done(std::nullopt, ImportLimits::unreadableImageMessage());
                });
            });
        }
    }
    // Going over the count is not fatal: of 70 files, the first 64 are imported and one message
    // reports the limit.
    QStringList initial;
    if (urls.size() > ImportLimits::kMaxItemsPerImport)
        initial.append(ImportLimits::fileCountMessage());
    CanvasImportRun::run(loaders, initial, ImportLimits::kItemTimeoutSeconds, std::move(completion), services.clock);
}

void CanvasImageImporter::importProviders(const QList<std::shared_ptr<QMimeData>>& providers, double timeoutSeconds,
                                          bool includePlainText, bool captureOrigins, ImportCompletion completion,
                                          const CanvasImportServices& services)
{
    QList<ImportItemLoader> loaders;
    // The loaders are built before the run begins, so file addresses, text and image bytes are
    // read from the providers during this call, while the drop's data is at hand.
    for (const auto& provider : providers.mid(0, ImportLimits::kMaxItemsPerImport))
        loaders.append(providerLoader(provider, includePlainText, captureOrigins, services));
    QStringList initial;
    if (providers.size() > ImportLimits::kMaxItemsPerImport)
        initial.append(ImportLimits::dropCountMessage());
    CanvasImportRun::run(loaders, initial, timeoutSeconds, std::move(completion), services.clock);
}

// The entries with "*" are patterns for whole families, so they need pattern matching; an exact
// comparison with an item's format would miss them. Font files arrive through the URI list.
QStringList CanvasImageImporter::acceptedDropFormats()
{
    return {QStringLiteral("text/uri-list"), QStringLiteral("text/x-moz-url"), QStringLiteral("image/*"), QStringLiteral("video/*"),
            QStringLiteral("text/plain")};
}

// ---- Paste ----

namespace {

// The bytes of one image representation, and the types still untried should they fail to decode.
// Without data, no representation passed the header test.
struct RepresentationSnapshot {
    std::optional<QByteArray> data;
    QStringList remaining;
};

// The first of `types` whose data passes the header test, with the types
// after it.
RepresentationSnapshot headerSnapshot(const QMimeData& item, const QStringList& types)
{
    // The header test needs no decoding, so unusable types are passed over cheaply. If A fails and
    // B passes among A, B, C, the result holds B's bytes and leaves only C; A is not tried again.
    for (qsizetype i = 0; i < types.size(); ++i) {
        const QByteArray data = item.data(types[i]);
        if (CanvasImageImporter::imageHeader(data))
            return {data, types.mid(i + 1)};
    }
    return {};
}

// Alternates between two threads: decoding runs on a worker, while reading the next representation
// from the item goes back to the main thread. Each round carries a shorter list of remaining
// types, so it ends with either an image or the error below. The shared pointer keeps the item
// alive between rounds.
void validateSnapshot(RepresentationSnapshot snapshot, std::shared_ptr<QMimeData> item, ImportItemDone done)
{
    if (!snapshot.data) {
        done(std::nullopt, ImportLimits::unreadableImageMessage());
        return;
    }
    CanvasImportRun::onImageWorkers([snapshot, item, done] {
        if (auto image = CanvasImageImporter::validatedImage(*snapshot.data)) {
            done(Content::image(image->first, image->second), std::nullopt);
            return;
        }
        onMain([snapshot, item, done] { validateSnapshot(headerSnapshot(*item, snapshot.remaining), item, done); });
    });
}

QList<ElementAnnotation> pastedAnnotations(const QMimeData& item)
{
    if (!item.hasFormat(CanvasImageImporter::annotationType))
        return {};
    const QByteArray data = item.data(CanvasImageImporter::annotationType);
    // Checked before parsing, so an oversized list costs no parsing work.
    if (data.size() > ImportLimits::kMaxPastedAnnotationJsonBytes)
        return {};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return {};
    try {
        QList<ElementAnnotation> list = ElementAnnotation::listFromJson(document.array());
        // The list is taken whole or dropped whole; a list that fails the check does not
        // contribute its good entries.
        if (ElementAnnotation::valid(list))
            return list;
    } catch (const std::exception&) {
        // Undecodable annotations are dropped silently; the image still pastes.
    }
    return {};
}

// Tries a font file, a video file, an image, a palette, a link and a note, in that order. An empty
// loader tells pasteBatch to pass over the item. The budget is used only while the loader is being
// built and must not be captured by it, since it ends with pasteBatch.
ImportItemLoader pasteItemLoader(const std::shared_ptr<QMimeData>& item, ImageImportByteBudget& budget, bool includePalettes,
                                 bool includeVideos, bool includePlainText, const CanvasImportServices& services)
{
    const std::optional<QUrl> file = fileAddress(*item);
    if (file && hasFontExtension(file->path()))
        return fontLoader(services, *file);
    if (file && includeVideos && services.supportsVideo && services.supportsVideo(*file)) {
        auto load = services.loadVideoFile;
        const QUrl url = *file;
        return [load, url](ImportItemDone done) { load(url, std::move(done)); };
    }
    QStringList candidates;
    // The private original type leads the list, so a paste within the program gets the original
    // bytes before any PNG preview. The contains test keeps a type from being tried twice.
    for (const QString& type : QStringList{CanvasImageImporter::originalImageType} + CanvasImageImporter::imageTypes(item->formats())) {
        if (item->hasFormat(type) && !candidates.contains(type))
            candidates.append(type);
    }
    const bool imageFile = file && isImageFileName(file->toLocalFile());
    if (!candidates.isEmpty() || imageFile) {
        RepresentationSnapshot snapshot = candidates.isEmpty() ? RepresentationSnapshot{} : headerSnapshot(*item, candidates);
        // Reserved while the loaders are built, so items claim the budget in clipboard order. A
        // refused item becomes an error text and the others go on.
        if (!budget.reserve(snapshot.data ? snapshot.data->size() : 0))
            return resultLoader(std::nullopt, ImportLimits::importedImagesTooLargeMessage());
        // The file is tried before the bytes on the clipboard and gives the image its name; the
        // snapshot is the fallback when the file cannot be read as an image.
        if (file && imageFile) {
            const QUrl url = *file;
            return [url, snapshot, item](ImportItemDone done) {
                CanvasImportRun::onImageWorkers([url, snapshot, item, done] {
                    if (auto image = CanvasImageImporter::image(url)) {
                        done(Content::namedImage(image->first, image->second, url.fileName()), std::nullopt);
                        return;
                    }
                    // Returns to the main thread first, because validateSnapshot may have to read
                    // further types from the item.
                    onMain([snapshot, item, done] { validateSnapshot(snapshot, item, done); });
                });
            };
        }
        return [snapshot, item](ImportItemDone done) { validateSnapshot(snapshot, item, done); };
    }
    if (includePalettes && item->hasText()) {
        if (const auto colors = CanvasPaletteImporter::colors(item->text()))
            return resultLoader(Content::palette(*colors), std::nullopt);
    }
    // The address formats are asked first, then the plain text, which counts only when it is a web
    // address as a whole.
    std::optional<QUrl> link = validWebURL(urlTypeString(*item));
    if (!link && item->hasText())
        link = validWebURL(item->text());
    if (link) {
        if (isFontLink(services, *link))
            return fontLoader(services, *link);
        return resultLoader(Content::link(*link), std::nullopt);
    }
    // Items with a file address are kept out, so a file's path or name is not pasted as a note.
    if (includePlainText && !file && item->hasText() && !item->text().trimmed().isEmpty()) {
        const QString text = item->text();
        if (text.toUtf8().size() > ImportLimits::kMaxNoteBytes)
            return resultLoader(std::nullopt, ImportLimits::oversizedNoteMessage());
        return resultLoader(Content::note(text), std::nullopt);
    }
    // Where notes are allowed, an unusable file gets an error text; elsewhere it falls through and
    // is passed over silently.
    if (includePlainText && file)
        return resultLoader(std::nullopt, ImportLimits::unsupportedWaitingRoomFileMessage());
    return {};
}

// The plain content of a card copied from a board, which every importer's
// consumer understands; the card itself rides along in a wrapper.
std::optional<Content> copiedElementContent(const CanvasElement& element)
{
    // Notes, palettes, fonts and links can be rebuilt from the record alone. Other kinds, such as
    // images, give nothing here, because their contents must come from the clipboard item or a
    // file.
    if (const QString* text = element.kind.noteText())
        return Content::note(*text);
    if (const PaletteData* palette = element.kind.paletteData()) {
        // Only the colors go into the plain content; whatever else a swatch holds stays with the
        // element that copiedElementLoader attaches.
        QList<Color> colors;
        for (const PaletteSwatch& swatch : palette->swatches)
            colors.append(swatch.color);
        return Content::palette(colors);
    }
    if (const FontElementData* font = element.kind.fontData())
        return Content::font(*font);
    if (const LinkCardData* link = element.kind.linkData())
        return Content::link(link->url);
    return std::nullopt;
}

// A clipboard item that holds a card copied from a board: the card whole
// for the kinds whose payload travels in the record, else the item's own
// loader (a video from its file) with the card's values around it.
ImportItemLoader copiedElementLoader(const CanvasElement& element, ImportItemLoader fileLoader)
{
    // The item's own loader is dropped in this case, so the card comes back even if that loader
    // was empty or would have reported an error.
    if (const std::optional<Content> content = copiedElementContent(element))
        return resultLoader(Content::withElement(*content, element), std::nullopt);
    // Without record contents and without a loader there is nothing to put the card's values
    // around, so the item is passed over.
    if (!fileLoader)
        return {};
    return wrapped(std::move(fileLoader), [element](Content content) { return Content::withElement(content, element); });
}

// The copied card without its crop: the picture it pastes with is already
// cropped.
CanvasElement withoutCrop(CanvasElement copied)
{
    // Tests the crop itself, not its effective form, so a crop that hasCrop ignores is cleared
    // too. Elements of other kinds pass unchanged.
    if (const CanvasImageAsset* asset = copied.kind.imageAsset(); asset && asset->crop)
        copied.kind = CanvasElementKind::image(asset->cropped(std::nullopt));
    return copied;
}

// False for a missing card, a card that is no image, and a crop that ImageCrop::effective does not
// count as one.
bool hasCrop(const std::optional<CanvasElement>& copied)
{
    const CanvasImageAsset* asset = copied ? copied->kind.imageAsset() : nullptr;
    return asset && ImageCrop::effective(asset->crop);
}

// Rebuilds one image from the copy kept in this process while the clipboard is not yet written. It
// mirrors what copyItems and the ordinary paste would give together, so the moment of the paste
// should not change the result.
ImportItemLoader pendingCopyLoader(const PendingCopy& copy, qsizetype index, bool captureOrigins)
{
    // Everything needed is copied out of the entry here, since the entry may be removed before the
    // loader or its worker runs.
    const CanvasImageAsset asset = copy.assets[index];
    std::optional<CanvasElement> copied;
    if (index < copy.records.size() && !copy.records[index].isEmpty())
        copied = CopiedElementItem::decode(copy.records[index]);
    // A cropped card comes back as its whole original with the crop.
    const bool whole = hasCrop(copied) && ImageCrop::effective(asset.crop);
    // The picture will then arrive already cropped, so a crop left on the card would be applied a
    // second time.
    if (copied && !whole)
        copied = withoutCrop(*copied);
    // Stays unset only when the copy has no list for this index. A list that is present but empty
    // is still applied to the content.
    std::optional<QList<ElementAnnotation>> annotations;
    if (index < copy.annotations.size())
        annotations = copy.annotations[index];
    std::optional<CanvasPasteOrigin> origin;
    if (captureOrigins) {
        if (index < copy.origins.size()) {
            origin = copy.origins[index];
        } else {
            // The same fallback origin as in copyItems, so an image without one is labelled alike
            // before and after the clipboard is written.
            origin = CanvasPasteOrigin{};
            origin->application = QStringLiteral("Quorvel");
        }
        if (copied)
            origin = CopiedElementItem::pastedOrigin(*origin, *copied);
    }
    return [asset, annotations, origin, copied, whole](ImportItemDone done) {
        CanvasImportRun::onImageWorkers([asset, annotations, origin, copied, whole, done] {
            std::optional<std::pair<QByteArray, QSizeF>> image;
            if (whole) {
                if (const std::optional<QByteArray> bytes = ImageCropRenderer::assetBytes(asset))
                    image = CanvasImageImporter::validatedImage(*bytes);
            }
            // A whole original that fails is not replaced by the cropped picture, because the card
            // still carries its crop. In the other case the baked crop comes first, then the bytes
            // in memory, then the file.
            if (!image && !whole) {
                if (auto baked = ImageCropRenderer::bakedPNG(asset))
                    image = CanvasImageImporter::validatedImage(baked->first);
                if (!image && asset.data)
                    image = CanvasImageImporter::validatedImage(*asset.data);
                if (!image && asset.fileURL)
                    image = CanvasImageImporter::image(*asset.fileURL);
            }
            if (!image) {
                done(std::nullopt, ImportLimits::unreadableImageMessage());
                return;
            }
            Content content = Content::image(image->first, image->second);
            if (copied)
                content = Content::withElement(content, *copied);
            // With the whole original the annotations already fit the picture; with a cropped one
            // they are converted to it, as copyItems does.
            if (annotations)
                content = Content::withAnnotations(content, whole ? *annotations : ImageCropRenderer::annotations(*annotations, asset));
            if (origin)
                content = Content::withOrigin(content, *origin);
            done(content, std::nullopt);
        });
    };
}

} // namespace

// Serves the paste from a pending copy if there is a current one, otherwise from the clipboard's
// items. Each false return comes before a run is started, which is why completion stays uncalled
// then and the caller can try something else.
bool CanvasImageImporter::pasteBatch(Pasteboard& pasteboard, bool includePalettes, bool includeVideos, bool captureOrigins,
                                     bool includePlainText, ImportCompletion completion, const CanvasImportServices& services)
{
    QHash<QString, PendingCopy>& pending = pendingCopies();
    const auto found = pending.constFind(pasteboard.name());
    // A mixed copy also held items that the entry does not keep, so its paste reads the clipboard
    // itself.
    if (found != pending.constEnd() && !found->mixed) {
        // An equal count means the clipboard still holds what it held before the copy, so the
        // newer images must come from the entry. The loaders take copies, so the entry may go once
        // they are built.
        if (found->changeCount == pasteboard.changeCount()) {
            QList<ImportItemLoader> loaders;
            for (qsizetype i = 0; i < std::min<qsizetype>(found->assets.size(), ImportLimits::kMaxItemsPerImport); ++i)
                loaders.append(pendingCopyLoader(*found, i, captureOrigins));
            CanvasImportRun::run(loaders, {}, ImportLimits::kItemTimeoutSeconds, std::move(completion), services.clock);
            return true;
        }
        // Something newer is on the clipboard. Removing the entry also makes the copy still under
        // way report false instead of writing over it.
        pending.remove(pasteboard.name());
    }
    const QMimeData* contents = pasteboard.contents();
    if (!contents)
        return false;
    const QList<std::shared_ptr<QMimeData>> items = PasteboardItems::split(*contents);
    if (items.isEmpty())
        return false;
    // Shared by all items of this paste, so many images of moderate size can exhaust it together.
    ImageImportByteBudget budget;
    QList<ImportItemLoader> loaders;
    for (const auto& item : items.mid(0, ImportLimits::kMaxItemsPerImport)) {
        std::optional<CanvasElement> copied = CopiedElementItem::read(*item);
        std::optional<CanvasPasteOrigin> origin;
        if (captureOrigins) {
            origin = CanvasPasteOrigin::capture(*item);
            // The card's record has a say in the origin, so what the clipboard item states is
            // combined with it before use.
            if (copied)
                origin = CopiedElementItem::pastedOrigin(*origin, *copied);
        }
        // A cropped card pastes as its whole original with the crop when its
        // item holds the original, else as the cropped picture without it.
        ImportItemLoader loader;
        const bool whole = hasCrop(copied) && item->hasFormat(uncroppedImageType);
        if (whole) {
            const QByteArray original = item->data(uncroppedImageType);
            // The snapshot built below has no further types, so an original that fails to decode
            // ends in an error. Falling back to the cropped picture would crop it twice, as the
            // card keeps its crop here.
            if (!budget.reserve(original.size()))
                loader = resultLoader(std::nullopt, ImportLimits::importedImagesTooLargeMessage());
            else
                loader = [original, item](ImportItemDone done) { validateSnapshot(RepresentationSnapshot{original, {}}, item, done); };
        } else {
            // The item's ordinary types hold the picture already cropped, so the card must lose
            // its crop before it is attached.
            if (copied)
                copied = withoutCrop(*copied);
            loader = pasteItemLoader(item, budget, includePalettes, includeVideos, includePlainText, services);
        }
        // An error loader from above passes through unharmed: an image card has no contents in its
        // record, and wrapped leaves errors as they are.
        if (copied)
            loader = copiedElementLoader(*copied, std::move(loader));
        // Nothing importable in this item; it is left out without an error text.
        if (!loader)
            continue;
        // The annotations of a whole original are the card's own; those of
        // the item are placed in the cropped picture.
        QList<ElementAnnotation> annotations = whole ? copied->annotations : pastedAnnotations(*item);
        // Cards other than images may use the annotations of their record. For an image they are
        // left out, because they were placed for the original and may not fit the cropped picture.
        if (copied && annotations.isEmpty() && !copied->kind.imageAsset())
            annotations = copied->annotations;
        // The annotations and the origin are added last, around whatever the inner loader
        // delivers, so pasteItemLoader need not know about either. An empty list leaves the
        // content's own annotations untouched.
        loaders.append(wrapped(std::move(loader), [annotations, origin](Content content) {
            if (!annotations.isEmpty())
                content = Content::withAnnotations(content, annotations);
            if (origin)
                content = Content::withOrigin(content, *origin);
            return content;
        }));
    }
    // Error loaders count too, so a paste made up only of refused items returns true and reports
    // its texts.
    if (loaders.isEmpty())
        return false;
    QStringList initial;
    // Counts the items before any were passed over: with 70 items, the message appears even if few
    // of the first 64 were usable.
    if (items.size() > ImportLimits::kMaxItemsPerImport)
        initial.append(ImportLimits::pasteCountMessage());
    CanvasImportRun::run(loaders, initial, ImportLimits::kItemTimeoutSeconds, std::move(completion), services.clock);
    return true;
}

// Created on first use and kept for the life of the process, with one entry per clipboard name. No
// lock guards it, so workers must post back to the main thread before they touch it, as
// copyClipboard does.
QHash<QString, PendingCopy>& CanvasImageImporter::pendingCopies()
{
    static QHash<QString, PendingCopy> copies;
    return copies;
}

} // namespace quorvel
