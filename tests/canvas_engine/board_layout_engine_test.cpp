/*
 * Checks the board layout from single tiles up to whole boards, with expected rectangles worked
 * out by hand. Items become tiles, tiles are arranged in a section around its own origin, sections
 * are packed into a block, and the block is placed clear of what the board already holds. Separate
 * tests add items beside an existing group and cut long sections into parts. The helpers build
 * items with predictable ids, so each frame can be looked up by number. Tiles within a section
 * stand 24 points apart, a figure that recurs in most of the sums.
 */
#include "canvas_engine/board_layout_engine.h"

#include <gtest/gtest.h>

#include <QUuid>

#include <cmath>

using namespace quorvel;
using Engine = BoardLayoutEngine;

namespace {

// The number goes into the first field and the last byte is fixed at 1, so no id is null, not even
// for 0.
QUuid idOf(int n)
{
    return QUuid(static_cast<uint>(n), 0, 0, 0, 0, 0, 0, 0, 0, 0, 1);
}

// The defaults suit most tests: a medium visual of 320 x 240 keeps exactly that size, which leaves
// the arrangement as the only thing that changes numbers.
Engine::Item item(int n, double w, double h, Engine::Kind kind = Engine::Kind::Visual,
                  Engine::TileSize size = Engine::TileSize::Medium)
{
    return Engine::Item{idOf(n), CanvasSize{w, h}, kind, size};
}

Engine::Section section(QList<Engine::Item> items, Engine::Layout layout, std::optional<QString> title = std::nullopt,
                        std::optional<QUuid> hero = std::nullopt)
{
    return Engine::Section{QStringLiteral("s"), std::move(title), std::move(items), layout, hero};
}

// A heading is always 40 points high, whatever its text and width.
const Engine::HeadingMeasure fixedHeading = [](const QString&, double) { return 40.0; };

// The position is the top left corner, as the overlap checks further down also take it.
CanvasElement elementAt(double x, double y, double w, double h)
{
    CanvasElement e;
    e.position = QPointF(x, y);
    e.size = QSizeF(w, h);
    return e;
}

// Has bounds but no frames, which is enough for packing and lets a test choose frames separately.
Engine::PlacedSection placedWithBounds(double w, double h)
{
    Engine::PlacedSection s;
    s.key = QStringLiteral("k");
    s.bounds = CanvasRect(0, 0, w, h);
    return s;
}

} // namespace

// ---- Tile sizes ----

TEST(BoardLayoutTileSize, FollowsKindAndSize)
{
    struct Case {
        Engine::Kind kind;
        Engine::TileSize size;
        CanvasSize natural;
        CanvasSize tile;
    };
    // Visuals take their width from the tile size (240, 320, 480 or 640) and their height from the
    // clamped ratio: 1000 x 10 has ratio 0.01, raised to 0.4, and 240 x 0.4 is 96. Notes and
    // palettes scale their natural size instead: a hero note is 1.5 times as large, so 300.4
    // becomes 450.6 and rounds to 451. A large palette grows by 1.25, from 208 to 260.
    const Case cases[] = {
        {Engine::Kind::Visual, Engine::TileSize::Small, {1000, 10}, {240, 96}},   // ratio clamped to 0.4
        {Engine::Kind::Visual, Engine::TileSize::Large, {10, 1000}, {480, 1200}}, // ratio clamped to 2.5
        {Engine::Kind::Visual, Engine::TileSize::Medium, {320, 240}, {320, 240}},
        {Engine::Kind::Visual, Engine::TileSize::Hero, {800, 600}, {640, 480}},
        {Engine::Kind::Note, Engine::TileSize::Hero, {300.4, 100.5}, {451, 151}},
        {Engine::Kind::Note, Engine::TileSize::Medium, {300.4, 100.5}, {300, 101}},
        {Engine::Kind::Palette, Engine::TileSize::Large, {208, 176}, {260, 220}},
        {Engine::Kind::Font, Engine::TileSize::Small, {0, 0}, {1, 1}}, // a zero size counts as 1 x 1
    };
    for (const Case& c : cases) {
        const CanvasSize tile = Engine::tileSize(Engine::Item{idOf(1), c.natural, c.kind, c.size});
        EXPECT_EQ(tile, c.tile) << c.natural.width << "x" << c.natural.height;
    }
    // An item that keeps its size does so at every tile size, a hero's included.
    for (const Engine::TileSize size : Engine::allTileSizes()) {
        for (const Engine::Kind kind : {Engine::Kind::Note, Engine::Kind::Palette, Engine::Kind::Visual}) {
            Engine::Item kept{idOf(1), CanvasSize{208.4, 176}, kind, size};
            kept.keepsSize = true;
            // Keeping the size still means whole points: 208.4 becomes 208.
            EXPECT_EQ(Engine::tileSize(kept), (CanvasSize{208, 176}));
        }
    }
    Engine::Item hero{idOf(1), CanvasSize{208, 176}, Engine::Kind::Palette, Engine::TileSize::Medium};
    hero.keepsSize = true;
    const auto placed = Engine::layoutSection(section({hero, item(2, 320, 240), item(3, 320, 240)}, Engine::Layout::HeroLeft,
                                                      std::nullopt, idOf(1)));
    EXPECT_EQ(placed.frames.value(idOf(1)), CanvasRect(0, 0, 208, 176));
    // The others start after the hero's real width, 208 + 24 = 232. Counting with the usual hero
    // width of 640 would leave a wide hole.
    EXPECT_EQ(placed.frames.value(idOf(2)).x, 232);
}

// Every value must survive the way to text and back, which catches a value added to one direction
// only.
TEST(BoardLayoutNames, ConvertExactlyTheKnownTexts)
{
    for (Engine::TileSize size : Engine::allTileSizes())
        EXPECT_EQ(Engine::tileSizeFromString(Engine::toString(size)), size);
    for (Engine::Layout layout : Engine::allLayouts())
        EXPECT_EQ(Engine::layoutFromString(Engine::toString(layout)), layout);
    EXPECT_EQ(Engine::layoutFromString(QStringLiteral("hero_left")), Engine::Layout::HeroLeft);
    // Matching is exact and case-sensitive, so C++ spellings such as "heroLeft" and "Auto" are
    // refused as well.
    for (const char* text : {"Small", "huge", "", "heroLeft", "Auto"}) {
        EXPECT_FALSE(Engine::tileSizeFromString(QString::fromLatin1(text)));
        EXPECT_FALSE(Engine::layoutFromString(QString::fromLatin1(text)));
    }
}

// ---- Arrangements ----

TEST(BoardLayoutSection, JustifiedRowsFitTheTargetWidth)
{
    const auto placed = Engine::layoutSection(
        section({item(1, 320, 240), item(2, 320, 240), item(3, 320, 240)}, Engine::Layout::Justified));
    // Two tiles share the first row, scaled down together to 283 x 212, and 283 + 24 + 283 makes
    // 590. The last row is not stretched to that width: its single tile stays 320 x 240 and begins
    // at 212 + 24 = 236.
    EXPECT_EQ(placed.frames.value(idOf(1)), CanvasRect(0, 0, 283, 212));
    EXPECT_EQ(placed.frames.value(idOf(2)), CanvasRect(307, 0, 283, 212));
    EXPECT_EQ(placed.frames.value(idOf(3)), CanvasRect(0, 236, 320, 240));
    EXPECT_EQ(placed.bounds, CanvasRect(0, 0, 590, 476));
    EXPECT_FALSE(placed.headingFrame);
}

// The visuals meet at 334, halfway between 240 and 427 and rounded, and their widths follow their
// ratios: 445 and 250. The note keeps its size and is lowered to 334 - 100 = 234 so that the lower
// edges line up. Each x is the previous right edge plus 24.
TEST(BoardLayoutSection, RowMatchesVisualHeightsAndBottomAlignsNotes)
{
    const auto placed = Engine::layoutSection(
        section({item(1, 320, 240), item(2, 320, 427), item(3, 200, 100, Engine::Kind::Note)}, Engine::Layout::Row));
    EXPECT_EQ(placed.frames.value(idOf(1)), CanvasRect(0, 0, 445, 334));
    EXPECT_EQ(placed.frames.value(idOf(2)), CanvasRect(469, 0, 250, 334));
    EXPECT_EQ(placed.frames.value(idOf(3)), CanvasRect(743, 234, 200, 100));
    EXPECT_EQ(placed.bounds, CanvasRect(0, 0, 943, 334));
}

// After two notes both columns are 100 high. The third must go to the left one, at 100 + 24 = 124,
// so that equal input gives the same board each time.
TEST(BoardLayoutSection, MasonryTieGoesToTheLeftmostColumn)
{
    const auto placed = Engine::layoutSection(section(
        {item(1, 100, 100, Engine::Kind::Note), item(2, 100, 100, Engine::Kind::Note), item(3, 100, 50, Engine::Kind::Note)},
        Engine::Layout::Masonry));
    EXPECT_EQ(placed.frames.value(idOf(1)), CanvasRect(0, 0, 100, 100));
    EXPECT_EQ(placed.frames.value(idOf(2)), CanvasRect(124, 0, 100, 100));
    EXPECT_EQ(placed.frames.value(idOf(3)), CanvasRect(0, 124, 100, 50));
    EXPECT_EQ(placed.bounds, CanvasRect(0, 0, 224, 174));
}

// Compares the automatic choice with the layout it should pick, frame by frame, so a change to the
// layout itself does not break this test. Two items form a row even with a hero; with three, the
// hero decides between HeroLeft and Justified.
TEST(BoardLayoutSection, AutoChoosesByCountAndHero)
{
    struct Case {
        int count;
        bool hero;
        Engine::Layout same;
    };
    const Case cases[] = {
        {2, false, Engine::Layout::Row},
        {3, false, Engine::Layout::Justified},
        {3, true, Engine::Layout::HeroLeft},
        {2, true, Engine::Layout::Row},
    };
    for (const Case& c : cases) {
        QList<Engine::Item> items;
        // The heights differ, 241, 242 and so on, so swapped items would show up in the frames.
        for (int i = 1; i <= c.count; ++i)
            items.append(item(i, 320, 240 + i));
        // A hero id naming no member still decides the layout.
        const std::optional<QUuid> hero = c.hero ? std::optional<QUuid>(idOf(99)) : std::nullopt;
        const auto automatic = Engine::layoutSection(section(items, Engine::Layout::Auto, std::nullopt, hero));
        const auto explicitLayout = Engine::layoutSection(section(items, c.same, std::nullopt, hero));
        EXPECT_EQ(automatic.frames, explicitLayout.frames) << c.count << " " << c.hero;
    }
}

TEST(BoardLayoutSection, HeroMovesToTheFrontAtHeroSize)
{
    const auto left = Engine::layoutSection(
        section({item(1, 320, 240), item(2, 320, 240), item(3, 400, 300)}, Engine::Layout::HeroLeft, std::nullopt, idOf(3)));
    // The hero is last in the list but is placed first, enlarged from 400 x 300 to 640 x 480. The
    // rest begins at 640 + 24 = 664.
    EXPECT_EQ(left.frames.value(idOf(3)), CanvasRect(0, 0, 640, 480));
    EXPECT_EQ(left.frames.value(idOf(1)).x, 664); // rows to its right
    const auto grid = Engine::layoutSection(
        section({item(1, 320, 240), item(2, 320, 240)}, Engine::Layout::Column, std::nullopt, idOf(2)));
    // Column has no hero position of its own, yet the hero is still moved to the top; the other
    // item follows at 480 + 24 = 504.
    EXPECT_EQ(grid.frames.value(idOf(2)), CanvasRect(0, 0, 640, 480));
    EXPECT_EQ(grid.frames.value(idOf(1)), CanvasRect(0, 504, 320, 240));
    // A lone hero: the empty rest still counts in the rectangle.
    const auto alone = Engine::layoutSection(section({item(1, 320, 240)}, Engine::Layout::HeroTop));
    // The gap before the rest is counted even when nothing follows: 240 + 24 = 264. No hero id is
    // given, so the tile stays at its medium size.
    EXPECT_EQ(alone.bounds, CanvasRect(0, 0, 320, 264));
}

TEST(BoardLayoutSection, HeadingSitsAboveAndIsAtLeast240Wide)
{
    const auto empty = Engine::layoutSection(section({}, Engine::Layout::Grid, QStringLiteral("Moodboard")), fixedHeading);
    EXPECT_TRUE(empty.frames.isEmpty());
    // Headings lie at negative y, which leaves the items' origin at 0. A height of 40 plus a gap
    // of 16 gives -56, and the bounds reach from there down to 0, gap included.
    EXPECT_EQ(empty.headingFrame, CanvasRect(0, -56, 240, 40));
    EXPECT_EQ(empty.bounds, CanvasRect(0, -56, 240, 56));

    double measuredWidth = 0;
    QString measuredText;
    const auto wide = Engine::layoutSection(section({item(1, 320, 240), item(2, 320, 240)}, Engine::Layout::Row,
                                                    QStringLiteral("  Colours \n")),
                                            [&](const QString& text, double width) {
                                                measuredText = text;
                                                measuredWidth = width;
                                                return 80.0;
                                            });
    EXPECT_EQ(measuredText, QStringLiteral("Colours"));
    // Measured at the width of the content, 320 + 24 + 320 = 664, since that decides how the text
    // wraps. The measured height of 80 plus the gap of 16 then puts the heading at -96.
    EXPECT_EQ(measuredWidth, 664);
    EXPECT_EQ(wide.headingFrame, CanvasRect(0, -96, 664, 80));
    // Trimming is for measuring only; the section returns the title as it was given.
    EXPECT_EQ(wide.title, QStringLiteral("  Colours \n"));

    // A title of white space counts as no heading, so neither the minimum width of 240 nor the gap
    // appears in the bounds.
    const auto blank = Engine::layoutSection(section({}, Engine::Layout::Grid, QStringLiteral(" \n ")), fixedHeading);
    EXPECT_FALSE(blank.headingFrame);
    EXPECT_EQ(blank.title, QStringLiteral(" \n "));
    EXPECT_EQ(blank.bounds, CanvasRect(0, 0, 0, 0));
}

// ---- Blocks ----

TEST(BoardLayoutBlock, SpaciousGapGrowsWithTheLongestSide)
{
    struct Case {
        double longest;
        double gap;
    };
    // The gap is three quarters of the longest side, brought to a multiple of 16 and never below
    // 480: 800 gives 600 and then 608, 700 gives 525 and then 528. A section without frames gets
    // the minimum.
    for (const Case& c : {Case{640, 480}, Case{800, 608}, Case{700, 528}, Case{0, 480}}) {
        Engine::PlacedSection s = placedWithBounds(100, 100);
        // The bounds stay at 100 x 100, so the expected gap can only come from the frame's side.
        if (c.longest > 0)
            s.frames.insert(idOf(1), CanvasRect(0, 0, 100, c.longest));
        EXPECT_EQ(Engine::sectionGap({s}, Engine::Spacing::Spacious), c.gap) << c.longest;
        EXPECT_EQ(Engine::sectionGap({s}, Engine::Spacing::Compact), 96);
    }
}

// The second section goes below the first, at 300 + 96 = 396, and the third returns to the top
// beside it, at 500 + 96 = 596. The block's size is the far edge of both: 596 + 300 wide and 396 +
// 300 high.
TEST(BoardLayoutBlock, PackFillsTheWidthLimit)
{
    const auto block = Engine::pack({placedWithBounds(500, 300), placedWithBounds(400, 300), placedWithBounds(300, 300)}, 96);
    ASSERT_EQ(block.sections.size(), 3);
    EXPECT_EQ(block.sections[0].bounds.origin(), (CanvasPoint{0, 0}));
    EXPECT_EQ(block.sections[1].bounds.origin(), (CanvasPoint{0, 396}));
    EXPECT_EQ(block.sections[2].bounds.origin(), (CanvasPoint{596, 0}));
    EXPECT_EQ(block.size, (CanvasSize{896, 696}));
    EXPECT_EQ(Engine::pack({}, 96).size, (CanvasSize{0, 0}));
}

TEST(BoardLayoutBlock, SpaciousRowsWrapAtTheMaximumWidth)
{
    QList<Engine::Section> sections;
    for (int i = 1; i <= 3; ++i)
        sections.append(section({item(i, 400, 100, Engine::Kind::Note)}, Engine::Layout::Row));
    // A side of 400 gives the minimum spacious gap of 480. Two sections side by side would need
    // 400 + 480 + 400 = 1280, more than the limit of 900, so each starts a new row, 100 + 480 =
    // 580 below the previous one.
    const auto block = Engine::layoutBlock(sections, Engine::Spacing::Spacious, 900);
    ASSERT_EQ(block.sections.size(), 3);
    EXPECT_EQ(block.sections[0].bounds.origin(), (CanvasPoint{0, 0}));
    EXPECT_EQ(block.sections[1].bounds.origin(), (CanvasPoint{0, 580}));
    EXPECT_EQ(block.sections[2].bounds.origin(), (CanvasPoint{0, 1160}));
    EXPECT_EQ(block.size, (CanvasSize{400, 1260}));
}

TEST(BoardLayoutBlock, PlaceKeepsTheMarginAndSnapsToTheGrid)
{
    const QList<Engine::Section> one{section({item(1, 400, 100, Engine::Kind::Note)}, Engine::Layout::Row)};
    // Empty board: the padded block centred on the point, moved in by 192.
    const auto placed = Engine::place(one, {0, 0}, {}, Engine::Spacing::Compact, fixedHeading);
    ASSERT_EQ(placed.size(), 1);
    // Centring 400 x 100 on the origin puts its corner at -200, -50, which the grid of 16 turns
    // into -208, -48.
    EXPECT_EQ(placed[0].frames.value(idOf(1)), CanvasRect(-208, -48, 400, 100));

    // With content: the block keeps 192 from it on one side at least.
    const QList<CanvasElement> board{elementAt(-1000, -1000, 2000, 2000)};
    const auto beside = Engine::place(one, {0, 0}, board, Engine::Spacing::Compact, fixedHeading);
    const CanvasRect frame = beside[0].frames.value(idOf(1));
    // Being clear on one side is enough for the rectangles to be apart. The test leaves open which
    // side is chosen, so the search order may change.
    EXPECT_TRUE(frame.minX() >= 1000 + 192 || frame.maxX() <= -1000 - 192 || frame.minY() >= 1000 + 192
                || frame.maxY() <= -1000 - 192);
    EXPECT_EQ(std::fmod(frame.x, 16), 0);
    EXPECT_EQ(std::fmod(frame.y, 16), 0);
    EXPECT_TRUE(Engine::place({}, {0, 0}, board, Engine::Spacing::Compact, fixedHeading).isEmpty());
}

// ---- Appending beside a group ----

TEST(BoardLayoutAppend, OneItemGoesBelowTheGroup)
{
    // The new item lines up with the group's left edge, and its top is 20 + 200 + 24 = 244.
    const auto frames = Engine::append({item(1, 100, 50, Engine::Kind::Note)}, CanvasRect(10, 20, 300, 200), {});
    EXPECT_EQ(frames.value(idOf(1)), CanvasRect(10, 244, 100, 50));
}

// Below the group a row would end at 224, only 176 from the element at 400. Beside the group it
// ends at 100, which leaves 300. The wider margin wins although the lower spot would be free of
// overlap, so the items stand to the right at 124 and 248.
TEST(BoardLayoutAppend, MarginsComeBeforeLayoutsAndLayoutsBeforeSpots)
{
    const QList<Engine::Item> items{item(1, 100, 100, Engine::Kind::Note), item(2, 100, 100, Engine::Kind::Note)};
    const QList<CanvasElement> board{elementAt(0, 400, 10, 10), elementAt(0, -400, 10, 10)};
    const auto frames = Engine::append(items, CanvasRect(0, 0, 100, 100), board);
    EXPECT_EQ(frames.value(idOf(1)), CanvasRect(124, 0, 100, 100));
    EXPECT_EQ(frames.value(idOf(2)), CanvasRect(248, 0, 100, 100));
}

// The blocker starts at 110 and covers the spot below at 124. Ignored by id it has no effect; the
// second call, without the id, shows that it would otherwise push the item away.
TEST(BoardLayoutAppend, IgnoredElementsNeverBlock)
{
    CanvasElement blocker = elementAt(0, 110, 500, 500);
    const auto frames = Engine::append({item(1, 100, 50, Engine::Kind::Note)}, CanvasRect(0, 0, 100, 100), {blocker}, {blocker.id});
    EXPECT_EQ(frames.value(idOf(1)), CanvasRect(0, 124, 100, 50));
    const auto blocked = Engine::append({item(1, 100, 50, Engine::Kind::Note)}, CanvasRect(0, 0, 100, 100), {blocker});
    EXPECT_NE(blocked.value(idOf(1)), CanvasRect(0, 124, 100, 50));
    EXPECT_TRUE(Engine::append({}, CanvasRect(0, 0, 10, 10), {}).isEmpty());
}

// When every spot is blocked, the search that takes over keeps off the group
// itself too: its members are often disregarded and must not end up under
// the new item.
TEST(BoardLayoutAppend, TheFallbackNeverCoversTheGroup)
{
    const CanvasRect group(0, 0, 600, 400);
    QList<CanvasElement> board;
    // A ring of other elements close around the group blocks all four spots.
    board.append(elementAt(-200, -150, 1000, 100));
    board.append(elementAt(-200, 450, 1000, 100));
    board.append(elementAt(-150, -200, 100, 800));
    board.append(elementAt(650, -200, 100, 800));
    // The member fills the whole group and is passed as ignored, so only the group's own rectangle
    // can keep the item off it.
    const CanvasElement member = elementAt(0, 0, 600, 400);
    board.append(member);
    const auto frames = Engine::append({item(1, 100, 50, Engine::Kind::Note)}, group, board, {member.id});
    const CanvasRect frame = frames.value(idOf(1));
    EXPECT_FALSE(frame.intersects(group)) << frame.x << "," << frame.y;
    for (const CanvasElement& other : board)
        EXPECT_FALSE(frame.intersects(CanvasRect(other.position.x(), other.position.y(), other.size.width(), other.size.height())));
}

// ---- Splitting ----

TEST(BoardLayoutSplit, CutsSectionsOfMoreThanFortyItems)
{
    // 95 items make parts of 40, 40 and 15, while 41 leave a single item over. Exactly 40 stay
    // whole, which fixes the limit itself.
    QList<Engine::Item> items;
    for (int i = 0; i < 95; ++i)
        items.append(item(i + 1, 10, 10));
    // The hero is the first item, so only the first part may keep the hero id; in the others it
    // would name an item they do not hold.
    Engine::Section moodboard{QStringLiteral("m"), QStringLiteral("Moodboard"), items, Engine::Layout::Grid, idOf(1)};
    Engine::Section untitled{QStringLiteral("x"), std::nullopt, items.mid(0, 41), Engine::Layout::Row, std::nullopt};
    Engine::Section whole{QStringLiteral("w"), std::nullopt, items.mid(0, 40), Engine::Layout::Row, std::nullopt};

    const auto result = Engine::split({moodboard, untitled, whole});
    ASSERT_EQ(result.sections.size(), 6);
    struct Expect {
        QString key;
        std::optional<QString> title;
        qsizetype count;
        bool hero;
    };
    // The first part keeps the key and title unchanged, and later parts are numbered from 2. An
    // untitled section stays untitled in its first part, but its later parts are called "Section"
    // with their number.
    const Expect expected[] = {
        {QStringLiteral("m"), QStringLiteral("Moodboard"), 40, true},
        {QStringLiteral("m#2"), QStringLiteral("Moodboard (2)"), 40, false},
        {QStringLiteral("m#3"), QStringLiteral("Moodboard (3)"), 15, false},
        {QStringLiteral("x"), std::nullopt, 40, false},
        {QStringLiteral("x#2"), QStringLiteral("Section (2)"), 1, false},
        {QStringLiteral("w"), std::nullopt, 40, false},
    };
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(result.sections[i].key, expected[i].key);
        EXPECT_EQ(result.sections[i].title, expected[i].title);
        EXPECT_EQ(result.sections[i].items.size(), expected[i].count);
        EXPECT_EQ(result.sections[i].heroID.has_value(), expected[i].hero);
    }
    // The third part begins after 80 items, so order is kept across the cuts.
    EXPECT_EQ(result.sections[2].items.first().id, idOf(81));
    // Lists each section that was cut once, by its title or, lacking one, by its key; the whole
    // section is absent.
    EXPECT_EQ(result.splitTitles, (QStringList{QStringLiteral("Moodboard"), QStringLiteral("x")}));
}
