/*
 * Opens one face from font bytes, shapes text with HarfBuzz, and delivers glyph outlines as
 * painter paths or as pixels blended into an image. open builds the FreeType and HarfBuzz handles
 * once; the later calls lock one mutex, because the face has a single glyph slot and a single set
 * of current axis coordinates. Axis settings are packed into a byte key that selects cached
 * shaping fonts and outlines and tells whether the face must be moved to other coordinates before
 * a glyph is loaded.
 */
#include "elements/font_face_engine.h"

#include <QHash>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H
#include FT_OUTLINE_H
#include <hb-ft.h>
#include <hb.h>

#include <cmath>
#include <mutex>
#include <vector>

namespace quorvel {

namespace {

// Outlines and shaping fonts kept per face before the caches start over.
constexpr qsizetype kFaceEngineMaxOutlines = 4096;
constexpr qsizetype kFaceEngineMaxVariations = 16;

// Packs identifiers and values as raw bytes in list order, so the same settings in another order
// give a different key and separate cache entries. An empty list gives an empty key, which equals
// the initial appliedVariations: the axes are not touched for it until other settings have been
// applied.
QByteArray faceEngineVariationKey(const QList<FontRenderKey::Variation>& variations)
{
    QByteArray key;
    key.reserve(variations.size() * 12);
    for (const FontRenderKey::Variation& variation : variations) {
        key.append(reinterpret_cast<const char*>(&variation.identifier), sizeof variation.identifier);
        key.append(reinterpret_cast<const char*>(&variation.value), sizeof variation.value);
    }
    return key;
}

// A glyph's outline as FreeType loaded it, in 26.6 font units, kept to be
// rasterized again at any scale without loading the glyph.
struct FaceEngineRasterOutline {
    std::vector<FT_Vector> points;
    // One tag per point, telling points on the curve from control points.
    std::vector<char> tags;
    std::vector<short> contours;
    int flags = 0;
};

// Reaches the span callback through FreeType's untyped user pointer.
struct FaceEngineSpanTarget {
    QImage* image = nullptr;
    quint32 red = 0;
    quint32 green = 0;
    quint32 blue = 0;
};

// Blends one row of coverage spans of an opaque colour.
void faceEngineBlendSpans(int y, int count, const FT_Span* spans, void* user)
{
    auto* target = static_cast<FaceEngineSpanTarget*>(user);
    // fill has already flipped the outline, so y counts down from the top and indexes the scan
    // line directly.
    auto* line = reinterpret_cast<QRgb*>(target->image->scanLine(y));
    for (int i = 0; i < count; ++i) {
        const quint32 coverage = spans[i].coverage;
        const quint32 rest = 255 - coverage;
        QRgb* pixel = line + spans[i].x;
        for (int n = 0; n < spans[i].len; ++n, ++pixel) {
            const QRgb under = *pixel;
            if (coverage == 255) {
                *pixel = qRgba(int(target->red), int(target->green), int(target->blue), 255);
                continue;
            }
            // Alpha is mixed towards 255 with the same weights as the colours, so no colour
            // channel rises above alpha in a premultiplied pixel.
            const auto mix = [&](quint32 over, quint32 below) {
                // Divides by 255 with rounding, using shifts. For over 255, below 0 and coverage
                // 128, value is 32640 + 128 = 32768; adding 32768 >> 8 = 128 gives 32896, and the
                // last shift yields 128.
                const quint32 value = over * coverage + below * rest + 128;
                return int((value + (value >> 8)) >> 8);
            };
            *pixel = qRgba(mix(target->red, quint32(qRed(under))), mix(target->green, quint32(qGreen(under))),
                           mix(target->blue, quint32(qBlue(under))), mix(255, quint32(qAlpha(under))));
        }
    }
}

// Collects an outline into a painter path. FreeType takes plain function pointers, so the
// callbacks are static and find the sink through user; each returns 0 because any other value
// would stop the walk.
struct FaceEngineOutlineSink {
    QPainterPath path;
    // FreeType counts in 64ths with y up, the path in whole units with y down: (640, 320) becomes
    // (10, -5).
    static QPointF point(const FT_Vector* v) { return QPointF(v->x / 64.0, -v->y / 64.0); }
    static int moveTo(const FT_Vector* to, void* user)
    {
        auto* sink = static_cast<FaceEngineOutlineSink*>(user);
        // FreeType does not report the end of a contour, so the previous one is closed when the
        // next begins, and outline closes the last. On an empty path this does nothing.
        sink->path.closeSubpath();
        sink->path.moveTo(point(to));
        return 0;
    }
    static int lineTo(const FT_Vector* to, void* user)
    {
        static_cast<FaceEngineOutlineSink*>(user)->path.lineTo(point(to));
        return 0;
    }
    static int conicTo(const FT_Vector* control, const FT_Vector* to, void* user)
    {
        static_cast<FaceEngineOutlineSink*>(user)->path.quadTo(point(control), point(to));
        return 0;
    }
    static int cubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user)
    {
        static_cast<FaceEngineOutlineSink*>(user)->path.cubicTo(point(c1), point(c2), point(to));
        return 0;
    }
};

} // namespace

// Owns the native handles and the caches of one face. Its methods do not lock; the caller must
// hold the mutex, since loading a glyph changes the slot and possibly the coordinates that other
// calls rely on.
struct FontFaceEngine::Handles {
    std::mutex mutex;
    QByteArray bytes; // FreeType reads from it for the face's whole life
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    hb_face_t* hbFace = nullptr;
    QHash<QByteArray, hb_font_t*> hbFonts;
    // Key of the coordinates the face is set to now; it must change together with them, or glyphs
    // would be loaded at the wrong ones.
    QByteArray appliedVariations;
    QHash<QPair<QByteArray, quint32>, QPainterPath> outlines;
    QHash<QPair<QByteArray, quint32>, FaceEngineRasterOutline> rasterOutlines;

    // Dependents are released first: shaping fonts, the HarfBuzz face with its reference to the
    // FreeType face, that face, then the library. The null checks let a partly built object from a
    // failed open be destroyed. The font bytes outlive all of this, as members go after the
    // destructor body.
    ~Handles()
    {
        for (hb_font_t* font : std::as_const(hbFonts))
            hb_font_destroy(font);
        if (hbFace)
            hb_face_destroy(hbFace);
        if (face)
            FT_Done_Face(face);
        if (library)
            FT_Done_FreeType(library);
    }

    // Design coordinates for every axis of the face: the given value of an
    // axis's tag, else its default.
    void applyVariations(const QList<FontRenderKey::Variation>& variations, const QByteArray& key)
    {
        if (!FT_HAS_MULTIPLE_MASTERS(face) || key == appliedVariations)
            return;
        FT_MM_Var* master = nullptr;
        if (FT_Get_MM_Var(face, &master) != 0)
            return;
        std::vector<FT_Fixed> coordinates(master->num_axis);
        for (FT_UInt i = 0; i < master->num_axis; ++i) {
            // Axis values are 16.16 fixed point: a default of 26214400 reads as 400.0 and is
            // scaled back below.
            double value = master->axis[i].def / 65536.0;
            for (const FontRenderKey::Variation& variation : variations) {
                // The loop does not stop at a match, so the last value wins when a tag is listed
                // twice. Settings for tags the face lacks have no effect.
                if (variation.identifier == master->axis[i].tag)
                    value = variation.value;
            }
            coordinates[i] = static_cast<FT_Fixed>(std::llround(value * 65536.0));
        }
        FT_Set_Var_Design_Coordinates(face, master->num_axis, coordinates.data());
        FT_Done_MM_Var(library, master);
        appliedVariations = key;
    }

    // Loads the glyph at the variations into the slot; false for a glyph
    // without an outline.
    bool loadOutline(quint32 glyph, const QList<FontRenderKey::Variation>& variations, const QByteArray& key)
    {
        applyVariations(variations, key);
        // Hinting would fit the points to the pixel grid of the size set in open, which would show
        // once they are scaled. Embedded bitmaps are refused because they could be loaded in place
        // of the outline.
        return FT_Load_Glyph(face, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0
            && face->glyph->format == FT_GLYPH_FORMAT_OUTLINE;
    }

    // Copies the slot's arrays, since the next load overwrites them. A glyph that fails to load is
    // cached as an empty entry, so it is not tried again while that entry lasts. The reference
    // points into the hash and holds only until the next insert or clear, so the mutex must stay
    // locked while it is used.
    const FaceEngineRasterOutline& rasterOutline(quint32 glyph, const QList<FontRenderKey::Variation>& variations,
                                                 const QByteArray& key)
    {
        const QPair<QByteArray, quint32> cacheKey(key, glyph);
        const auto cached = rasterOutlines.constFind(cacheKey);
        if (cached != rasterOutlines.constEnd())
            return *cached;
        FaceEngineRasterOutline entry;
        if (loadOutline(glyph, variations, key)) {
            const FT_Outline& outline = face->glyph->outline;
            entry.points.assign(outline.points, outline.points + outline.n_points);
            entry.tags.assign(outline.tags, outline.tags + outline.n_points);
            entry.contours.assign(outline.contours, outline.contours + outline.n_contours);
            entry.flags = outline.flags;
        }
        // Clearing has to come before the insert, or it would wipe the entry being returned.
        if (rasterOutlines.size() >= kFaceEngineMaxOutlines)
            rasterOutlines.clear();
        return *rasterOutlines.insert(cacheKey, std::move(entry));
    }

    // The cache owns the returned font. With 16 settings cached, the next new one destroys them
    // all, so the pointer must not be kept after the mutex is released.
    hb_font_t* shapingFont(const QList<FontRenderKey::Variation>& variations, const QByteArray& key)
    {
        if (hb_font_t* font = hbFonts.value(key))
            return font;
        if (hbFonts.size() >= kFaceEngineMaxVariations) {
            for (hb_font_t* font : std::as_const(hbFonts))
                hb_font_destroy(font);
            hbFonts.clear();
        }
        hb_font_t* font = hb_font_create(hbFace);
        const int upem = static_cast<int>(hb_face_get_upem(hbFace));
        // A scale equal to the units per em makes HarfBuzz report positions in font units: an
        // advance of 500 in a 1000-unit font comes back as 500.
        hb_font_set_scale(font, upem, upem);
        std::vector<hb_variation_t> settings;
        for (const FontRenderKey::Variation& variation : variations)
            settings.push_back({variation.identifier, static_cast<float>(variation.value)});
        if (!settings.empty())
            hb_font_set_variations(font, settings.data(), static_cast<unsigned>(settings.size()));
        hbFonts.insert(key, font);
        return font;
    }
};

std::shared_ptr<FontFaceEngine> FontFaceEngine::open(const QByteArray& bytes, int index)
{
    if (index < 0 || bytes.isEmpty())
        return nullptr;
    auto handles = std::make_unique<Handles>();
    // The data pointer below is taken from this copy, so the engine does not depend on the caller
    // keeping its array.
    handles->bytes = bytes;
    if (FT_Init_FreeType(&handles->library) != 0)
        return nullptr;
    const auto* data = reinterpret_cast<const FT_Byte*>(handles->bytes.constData());
    if (FT_New_Memory_Face(handles->library, data, handles->bytes.size(), index, &handles->face) != 0) {
        handles->face = nullptr;
        return nullptr;
    }
    if (!FT_IS_SCALABLE(handles->face))
        return nullptr;
    // One pixel per font unit, so outlines come back in font units.
    const FT_UShort upem = handles->face->units_per_EM;
    // At 72 dpi a point is a pixel, and the size is given in 64ths of a point, so upem * 64 asks
    // for upem pixels per em. One font unit is then 64 in the loaded points, which
    // FaceEngineOutlineSink::point divides out.
    if (upem == 0 || FT_Set_Char_Size(handles->face, 0, upem * 64, 72, 72) != 0)
        return nullptr;
    // HarfBuzz reads the tables through FreeType, which also unpacks WOFF
    // and WOFF2 files.
    handles->hbFace = hb_ft_face_create_referenced(handles->face);
    hb_face_set_upem(handles->hbFace, upem);

    // The constructor is private, out of reach of std::make_shared, hence the plain new.
    std::shared_ptr<FontFaceEngine> engine(new FontFaceEngine);
    engine->unitsPerEm_ = upem;
    engine->ascender_ = handles->face->ascender;
    engine->descender_ = -handles->face->descender;
    if (const char* name = FT_Get_Postscript_Name(handles->face))
        engine->postScriptName_ = QString::fromLatin1(name);
    engine->handles_ = std::move(handles);
    return engine;
}

int FontFaceEngine::faceCount(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return 0;
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0)
        return 0;
    FT_Face face = nullptr;
    int count = 0;
    const auto* data = reinterpret_cast<const FT_Byte*>(bytes.constData());
    // Index -1 opens no particular face but makes FreeType examine the bytes and fill in
    // num_faces.
    if (FT_New_Memory_Face(library, data, bytes.size(), -1, &face) == 0) {
        count = static_cast<int>(face->num_faces);
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return count;
}

FontFaceEngine::~FontFaceEngine() = default;

bool FontFaceEngine::hasCharacter(char32_t character) const
{
    std::lock_guard lock(handles_->mutex);
    // Index 0 is the missing glyph, returned for characters the face does not map.
    return FT_Get_Char_Index(handles_->face, character) != 0;
}

QList<FontFaceEngine::Glyph> FontFaceEngine::shape(const QString& text, qsizetype from, qsizetype length,
                                                   const QList<FontRenderKey::Variation>& variations) const
{
    std::lock_guard lock(handles_->mutex);
    const QByteArray key = faceEngineVariationKey(variations);
    hb_font_t* font = handles_->shapingFont(variations, key);
    hb_buffer_t* buffer = hb_buffer_create();
    // The whole text is passed with only a range marked for shaping, so HarfBuzz sees the
    // neighbouring characters, which matter for joined scripts such as Arabic.
    hb_buffer_add_utf16(buffer, reinterpret_cast<const uint16_t*>(text.utf16()), static_cast<int>(text.size()),
                        static_cast<unsigned>(from), static_cast<int>(length));
    // Direction and script are guessed from the text. Glyphs of a right-to-left run come out in
    // visual order, so their clusters run downwards.
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(font, buffer, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
    QList<Glyph> glyphs;
    glyphs.reserve(count);
    // After shaping, codepoint holds a glyph index, no longer a character.
    for (unsigned i = 0; i < count; ++i)
        glyphs.append({infos[i].codepoint, static_cast<qsizetype>(infos[i].cluster), double(positions[i].x_advance),
                       double(positions[i].x_offset), double(positions[i].y_offset)});
    hb_buffer_destroy(buffer);
    return glyphs;
}

QPainterPath FontFaceEngine::outline(quint32 glyph, const QList<FontRenderKey::Variation>& variations) const
{
    std::lock_guard lock(handles_->mutex);
    const QByteArray key = faceEngineVariationKey(variations);
    const QPair<QByteArray, quint32> cacheKey(key, glyph);
    const auto cached = handles_->outlines.constFind(cacheKey);
    if (cached != handles_->outlines.constEnd())
        return *cached;
    FaceEngineOutlineSink sink;
    // Contours may overlap, particularly in variable fonts; the odd-even rule would cut holes
    // where they do.
    sink.path.setFillRule(Qt::WindingFill);
    FT_Face face = handles_->face;
    if (handles_->loadOutline(glyph, variations, key)) {
        // Zeroed so that shift and delta stay 0 and FreeType passes the coordinates on unchanged.
        FT_Outline_Funcs funcs{};
        funcs.move_to = &FaceEngineOutlineSink::moveTo;
        funcs.line_to = &FaceEngineOutlineSink::lineTo;
        funcs.conic_to = &FaceEngineOutlineSink::conicTo;
        funcs.cubic_to = &FaceEngineOutlineSink::cubicTo;
        FT_Outline_Decompose(&face->glyph->outline, &funcs, &sink);
        sink.path.closeSubpath();
    }
    if (handles_->outlines.size() >= kFaceEngineMaxOutlines)
        handles_->outlines.clear();
    // An empty path is stored as well, so a glyph without an outline is not loaded on each call.
    handles_->outlines.insert(cacheKey, sink.path);
    return sink.path;
}

void FontFaceEngine::fill(QImage& image, quint32 glyph, const QList<FontRenderKey::Variation>& variations,
                          double pixelsPerUnit, QPointF origin, QRgb colour) const
{
    // The blender writes rows as premultiplied 32-bit pixels, so an image in another format is
    // left untouched.
    if (image.format() != QImage::Format_ARGB32_Premultiplied || image.isNull())
        return;
    std::lock_guard lock(handles_->mutex);
    const FaceEngineRasterOutline& cached =
        handles_->rasterOutline(glyph, variations, faceEngineVariationKey(variations));
    if (cached.points.empty() || cached.contours.empty())
        return;
    // Scaled and placed in doubles: FreeType's own 16.16 transform would
    // shift large glyphs by a noticeable fraction of a pixel.
    std::vector<FT_Vector> points(cached.points.size());
    const double scale = pixelsPerUnit; // 26.6 font units in, 26.6 pixels out
    for (size_t i = 0; i < points.size(); ++i) {
        // With a scale of 0.02 and origin (10, 30), the point (500, 500) in font units is cached
        // as (32000, 32000). x becomes 640 + 640 = 1280, pixel 20; y becomes 1920 - 640 = 1280,
        // also pixel 20.
        points[i].x = FT_Pos(std::lround(cached.points[i].x * scale + origin.x() * 64));
        points[i].y = FT_Pos(std::lround(origin.y() * 64 - cached.points[i].y * scale));
    }
    FT_Outline outline{};
    outline.n_points = static_cast<short>(points.size());
    outline.n_contours = static_cast<short>(cached.contours.size());
    outline.points = points.data();
    // Tags and contour ends do not depend on scale or position, so the cached arrays are used
    // directly and only the points are rebuilt.
    outline.tags = const_cast<char*>(cached.tags.data());
    outline.contours = const_cast<short*>(cached.contours.data());
    outline.flags = cached.flags;

    FaceEngineSpanTarget target{&image, quint32(qRed(colour)), quint32(qGreen(colour)), quint32(qBlue(colour))};
    FT_Raster_Params params{};
    params.source = &outline;
    // Direct mode hands spans to the callback in place of filling a bitmap. The clip box then
    // keeps them inside the image, which the blender relies on as it checks no bounds.
    params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
    params.gray_spans = &faceEngineBlendSpans;
    params.user = &target;
    params.clip_box = {0, 0, image.width(), image.height()};
    FT_Outline_Render(handles_->library, &outline, &params);
}

} // namespace quorvel
