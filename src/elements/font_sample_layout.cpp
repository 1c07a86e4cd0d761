/*
 * Turns a sample text into placed glyphs and, on request, one outline path. The text is split into
 * paragraphs and each paragraph into runs of one face; every run is shaped once, and lines are
 * then cut from that shaping by comparing glyph clusters with character positions. Run offsets,
 * clusters and break positions must therefore all count UTF-16 units from the start of the same
 * paragraph. Listing the borrowed families reuses the same run splitting without shaping anything.
 */
#include "elements/font_sample_layout.h"

#include "elements/font_fallback_resolver.h"

#include <QRegularExpression>
#include <QSet>
#include <QTextBoundaryFinder>
#include <QTransform>

namespace quorvel {

namespace {

struct SampleRun {
    qsizetype from = 0;
    qsizetype length = 0;
    std::shared_ptr<FontFaceEngine> face;
    bool primary = true;
};

// Lengths are already scaled to points, so glyphs from faces with different units per em can share
// a line.
struct SampleGlyph {
    std::shared_ptr<FontFaceEngine> face;
    bool primary = true;
    quint32 id = 0;
    qsizetype cluster = 0;
    double advance = 0; // points, tracking included
    double xOffset = 0;
    double yOffset = 0;
    double unitScale = 1; // points per font unit
};

// The index must lie inside the text. U+1F600 is stored as two surrogates and gives width 2; an
// unpaired surrogate comes back as itself with width 1, so the caller still moves forward.
char32_t sampleCodePoint(const QString& text, qsizetype i, qsizetype* width)
{
    const QChar c = text.at(i);
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
        *width = 2;
        return QChar::surrogateToUcs4(c, text.at(i + 1));
    }
    *width = 1;
    return c.unicode();
}

// Characters that take the font of their neighbours rather than a font of
// their own: spaces, controls, joiners, marks and selectors.
bool sampleFollowsNeighbour(char32_t c)
{
    const QChar::Category category = QChar::category(c);
    return QChar::isSpace(c) || category == QChar::Other_Control || category == QChar::Other_Format
        || category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining
        || category == QChar::Mark_Enclosing;
}

// Splits a paragraph into runs of one face each; `borrowed` collects the
// families of the system fonts used.
QList<SampleRun> sampleRuns(const std::shared_ptr<FontFaceEngine>& face, const QString& text,
                                QSet<QString>* borrowed)
{
    QList<SampleRun> runs;
    qsizetype i = 0;
    while (i < text.size()) {
        qsizetype width = 1;
        const char32_t c = sampleCodePoint(text, i, &width);
        std::shared_ptr<FontFaceEngine> chosen = face;
        bool primary = true;
        // A follower joins the previous run, which keeps a mark in the same shaping call as its
        // base letter. At the start of a paragraph it goes to the sample's face without a
        // hasCharacter() test.
        if (!runs.isEmpty() && sampleFollowsNeighbour(c)) {
            chosen = runs.last().face;
            primary = runs.last().primary;
        } else if (!sampleFollowsNeighbour(c) && !face->hasCharacter(c)) {
            const FontFallbackResolver::Match match = FontFallbackResolver::shared().faceFor(c);
            if (match.face) {
                chosen = match.face;
                // The resolver may return the sample's own font as a separate object. Equal
                // PostScript names keep it primary, so it receives the variations and is not
                // listed as borrowed.
                primary = match.face->postScriptName() == face->postScriptName();
                if (!primary && borrowed && !match.family.isEmpty())
                    borrowed->insert(match.family);
            }
        }
        if (!runs.isEmpty() && runs.last().face == chosen)
            runs.last().length += width;
        else
            runs.append({i, width, chosen, primary});
        i += width;
    }
    return runs;
}

// The two-character break is tried first, so CR LF counts as one separator. A text ending in a
// separator yields an empty last paragraph, which takes up a line of its own.
QStringList sampleParagraphs(const QString& text)
{
    static const QRegularExpression separators(QStringLiteral("\r\n|[\r\n\u2029]"));
    return text.split(separators);
}

// Ascending end positions of the pieces, without 0 and always closing with the text's size, so a
// caller walking them reaches the end of the text.
QList<qsizetype> sampleBoundaries(QTextBoundaryFinder::BoundaryType type, const QString& text)
{
    QList<qsizetype> positions;
    QTextBoundaryFinder finder(type, text);
    while (finder.toNextBoundary() >= 0) {
        if (finder.position() > 0)
            positions.append(finder.position());
    }
    if (positions.isEmpty() || positions.last() != text.size())
        positions.append(text.size());
    return positions;
}

} // namespace

QStringList FontSampleLayout::fallbackFamilies(const std::shared_ptr<FontFaceEngine>& face, const QString& text)
{
    QSet<QString> borrowed;
    if (face) {
        for (const QString& paragraph : sampleParagraphs(text))
            sampleRuns(face, paragraph, &borrowed);
    }
    QStringList families(borrowed.begin(), borrowed.end());
    families.sort();
    return families;
}

// A null face gives an empty layout that still carries the frame. Once a line does not fit, the
// flag full stops the current paragraph and those after it.
FontSampleLayout FontSampleLayout::make(const std::shared_ptr<FontFaceEngine>& face, const QString& text,
                                    const FontSampleStyle& style, QSizeF frame, Output output)
{
    FontSampleLayout layout;
    layout.frame = frame;
    // Winding fill keeps overlapping contours solid, where the odd-even default would leave holes.
    layout.path.setFillRule(Qt::WindingFill);
    if (!face)
        return layout;
    const double lineAdvance = style.size * style.lineHeight;
    const double descent = face->descender() * style.size / face->unitsPerEm();
    const double trackingPoints = style.size * style.tracking;
    QSet<QString> borrowed;
    int lineIndex = 0;
    bool full = false;

    auto emitLine = [&](const QList<SampleGlyph>& glyphs, const QString& paragraph, qsizetype start, qsizetype end) {
        // At size 48 and line height 1.2 a line takes 57.6 points, so a frame 360 high holds six
        // lines (345.6) and refuses the seventh (403.2). The small tolerance keeps rounding from
        // dropping a line that fits exactly.
        if ((lineIndex + 1) * lineAdvance > frame.height() + 1e-9) {
            full = true;
            return;
        }
        // The descent is measured up from the bottom of the line. With a line advance of 57.6 and
        // a descent of 9.6 the baselines fall at 48, 105.6 and so on.
        const double baseline = lineIndex * lineAdvance + lineAdvance - descent;
        qsizetype visibleEnd = end;
        // Trailing spaces are neither measured nor placed, so they do not shift centred or
        // right-aligned text. A line of nothing but spaces still records a baseline.
        while (visibleEnd > start && paragraph.at(visibleEnd - 1).isSpace())
            --visibleEnd;
        double width = 0;
        for (const SampleGlyph& glyph : glyphs) {
            if (glyph.cluster >= start && glyph.cluster < visibleEnd)
                width += glyph.advance;
        }
        double x = 0;
        if (style.alignment == u"center")
            x = (frame.width() - width) / 2;
        else if (style.alignment == u"right")
            x = frame.width() - width;
        // Glyphs are picked by cluster but placed in the order shaping returned them, which need
        // not be the order of the characters.
        for (const SampleGlyph& glyph : glyphs) {
            if (glyph.cluster < start || glyph.cluster >= visibleEnd)
                continue;
            // A positive yOffset raises the glyph, while y grows downwards in the frame.
            const QPointF origin(x + glyph.xOffset, baseline - glyph.yOffset);
            layout.glyphs.append({glyph.face, glyph.id, origin, glyph.unitScale, glyph.primary});
            if (output == Output::PathAndGlyphs) {
                const QPainterPath outline = glyph.face->outline(
                    glyph.id, glyph.primary ? style.variations : QList<FontRenderKey::Variation>());
                const QTransform place(glyph.unitScale, 0, 0, glyph.unitScale, origin.x(), origin.y());
                layout.path.addPath(place.map(outline));
            }
            x += glyph.advance;
        }
        layout.baselines.append(baseline);
        ++lineIndex;
    };

    for (const QString& paragraph : sampleParagraphs(text)) {
        if (full)
            break;
        QList<SampleGlyph> glyphs;
        QList<double> advanceAt(paragraph.size() + 1, 0.0);
        for (const SampleRun& run : sampleRuns(face, paragraph, &borrowed)) {
            const double unitScale = style.size / run.face->unitsPerEm();
            const auto& variations = run.primary ? style.variations : QList<FontRenderKey::Variation>();
            for (const FontFaceEngine::Glyph& g : run.face->shape(paragraph, run.from, run.length, variations)) {
                const double advance = g.advance * unitScale + trackingPoints;
                glyphs.append({run.face, run.primary, g.id, g.cluster, advance, g.xOffset * unitScale,
                               g.yOffset * unitScale, unitScale});
                // Glyphs of one cluster add up at its first character, so the prefix sums below
                // can measure any stretch by one subtraction. Advances 10, 12 and 8 give prefixes
                // 0, 10, 22, 30, and characters 1 to 3 measure 30 - 10 = 20.
                advanceAt[g.cluster] += advance;
            }
        }
        QList<double> prefix(paragraph.size() + 1, 0.0);
        for (qsizetype i = 0; i < paragraph.size(); ++i)
            prefix[i + 1] = prefix[i] + advanceAt[i];
        auto widthOf = [&](qsizetype start, qsizetype end) {
            while (end > start && paragraph.at(end - 1).isSpace())
                --end;
            return prefix[end] - prefix[start];
        };

        if (paragraph.isEmpty()) {
            emitLine(glyphs, paragraph, 0, 0);
            continue;
        }
        const QList<qsizetype> breaks = sampleBoundaries(QTextBoundaryFinder::Line, paragraph);
        qsizetype start = 0;
        qsizetype lastFit = -1;
        // The index b moves on only when a break fits; after a line is emitted the same break is
        // measured again from the new start. For "aa bb cc" in a frame that holds "aa bb", breaks
        // 3 and 6 fit, 8 does not, 0 to 6 is emitted, and 8 then fits from 6.
        for (qsizetype b = 0; b < breaks.size() && !full;) {
            const qsizetype end = breaks[b];
            if (widthOf(start, end) <= frame.width() + 1e-9) {
                lastFit = end;
                ++b;
                continue;
            }
            if (lastFit > start) {
                emitLine(glyphs, paragraph, start, lastFit);
                start = lastFit;
                lastFit = -1;
                continue;
            }
            // One word wider than the frame: break it between graphemes,
            // keeping at least one on the line.
            qsizetype cut = -1;
            for (qsizetype g : sampleBoundaries(QTextBoundaryFinder::Grapheme, paragraph)) {
                if (g <= start)
                    continue;
                // The first grapheme is taken whatever its width, so start always advances and the
                // loop ends even in a very narrow frame.
                if (cut < 0 || widthOf(start, g) <= frame.width() + 1e-9)
                    cut = g;
                else
                    break;
            }
            emitLine(glyphs, paragraph, start, cut);
            start = cut;
            lastFit = -1;
        }
        // The loop emits a line only when a later break overflows, so the last stretch that fitted
        // is still pending here.
        if (!full && start < paragraph.size())
            emitLine(glyphs, paragraph, start, paragraph.size());
    }
    layout.borrowedFamilies = QStringList(borrowed.begin(), borrowed.end());
    layout.borrowedFamilies.sort();
    return layout;
}

} // namespace quorvel
