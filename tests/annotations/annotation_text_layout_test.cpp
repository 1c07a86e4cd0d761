// The one layout of a note's text: hit tests, rectangles, quote memory and
// the shared cache.

#include "annotations/annotation_text_layout.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

NoteStyle style(double fontSize = 24)
{
    NoteStyle s;
    s.fontSize = fontSize;
    return s;
}

// The layout cache is shared by the whole process, so each test starts with an empty one and
// cannot receive a layout made by another.
class AnnotationTextLayoutTest : public ::testing::Test {
protected:
    void SetUp() override { AnnotationTextLayout::clearCache(); }
};

TEST_F(AnnotationTextLayoutTest, EmptyNoteHasNoRangesOrRects)
{
    AnnotationTextLayout layout(QString(), style(), 200);
    EXPECT_FALSE(layout.range({ 20, 20 }));
    EXPECT_TRUE(layout.rects({ 0, 1 }).isEmpty());
}

TEST_F(AnnotationTextLayoutTest, MetricsScaleWithTheFont)
{
    AnnotationTextLayout small(QStringLiteral("abc"), style(12), 200);
    EXPECT_EQ(small.inset(), QPointF(6, 5));
    // At size 12 the text gets 186 of the 200 points, a little less than the two side insets of 6
    // alone would leave.
    EXPECT_EQ(small.textWidth(), 200 - 14);
}

// Positions are taken from the layout's own rectangle for "b", so the test does not depend on the
// font's widths. A point 1.5 past the glyph still hits it, a point 3 past does not.
TEST_F(AnnotationTextLayoutTest, HitsNearGlyphsOnly)
{
    AnnotationTextLayout layout(QStringLiteral("ab"), style(), 400);
    const QRectF b = layout.rects({ 1, 1 }).first();
    const double midY = b.center().y();
    EXPECT_EQ(layout.range({ b.right() + 1.5, midY }), (AnnotationTextRange { 1, 1 }));
    EXPECT_FALSE(layout.range({ b.right() + 3, midY }));
}

TEST_F(AnnotationTextLayoutTest, DragsInEitherDirectionAndWholeEmoji)
{
    // Positions count UTF-16 units. The thumb and its skin tone take two each, so the emoji covers
    // 4 to 7, the space is 8 and the "t" is 9.
    const QString text = QStringLiteral("one \U0001F44D\U0001F3FD two");
    AnnotationTextLayout layout(text, style(), 600);
    const QRectF o = layout.rects({ 0, 1 }).first();
    const QRectF t = layout.rects({ 4 + 4 + 1, 1 }).first();
    const auto forward = layout.range(o.center(), t.center());
    const auto backward = layout.range(t.center(), o.center());
    EXPECT_EQ(forward, backward);
    // Both end characters belong to the range: from "o" at 0 through "t" at 9 makes a length of
    // 10.
    EXPECT_EQ(forward, (AnnotationTextRange { 0, 10 }));
    const QRectF emoji = layout.rects({ 4, 4 }).first();
    EXPECT_EQ(layout.range(emoji.center()), (AnnotationTextRange { 4, 4 }));
}

TEST_F(AnnotationTextLayoutTest, RectsPerLine)
{
    AnnotationTextLayout layout(QStringLiteral("first\nsecond"), style(), 400);
    // Six characters from position 2 are "rst", the line break and "se", so each of the two lines
    // gives one rectangle.
    EXPECT_EQ(layout.rects({ 2, 6 }).size(), 2);
    EXPECT_TRUE(layout.rects({ 10, 5 }).isEmpty()); // past the end
    EXPECT_TRUE(layout.rects({ -1, 2 }).isEmpty());
    // CR LF keeps positions: the passage after it is where the text says.
    AnnotationTextLayout crlf(QStringLiteral("ab\r\ncd"), style(), 400);
    // CR and LF count as two positions, which puts "c" at 4. Joining them into one would shift
    // every stored range behind a line break.
    EXPECT_EQ(crlf.range(crlf.rects({ 4, 1 }).first().center()), (AnnotationTextRange { 4, 1 }));
}

// The background does not affect the text layout and is left out of the key, while the text colour
// is part of it. The first layout is held throughout, so a new one cannot appear equal by reusing
// its address.
TEST_F(AnnotationTextLayoutTest, SharedByTextSizeWidthAndColour)
{
    NoteStyle a = style();
    NoteStyle otherBackground = a;
    otherBackground.background = NoteColor { 1, 0, 0 };
    NoteStyle otherForeground = a;
    otherForeground.foreground = NoteColor { 0, 0, 1 };
    const auto first = AnnotationTextLayout::note(QStringLiteral("same"), a, 200);
    EXPECT_EQ(first, AnnotationTextLayout::note(QStringLiteral("same"), otherBackground, 200));
    EXPECT_NE(first, AnnotationTextLayout::note(QStringLiteral("same"), otherForeground, 200));
    EXPECT_NE(first, AnnotationTextLayout::note(QStringLiteral("same"), a, 201));
    for (int i = 0; i < 120; ++i)
        AnnotationTextLayout::note(QString::number(i), a, 200);
    // The 120 different texts exceed the limit of 96, so older entries must have been dropped.
    EXPECT_LE(AnnotationTextLayout::cachedCount(), 96);
}

TEST_F(AnnotationTextLayoutTest, QuotesAreSearchedOncePerLayout)
{
    auto layout = AnnotationTextLayout::note(QStringLiteral("alpha beta"), style(), 300);
    const AnnotationTextQuote missing { 0, 5, QStringLiteral("gamma"), {}, {} };
    EXPECT_FALSE(layout->resolve(missing));
    // Asking again must repeat the miss.
    EXPECT_FALSE(layout->resolve(missing));
    const AnnotationTextQuote beta { 6, 4, QStringLiteral("beta"), QStringLiteral("alpha "), {} };
    EXPECT_EQ(layout->resolve(beta), (AnnotationTextRange { 6, 4 }));
    // Changed text gets its own layout, so the earlier miss does not carry over. "gamma" is found
    // at 6 although the quote records position 0.
    auto edited = AnnotationTextLayout::note(QStringLiteral("alpha gamma"), style(), 300);
    EXPECT_EQ(edited->resolve(missing), (AnnotationTextRange { 6, 5 }));
}

} // namespace
} // namespace quorvel
