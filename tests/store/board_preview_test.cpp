/*
 * Renders small sets of stored elements to a preview image and checks single pixels of the decoded
 * result. The elements are palettes, whose one swatch gives a flat, known colour, so a pixel tells
 * which element was painted there.
 */
#include "store_test_support.h"

#include "store/board_preview.h"

#include <gtest/gtest.h>

using namespace quorvel;

namespace {

StoredElement box(double x, double y, double width, double height, qint64 z, double red)
{
    StoredElement record;
    record.id = QUuid::createUuid();
    record.x = x;
    record.y = y;
    record.width = width;
    record.height = height;
    record.zIndex = z;
    record.kind.payload = StoredElement::StoredKind::Palette{QStringLiteral("p"), {StoredElement::StoredSwatch{QUuid::createUuid(), red, 0, 0}}};
    return record;
}

// A missing result becomes a null image, which fails the size and pixel checks that follow.
QImage render(const QList<StoredElement>& records)
{
    const std::optional<QByteArray> png = BoardPreview::render(records, QString());
    return png ? QImage::fromData(*png) : QImage();
}

} // namespace

TEST(BoardPreviewImage, EmptyBoardIsTheBackgroundColour)
{
    const QImage image = render({});
    ASSERT_EQ(image.size(), QSize(640, 400));
    const QColor pixel = image.pixelColor(320, 200);
    // The tolerance of 0.005 allows for rounding to 8 bits, where one step is 1/255, about 0.004.
    EXPECT_NEAR(pixel.redF(), 0.965, 0.005);
    EXPECT_NEAR(pixel.greenF(), 0.958, 0.005);
    EXPECT_NEAR(pixel.blueF(), 0.937, 0.005);
}

TEST(BoardPreviewImage, OneSmallElementIsDrawnTwiceAsLargeAndCentred)
{
    const QImage image = render({box(500, 500, 100, 50, 0, 1.0)});
    // At twice its size the box covers 200 by 100 pixels around (320, 200), so it spans 220 to 420
    // across and 150 to 250 down. The samples lie just inside two opposite corners.
    EXPECT_EQ(image.pixel(320, 200), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(222, 152), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(417, 247), qRgb(255, 0, 0));
    EXPECT_NE(image.pixel(215, 200), qRgb(255, 0, 0)) << "left edge at 220";
    EXPECT_NE(image.pixel(320, 145), qRgb(255, 0, 0)) << "top edge at 150";
}

TEST(BoardPreviewImage, HigherStackingOrderPaintsOnTop)
{
    // The red box comes first in the list, so painting in list order would leave black on top.
    const QImage image = render({box(0, 0, 100, 50, 5, 1.0), box(0, 0, 100, 50, 1, 0.0)});
    EXPECT_EQ(qRed(image.pixel(320, 200)), 255);
}

TEST(BoardPreviewImage, OnlyTheFrontMostTwoThousandAreDrawn)
{
    // 2,500 boxes on one spot: the 500 lowest would be black, the rest red.
    // A far-away low box makes it visible whether the lowest are drawn.
    QList<StoredElement> records;
    records.append(box(10000, 10000, 100, 50, -1, 0.0));
    // The far box and the values 0 to 498 make up the 500 lowest; 499 to 2498 are the 2,000 that
    // remain.
    for (int i = 0; i < 2499; ++i)
        records.append(box(0, 0, 3000, 1500, i, i >= 499 ? 1.0 : 0.0));
    const QImage image = render(records);
    // The far box would lie around (499, 378) at the scale this board gets.
    EXPECT_GT(qRed(image.pixel(499, 378)), 200) << "the lowest element is left out";
    // The far box still counts towards the scale of about 0.036, which puts the near boxes at
    // roughly 139 to 247 across and 20 to 74 down.
    EXPECT_EQ(image.pixel(190, 45), qRgb(255, 0, 0)) << "the front-most are drawn";
}

TEST(BoardPreviewImage, APaletteWithoutSwatchesIsGreen)
{
    StoredElement record = box(0, 0, 100, 50, 0, 0);
    record.kind.payload = StoredElement::StoredKind::Palette{QStringLiteral("empty"), {}};
    const QColor pixel = render({record}).pixelColor(320, 200);
    EXPECT_NEAR(pixel.redF(), 0.73, 0.005);
    EXPECT_NEAR(pixel.greenF(), 0.81, 0.005);
    EXPECT_NEAR(pixel.blueF(), 0.75, 0.005);
}
