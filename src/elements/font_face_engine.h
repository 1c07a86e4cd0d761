#pragma once

#include "elements/font_render_key.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPainterPath>
#include <QString>
#include <memory>

namespace quorvel {

// One face of a font file opened with FreeType for outlines and HarfBuzz
// for shaping, so that variation axes apply (Qt's own fonts cannot). Every
// call locks the face: any thread may use it.
class FontFaceEngine {
public:
    struct Glyph {
        quint32 id = 0;
        qsizetype cluster = 0; // UTF-16 index of the glyph's first character in the shaped text
        double advance = 0;    // font units
        double xOffset = 0;
        double yOffset = 0;
    };

    // Null when FreeType cannot open face `index` of the bytes.
    static std::shared_ptr<FontFaceEngine> open(const QByteArray& bytes, int index);
    // How many faces FreeType finds in the bytes; 0 when it finds none.
    static int faceCount(const QByteArray& bytes);

    ~FontFaceEngine();
    FontFaceEngine(const FontFaceEngine&) = delete;
    FontFaceEngine& operator=(const FontFaceEngine&) = delete;

    int unitsPerEm() const { return unitsPerEm_; }
    double ascender() const { return ascender_; }   // font units, positive up
    double descender() const { return descender_; } // font units, positive down
    QString postScriptName() const { return postScriptName_; }

    bool hasCharacter(char32_t character) const;
    // Shapes text[from, from + length) at the given coordinates; clusters
    // are indexes into `text`.
    QList<Glyph> shape(const QString& text, qsizetype from, qsizetype length,
                       const QList<FontRenderKey::Variation>& variations) const;
    // The glyph's outline in font units, y pointing down, cached per
    // coordinates and glyph.
    QPainterPath outline(quint32 glyph, const QList<FontRenderKey::Variation>& variations) const;
    // Fills the glyph into an ARGB32 premultiplied image with FreeType's
    // anti-aliasing rasterizer: `pixelsPerUnit` pixels per font unit, origin
    // on the baseline at `origin` (pixels, y down), an opaque colour,
    // clipped to the image. The outline is cached like `outline`'s.
    void fill(QImage& image, quint32 glyph, const QList<FontRenderKey::Variation>& variations, double pixelsPerUnit,
              QPointF origin, QRgb colour) const;

private:
    FontFaceEngine() = default;
    struct Handles;
    std::unique_ptr<Handles> handles_;
    int unitsPerEm_ = 1000;
    double ascender_ = 0;
    double descender_ = 0;
    QString postScriptName_;
};

} // namespace quorvel
