#pragma once

#include "elements/font_face_engine.h"

#include <QList>
#include <QPainterPath>
#include <QSizeF>
#include <QStringList>
#include <memory>

namespace quorvel {

// How a sample text is set: all lengths in points.
struct FontSampleStyle {
    double size = 48;
    double lineHeight = 1.2; // multiple of size; every line advances exactly size × lineHeight
    double tracking = 0;     // multiple of size, added after each glyph
    QString alignment;       // "center", "right", anything else left
    QList<FontRenderKey::Variation> variations;
};

// A sample text laid out in one face inside a frame: paragraphs at line
// breaks, lines wrapped at line-break opportunities (inside a word only when
// the word alone is wider than the frame), characters the face lacks shaped
// in system fonts, lines that do not fit below the frame left out. The
// result is one path of glyph outlines, so drawing it again at any zoom is
// a single fill.
class FontSampleLayout {
public:
    // One glyph where the layout put it: origin on the baseline, in points.
    struct PlacedGlyph {
        std::shared_ptr<FontFaceEngine> face;
        quint32 id = 0;
        QPointF origin;
        double unitScale = 1; // points per font unit
        bool primary = true;  // in the sample's face, so at its variations
    };

    // A raster needs the glyphs only; a view draws the path at any zoom.
    enum class Output { PathAndGlyphs, GlyphsOnly };

    static FontSampleLayout make(const std::shared_ptr<FontFaceEngine>& face, const QString& text,
                               const FontSampleStyle& style, QSizeF frame, Output output = Output::PathAndGlyphs);
    // Only the borrowed families, without laying lines out.
    static QStringList fallbackFamilies(const std::shared_ptr<FontFaceEngine>& face, const QString& text);

    QPainterPath path;            // points, origin at the frame's top left
    QList<PlacedGlyph> glyphs;    // in drawing order
    QList<double> baselines;      // of the lines kept, top to bottom
    QStringList borrowedFamilies; // sorted, the face's own family never among them
    QSizeF frame;
};

} // namespace quorvel
