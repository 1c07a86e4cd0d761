/*
 * Draws a text specimen with a font whose bytes were checked against their hash, and keeps
 * verified faces, finished images and fallback family lists in three process-wide caches. `render`
 * takes a cached image if its face is still verified from the same bytes; otherwise it waits for a
 * raster slot, resolves the font, lays out the text and fills the glyphs into a new image. `font`
 * is the shared way to a verified face, also for layouts and fallback lists, which take no raster
 * slot. Cancellation is asked between the steps and gives an empty result that is not cached.
 */
#include "elements/font_renderer.h"

#include "elements/font_raster_gate.h"
#include "platform/sha256.h"

#include <QCache>
#include <QFileInfo>
#include <QPainter>

#include <sys/stat.h>

#include <mutex>

namespace quorvel {

// Our own overloads would hide Qt's for plain numbers and texts.
using ::qHash;

namespace {

// The font and specimen caches are limited both by entry count and by bytes; the fallback cache
// counts each entry as one.
constexpr qsizetype kRendererMaxFonts = 64;
constexpr qsizetype kRendererFontBytes = 134217728;
constexpr qsizetype kRendererMaxSpecimens = 128;
constexpr qsizetype kRendererSpecimenBytes = 33554432;
constexpr qsizetype kRendererMaxFallbacks = 128;
constexpr double kRendererPageWidth = 360;

// What identifies the bytes a face was verified from without reading them
// again: the shared buffer of in-memory bytes, or the file's inode, size
// and change time.
QString rendererSourceIdentity(const FontElementData& data, const FontRenderSource& source)
{
    if (source.kind == FontRenderSource::Kind::Memory) {
        const QByteArray bytes = data.files.value(source.value);
        return QStringLiteral("memory:%1:%2").arg(quintptr(bytes.constData())).arg(bytes.size());
    }
    if (source.kind == FontRenderSource::Kind::File) {
        // A missing file or anything but a regular file has an empty identity, which the callers
        // treat as not verified.
        struct stat status {};
        if (::stat(QFile::encodeName(source.value).constData(), &status) != 0 || !S_ISREG(status.st_mode))
            return QString();
        return QStringLiteral("file:%1:%2:%3.%4")
            .arg(status.st_ino)
            .arg(status.st_size)
            .arg(status.st_mtim.tv_sec)
            .arg(status.st_mtim.tv_nsec);
    }
    return QString();
}

struct RendererFontEntry {
    std::shared_ptr<FontFaceEngine> face;
    QString identity;
};

// Leaves out pixel size, scale, colors, alignment and spacing, so renders that differ only in
// those share one fallback list.
struct RendererShapingKey {
    QString faceID;
    QList<FontRenderKey::Variation> variations;
    QByteArray textUTF8;
    double size = 0;
    friend bool operator==(const RendererShapingKey& a, const RendererShapingKey& b)
    {
        return a.faceID == b.faceID && a.variations == b.variations && a.textUTF8 == b.textUTF8 && a.size == b.size;
    }
};

size_t qHash(const RendererShapingKey& key, size_t seed = 0)
{
    size_t h = ::qHash(key.faceID, seed);
    for (const FontRenderKey::Variation& variation : key.variations)
        h = quorvel::qHash(variation, h);
    return ::qHash(key.size == 0 ? 0.0 : key.size, ::qHash(key.textUTF8, h));
}

// Even a lookup with `QCache::object` changes the order of use, so readers need the lock as well.
// No function here holds two of these locks at once.
struct RendererCaches {
    std::mutex fontLock;
    QCache<QString, RendererFontEntry> fonts{kRendererFontBytes};
    std::mutex specimenLock;
    QCache<FontRenderKey, QImage> specimens{kRendererSpecimenBytes};
    std::mutex fallbackLock;
    QCache<RendererShapingKey, QStringList> fallbacks{kRendererMaxFallbacks};
};

RendererCaches& rendererCaches()
{
    static RendererCaches caches;
    return caches;
}

// True when the source can still give bytes: not unavailable, and a file
// that still exists.
bool rendererSourceReachable(const FontRenderSource& source)
{
    if (source.kind == FontRenderSource::Kind::Unavailable)
        return false;
    return source.kind != FontRenderSource::Kind::File || QFileInfo::exists(source.value);
}

// The verified face of the record, made once per face id and bytes.
std::shared_ptr<FontFaceEngine> rendererBaseFace(const FontElementData& data, const FontFace& face,
                                                 const FontRenderSource& source, const FontCancelCheck& cancelled)
{
    RendererCaches& caches = rendererCaches();
    // Taken before the bytes are read: if the file is replaced in between, the next call sees
    // another identity and verifies again.
    const QString identity = rendererSourceIdentity(data, source);
    if (identity.isEmpty())
        return nullptr;
    // Held through reading, hashing and parsing, so a thread that wants the same face meanwhile
    // waits and can then find the entry instead of repeating the work.
    std::lock_guard lock(caches.fontLock);
    if (RendererFontEntry* entry = caches.fonts.object(face.id())) {
        if (entry->identity == identity)
            return entry->face;
        // The id is known but the buffer or file state is not the one verified, so the old engine
        // is dropped and the bytes are checked anew.
        caches.fonts.remove(face.id());
    }
    if (fontCancelled(cancelled))
        return nullptr;
    const std::optional<QByteArray> bytes = data.bytes(face.hash);
    // The face record names its bytes by their hash; other content is refused before the font
    // parser sees it.
    if (!bytes || sha256HexOfShared(*bytes) != face.hash)
        return nullptr;
    if (face.index < 0 || face.index >= FontFaceEngine::faceCount(*bytes))
        return nullptr;
    std::shared_ptr<FontFaceEngine> engine = FontFaceEngine::open(*bytes, static_cast<int>(face.index));
    if (!engine)
        return nullptr;
    // QCache limits only the total cost, so the count is limited here. `keys()` is not sorted by
    // use, so the entry dropped need not be the oldest.
    if (caches.fonts.count() >= kRendererMaxFonts)
        caches.fonts.remove(caches.fonts.keys().constFirst());
    caches.fonts.insert(face.id(), new RendererFontEntry{engine, identity}, qMax<qsizetype>(1, bytes->size()));
    return engine;
}

// True when the cached face of this record was verified from the bytes the
// record points at now; never parses.
bool rendererFaceStillVerified(const FontElementData& data, const FontFace& face, const FontRenderSource& source)
{
    RendererCaches& caches = rendererCaches();
    const QString identity = rendererSourceIdentity(data, source);
    std::lock_guard lock(caches.fontLock);
    const RendererFontEntry* entry = caches.fonts.object(face.id());
    return entry && !identity.isEmpty() && entry->identity == identity;
}

QStringList rendererFallbacks(const FontElementData& data, const FontRenderKey& key,
                              std::optional<FontInstance> instance, const FontCancelCheck& cancelled)
{
    RendererCaches& caches = rendererCaches();
    const RendererShapingKey shaping{key.faceID, key.variations, key.textUTF8, key.size};
    {
        std::lock_guard lock(caches.fallbackLock);
        // An empty list is a valid cached answer, meaning no fallbacks; only a null pointer means
        // the list is not known yet.
        if (const QStringList* families = caches.fallbacks.object(shaping))
            return *families;
    }
    if (fontCancelled(cancelled))
        return {};
    // There is no instance when the image came from the cache or when only the families were asked
    // for.
    if (!instance)
        instance = FontRenderer::font(data, key.size, cancelled);
    if (!instance || fontCancelled(cancelled))
        return {};
    // Computed without the lock, so two threads may do the same work; the later insert just
    // replaces an equal list.
    const QStringList families = FontSampleLayout::fallbackFamilies(instance->face, key.text);
    std::lock_guard lock(caches.fallbackLock);
    caches.fallbacks.insert(shaping, new QStringList(families));
    return families;
}

std::optional<QImage> rendererRasterize(const FontElementData& data, const FontRenderKey& key,
                                        std::optional<FontInstance>* resolved, const FontCancelCheck& cancelled)
{
    RendererCaches& caches = rendererCaches();
    // Kept until this function returns, so layout, drawing and storing all happen within the slot.
    const FontRasterSlot slot(FontRasterGate::shared(), cancelled);
    if (!slot.held())
        return std::nullopt;
    {
        // Looked up again now that the slot is held, because another thread may have drawn the
        // same key during the wait. `*resolved` then stays empty, and `rendererFallbacks` resolves
        // a font itself if it needs one.
        std::lock_guard lock(caches.specimenLock);
        if (const QImage* image = caches.specimens.object(key))
            return *image;
    }
    if (fontCancelled(cancelled))
        return std::nullopt;
    *resolved = FontRenderer::font(data, key.size, cancelled);
    if (!*resolved || fontCancelled(cancelled))
        return std::nullopt;
    QImage image(key.width, key.height, QImage::Format_ARGB32_Premultiplied);
    // QImage is null when its pixel buffer could not be allocated.
    if (image.isNull())
        return std::nullopt;
    // Both colors are read from `data`, not from the key, so callers must pass the data the key
    // was made from.
    const NoteColor& background = data.settings.background;
    image.fill(QColor::fromRgbF(float(background.red), float(background.green), float(background.blue)));
    FontSampleStyle style = (*resolved)->style(data.settings);
    // The key's values replace those of the settings, since the image is stored under this key.
    style.lineHeight = key.lineHeight;
    style.tracking = key.tracking;
    style.alignment = key.alignment;
    // The frame is the pixel size divided by the scale: 800 pixels at scale 2 are laid out 400
    // wide. Drawing multiplies origins and glyph scales by the same factor.
    const FontSampleLayout layout = FontSampleLayout::make((*resolved)->face, key.text, style,
                                                           QSizeF(key.width / key.scale, key.height / key.scale),
                                                           FontSampleLayout::Output::GlyphsOnly);
    if (fontCancelled(cancelled))
        return std::nullopt;
    // Each glyph straight into the image with FreeType's rasterizer: much
    // cheaper than flattening one path of every outline for QPainter.
    const NoteColor& foreground = data.settings.foreground;
    const QRgb ink = QColor::fromRgbF(float(foreground.red), float(foreground.green), float(foreground.blue)).rgb();
    const QList<FontRenderKey::Variation> none;
    for (const FontSampleLayout::PlacedGlyph& glyph : layout.glyphs) {
        // The axis values were worked out for the selected face, so glyphs not marked primary are
        // drawn without them.
        glyph.face->fill(image, glyph.id, glyph.primary ? style.variations : none, glyph.unitScale * key.scale,
                         glyph.origin * key.scale, ink);
    }
    if (fontCancelled(cancelled))
        return std::nullopt;
    std::lock_guard lock(caches.specimenLock);
    if (caches.specimens.count() >= kRendererMaxSpecimens)
        caches.specimens.remove(caches.specimens.keys().constFirst());
    // An image that costs more than the whole cache is not kept: 4096 by 4096 pixels at 4 bytes
    // are 67108864 bytes, twice the limit. The caller gets its image either way.
    caches.specimens.insert(key, new QImage(image), image.sizeInBytes());
    return image;
}

} // namespace

FontSampleStyle FontInstance::style(const FontSpecimenSettings& settings) const
{
    FontSampleStyle style;
    // The instance's own size, which may differ from `settings.size` when the caller asked for
    // another.
    style.size = size;
    style.lineHeight = settings.lineHeight;
    style.tracking = settings.tracking;
    style.alignment = settings.alignment;
    style.variations = variations;
    return style;
}

std::optional<FontInstance> FontRenderer::font(const FontElementData& data, std::optional<double> size,
                                               const FontCancelCheck& cancelled)
{
    if (fontCancelled(cancelled) || !data.valid())
        return std::nullopt;
    const FontRenderSource source = FontRenderSource::of(data);
    if (!rendererSourceReachable(source))
        return std::nullopt;
    const std::optional<FontFace> face = data.selectedFace();
    if (!face)
        return std::nullopt;
    std::shared_ptr<FontFaceEngine> engine = rendererBaseFace(data, *face, source, cancelled);
    if (!engine || fontCancelled(cancelled))
        return std::nullopt;
    const double points = size.value_or(data.settings.size);
    // The cached engine is shared between callers, so size and axis values travel beside it
    // instead of being set on it.
    return FontInstance{engine, FontRenderKey::variationsFor(*face, data.settings, points), points};
}

std::optional<FontSampleLayout> FontRenderer::layout(const FontElementData& data, QSizeF frame,
                                                   std::optional<double> size, const FontCancelCheck& cancelled)
{
    const std::optional<FontInstance> instance = font(data, size, cancelled);
    if (!instance)
        return std::nullopt;
    return FontSampleLayout::make(instance->face, data.settings.text, instance->style(data.settings), frame);
}

std::optional<FontRenderResult> FontRenderer::render(const FontElementData& data, const FontRenderKey& key,
                                                     bool includeFallbacks, const FontCancelCheck& cancelled)
{
    if (fontCancelled(cancelled) || !data.valid())
        return std::nullopt;
    const FontRenderSource source = FontRenderSource::of(data);
    if (!rendererSourceReachable(source))
        return std::nullopt;
    const std::optional<FontFace> face = data.selectedFace();
    if (!face)
        return std::nullopt;
    RendererCaches& caches = rendererCaches();
    std::optional<QImage> image;
    // If the face has left the font cache, this is false and the image is drawn again, even when
    // the bytes have not changed.
    if (rendererFaceStillVerified(data, *face, source)) {
        std::lock_guard lock(caches.specimenLock);
        if (const QImage* cached = caches.specimens.object(key))
            image = *cached;
    }
    std::optional<FontInstance> resolved;
    if (!image) {
        // A cached image of bytes that changed since is not shown: the
        // rasterization verifies the bytes again first.
        {
            std::lock_guard lock(caches.specimenLock);
            // Without this, the second lookup in `rendererRasterize` would return the old image
            // before any bytes are verified.
            caches.specimens.remove(key);
        }
        image = rendererRasterize(data, key, &resolved, cancelled);
    }
    if (!image || fontCancelled(cancelled))
        return std::nullopt;
    const QStringList families = includeFallbacks ? rendererFallbacks(data, key, resolved, cancelled) : QStringList();
    // A cancelled fallback lookup returns an empty list, just like a text without fallbacks, so
    // cancellation is asked once more before the result is built.
    if (fontCancelled(cancelled))
        return std::nullopt;
    return FontRenderResult{*image, families};
}

QStringList FontRenderer::fallbackFamilies(const FontElementData& data, std::optional<double> size,
                                           const FontCancelCheck& cancelled)
{
    if (fontCancelled(cancelled) || !data.valid())
        return {};
    if (!rendererSourceReachable(FontRenderSource::of(data)))
        return {};
    // The fallback list does not depend on pixel size or scale; 1 by 1 at scale 1 merely passes
    // the checks in `make`. Renders with the same face, axes, text and size use the same cache
    // entry.
    const std::optional<FontRenderKey> key = FontRenderKey::make(data, 1, 1, 1, size);
    if (!key)
        return {};
    return rendererFallbacks(data, *key, std::nullopt, cancelled);
}

std::optional<FontRenderResult> FontRenderer::renderThumbnail(const FontElementData& data,
                                                              const FontCancelCheck& cancelled)
{
    constexpr int kWidth = 512;
    constexpr int kHeight = 360;
    // The scale is 512 / 360, about 1.42, so the text is laid out on a page 360 wide and 360 * 360
    // / 512 = 253.125 high.
    const std::optional<FontRenderKey> key = FontRenderKey::make(data, kWidth, kHeight, kWidth / kRendererPageWidth);
    if (!key)
        return std::nullopt;
    return render(data, *key, false, cancelled);
}

} // namespace quorvel
