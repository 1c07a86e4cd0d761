#include "ui/canvas/canvas_card_hover.h"

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

// A canvas stand-in with two elements side by side: a card on the left,
// an element that is not a card on the right, nothing below them.
struct CardHoverStage {
    CardHoverStage()
    {
        widget.resize(200, 200);
        widget.setMouseTracking(true);
        CanvasCardHover::Probe probe;
        probe.cardAt = [this](QPointF p) {
            ++cardProbes;
            const auto element = elementAt(p);
            return element == card ? element : std::nullopt;
        };
        probe.busy = [this] { return busy; };
        probe.hitAt = [this](QPointF p) {
            ++hitProbes;
            return elementAt(p);
        };
        probe.isCard = [this](const QUuid& id) { return id == card; };
        hover = new CanvasCardHover(&widget, std::move(probe));
        widget.show();
    }
    std::optional<QUuid> elementAt(QPointF p) const
    {
        if (p.y() >= 100)
            return std::nullopt;
        return p.x() < 100 ? card : other;
    }

    QWidget widget;
    CanvasCardHover* hover = nullptr;
    QUuid card = QUuid::createUuid();
    QUuid other = QUuid::createUuid();
    bool busy = false;
    int hitProbes = 0;
    int cardProbes = 0;
};

TEST(CanvasCardHoverMoves, OneHitServesTheHoverAndTheCanvas)
{
    struct Case {
        const char* name;
        QPoint at;
        std::optional<bool> onCard; // the element hit: the card, the other one, none
        bool hovered;
    };
    const Case cases[] = {
        { "over the card", { 50, 50 }, true, true },
        { "over an element that is not a card", { 150, 50 }, false, false },
        { "over nothing", { 50, 150 }, std::nullopt, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CardHoverStage stage;
        QTest::mouseMove(&stage.widget, c.at);
        EXPECT_EQ(stage.hitProbes, 1);
        EXPECT_EQ(stage.cardProbes, 0);
        EXPECT_EQ(stage.hover->hovered().has_value(), c.hovered);
        const auto kept = stage.hover->takeMoveHit(QPointF(c.at));
        ASSERT_TRUE(kept.has_value()) << "the move's hit is kept for the canvas";
        EXPECT_EQ(*kept, c.onCard ? std::optional(*c.onCard ? stage.card : stage.other) : std::nullopt);
        EXPECT_FALSE(stage.hover->takeMoveHit(QPointF(c.at))) << "once per move";
    }
}

TEST(CanvasCardHoverMoves, NoHitIsKeptForAnotherPointOrAMoveItDidNotTest)
{
    CardHoverStage stage;
    QTest::mouseMove(&stage.widget, QPoint(50, 50));
    EXPECT_FALSE(stage.hover->takeMoveHit(QPointF(51, 50))) << "another point";

    // A move while busy tests nothing, and the earlier move's hit is gone.
    QTest::mouseMove(&stage.widget, QPoint(60, 50));
    stage.busy = true;
    QTest::mouseMove(&stage.widget, QPoint(70, 50));
    EXPECT_FALSE(stage.hover->takeMoveHit(QPointF(70, 50)));
    EXPECT_FALSE(stage.hover->takeMoveHit(QPointF(60, 50)));
    EXPECT_EQ(stage.hitProbes, 2);

    // Cards moving under a still pointer are read through the card probe.
    stage.busy = false;
    stage.hover->refresh();
    EXPECT_EQ(stage.cardProbes, 1);
    EXPECT_FALSE(stage.hover->takeMoveHit(QPointF(70, 50)));
}

} // namespace
} // namespace quorvel::testing
