/*
 * Pins down how large a note becomes for a given text and style, and how its preview is painted.
 * The measuring tests compare NoteTextLayout::size with heights from textHeight, which repeats the
 * expected formula, or with fixed numbers, so a change in the font, the insets or the line gap
 * shows up here. Other tests hold the fonts handed out by NoteFont against freshly loaded ones,
 * since the measurements rest on them. The drawing tests paint into a transparent image through
 * drawn() and look at which pixels received ink.
 */
#include "elements/note_font.h"
#include "elements/note_preview_drawing.h"
#include "elements/note_text_layout.h"

#include <QFuture>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QTextLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <gtest/gtest.h>

#include <cmath>

namespace quorvel {
namespace {

// Without a wrap width the style asks for the automatic width; with one, the note is exactly that
// wide and the text wraps inside it.
NoteStyle styleOfSize(double fontSize, std::optional<double> wrapWidth = std::nullopt)
{
    NoteStyle style;
    style.fontSize = fontSize;
    style.wrapWidth = wrapWidth;
    return style;
}

// The expected height of a note with the given number of laid-out lines. Insets of 12 above and
// below and gaps of 4 between lines grow with fontSize / 24, and the text block alone is rounded
// up. Two lines at 48 points with a line height of 60 give ceil(120 + 8) + 48 = 176.
double textHeight(double fontSize, int lines)
{
    const double s = fontSize / 24;
    return std::ceil(NoteTextLayout::lineHeight(fontSize) * lines + 4 * s * (lines - 1)) + 24 * s;
}

TEST(NoteFont, IsEmbeddedWithItsLicence)
{
    EXPECT_GT(NoteFont::fontData().size(), 10000);
    EXPECT_TRUE(NoteFont::licenceText().contains("OFL"));
    EXPECT_EQ(NoteFont::rawFont(24).familyName(), QStringLiteral("Quicksand"));
    EXPECT_EQ(NoteFont::family(), QStringLiteral("Quicksand"));
}

TEST(NoteTextLayout, EmptyTextIsMeasuredAsThePlaceholder)
{
    EXPECT_EQ(NoteTextLayout::placeholder(), QStringLiteral("Write something") + QChar(0x2026));
    EXPECT_EQ(NoteTextLayout::size(QString(), NoteStyle()), NoteTextLayout::size(NoteTextLayout::placeholder(), NoteStyle()));
    // Spaces are text, not emptiness.
    EXPECT_LT(NoteTextLayout::size(QStringLiteral("   "), NoteStyle()).width(),
        NoteTextLayout::size(QString(), NoteStyle()).width());
}

TEST(NoteTextLayout, HeightFollowsTheLaidOutLines)
{
    struct Case { QString text; int lines; };
    // A break at the very end opens another, empty line, so "\n\n" counts as three lines. "\r\n"
    // is a single break, and the paragraph separator U+2029 breaks like "\n".
    const Case cases[] = {
        { QStringLiteral("One line"), 1 },
        { QStringLiteral("a\nb\nc"), 3 },
        { QStringLiteral("a\r\nb"), 2 },
        { QStringLiteral("ends with a break\n"), 2 },
        { QStringLiteral("\n\n"), 3 },
        { QStringLiteral("a") + QChar(0x2029) + QStringLiteral("b"), 2 },
    };
    for (const Case& c : cases) {
        for (double fontSize : { 24.0, 12.0, 40.0 }) {
            const QSizeF size = NoteTextLayout::size(c.text, styleOfSize(fontSize));
            EXPECT_DOUBLE_EQ(size.height(), textHeight(fontSize, c.lines)) << c.text.toStdString() << " at " << fontSize;
        }
    }
    const double withBreak = NoteTextLayout::size(QStringLiteral("text\n"), NoteStyle()).height();
    const double without = NoteTextLayout::size(QStringLiteral("text"), NoteStyle()).height();
    // The added empty line costs a full line height plus one gap, just as a line with text would.
    EXPECT_DOUBLE_EQ(withBreak - without, NoteTextLayout::lineHeight(24) + 4);
}

TEST(NoteTextLayout, AutomaticWidthStaysWithinLimitsThatScaleWithTheFont)
{
    struct Case { double fontSize; double minimum; double maximum; };
    // The minimum follows the font in both directions, 56 * 2 = 112 at 48 points and 56 / 2 = 28
    // at 12. The maximum doubles to 800 at 48 points but does not drop below 400 for small fonts.
    for (const Case& c : { Case { 24, 56, 400 }, Case { 48, 112, 800 }, Case { 12, 28, 400 } }) {
        const NoteStyle style = styleOfSize(c.fontSize);
        EXPECT_DOUBLE_EQ(NoteTextLayout::size(QStringLiteral("i"), style).width(), c.minimum) << c.fontSize;
        const QString longLine = QStringLiteral("a long line of words ").repeated(20);
        const QSizeF wide = NoteTextLayout::size(longLine, style);
        EXPECT_DOUBLE_EQ(wide.width(), c.maximum) << c.fontSize;
        EXPECT_GT(wide.height(), textHeight(c.fontSize, 1)) << "the cut line must wrap";
    }
    // Between the limits the tile is the rounded natural width plus insets and slack.
    const double width = NoteTextLayout::size(QStringLiteral("Hello there"), NoteStyle()).width();
    EXPECT_GT(width, 56);
    EXPECT_LT(width, 400);
    EXPECT_EQ(width, std::floor(width)) << "at 24 points insets and slack are whole";
}

TEST(NoteTextLayout, WrapWidthIsTakenAsIs)
{
    // The widths 30 and 1000 lie outside the automatic limits of 56 and 400, and 200.5 is not
    // whole; an explicit wrap width is neither clamped nor rounded.
    for (double wrap : { 30.0, 1000.0, 200.5 }) {
        const QSizeF size = NoteTextLayout::size(QStringLiteral("Some words to wrap around"), styleOfSize(24, wrap));
        EXPECT_EQ(size.width(), wrap);
    }
    // A wrap width narrower than the insets still lays the text out, a few glyphs per line.
    const QSizeF narrow = NoteTextLayout::size(QStringLiteral("abc"), styleOfSize(24, 10));
    EXPECT_EQ(narrow.width(), 10);
    EXPECT_GE(narrow.height(), textHeight(24, 3));
}

TEST(NoteTextLayout, LongestLineIsNotWrappedAtTheAutomaticWidth)
{
    const QString texts[] = { QStringLiteral("Mood board"), QStringLiteral("short\na much longer second line"),
        QStringLiteral("WWWWWWWW"), QStringLiteral("ii ll ii ll") };
    for (const QString& text : texts) {
        // The automatic width comes from the text itself, so it must leave enough room for the
        // longest line. If it came out slightly too narrow, that line would wrap and the height
        // would exceed one line per break plus one.
        const int breaks = text.count(u'\n');
        EXPECT_DOUBLE_EQ(NoteTextLayout::size(text, NoteStyle()).height(), textHeight(24, breaks + 1)) << text.toStdString();
    }
}

// Fonts are kept per thread and resized from one loaded copy; every size
// must measure exactly as the font loaded at that size would.
TEST(NoteFont, KeptFontsMeasureLikeFreshlyLoadedOnes)
{
    const QString text = QStringLiteral("Wavy jiggles, fjord quartz: 0123456789 \u00e9t\u00e9");
    // Measures one unwrapped line with exactly the font passed in. The line width of 1e6 is far
    // more than the text needs, so the natural width covers the whole string.
    auto widthOf = [&text](const QRawFont& font) {
        QTextLayout layout(text);
        layout.setRawFont(font);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setLineWidth(1e6);
        layout.endLayout();
        return line.naturalTextWidth();
    };
    // The two values next to 24 would be mixed up with it by a lookup that rounds the size. The
    // sizes 24, 12 and 0.005 come back at the end, and the second round asks for all of them
    // again, so reuse after other sizes is covered too.
    const double sizes[] = { 0.0025, 0.005, 0.0075, 0.01, 0.5, 1, 7.25, 12, 13.5, 24, 24.0000000001, 23.9999999999,
        36, 48, 96.3, 240, 24, 12, 0.005 };
    for (int round = 0; round < 2; ++round) {
        for (double size : sizes) {
            const QRawFont kept = NoteFont::rawFont(size);
            // Loaded from the same bytes at the wanted size and without hinting, this is the
            // reference for the kept font. The comparisons are exact, with no tolerance.
            const QRawFont fresh(NoteFont::fontData(), size, QFont::PreferNoHinting);
            EXPECT_EQ(kept.pixelSize(), size);
            EXPECT_EQ(widthOf(kept), widthOf(fresh)) << size;
            EXPECT_EQ(kept.ascent(), fresh.ascent()) << size;
            EXPECT_EQ(kept.descent(), fresh.descent()) << size;
        }
    }
}

// Characters the note font lacks must not be measured with whatever system
// font happens to have them: a letter counts as the font's missing-glyph box,
// an unusual space as a space, a combining mark and a format character as
// nothing.
TEST(NoteTextLayout, CharactersTheFontLacksMeasureTheSameEverywhere)
{
    const QRawFont font = NoteFont::rawFont(24);
    // Glyph 0 is the missing-glyph box. Should the font return no advance, value(0) yields a zero
    // point and the assertion below stops the test.
    const double box = font.advancesForGlyphIndexes(QList<quint32> { 0 }).value(0).x();
    ASSERT_GT(box, 0);
    // A precondition: if the font gained one of these characters, its real glyph would be measured
    // and the expectations below would no longer apply.
    for (char32_t lacking : { U'\u0416', U'\u03A9', U'\u2192', U'\u6F22', U'\u2003', U'\u05B0', U'\u200D' })
        ASSERT_FALSE(font.supportsCharacter(lacking)) << std::hex << static_cast<unsigned>(lacking);

    // At 24 points a note adds 12 on each side and 6 of slack to its text width, 30 in total.
    const double insetsAndSlack = 2 * 12 + 6;
    struct Case { QString text; QString measuredLike; };
    const Case cases[] = {
        { QStringLiteral("a\u2003b"), QStringLiteral("a b") },
        { QStringLiteral("Shalom a\u05B0"), QStringLiteral("Shalom a") },
        { QStringLiteral("ab\u200Dcd"), QStringLiteral("abcd") },
    };
    for (const Case& c : cases)
        EXPECT_EQ(NoteTextLayout::size(c.text, NoteStyle()), NoteTextLayout::size(c.measuredLike, NoteStyle()))
            << c.text.toStdString();
    // Five lacking letters count as five boxes. Their summed width is rounded up before the 30 for
    // insets and slack are added.
    for (const QString& text : { QStringLiteral("\u0416\u0416\u0416\u0416\u0416"), QStringLiteral("\u03A9\u2192\u6F22\u03A9\u2192") })
        EXPECT_EQ(NoteTextLayout::size(text, NoteStyle()).width(), std::ceil(5 * box) + insetsAndSlack) << text.toStdString();
    // A long line of such characters still wraps inside the tile.
    const QString longLine = QString(80, QChar(0x0416));
    // The line is cut at the automatic maximum, so the boxes go through the same wrapping as
    // ordinary glyphs.
    EXPECT_EQ(NoteTextLayout::size(longLine, NoteStyle()).width(), 400);
    EXPECT_GT(NoteTextLayout::size(longLine, NoteStyle()).height(), textHeight(24, 1));
}

TEST(NoteTextLayout, MeasurementIsStableAcrossCallsAndThreads)
{
    const QString texts[] = { QString(), QStringLiteral("Palette ideas"), QStringLiteral("Line one\nLine two\n"),
        QStringLiteral("Un café près de la fenêtre, s'il vous plaît."), QStringLiteral("a b c d e f g h i j k l m n o p q r s t u v w x y z ").repeated(6) };
    const NoteStyle styles[] = { NoteStyle(), styleOfSize(13.5), styleOfSize(36, 180) };
    for (const QString& text : texts) {
        for (const NoteStyle& style : styles) {
            const QSizeF first = NoteTextLayout::size(text, style);
            EXPECT_EQ(NoteTextLayout::size(text, style), first);
            // The pool thread works with fonts of its own, so equal results show that measuring
            // does not depend on which thread loaded them. The lambda captures by reference, which
            // holds because result() waits before text and style go out of scope.
            QFuture<QSizeF> elsewhere = QtConcurrent::run([&] { return NoteTextLayout::size(text, style); });
            EXPECT_EQ(elsewhere.result(), first);
        }
    }
}

// Sizes with the bundled font; they must not depend on the machine's fonts,
// screen or hinting settings.
TEST(NoteTextLayout, KnownSizes)
{
    struct Case { QString text; NoteStyle style; QSizeF size; };
    // The empty text has the size of the placeholder. "Hello" is 86 wide, 56 for the text and 30
    // for insets and slack, and 54 high, one line of 30 plus 24 of insets. In the last case the
    // height of 156 means four lines: 4 * 30 + 3 * 4 + 24.
    const Case cases[] = {
        { QString(), NoteStyle(), QSizeF(226, 54) },
        { QStringLiteral("Hello"), NoteStyle(), QSizeF(86, 54) },
        { QStringLiteral("Two\nlines"), styleOfSize(48), QSizeF(159, 176) },
        { QStringLiteral("The quick brown fox jumps over the lazy dog"), styleOfSize(24, 200), QSizeF(200, 156) },
    };
    for (const Case& c : cases)
        EXPECT_EQ(NoteTextLayout::size(c.text, c.style), c.size)
            << c.text.toStdString() << " measures " << NoteTextLayout::size(c.text, c.style).width() << " x "
            << NoteTextLayout::size(c.text, c.style).height();
}

TEST(NoteTextLayout, ResizeSearchFitsTheTarget)
{
    // The colours and switches are set so that a result built from a default style, rather than
    // from the one passed in, would be noticed.
    NoteStyle style;
    style.background = { 0.1, 0.2, 0.3 };
    style.noiseEnabled = false;
    style.transparentBackground = true;
    const QString text = QStringLiteral("A note that the user resizes with a corner handle");
    for (const QSizeF& target : { QSizeF(200, 150), QSizeF(400, 80), QSizeF(120, 600) }) {
        // The search fixes the wrap width to the target's width and varies the font size alone,
        // between 0.01 and the shorter side of the target. The height may exceed the target by up
        // to 0.25.
        const NoteStyle resized = NoteTextLayout::styleForResizing(text, style, target);
        EXPECT_EQ(resized.wrapWidth, target.width());
        EXPECT_GE(resized.fontSize, 0.01);
        EXPECT_LE(resized.fontSize, std::min(target.width(), target.height()));
        EXPECT_LE(NoteTextLayout::size(text, resized).height(), target.height() + 0.25);
        EXPECT_EQ(resized.background, style.background);
        EXPECT_EQ(resized.foreground, style.foreground);
        EXPECT_EQ(resized.noiseEnabled, style.noiseEnabled);
        EXPECT_EQ(resized.transparentBackground, style.transparentBackground);
        // The largest fitting size: a noticeably larger one no longer fits.
        NoteStyle larger = resized;
        // Five percent more must overflow, which keeps the search from settling on a size that
        // fits but is needlessly small.
        larger.fontSize *= 1.05;
        EXPECT_GT(NoteTextLayout::size(text, larger).height(), target.height() + 0.25);
    }
    // With no height there is no size that fits, and the upper limit of the search, the shorter
    // side, is 0. The result is then the smallest size, 0.01, and not zero or a negative number.
    EXPECT_EQ(NoteTextLayout::styleForResizing(text, style, QSizeF(200, 0)).fontSize, 0.01);
    EXPECT_EQ(NoteTextLayout::styleForResizing(text, style, QSizeF(0, 0)).fontSize, 0.01);
}

QImage blankImage(QSize size)
{
    // A new QImage holds undefined pixels, so it is filled before use. Without that, comparing
    // whole images and looking for ink would give random results.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Rows of the image that hold any painted pixel.
std::pair<int, int> inkRows(const QImage& image)
{
    // Both rows stay at -1 when the image has no ink, so a caller has to check the first one
    // before relying on the numbers.
    int first = -1;
    int last = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) != 0) {
                if (first < 0)
                    first = y;
                last = y;
                // One painted pixel settles the row. The outer loop goes on, so that last ends up
                // at the lowest painted row.
                break;
            }
        }
    }
    return { first, last };
}

// Paints a preview into a fresh transparent image and returns it. With yUp the painter's y axis
// points upwards, and the caller must pass the matching flipped value itself, true for an ordinary
// painter and false for a y-up one.
QImage drawn(const QString& text, const NoteStyle& style, QRectF rect, double scale, bool flipped, QSize imageSize,
    bool yUp = false)
{
    QImage image = blankImage(imageSize);
    QPainter painter(&image);
    if (yUp) {
        // Moving the origin to the bottom edge and then mirroring maps y to height - y. In an
        // image 300 high, y = 290 lands on row 10.
        painter.translate(0, imageSize.height());
        painter.scale(1, -1);
    }
    NotePreviewDrawing::draw(text, style, rect, scale, flipped, painter);
    // The painter has to let go of the image before it is returned and read.
    painter.end();
    return image;
}

TEST(NotePreviewDrawing, DrawsNothingWithoutTextOrRoom)
{
    const QSize size(300, 200);
    // Drawing differs from measuring here: size() treats an empty note as its placeholder, while
    // draw() leaves the image untouched.
    EXPECT_EQ(drawn(QString(), NoteStyle(), QRectF(0, 0, 300, 200), 1, true, size), blankImage(size));
    // The side insets of 12 use up the whole width of 24, which leaves nothing for the text.
    EXPECT_EQ(drawn(QStringLiteral("Hi"), NoteStyle(), QRectF(0, 0, 24, 200), 1, true, size), blankImage(size));
    EXPECT_EQ(drawn(QStringLiteral("Hi"), NoteStyle(), QRectF(0, 0, 300, 20), 1, true, size), blankImage(size));
    // Room for the insets but not for one whole line.
    EXPECT_EQ(drawn(QStringLiteral("Hi"), NoteStyle(), QRectF(0, 0, 300, 40), 1, true, size), blankImage(size));
}

TEST(NotePreviewDrawing, DrawsTheFirstLineAtTheTopWithinTheInsets)
{
    const QSize size(400, 300);
    const QImage image = drawn(QStringLiteral("Hello"), NoteStyle(), QRectF(0, 0, 400, 300), 1, true, size);
    const auto [first, last] = inkRows(image);
    ASSERT_GE(first, 0);
    // The first line starts below a top inset of 10, so ink may appear from row 10 up to, but not
    // including, row 40.
    EXPECT_GE(first, 10);
    EXPECT_LT(last, 10 + 30) << "one line of a 30-point natural line height";

    // A y-up painter, drawn with flipped false: the text still stands at the visual top.
    const QImage upward = drawn(QStringLiteral("Hello"), NoteStyle(), QRectF(0, 0, 400, 300), 1, false, size, true);
    EXPECT_EQ(upward, image);
}

TEST(NotePreviewDrawing, ScaleGrowsInsetsAndFont)
{
    const QSize size(800, 600);
    const QImage single = drawn(QStringLiteral("Hello"), NoteStyle(), QRectF(0, 0, 400, 300), 1, true, size);
    const QImage doubled = drawn(QStringLiteral("Hello"), NoteStyle(), QRectF(0, 0, 800, 600), 2, true, size);
    const auto [first1, last1] = inkRows(single);
    const auto [first2, last2] = inkRows(doubled);
    // Both images have the same pixel size, so the difference comes from the rectangle and the
    // scale. At scale 2 the top inset of 10 becomes 20.
    EXPECT_GE(first2, 20);
    // The ink should be twice as tall; two rows of tolerance absorb the soft edges of the glyphs.
    EXPECT_NEAR(last2 - first2, 2 * (last1 - first1), 2);
}

TEST(NotePreviewDrawing, ClipsToTheNoteAndUsesTheForegroundColour)
{
    NoteStyle style;
    style.foreground = { 1, 0, 0 };
    const QImage image = drawn(QStringLiteral("Wide words that wrap inside"), style, QRectF(50, 50, 200, 200), 1, true,
        QSize(400, 400));
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            // Untouched pixels carry no colour worth testing. Soft glyph edges are partly
            // transparent but still pure red, so green and blue must be 0 there as well.
            if (qAlpha(pixel) == 0)
                continue;
            // The rectangle covers 50 up to but not including 250 on both axes. Text that does not
            // fit must be cut at that edge and not spill over.
            ASSERT_TRUE(x >= 50 && x < 250 && y >= 50 && y < 250) << x << "," << y;
            EXPECT_EQ(qGreen(pixel), 0);
            EXPECT_EQ(qBlue(pixel), 0);
        }
    }
}

} // namespace
} // namespace quorvel
