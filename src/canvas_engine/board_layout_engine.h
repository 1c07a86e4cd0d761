#pragma once

#include "canvas_engine/canvas_rect.h"
#include "values/canvas_element.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>

namespace quorvel {

// Lays out sections (titled groups of board items) for the AI tools that
// arrange boards, add references and file Waiting Room items: the tile size
// of each item, eight arrangements of one section, blocks of sections, a free
// spot for a block near a point, room beside an existing group, and the
// splitting of oversized sections. Pure geometry over plain values, in canvas
// points (y down); a section is laid out in its own coordinates with its
// items from (0, 0) and its heading above at negative y. Rounding is to the
// nearest whole point, halves away from zero.
//
// The one outside measure, the height of a heading text at a wrap width, is
// injected, so the engine needs no fonts: the AI tools pass the note text
// layout of a heading note (32 points, transparent).
struct BoardLayoutEngine {
    enum class Kind { Visual, Note, Palette, Font, Link };
    enum class TileSize { Small, Medium, Large, Hero };
    enum class Layout { Auto, Grid, Row, Column, Masonry, Justified, HeroLeft, HeroTop };
    enum class Spacing { Compact, Spacious };

    // "small", "medium", "large", "hero": exactly these, case-sensitive.
    static std::optional<TileSize> tileSizeFromString(const QString& text);
    static QString toString(TileSize size);
    static const QList<TileSize>& allTileSizes();
    // "auto", "grid", "row", "column", "masonry", "justified", "hero_left", "hero_top".
    static std::optional<Layout> layoutFromString(const QString& text);
    static QString toString(Layout layout);
    static const QList<Layout>& allLayouts();

    struct Item {
        QUuid id;
        CanvasSize natural;
        Kind kind = Kind::Visual;
        TileSize size = TileSize::Medium;
        // The tile is the natural size whatever the tile size, a hero's
        // included: for items whose size the caller must not change.
        bool keepsSize = false;
        friend bool operator==(const Item&, const Item&) = default;
    };

    struct Section {
        QString key;
        std::optional<QString> title;
        QList<Item> items;
        Layout layout = Layout::Auto;
        std::optional<QUuid> heroID;
        friend bool operator==(const Section&, const Section&) = default;
    };

    struct PlacedSection {
        QString key;
        std::optional<QString> title; // untrimmed
        std::optional<CanvasRect> headingFrame;
        QHash<QUuid, CanvasRect> frames;
        CanvasRect bounds;

        // Every frame, the heading and the bounds moved together.
        PlacedSection translated(double dx, double dy) const;
        friend bool operator==(const PlacedSection&, const PlacedSection&) = default;
    };

    struct Block {
        QList<PlacedSection> sections;
        CanvasSize size;
    };

    struct Split {
        QList<Section> sections;
        QStringList splitTitles;
    };

    // Height of a heading text laid out at a wrap width.
    using HeadingMeasure = std::function<double(const QString& text, double wrapWidth)>;

    static constexpr double memberGap = 24;
    static constexpr double headingGap = 16;
    static constexpr double minimumHeadingWidth = 240;
    static constexpr double compactSectionGap = 96;
    static constexpr double placementRowWidth = 3600;
    static constexpr qsizetype maxSectionItems = 40;

    static CanvasSize tileSize(const Item& item);

    // One section in its own coordinates. `measure` is read only for a
    // section with a non-blank title.
    static PlacedSection layoutSection(const Section& section, const HeadingMeasure& measure = {});

    static double sectionGap(const QList<PlacedSection>& sections, Spacing spacing);
    static Block pack(const QList<PlacedSection>& sections, double gap);
    static Block layoutBlock(const QList<Section>& sections, Spacing spacing, double maxRowWidth,
                             const HeadingMeasure& measure = {});
    // The sections as one block at a free, grid-snapped spot near `near`,
    // clear of `avoiding` by a margin; in board coordinates.
    static QList<PlacedSection> place(const QList<Section>& sections, CanvasPoint near,
                                      const QList<CanvasElement>& avoiding, Spacing spacing,
                                      const HeadingMeasure& measure = {});
    // Frames for `items` beside the group `group` (below, right, above,
    // left), clear of the other elements by the first margin that allows a
    // spot; falls back to the insertion search, which keeps off the group's
    // rectangle too, so that no spot ever covers what the group holds.
    static QHash<QUuid, CanvasRect> append(const QList<Item>& items, const CanvasRect& group,
                                           const QList<CanvasElement>& avoiding, const QSet<QUuid>& ignoring = {},
                                           const QList<double>& keepClear = {360, 200, 96});
    static Split split(const QList<Section>& sections);
};

} // namespace quorvel
