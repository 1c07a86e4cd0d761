/*
 * Follows the document's camera from memory to the stored defaults and back, and then through
 * revealing an element. Each setCamera() writes x, y and zoom as one array, and attaching a
 * document reads that array again if it passes the rules. A reveal selects and centres the element
 * immediately; the fit has to wait for a viewport size, so the order of revealElement(),
 * setViewportSize() and completePendingReveal() matters.
 */
#include "canvas_document_support.h"

#include <QJsonArray>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

using namespace quorvel::testing;

// Has to match the key that the harness's document uses, or the stored cameras below would never
// be read.
const QString kCameraKey = QStringLiteral("quorvel.camera.6F1C2B3A-0D4E-4F5A-8B6C-7D8E9FA0B1C2");

TEST(CanvasDocumentCamera, RemembersEveryChangeUnderTheBoardKey)
{
    DocumentHarness harness;
    auto document = harness.attachedDocument({});
    EXPECT_FALSE(harness.defaults->contains(kCameraKey)) << "nothing stored, nothing written";

    CanvasCamera camera;
    camera.position = QPointF(-120.5, 33.25);
    camera.zoom = 0.67;
    document->setCamera(camera);
    EXPECT_EQ(harness.defaults->array(kCameraKey), (QJsonArray { -120.5, 33.25, 0.67 }));
    // The anchor is the corner and not the centre, so position and zoom both change and all three
    // stored numbers are tested.
    camera.zoomBy(2, QPointF(0, 0), QSizeF(800, 600));
    document->setCamera(camera);
    EXPECT_EQ(harness.defaults->array(kCameraKey),
        (QJsonArray { camera.position.x(), camera.position.y(), camera.zoom }));
}

TEST(CanvasDocumentCamera, RoundTripsThroughTheDefaultsFile)
{
    DocumentHarness harness;
    CanvasCamera camera;
    camera.position = QPointF(1234.125, -0.1);
    camera.zoom = 0.033;
    {
        // The inner scope ends this document before harness.defaults is synced and replaced.
        auto document = harness.attachedDocument({});
        document->setCamera(camera);
    }
    // Without the sync the new reader could open a file that does not hold the camera yet.
    harness.defaults->sync();
    // A fresh reader of the same file, as after a restart.
    harness.defaults = std::make_unique<UserDefaults>(applicationDataPath(QStringLiteral("Settings.conf")));
    auto reopened = harness.attachedDocument({});
    EXPECT_EQ(reopened->camera().position, camera.position);
    // Exact comparison: the written text must give back the very same double for values such as
    // 0.033.
    EXPECT_EQ(reopened->camera().zoom, camera.zoom);
    EXPECT_EQ(harness.defaults->array(kCameraKey), (QJsonArray { 1234.125, -0.1, 0.033 }));
}

TEST(CanvasDocumentCamera, IgnoresStoredCamerasOutsideTheRules)
{
    struct Case { const char* name; QJsonValue stored; };
    // The array is accepted or refused as a whole. One bad entry discards the valid ones too, so a
    // good position is not kept beside a zoom of 5.
    const Case cases[] = {
        { "zoom below the range", QJsonArray { 10, 20, 0.01 } },
        { "zoom above the range", QJsonArray { 10, 20, 5 } },
        { "two numbers", QJsonArray { 10, 20 } },
        { "four numbers", QJsonArray { 10, 20, 1, 1 } },
        { "a text among them", QJsonArray { 10, QStringLiteral("20"), 1 } },
        { "a null among them", QJsonArray { 10, QJsonValue(), 1 } },
        { "not an array", QJsonValue(QStringLiteral("10,20,1")) },
    };
    for (const Case& c : cases) {
        DocumentHarness harness;
        // The value must be stored before attaching, because the document picks up its camera at
        // that point.
        harness.defaults->setValue(kCameraKey, c.stored);
        auto document = harness.attachedDocument({});
        EXPECT_EQ(document->camera().position, QPointF(0, 0)) << c.name;
        EXPECT_EQ(document->camera().zoom, 1) << c.name;
        EXPECT_EQ(harness.defaults->value(kCameraKey), c.stored) << c.name << ": an ignored camera is not rewritten";
    }

    DocumentHarness edges;
    edges.defaults->setValue(kCameraKey, QJsonArray { -5, 7, 4 });
    // Both limits are inclusive. Each call attaches a new document, so the second one reads the
    // newly stored value.
    EXPECT_EQ(edges.attachedDocument({})->camera().zoom, 4);
    edges.defaults->setValue(kCameraKey, QJsonArray { -5, 7, 0.02 });
    EXPECT_EQ(edges.attachedDocument({})->camera().zoom, 0.02);
}

TEST(CanvasDocumentReveal, CentresAtOnceAndFitsWhenTheViewportIsKnown)
{
    DocumentHarness harness;
    const CanvasElement target(QPointF(1000, 2000), QSizeF(200, 100), 1, CanvasElementKind::note(QStringLiteral("t")));
    const CanvasElement other = note(QStringLiteral("o"), 0, 2);
    auto document = harness.attachedDocument({ other, target });
    CanvasCamera zoomed;
    // Zoom 3 lies above the reveal cap of 1.25, so the reveal has to lower it even before a
    // viewport is known.
    zoomed.zoom = 3;
    document->setCamera(zoomed);
    document->setSelection({ other.id });

    document->revealElement(target.id);
    EXPECT_EQ(document->selection(), QSet<QUuid> { target.id });
    // The centre of the element: 1000 + 200 / 2 and 2000 + 100 / 2.
    EXPECT_EQ(document->camera().position, QPointF(1100, 2050));
    EXPECT_EQ(document->camera().zoom, 1.25);

    document->setViewportSize(QSizeF(800, 600));
    // With 120 points of margin on each side, the width allows 560 / 200 = 2.8 and the height 360
    // / 100 = 3.6; the cap overrides both.
    document->completePendingReveal();
    EXPECT_EQ(document->camera().position, QPointF(1100, 2050));
    EXPECT_EQ(document->camera().zoom, 1.25) << "a fit would give 2.8, capped at 1.25";
    EXPECT_EQ(harness.defaults->array(kCameraKey), (QJsonArray { 1100, 2050, 1.25 }));

    // A large element fits below the cap, with 120 points of margin.
    const CanvasElement large(QPointF(0, 0), QSizeF(4000, 1000), 3, CanvasElementKind::note(QStringLiteral("L")));
    document->applySharedElements({ other, target, large });
    // The viewport is known by now, so the fit happens within this call. The width decides with
    // 560 / 4000 = 0.14, against 360 / 1000 = 0.36 for the height.
    document->revealElement(large.id);
    EXPECT_DOUBLE_EQ(document->camera().zoom, (800.0 - 240) / 4000);
    EXPECT_EQ(document->camera().position, QPointF(2000, 500));
}

TEST(CanvasDocumentReveal, UnknownOrVanishedElementsChangeNothing)
{
    DocumentHarness harness;
    const CanvasElement target = note(QStringLiteral("t"), 300, 1);
    auto document = harness.attachedDocument({ target });
    // An id that is not on the board neither selects anything nor moves the camera.
    document->revealElement(QUuid::createUuid());
    EXPECT_TRUE(document->selection().isEmpty());
    EXPECT_EQ(document->camera().position, QPointF(0, 0));

    document->revealElement(target.id); // no viewport yet: pending
    const CanvasCamera centred = document->camera();
    // The target disappears between the reveal and its completion. The pending fit must then do
    // nothing, leaving the camera centred where the element was rather than resetting it.
    document->applySharedElements({});
    document->setViewportSize(QSizeF(800, 600));
    document->completePendingReveal();
    EXPECT_EQ(document->camera().position, centred.position);
    EXPECT_EQ(document->camera().zoom, centred.zoom);
}

} // namespace
} // namespace quorvel
