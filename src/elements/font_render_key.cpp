/*
 * Turns a font element's data into comparable, hashable values: the key of a render and the source
 * its face bytes come from. `make` rejects input outside the limits, then copies the settings and
 * gets the axis coordinates from `variationsFor`. Equality and hashing are written to agree, so
 * these values can index caches and job tables.
 */
#include "elements/font_render_key.h"

#include <QDir>
#include <QHash>
#include <algorithm>
#include <cmath>

namespace quorvel {

// Our own overloads would hide Qt's for plain numbers and texts.
using ::qHash;

namespace {

// +0 and -0 are equal keys, so they must hash alike.
size_t renderKeyNumberHash(double value, size_t seed)
{
    return qHash(value == 0 ? 0.0 : value, seed);
}

} // namespace

QList<FontRenderKey::Variation> FontRenderKey::variationsFor(const FontFace& face, const FontSpecimenSettings& settings,
                                                             double size)
{
    QList<Variation> variations;
    variations.reserve(face.axes.size());
    for (const FontAxis& axis : face.axes) {
        double value = axis.defaultValue;
        // With optical sizing on, the size is clamped to the axis's range: size 240 on an axis of
        // 8 to 144 gives 144. This branch comes first, so it wins over an `opsz` value set in the
        // settings.
        if (axis.tag == u"opsz" && settings.opticalSizing)
            value = std::min(std::max(size, axis.minimum), axis.maximum);
        else if (settings.axes.contains(axis.tag))
            value = settings.axes.value(axis.tag);
        else if (face.instanceValues && face.instanceValues->contains(axis.tag))
            value = face.instanceValues->value(axis.tag);
        variations.append({axis.identifier(), value});
    }
    // One fixed order makes keys equal however the face lists its axes; axes sharing an identifier
    // keep the face's order.
    std::stable_sort(variations.begin(), variations.end(),
                     [](const Variation& a, const Variation& b) { return a.identifier < b.identifier; });
    return variations;
}

std::optional<FontRenderKey> FontRenderKey::make(const FontElementData& data, int width, int height, double scale,
                                                 std::optional<double> size)
{
    // An explicit size replaces the settings' size in the range check, the key and the optical
    // size alike.
    const double points = size.value_or(data.settings.size);
    const std::optional<FontFace> face = data.selectedFace();
    if (!face)
        return std::nullopt;
    if (width < 1 || width > kMaxPixels || height < 1 || height > kMaxPixels)
        return std::nullopt;
    // NaN fails every comparison, so `scale <= 0` alone would let it through.
    if (!std::isfinite(scale) || scale <= 0)
        return std::nullopt;
    if (!std::isfinite(points) || points < kMinSize || points > kMaxSize)
        return std::nullopt;
    if (!data.settings.valid())
        return std::nullopt;

    const FontSpecimenSettings& settings = data.settings;
    FontRenderKey key;
    key.faceID = face->id();
    key.text = settings.text;
    key.textUTF8 = settings.text.toUtf8();
    key.size = points;
    key.lineHeight = settings.lineHeight;
    key.tracking = settings.tracking;
    key.alignment = settings.alignment;
    key.colors = {settings.foreground.red, settings.foreground.green, settings.foreground.blue,
                  settings.background.red, settings.background.green, settings.background.blue};
    key.width = width;
    key.height = height;
    key.scale = scale;
    key.variations = variationsFor(*face, settings, points);
    return key;
}

bool operator==(const FontRenderKey& a, const FontRenderKey& b)
{
    return a.rendererVersion == b.rendererVersion && a.faceID == b.faceID && a.variations == b.variations
        && a.text == b.text && a.textUTF8 == b.textUTF8 && a.size == b.size && a.lineHeight == b.lineHeight
        && a.tracking == b.tracking && a.alignment == b.alignment && a.colors == b.colors && a.width == b.width
        && a.height == b.height && a.scale == b.scale;
}

size_t qHash(const FontRenderKey::Variation& variation, size_t seed)
{
    return renderKeyNumberHash(variation.value, qHash(variation.identifier, seed));
}

size_t qHash(const FontRenderKey& key, size_t seed)
{
    size_t h = qHash(key.rendererVersion, seed);
    h = qHash(key.faceID, h);
    for (const FontRenderKey::Variation& variation : key.variations)
        h = qHash(variation, h);
    // `text` is compared but not hashed: equal keys have equal UTF-8 bytes, so they still hash
    // alike.
    h = qHash(key.textUTF8, h);
    for (double value : {key.size, key.lineHeight, key.tracking, key.scale})
        h = renderKeyNumberHash(value, h);
    h = qHash(key.alignment, h);
    for (double value : key.colors)
        h = renderKeyNumberHash(value, h);
    h = qHash(key.width, h);
    return qHash(key.height, h);
}

FontRenderSource FontRenderSource::of(const FontElementData& data)
{
    if (data.assetsOmitted.value_or(false))
        return {};
    const std::optional<FontFace> face = data.selectedFace();
    if (!face)
        return {};
    // Bytes held in memory win over the asset directory.
    if (data.files.contains(face->hash))
        return {Kind::Memory, face->hash};
    // Assets lie in a folder named after the first two characters of their hash, so `abcdef` is at
    // `ab/abcdef`. Whether the file exists is not checked here.
    if (data.assetDirectory)
        return {Kind::File, QDir(*data.assetDirectory).filePath(face->hash.left(2) + QLatin1Char('/') + face->hash)};
    return {};
}

size_t qHash(const FontRenderSource& source, size_t seed)
{
    return qHash(source.value, qHash(static_cast<int>(source.kind), seed));
}

} // namespace quorvel
