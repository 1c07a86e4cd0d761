// An image whose picture file is gone from the board (lost from both the
// package and the working copy) is shown as unavailable with its file name,
// readable at the zooms people work at.
#include "canvas_view_fixture.h"

#include "media/canvas_image_tile.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// A picture as the board's store hands it out: its file in the board's
// asset folder, which no longer holds it.
CanvasElement missingPicture(const QString& assetFolder, const QString& name, double x)
{
    CanvasImageAsset asset;
    asset.id = QUuid::createUuid();
    asset.fileURL = QUrl::fromLocalFile(assetFolder + QStringLiteral("/ab/ab") + QString(62, u'0'));
    asset.pixelSize = QSizeF(400, 300);
    CanvasElement element(QPointF(x, -150), QSizeF(400, 300), 0, CanvasElementKind::image(asset));
    element.originalFilename = name;
    return element;
}

// Pixels of the card dark enough to be its text or symbol.
int inkIn(const QImage& shot, const QRect& area)
{
    int ink = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (qGray(shot.pixel(x, y)) < 170)
                ++ink;
        }
    }
    return ink;
}

// Rows of the card that hold any ink: the height the drawn text takes.
int inkedRows(const QImage& shot, const QRect& area)
{
    int rows = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        rows += inkIn(shot, QRect(area.left(), y, area.width(), 1)) > 0 ? 1 : 0;
    return rows;
}

} // namespace

TEST(CanvasMissingPicture, NamesThePictureAndSaysItIsUnavailableAtOrdinaryZooms)
{
    TempFolder board;
    const QString assets = board.file(QStringLiteral("assets"));
    QDir().mkpath(assets);
    const CanvasElement cover = missingPicture(assets, QStringLiteral("cover-moodboard.jpg"), -420);
    const CanvasElement detail = missingPicture(assets, QStringLiteral("x.png"), 20);
    CanvasHarness h({ cover, detail }, {}, QSize(1000, 700));
    const QString shots = qEnvironmentVariable("QUORVEL_SHOTS_DIR");

    for (const double zoom : { 0.5, 1.0, 1.6 }) {
        SCOPED_TRACE(zoom);
        h.document.setCamera(CanvasCamera { QPointF(0, 0), zoom });
        QApplication::processEvents();
        h.view->render();
        ASSERT_TRUE(processEventsUntil([&] {
            const CanvasImageTile* a = h.view->imageTileFor(cover.id);
            const CanvasImageTile* b = h.view->imageTileFor(detail.id);
            return a && b && a->failed() && b->failed();
        }));
        const QImage shot = h.view->render().convertToFormat(QImage::Format_RGB32);
        if (!shots.isEmpty()) {
            QDir().mkpath(shots);
            shot.save(shots + QStringLiteral("/missing-picture-zoom") + QString::number(zoom) + QStringLiteral(".png"));
        }
        const QRect first = h.view->cardViewRect(cover.id)->toAlignedRect().adjusted(2, 2, -2, -2);
        const QRect second = h.view->cardViewRect(detail.id)->toAlignedRect().adjusted(2, 2, -2, -2);
        ASSERT_EQ(first.size(), second.size());

        // Something is written on the card, tall enough to be read: the
        // symbol, the words and the name take several lines' height.
        EXPECT_GE(inkedRows(shot, first), 30);
        // The name is part of what is drawn: cards that differ only in their
        // file names look different, the longer name taking more ink.
        EXPECT_NE(shot.copy(first), shot.copy(second));
        EXPECT_GT(inkIn(shot, first), inkIn(shot, second) + 20);
    }
}
