/*
 * Computes where board items go, as arithmetic on sizes and rectangles. A section first gets a
 * tile size per item; one arrangement then writes frames, and sometimes new sizes, into a shared
 * SectionWork, and a heading is added above. Sections are joined into a block, packed tightly or
 * set in wrapping rows, and the block is moved as a whole to a free spot on the board. Adding to
 * an existing group skips the block and tries the four sides of the group instead. Sections stay
 * in their own coordinates until a translation moves them.
 */
#include "canvas_engine/board_layout_engine.h"

#include "canvas_engine/canvas_element_rect.h"
#include "canvas_engine/canvas_insertion_placement.h"
#include "canvas_engine/canvas_spatial_index.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace quorvel {

namespace {

using Engine = BoardLayoutEngine;

double roundHalfAway(double v)
{
    return std::round(v);
}

// Aims at about as many columns as rows: 7 items give 3 columns, and 20 items with `most` at 4
// give 4 instead of 5. Zero items still give 1.
int clampColumns(qsizetype n, int most)
{
    const int up = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
    return std::clamp(up, 1, most);
}

bool isBlank(const QString& text)
{
    return text.trimmed().isEmpty();
}

// The state of laying out one section: the tile table (first id wins, some
// arrangements overwrite entries) and the frames written so far.
struct SectionWork {
    // Keyed by id, so items that share an id share one size. layoutSection fills this for every
    // item before an arrangement reads it.
    QHash<QUuid, CanvasSize> sizes;
    QHash<QUuid, CanvasRect> frames;

    CanvasSize size(const Engine::Item& item) const { return sizes.value(item.id); }
};

// Tile widths plus one gap between neighbours: widths of 100 and 200 give 324. The max keeps an
// empty row from counting a negative gap.
double rowWidth(const QList<Engine::Item>& row, const SectionWork& work)
{
    double width = 0;
    for (const Engine::Item& item : row)
        width += work.size(item).width;
    return width + Engine::memberGap * static_cast<double>(std::max<qsizetype>(row.size() - 1, 0));
}

// Places one row bottom-aligned from (x0, top); returns the row's height.
double placeRow(const QList<Engine::Item>& row, double x0, double top, SectionWork& work)
{
    // The tallest tile must be known before the first frame is written, because shorter tiles are
    // pushed down to a common bottom. In a row 200 high with its top at 0, a tile 150 high starts
    // at y = 50.
    double height = 0;
    for (const Engine::Item& item : row)
        height = std::max(height, work.size(item).height);
    double x = x0;
    for (const Engine::Item& item : row) {
        const CanvasSize s = work.size(item);
        work.frames.insert(item.id, CanvasRect(x, top + height - s.height, s.width, s.height));
        x += s.width + Engine::memberGap;
    }
    return height;
}

// Stacks left-aligned rows with a gap between them but none after the last, and returns the
// rectangle they span. Any resizing must be done before this call, since both the frames and the
// widths are read from the size table.
CanvasRect placeRows(const QList<QList<Engine::Item>>& rows, CanvasPoint origin, SectionWork& work)
{
    double top = origin.y;
    double widest = 0;
    double total = 0;
    bool first = true;
    for (const QList<Engine::Item>& row : rows) {
        if (!first) {
            top += Engine::memberGap;
            total += Engine::memberGap;
        }
        first = false;
        const double height = placeRow(row, origin.x, top, work);
        widest = std::max(widest, rowWidth(row, work));
        top += height;
        total += height;
    }
    return {origin.x, origin.y, widest, total};
}

// Rows of `columns` items; the visual items of a row share one height.
CanvasRect grid(const QList<Engine::Item>& items, CanvasPoint origin, int columns, SectionWork& work)
{
    if (items.isEmpty())
        return {origin.x, origin.y, 0, 0};
    QList<QList<Engine::Item>> rows;
    for (qsizetype i = 0; i < items.size(); i += columns)
        rows.append(items.mid(i, columns));
    for (const QList<Engine::Item>& row : rows) {
        double sum = 0;
        int visual = 0;
        for (const Engine::Item& item : row) {
            if (item.kind == Engine::Kind::Visual) {
                sum += work.size(item).height;
                ++visual;
            }
        }
        // A row without visuals keeps its sizes; skipping it also avoids dividing by zero below.
        if (visual == 0)
            continue;
        // The shared height is the mean of the visual heights. Tiles of 320 by 200 and 320 by 300
        // get a height of 250 and become 400 and 267 wide, so their proportions hold up to
        // rounding. Other kinds in the row keep their size and do not count in the mean.
        const double m = roundHalfAway(sum / visual);
        for (const Engine::Item& item : row) {
            if (item.kind != Engine::Kind::Visual)
                continue;
            const CanvasSize s = work.size(item);
            work.sizes.insert(item.id, CanvasSize{roundHalfAway(m * s.width / s.height), m});
        }
    }
    return placeRows(rows, origin, work);
}

// Drops each item, in order, into the column that is shortest so far, without resizing anything.
// Columns are as wide as the widest tile, and narrower tiles sit at the left edge of their column.
CanvasRect masonry(const QList<Engine::Item>& items, CanvasPoint origin, int columns, SectionWork& work)
{
    if (items.isEmpty())
        return {origin.x, origin.y, 0, 0};
    double columnWidth = 0;
    for (const Engine::Item& item : items)
        columnWidth = std::max(columnWidth, work.size(item).width);
    std::vector<double> bottoms(static_cast<std::size_t>(columns), origin.y);
    for (const Engine::Item& item : items) {
        std::size_t column = 0;
        for (std::size_t c = 1; c < bottoms.size(); ++c) {
            // Strictly less, so a tie goes to the leftmost column and the first items fill the
            // columns from left to right.
            if (bottoms[c] < bottoms[column])
                column = c;
        }
        const CanvasSize s = work.size(item);
        work.frames.insert(item.id, CanvasRect(origin.x + static_cast<double>(column) * (columnWidth + Engine::memberGap),
                                               bottoms[column], s.width, s.height));
        bottoms[column] += s.height + Engine::memberGap;
    }
    const double k = static_cast<double>(std::min<qsizetype>(items.size(), columns));
    const double lowest = *std::max_element(bottoms.begin(), bottoms.end());
    // Every used column ends with a gap after its last tile, which is taken off here: one tile 100
    // high from y = 0 leaves a bottom of 124 and a height of 100.
    return {origin.x, origin.y, k * columnWidth + (k - 1) * Engine::memberGap, lowest - origin.y - Engine::memberGap};
}

// Breaks the items into rows of roughly equal width, then rescales suitable rows to span the
// target width. All breaks are decided from the tile sizes before the second pass changes any of
// them.
CanvasRect justified(const QList<Engine::Item>& items, CanvasPoint origin, SectionWork& work)
{
    if (items.isEmpty())
        return {origin.x, origin.y, 0, 0};
    double area = 0;
    double widest = 0;
    for (const Engine::Item& item : items) {
        const CanvasSize s = work.size(item);
        area += s.width * s.height;
        widest = std::max(widest, s.width);
    }
    // The target is the width of a block of this area that is 1.5 times as wide as it is high. Six
    // tiles of 320 by 200 cover 384000, and the root of 576000 rounds to 759. The cap of 1500
    // gives way only to a single tile that is wider.
    const double target = std::max(widest, std::min(roundHalfAway(std::sqrt(1.5 * area)), 1500.0));
    const double limit = 1.2 * target;

    QList<QList<Engine::Item>> rows;
    QList<Engine::Item> row;
    double width = 0;
    for (const Engine::Item& item : items) {
        const double w = work.size(item).width;
        // A row closes before an item that would take it past 1.2 times the target, or as soon as
        // it reaches the target. With a target of 759 the limit is 910.8; two tiles of 320 make
        // 664, a third would make 1008, so it starts a new row.
        if (!row.isEmpty() && width + Engine::memberGap + w > limit) {
            rows.append(row);
            row.clear();
            width = 0;
        }
        width = row.isEmpty() ? w : width + Engine::memberGap + w;
        row.append(item);
        if (width >= target) {
            rows.append(row);
            row.clear();
            width = 0;
        }
    }
    if (!row.isEmpty())
        rows.append(row);

    for (const QList<Engine::Item>& r : rows) {
        // A lone tile keeps its size and is not stretched to the full target width.
        if (r.size() < 2)
            continue;
        // One note or link leaves the whole row unscaled, as all tiles of a scaled row must take
        // the same height. Palettes and fonts are scaled like visuals.
        const bool fixed = std::any_of(r.begin(), r.end(), [](const Engine::Item& item) {
            return item.kind == Engine::Kind::Note || item.kind == Engine::Kind::Link;
        });
        if (fixed)
            continue;
        double ratios = 0;
        std::vector<double> heights;
        for (const Engine::Item& item : r) {
            const CanvasSize s = work.size(item);
            ratios += s.width / s.height;
            heights.push_back(s.height);
        }
        // Solves for the height at which the tiles and their gaps fill the target. Two tiles of
        // 320 by 200 have ratios that add up to 3.2, so (759 - 24) / 3.2 gives 230 and each
        // becomes 368 wide. Rounding leaves the row at 760, a point off the target.
        const double h = roundHalfAway((target - static_cast<double>(r.size() - 1) * Engine::memberGap) / ratios);
        std::sort(heights.begin(), heights.end());
        const double median = heights[heights.size() / 2];
        // Rows that would have to grow or shrink too much, such as a sparse last row, keep their
        // tile sizes. With a median of 200, heights from 120 to 320 are accepted.
        if (h < 0.6 * median || h > 1.6 * median)
            continue;
        for (const Engine::Item& item : r) {
            const CanvasSize s = work.size(item);
            work.sizes.insert(item.id, CanvasSize{roundHalfAway(h * s.width / s.height), h});
        }
    }
    return placeRows(rows, origin, work);
}

// Puts the first item at (0, 0) and the others as a grid one gap to its right or below it.
// layoutSection has already moved the chosen hero to the front; without a hero id, the first item
// simply takes the place at its own tile size. The grid has up to 3 columns beside the hero and up
// to 4 below it.
CanvasRect hero(const QList<Engine::Item>& items, bool left, SectionWork& work)
{
    if (items.isEmpty())
        return {0, 0, 0, 0};
    const CanvasSize h = work.size(items.first());
    const CanvasRect heroFrame(0, 0, h.width, h.height);
    work.frames.insert(items.first().id, heroFrame);
    const QList<Engine::Item> rest = items.mid(1);
    const CanvasRect others = left ? grid(rest, {h.width + Engine::memberGap, 0}, clampColumns(rest.size(), 3), work)
                                   : grid(rest, {0, h.height + Engine::memberGap}, clampColumns(rest.size(), 4), work);
    return heroFrame.united(others);
}

CanvasRect unionOf(const std::vector<CanvasRect>& rects)
{
    if (rects.empty())
        return {};
    // Starting from the first rectangle keeps the origin out of the union when nothing lies there.
    CanvasRect u = rects.front().standardized();
    for (const CanvasRect& r : rects)
        u = u.united(r);
    return u;
}

} // namespace

// ---- Names ----

std::optional<BoardLayoutEngine::TileSize> BoardLayoutEngine::tileSizeFromString(const QString& text)
{
    // Searches through toString, so each spelling is written once and both directions agree.
    // layoutFromString works the same way.
    for (TileSize size : allTileSizes()) {
        if (toString(size) == text)
            return size;
    }
    return std::nullopt;
}

QString BoardLayoutEngine::toString(TileSize size)
{
    switch (size) {
    case TileSize::Small: return QStringLiteral("small");
    case TileSize::Medium: return QStringLiteral("medium");
    case TileSize::Large: return QStringLiteral("large");
    case TileSize::Hero: return QStringLiteral("hero");
    }
    return QString();
}

const QList<BoardLayoutEngine::TileSize>& BoardLayoutEngine::allTileSizes()
{
    // A new enumerator must be added here as well, or tileSizeFromString will not find it.
    static const QList<TileSize> all{TileSize::Small, TileSize::Medium, TileSize::Large, TileSize::Hero};
    return all;
}

std::optional<BoardLayoutEngine::Layout> BoardLayoutEngine::layoutFromString(const QString& text)
{
    for (Layout layout : allLayouts()) {
        if (toString(layout) == text)
            return layout;
    }
    return std::nullopt;
}

QString BoardLayoutEngine::toString(Layout layout)
{
    switch (layout) {
    case Layout::Auto: return QStringLiteral("auto");
    case Layout::Grid: return QStringLiteral("grid");
    case Layout::Row: return QStringLiteral("row");
    case Layout::Column: return QStringLiteral("column");
    case Layout::Masonry: return QStringLiteral("masonry");
    case Layout::Justified: return QStringLiteral("justified");
    case Layout::HeroLeft: return QStringLiteral("hero_left");
    case Layout::HeroTop: return QStringLiteral("hero_top");
    }
    return QString();
}

const QList<BoardLayoutEngine::Layout>& BoardLayoutEngine::allLayouts()
{
    // Also what layoutFromString searches, so a layout left out here cannot be chosen by name.
    static const QList<Layout> all{Layout::Auto,    Layout::Grid,      Layout::Row,      Layout::Column,
                                   Layout::Masonry, Layout::Justified, Layout::HeroLeft, Layout::HeroTop};
    return all;
}

BoardLayoutEngine::PlacedSection BoardLayoutEngine::PlacedSection::translated(double dx, double dy) const
{
    PlacedSection moved = *this;
    for (auto it = moved.frames.begin(); it != moved.frames.end(); ++it)
        it.value() = it.value().translated(dx, dy);
    if (moved.headingFrame)
        moved.headingFrame = moved.headingFrame->translated(dx, dy);
    moved.bounds = moved.bounds.translated(dx, dy);
    return moved;
}

// ---- One section ----

CanvasSize BoardLayoutEngine::tileSize(const Item& item)
{
    // Zero or negative natural sizes count as 1, so the ratios that grid and justified later
    // divide by have no zero height.
    const double w = std::max(item.natural.width, 1.0);
    const double h = std::max(item.natural.height, 1.0);
    if (item.keepsSize)
        return {roundHalfAway(w), roundHalfAway(h)};
    if (item.kind == Kind::Visual) {
        double width = 320;
        switch (item.size) {
        case TileSize::Small: width = 240; break;
        case TileSize::Medium: width = 320; break;
        case TileSize::Large: width = 480; break;
        case TileSize::Hero: width = 640; break;
        }
        // Limits extreme shapes. A visual of 1000 by 100 has a ratio of 0.1, raised to 0.4, so its
        // medium tile is 320 by 128 and not 32 high.
        const double ratio = std::clamp(h / w, 0.4, 2.5);
        return {width, roundHalfAway(ratio * width)};
    }
    // Other kinds grow from their natural size, with small treated like medium: 200 by 100 becomes
    // 300 by 150 as a hero.
    const double factor = item.size == TileSize::Hero ? 1.5 : item.size == TileSize::Large ? 1.25 : 1.0;
    return {roundHalfAway(w * factor), roundHalfAway(h * factor)};
}

BoardLayoutEngine::PlacedSection BoardLayoutEngine::layoutSection(const Section& section, const HeadingMeasure& measure)
{
    QList<Item> items = section.items;
    // Brings the hero to the front, because the hero arrangements treat the first item as the big
    // one. In the other arrangements it then leads the order too. An id that matches no item
    // leaves the list unchanged.
    if (section.heroID) {
        const auto it = std::find_if(items.begin(), items.end(), [&](const Item& item) { return item.id == *section.heroID; });
        if (it != items.end()) {
            // Copied before the erase, which makes the iterator invalid.
            Item heroItem = *it;
            heroItem.size = TileSize::Hero;
            items.erase(it);
            items.prepend(heroItem);
        }
    }

    SectionWork work;
    // The hero now comes first, so its size also wins over a later item with the same id.
    for (const Item& item : items) {
        if (!work.sizes.contains(item.id))
            work.sizes.insert(item.id, tileSize(item));
    }

    Layout layout = section.layout;
    // Auto decides by count. With a hero id, 3 or more items use HeroLeft and fewer form a row;
    // without one, fewer than 3 form a row and the rest are justified.
    if (layout == Layout::Auto) {
        if (section.heroID)
            layout = items.size() >= 3 ? Layout::HeroLeft : Layout::Row;
        else
            layout = items.size() < 3 ? Layout::Row : Layout::Justified;
    }

    const qsizetype n = items.size();
    CanvasRect rect;
    switch (layout) {
    case Layout::Auto: // resolved above
    case Layout::Grid: rect = grid(items, {0, 0}, clampColumns(n, 4), work); break;
    // Row and Column are grids of n columns and of 1. The visuals of a row therefore end up with
    // one height, while in a column each keeps its own.
    case Layout::Row: rect = grid(items, {0, 0}, static_cast<int>(std::max<qsizetype>(n, 1)), work); break;
    case Layout::Column: rect = grid(items, {0, 0}, 1, work); break;
    case Layout::Masonry: rect = masonry(items, {0, 0}, clampColumns(n, 4), work); break;
    case Layout::Justified: rect = justified(items, {0, 0}, work); break;
    case Layout::HeroTop: rect = hero(items, false, work); break;
    case Layout::HeroLeft: rect = hero(items, true, work); break;
    }

    PlacedSection placed{section.key, section.title, std::nullopt, std::move(work.frames), rect};
    if (section.title && !isBlank(*section.title)) {
        // The heading is at least 240 wide, so the bounds of a narrow section can be wider than
        // its items.
        const double width = std::max(rect.width, minimumHeadingWidth);
        const double t = measure ? measure(section.title->trimmed(), width) : 0;
        // A text 40 high starts at y = -56 and ends 16 above the items. Without a measure the
        // height is 0, but the frame and its gap still count in the bounds.
        placed.headingFrame = CanvasRect(0, -(headingGap + t), width, t);
        placed.bounds = rect.united(*placed.headingFrame);
    }
    return placed;
}

// ---- Blocks and placement ----

double BoardLayoutEngine::sectionGap(const QList<PlacedSection>& sections, Spacing spacing)
{
    if (spacing == Spacing::Compact)
        return compactSectionGap;
    double longest = 0;
    for (const PlacedSection& section : sections) {
        for (const CanvasRect& frame : section.frames)
            longest = std::max({longest, std::abs(frame.width), std::abs(frame.height)});
    }
    // Three quarters of the longest tile side, rounded up to a multiple of 16. A longest side of
    // 1000 gives 752; anything up to 640 stays at the minimum of 480. Headings are not considered.
    return std::max(16 * std::ceil(0.75 * longest / 16), 480.0);
}

// Takes the sections in the given order and puts each at the highest free position among the
// candidate x values, so short sections can fill the space beside tall ones. The candidates are 0
// and, for each section already placed, its right edge plus the gap.
BoardLayoutEngine::Block BoardLayoutEngine::pack(const QList<PlacedSection>& sections, double gap)
{
    if (sections.isEmpty())
        return {};
    double widest = 0;
    double area = 0;
    for (const PlacedSection& section : sections) {
        const double w = section.bounds.width;
        const double h = section.bounds.height;
        widest = std::max(widest, w);
        area += (w + gap) * (h + gap);
    }
    // Aims at a block about 1.6 times as wide as high, counting one gap per section in both
    // directions. The limit is never below the widest section, which is what makes x = 0 fit every
    // time; the half point is slack for the comparison below.
    const double limit = std::max(widest, std::ceil(std::sqrt(1.6 * area))) + 0.5;

    Block block;
    std::vector<CanvasRect> placedRects;
    std::set<double> candidates{0.0};
    for (const PlacedSection& section : sections) {
        const double w = section.bounds.width;
        const double h = section.bounds.height;
        std::optional<CanvasPoint> choice;
        for (double x : candidates) {
            if (x + w > limit)
                continue;
            double y = 0;
            for (const CanvasRect& r : placedRects) {
                // Only sections that overlap this one sideways, gap included, push it down. The
                // comparisons are strict, so a section may start exactly one gap after another's
                // right edge.
                if (x < r.maxX() + gap && r.minX() < x + w + gap)
                    y = std::max(y, r.maxY() + gap);
            }
            // The set is sorted, so spots are tried from left to right, and one further right wins
            // only by being more than half a point higher.
            if (!choice || y < choice->y - 0.5)
                choice = CanvasPoint{x, y};
        }
        if (!choice)
            choice = CanvasPoint{0, 0}; // unreachable: x = 0 always fits
        const CanvasRect placedRect(choice->x, choice->y, w, h);
        placedRects.push_back(placedRect);
        candidates.insert(placedRect.maxX() + gap);
        // Moves the corner of the bounds, not the items, to the chosen spot. With a heading the
        // bounds start at a negative y, so the items land below the heading's space.
        block.sections.append(section.translated(choice->x - section.bounds.minX(), choice->y - section.bounds.minY()));
    }
    const CanvasRect u = unionOf(placedRects);
    block.size = {u.width, u.height};
    return block;
}

BoardLayoutEngine::Block BoardLayoutEngine::layoutBlock(const QList<Section>& sections, Spacing spacing, double maxRowWidth,
                                                        const HeadingMeasure& measure)
{
    QList<PlacedSection> laid;
    laid.reserve(sections.size());
    for (const Section& section : sections)
        laid.append(layoutSection(section, measure));
    const double gap = sectionGap(laid, spacing);
    // Compact blocks find their own width limit in pack; `maxRowWidth` matters only for the
    // spacious rows below.
    if (spacing == Spacing::Compact)
        return pack(laid, gap);

    Block block;
    if (laid.isEmpty())
        return block;
    double x = 0;
    double rowTop = 0;
    double rowHeight = 0;
    double width = 0;
    for (const PlacedSection& section : laid) {
        const double w = section.bounds.width;
        const double h = section.bounds.height;
        // With a gap of 480 and a limit of 3600, sections 1500 wide start at 0 and 1980, and a
        // third at 3960 wraps. The test for x > 0 lets a section wider than the limit stay in its
        // row instead of leaving an empty one above it.
        if (x > 0 && x + w > maxRowWidth) {
            rowTop += gap + rowHeight;
            x = 0;
            rowHeight = 0;
        }
        block.sections.append(section.translated(x - section.bounds.minX(), rowTop - section.bounds.minY()));
        x += w + gap;
        rowHeight = std::max(rowHeight, h);
        // x already includes the gap after this section, which is not part of the block.
        width = std::max(width, x - gap);
    }
    block.size = {width, rowTop + rowHeight};
    return block;
}

QList<BoardLayoutEngine::PlacedSection> BoardLayoutEngine::place(const QList<Section>& sections, CanvasPoint near,
                                                                 const QList<CanvasElement>& avoiding, Spacing spacing,
                                                                 const HeadingMeasure& measure)
{
    if (sections.isEmpty())
        return {};
    const Block block = layoutBlock(sections, spacing, placementRowWidth, measure);
    const double margin = spacing == Spacing::Spacious ? sectionGap(block.sections, Spacing::Spacious) : 2 * compactSectionGap;
    // The search runs with the block padded on all sides, so the spot it finds includes the
    // margin. The starting corner centres the padded block on `near`.
    const CanvasSize padded{block.size.width + 2 * margin, block.size.height + 2 * margin};
    const CanvasPoint origin = CanvasInsertionPlacement::origin(
        padded, {near.x - padded.width / 2, near.y - padded.height / 2}, avoiding, CanvasInsertionPlacement::standardProbeLimit);
    // Adding the margin goes from the padded corner back to the block's own, then snaps to
    // multiples of 16: 1003 becomes 1008. Snapping shifts the block by at most 8 points, little
    // against a margin of at least 192.
    const double x = 16 * std::round((origin.x + margin) / 16);
    const double y = 16 * std::round((origin.y + margin) / 16);
    QList<PlacedSection> placed;
    placed.reserve(block.sections.size());
    for (const PlacedSection& section : block.sections)
        placed.append(section.translated(x, y));
    return placed;
}

QHash<QUuid, CanvasRect> BoardLayoutEngine::append(const QList<Item>& items, const CanvasRect& group,
                                                   const QList<CanvasElement>& avoiding, const QSet<QUuid>& ignoring,
                                                   const QList<double>& keepClear)
{
    QList<CanvasElement> obstacles;
    obstacles.reserve(avoiding.size());
    // A group's own members should be in `ignoring`: a spot lies 24 points off the group, so a
    // rectangle grown by a larger margin reaches back into it and would hit them.
    for (const CanvasElement& element : avoiding) {
        if (!ignoring.contains(element.id))
            obstacles.append(element);
    }
    const CanvasSpatialIndex index(obstacles);
    std::vector<int> hits;
    const auto clear = [&](const CanvasRect& rect) {
        hits.clear();
        index.queryHandles(rect, hits);
        return hits.empty();
    };
    const auto moved = [](const PlacedSection& section, CanvasPoint to) {
        QHash<QUuid, CanvasRect> frames;
        for (auto it = section.frames.begin(); it != section.frames.end(); ++it)
            frames.insert(it.key(), it.value().translated(to.x - section.bounds.minX(), to.y - section.bounds.minY()));
        return frames;
    };

    // A single item looks the same in all three arrangements, so one is enough.
    const QList<Layout> layouts = items.size() >= 2 ? QList<Layout>{Layout::Row, Layout::Grid, Layout::Column}
                                                    : QList<Layout>{Layout::Row};
    QList<PlacedSection> laid;
    for (Layout layout : layouts)
        laid.append(layoutSection(Section{QStringLiteral("append"), std::nullopt, items, layout, std::nullopt}));

    const CanvasRect r = group.standardized();
    // The margin comes first in priority, then the arrangement, then the side. With the defaults,
    // a column to the left that is clear by 360 is taken before a row below that is clear by only
    // 200.
    for (double margin : keepClear) {
        for (const PlacedSection& section : laid) {
            const double w = section.bounds.width;
            const double h = section.bounds.height;
            const CanvasPoint spots[] = {{r.minX(), r.maxY() + memberGap},
                                         {r.maxX() + memberGap, r.minY()},
                                         {r.minX(), r.minY() - memberGap - h},
                                         {r.minX() - memberGap - w, r.minY()}};
            for (const CanvasPoint& spot : spots) {
                if (clear(CanvasRect(spot.x, spot.y, w, h).grownBy(margin)))
                    return moved(section, spot);
            }
        }
    }

    // Used when no arrangement fits on any side at any margin. Fewer than 5 items form a row, 5 or
    // more a grid, and without a title there is no heading to make room for.
    const PlacedSection fallback = layoutSection(
        Section{QStringLiteral("append"), std::nullopt, items, items.size() < 5 ? Layout::Row : Layout::Grid, std::nullopt});
    std::vector<CanvasRect> blocking = canvasRectsOf(obstacles);
    blocking.push_back(r);
    const CanvasPoint corner = CanvasInsertionPlacement::origin(fallback.bounds.size(), {r.minX(), r.maxY() + memberGap},
                                                                blocking, CanvasInsertionPlacement::standardProbeLimit);
    return moved(fallback, corner);
}

// Cuts a section of more than 40 items into consecutive pieces, so 95 items give 40, 40 and 15.
// Smaller sections pass through unchanged, and the order of sections and items is kept.
BoardLayoutEngine::Split BoardLayoutEngine::split(const QList<Section>& sections)
{
    Split result;
    for (const Section& section : sections) {
        if (section.items.size() <= maxSectionItems) {
            result.sections.append(section);
            continue;
        }
        // An untitled section is reported by its key, while its later pieces are titled from the
        // word below, as in "Section (2)".
        result.splitTitles.append(section.title ? *section.title : section.key);
        const QString base = section.title ? *section.title : QStringLiteral("Section");
        int part = 1;
        for (qsizetype start = 0; start < section.items.size(); start += maxSectionItems, ++part) {
            // The copy carries the layout to each piece. The first also keeps the key, title and
            // hero id; the second gets the key with "#2" added and no hero, so keys derived from
            // one section stay distinct.
            Section piece = section;
            piece.items = section.items.mid(start, maxSectionItems);
            if (part > 1) {
                piece.key = section.key + u'#' + QString::number(part);
                piece.title = base + QStringLiteral(" (") + QString::number(part) + u')';
                piece.heroID = std::nullopt;
            }
            result.sections.append(piece);
        }
    }
    return result;
}

} // namespace quorvel
