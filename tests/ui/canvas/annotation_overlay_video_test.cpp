// The annotation layer and videos: a note placed on a video asks the tile
// for its time and is tied to that moment over the video's picture; an
// opened note with a moment seeks its video there.

#include "annotations/annotation_session.h"
#include "canvas_engine/canvas_interaction.h"
#include "ui/canvas/annotation_overlay.h"
#include "ui/canvas/canvas_control_regions.h"
#include "ui/canvas/canvas_tool_selection.h"
#include "document/canvas_document.h"
#include "media/canvas_video_playback.h"

#include <gtest/gtest.h>

#include <QWidget>

namespace quorvel {
namespace {

// A board with one video card and a recorder for the commands the overlay sends to videos. Tests
// play the tile's part themselves: they read requests from sent and answer through
// commands.report.
struct VideoBoard {
    VideoBoard()
    {
        CanvasVideoAsset asset;
        asset.id = QUuid::createUuid();
        asset.pixelSize = QSizeF(500, 500);
        asset.duration = 30;
        // The card spans -150 to 150 across and -50 to 50 down, so its centre is the canvas
        // origin. The square asset fits its height as a 100 × 100 picture, with bare card on both
        // sides.
        video = CanvasElement(QPointF(-150, -50), QSizeF(300, 100), 0, CanvasElementKind::video(asset));
        document.setElements({ video });
        interaction = std::make_unique<CanvasInteraction>(document.elements());
        canvas.resize(800, 600);
        overlay = std::make_unique<AnnotationOverlay>(document, *interaction, regions, tools, &commands, &canvas);
        transform.viewport = QSizeF(800, 600);
        overlay->sync(transform);
        // Connected after the first sync, so sent holds only what a test itself causes.
        QObject::connect(&commands, &CanvasVideoCommands::events,
            [this](const QUuid&, const CanvasVideoCommand& command) { sent.append(command); });
    }

    CanvasElement video;
    CanvasDocument document;
    std::unique_ptr<CanvasInteraction> interaction;
    QWidget canvas;
    CanvasControlRegions regions;
    CanvasToolSelection tools { nullptr };
    CanvasVideoCommands commands;
    // Declared after the objects its constructor is given, because members are destroyed in
    // reverse order and the overlay must go before them.
    std::unique_ptr<AnnotationOverlay> overlay;
    CoordinateTransform transform;
    QList<CanvasVideoCommand> sent;
};

TEST(AnnotationOverlayVideo, ASnapshotTiesTheDraftToItsMoment)
{
    VideoBoard b;
    AnnotationSession& session = b.overlay->session();
    session.begin(std::nullopt);
    const QPointF centre = b.transform.viewPoint(b.video.rect().center());
    ASSERT_TRUE(b.overlay->press(centre, {}, false, false));
    // Releasing where the press landed makes a point rather than a drawn area, hence the region's
    // zero width and height below.
    b.overlay->release(centre, {});
    ASSERT_EQ(b.sent.size(), 1);
    EXPECT_EQ(b.sent.first().kind, CanvasVideoCommand::Kind::AnnotationSnapshot);

    // Stands in for the tile's answer to the snapshot request; the id ties the time to this video.
    b.commands.report(b.video.id, 12.5);
    // This is a copy, so the check after the second report has to read the draft again.
    const AnnotationAnchor anchor = session.draft()->value.anchor;
    EXPECT_EQ(anchor.target, QStringLiteral("video"));
    EXPECT_EQ(anchor.time, 12.5);
    // Over the picture, 100 × 100 in the middle of the card.
    EXPECT_EQ(anchor.region, (AnnotationRegion { 0.5, 0.5, 0, 0 }));
    b.commands.report(QUuid::createUuid(), 3); // another video: ignored
    EXPECT_EQ(session.draft()->value.anchor.time, 12.5);
}

TEST(AnnotationOverlayVideo, OpeningANoteWithAMomentSeeksOnce)
{
    VideoBoard b;
    ElementAnnotation note;
    note.id = QUuid::createUuid();
    note.body = QStringLiteral("Here");
    note.anchor.target = QStringLiteral("video");
    note.anchor.time = 12.5;
    b.overlay->session().open(note, b.video.id);
    b.overlay->sync(b.transform);
    // Stops the test before first() could read an empty list, and fails if the sync after opening
    // sent a second seek.
    ASSERT_EQ(b.sent.size(), 1);
    EXPECT_EQ(b.sent.first(), CanvasVideoCommand::seekAbsolute(12.5));
}

} // namespace
} // namespace quorvel
