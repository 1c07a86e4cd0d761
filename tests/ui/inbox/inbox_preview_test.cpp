// The Waiting Room item preview: its zoom and placement, the selection
// border, and a passive preview that never takes the pointer.
#include "store/store_test_support.h"
#include "support/test_support.h"

#include "ui/canvas/link_card_painter.h"
#include "ui/inbox/inbox_preview.h"
#include "values/palette_data.h"

#include <QDir>
#include <QImage>
#include <QUrl>
#include "values/link_card_data.h"
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace quorvel::testing {
namespace {

// The size is independent of the two colours, so tests can pick any proportions for the same
// palette.
CanvasElement inboxPreviewPalette(QSizeF size)
{
    const PaletteData data = PaletteData::make(QStringLiteral("Dusk"), {Color(0.2, 0.3, 0.6, 1), Color(0.9, 0.5, 0.2, 1)});
    return CanvasElement(QPointF(0, 0), size, 0, CanvasElementKind::palette(data));
}

// How many pixels of the columns [from, to) differ between two pictures.
int inboxPreviewChangedPixels(const QImage& a, const QImage& b, int from, int to)
{
    // The rows come from the first picture and nothing is checked, so both must have the same size
    // and be at least "to" pixels wide.
    int changed = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = from; x < to; ++x)
            changed += a.pixel(x, y) != b.pixel(x, y);
    }
    return changed;
}

TEST(InboxPreview, ScalesDownToFitAndNeverEnlarges)
{
    struct Case {
        QSizeF space;
        QSizeF element;
        double zoom;
        QSizeF card;
    };
    // The zoom is the smallest of 1, width by width and height by height, with sides under one
    // taken as one. For 1040 × 380 in 520 × 380 that is min(1, 0.5, 1) = 0.5, a card of 520 × 190.
    // For 200 × 100 in an empty space it is min(1/200, 1/100) = 0.005.
    const Case cases[] = {
        {{400, 400}, {200, 100}, 1.0, {200, 100}},
        {{400, 400}, {1000, 500}, 0.4, {400, 200}},
        {{400, 400}, {100, 1000}, 0.4, {40, 400}},
        {{520, 380}, {1040, 380}, 0.5, {520, 190}},
        // Sizes below one point count as one: no division by zero.
        {{400, 400}, {0, 0}, 1.0, {0, 0}},
        {{400, 400}, {0, 800}, 0.5, {0, 400}},
        {{0, 0}, {200, 100}, 0.005, {1, 0.5}},
        {{0, 0}, {0, 0}, 1.0, {0, 0}},
    };
    for (const Case& c : cases) {
        const double zoom = InboxPreview::zoomFor(c.space, c.element);
        EXPECT_TRUE(std::isfinite(zoom));
        EXPECT_DOUBLE_EQ(zoom, c.zoom) << c.space.width() << "x" << c.space.height() << " / " << c.element.width() << "x" << c.element.height();
        const QRectF card = InboxPreview::cardRect(c.space, c.element);
        EXPECT_EQ(card.topLeft(), QPointF(0, 0)) << "top-left, never centred";
        EXPECT_NEAR(card.width(), c.card.width(), 1e-9);
        EXPECT_NEAR(card.height(), c.card.height(), 1e-9);
    }
}

TEST(InboxPreview, TheSelectionBorderFollowsTheCardWithTheCardsCornerRadius)
{
    // The radius scales with the zoom: 11 at full size, 11 * 0.4 = 4.4 here.
    EXPECT_DOUBLE_EQ(InboxPreview::selectionRadius(1), 11);
    EXPECT_DOUBLE_EQ(InboxPreview::selectionRadius(0.4), 4.4);

    // Both pictures come from the same palette and size, so whatever differs between them is the
    // selection border.
    const auto render = [](bool selected) {
        InboxPreview preview(inboxPreviewPalette(QSizeF(100, 1000)), selected);
        preview.resize(400, 400);
        // 400 / 1000 gives a zoom of 0.4, which turns 100 × 1000 into 40 × 400.
        EXPECT_EQ(preview.cardRect(), QRectF(0, 0, 40, 400));
        return preview.grab().toImage();
    };
    const QImage plain = render(false);
    const QImage selected = render(true);
    // The card is 40 × 400 at the top-left: the border lies along its right
    // edge, and nowhere near the space's.
    EXPECT_GT(inboxPreviewChangedPixels(plain, selected, 38, 42), 300);
    // Four columns of 400 rows are 1600 pixels around the edge, of which over 300 must change;
    // from column 44 on, none may.
    EXPECT_EQ(inboxPreviewChangedPixels(plain, selected, 44, 400), 0);
}

// A preview is passive until makeInteractive() is called. With this attribute Qt hands mouse
// events to the widget beneath, and there are no palette controls yet.
TEST(InboxPreview, APassivePreviewLeavesThePointerToItsHost)
{
    InboxPreview preview(inboxPreviewPalette(QSizeF(300, 180)));
    EXPECT_FALSE(preview.interactive());
    EXPECT_TRUE(preview.testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(preview.paletteTiles(), nullptr);
}

TEST(InboxPreview, AnInteractivePreviewHandsAFailedLinksRetryOn)
{
    LinkCardData link = LinkCardData::forURL(QUrl(QStringLiteral("https://example.com/story")));
    // The failed state is set by hand, so the retry button appears without any page being loaded.
    link.state = LinkPreviewState::Failed;
    const CanvasElement card(QPointF(0, 0), QSizeF(640, 480), 0, CanvasElementKind::link(link));
    InboxPreview preview(card);
    int retries = 0;
    InboxPreview::Callbacks callbacks;
    callbacks.onRetryPreview = [&retries] { ++retries; };
    // There is no document here, so a retry can reach the test only through the callback.
    preview.makeInteractive(nullptr, callbacks);
    preview.resize(520, 380);
    preview.show();
    EXPECT_FALSE(preview.testAttribute(Qt::WA_TransparentForMouseEvents));
    const double zoom = preview.zoom();
    // The height decides: 380 / 480 is about 0.79, less than 520 / 640 = 0.8125.
    EXPECT_DOUBLE_EQ(zoom, 380.0 / 480.0);
    // Lays the card out again with the preview's own size and zoom, to learn where the title and
    // the button lie.
    const LinkCardLayout layout = LinkCardLayout::make(link, preview.cardRect().size(), zoom);
    ASSERT_TRUE(layout.retryButton);
    QTest::mouseClick(&preview, Qt::LeftButton, {}, layout.title.center().toPoint());
    EXPECT_EQ(retries, 0);
    QTest::mouseClick(&preview, Qt::LeftButton, {}, layout.retryButton->center().toPoint());
    EXPECT_EQ(retries, 1);
    // Outside the card the space stays empty and inert.
    QTest::mouseClick(&preview, Qt::LeftButton, {}, QPoint(515, 370));
    // The card is about 507 wide (640 * 380 / 480), so x = 515 is inside the preview but to the
    // right of the card.
    EXPECT_EQ(retries, 1);
}

TEST(InboxPreview, WithoutAnItemNothingIsDrawn)
{
    InboxPreview preview(std::nullopt);
    preview.resize(200, 200);
    QImage image(200, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Empty flags leave out the window background and child widgets, so any opaque pixel would be
    // the preview's own painting.
    preview.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    // Samples every tenth pixel both ways, 400 points in all.
    for (int y = 0; y < image.height(); y += 10) {
        for (int x = 0; x < image.width(); x += 10)
            ASSERT_EQ(qAlpha(image.pixel(x, y)), 0);
    }
}

TEST(InboxPreview, Shots)
{
    const QString dir = qEnvironmentVariable("QUORVEL_SHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "QUORVEL_SHOT_DIR not set";
    QDir().mkpath(dir);
    QWidget surface;
    surface.setStyleSheet(QStringLiteral("background: white;"));
    // Three columns and two rows of 200-point previews, each in a cell of 220.
    surface.resize(3 * 220 + 40, 2 * 220 + 40);
    const QList<CanvasElement> items = {
        inboxPreviewPalette(QSizeF(300, 180)),
        noteElement(QStringLiteral("A thought worth keeping, saved from the composer.")),
        imageElement(0xff4477aa),
        CanvasElement(QPointF(0, 0), QSizeF(320, 240), 0, CanvasElementKind::link(LinkCardData::forURL(QUrl(QStringLiteral("https://example.com/story"))))),
        inboxPreviewPalette(QSizeF(100, 1000)),
        inboxPreviewPalette(QSizeF(1000, 500)),
    };
    for (int i = 0; i < items.size(); ++i) {
        // Every other item is selected, starting with the first. The surface is the parent and
        // deletes the previews.
        auto* preview = new InboxPreview(items[i], i % 2 == 0, &surface);
        // Item 4, for example, falls in column 1 and row 1, at (240, 240).
        preview->setGeometry(20 + (i % 3) * 220, 20 + (i / 3) * 220, 200, 200);
    }
    surface.show();
    QApplication::processEvents();
    surface.grab().save(dir + QStringLiteral("/inbox-previews.png"));
}

} // namespace
} // namespace quorvel::testing
