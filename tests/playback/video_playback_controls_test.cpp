/*
 * Checks the geometry, labels and pointer handling of the video controls against exact numbers.
 * The layout tests derive their width limits from the same zoom-dependent sizes the layout uses,
 * then probe one pixel to either side of a switch. The slider tests turn an x position into a
 * time, and follow it through a playback controller into a fake player. Time there is a manual
 * clock, so nothing waits on real seconds.
 */
#include "fake_video_player.h"
#include "playback/video_playback_controls.h"

#include <QFontMetricsF>
#include <gtest/gtest.h>

using namespace quorvel;
using quorvel::testing::FakeVideoPlayer;

// Halving the button at zoom 0.5 would give 16, but it stays at 32; the font stops at 11 and the
// margin at 6. At zoom 2 the button doubles to 64, while the background radius goes from 11 to
// just 19, so not every size is a plain multiple of the zoom. The comparisons are exact, which
// means a change in rounding fails here too.
TEST(VideoControlsSizes, FloorsAtSmallZoomAndScaleAtLarge)
{
    struct Case {
        double zoom;
        double button, font, background, margin, spacing, timeFont, slider, cornerRadius;
    };
    const Case cases[] = {
        {0.5, 32, 11, 11, 6, 6, 9, 32, 8},
        {1, 32, 12, 11, 7, 8, 10, 32, 8},
        {2, 64, 24, 19, 14, 16, 20, 64, 16},
    };
    for (const Case& c : cases) {
        const VideoControlSizes s = VideoControlSizes::at(c.zoom);
        EXPECT_EQ(s.button, c.button) << c.zoom;
        EXPECT_EQ(s.fontSize, c.font) << c.zoom;
        EXPECT_EQ(s.backgroundRadius, c.background) << c.zoom;
        EXPECT_EQ(s.margin, c.margin) << c.zoom;
        EXPECT_EQ(s.spacing, c.spacing) << c.zoom;
        EXPECT_EQ(s.timeFontSize, c.timeFont) << c.zoom;
        EXPECT_EQ(s.sliderHeight, c.slider) << c.zoom;
        EXPECT_EQ(s.cornerRadius, c.cornerRadius) << c.zoom;
    }
}

// As the tile narrows, the time label is dropped first, and then the row gives way to a column.
// Both switches are tested at the exact width that still fits and at one pixel less, at a small
// and a large zoom.
TEST(VideoControlsLayoutChoice, TimeGoesFirstThenTheRow)
{
    const QString time = QStringLiteral("0:07 / 2:05");
    for (double zoom : {0.5, 2.0}) {
        const VideoControlSizes s = VideoControlSizes::at(zoom);
        // The text is measured in the layout's own font and rounded up to a whole pixel, so the
        // limit holds whatever font the machine provides.
        const double timeWidth =
            std::ceil(QFontMetricsF(VideoControlsLayout::timeFont(zoom)).horizontalAdvance(time)) + 2 * s.timeInset;
        // The narrowest row without a time label: two margins, two insets, two buttons, two gaps
        // and the slider at its ideal width. At zoom 2 the margins, buttons and gaps alone take 28
        // + 128 + 32 = 188.
        const double wide = 2 * s.margin + 2 * s.rowInsetH + 2 * s.button + 2 * s.spacing + s.wideSliderIdeal;
        // The label costs its own width plus one more gap.
        const double withTime = wide + s.spacing + timeWidth;
        struct Case {
            double width;
            VideoControlsLayout::Kind kind;
        };
        const Case cases[] = {{withTime + 40, VideoControlsLayout::Kind::WideWithTime},
                              {withTime, VideoControlsLayout::Kind::WideWithTime},
                              {withTime - 1, VideoControlsLayout::Kind::Wide},
                              {wide, VideoControlsLayout::Kind::Wide},
                              {wide - 1, VideoControlsLayout::Kind::Column}};
        for (const Case& c : cases) {
            const QRectF tile(0, 0, c.width, 300);
            const VideoControlsLayout layout = VideoControlsLayout::make(tile, zoom, time);
            EXPECT_EQ(layout.kind, c.kind) << zoom << " " << c.width;
            EXPECT_EQ(layout.time.has_value(), c.kind == VideoControlsLayout::Kind::WideWithTime);
            EXPECT_EQ(layout.playPause.width(), s.button);
            EXPECT_EQ(layout.mute.size(), QSizeF(s.button, s.button));
            // The 1e-9 slack absorbs floating-point rounding in the edges; the margin itself must
            // be kept.
            EXPECT_GE(layout.background.left(), tile.left() + s.margin - 1e-9);
            EXPECT_LE(layout.background.bottom(), tile.bottom() - s.margin + 1e-9);
            EXPECT_TRUE(layout.background.contains(layout.slider)) << zoom << " " << c.width;
            if (c.kind != VideoControlsLayout::Kind::Column) {
                EXPECT_GE(layout.slider.width(), s.wideSliderMinimum);
                EXPECT_LE(layout.playPause.right(), layout.slider.left());
                // With a label the order is play, slider, time, mute; without one the slider
                // borders on the mute button directly.
                EXPECT_LE(layout.slider.right(), layout.time ? layout.time->left() : layout.mute.left());
            } else {
                // In the column the slider becomes a square, stacked between the play button above
                // and the mute button below.
                EXPECT_EQ(layout.slider.size(), QSizeF(s.narrowSlider, s.narrowSlider));
                EXPECT_LE(layout.playPause.bottom(), layout.slider.top());
                EXPECT_LE(layout.slider.bottom(), layout.mute.top());
            }
        }
    }
}

TEST(VideoControlsTexts, LabelsFollowTheState)
{
    EXPECT_EQ(VideoControlTexts::playPause(true), QStringLiteral("Pause video"));
    EXPECT_EQ(VideoControlTexts::playPause(false), QStringLiteral("Resume video"));
    EXPECT_EQ(VideoControlTexts::mute(true), QStringLiteral("Unmute video"));
    EXPECT_EQ(VideoControlTexts::mute(false), QStringLiteral("Mute video"));
    // Seconds are cut, not rounded: 7.9 reads as 7.
    EXPECT_EQ(VideoControlTexts::sliderValue(7.9, 125.2), QStringLiteral("7 of 125 seconds"));
}

// Each press runs the whole path: pause, move the shown value, seek the player, then resume on
// release.
TEST(VideoSeekingSliderPress, JumpsToThePointerBetweenTheKnobCentres)
{
    for (double zoom : {0.5, 2.0}) {
        const VideoControlsLayout layout = VideoControlsLayout::make(QRectF(0, 0, 600 * zoom, 340 * zoom), zoom, QStringLiteral("0:00 / 1:40"));
        const auto [start, end] = layout.knobSpan();
        // The usable track starts half a knob inside the slider, so the knob never sticks out at
        // value 0.
        EXPECT_DOUBLE_EQ(start, layout.slider.left() + layout.sizes.knob / 2);
        struct Case {
            double x;
            double value;
        };
        // With a duration of 100, a quarter of the span gives 25. Positions 30 beyond either end
        // are clamped to 0 and 100.
        const Case cases[] = {{start, 0}, {end, 100}, {(start + end) / 2, 50}, {start - 30, 0}, {end + 30, 100},
                              {start + (end - start) / 4, 25}};
        for (const Case& c : cases) {
            auto clock = std::make_shared<ManualClock>();
            FakeVideoPlayer player;
            VideoPlaybackController controller(player, 100, 2, {}, clock);
            controller.togglePlayback();
            VideoSeekingSlider slider;
            slider.press(controller, layout, c.x);
            EXPECT_FALSE(player.playing) << "a press pauses";
            EXPECT_NEAR(controller.elapsed(), c.value, 1e-9) << zoom << " " << c.x;
            EXPECT_NEAR(slider.shown(controller), c.value, 1e-9);
            clock->advance(0.1);
            ASSERT_EQ(player.seeks.size(), 1u) << "the player follows within 0.1 s";
            // The release asks for an exact seek, and playback resumes when that seek completes.
            slider.release(layout, c.x);
            EXPECT_TRUE(player.seeks.back().exact);
            player.completeSeek(true);
            EXPECT_TRUE(player.playing) << "it was playing before the press";
        }
    }
}

TEST(VideoSeekingSliderPress, DisabledAndStrayEvents)
{
    auto clock = std::make_shared<ManualClock>();
    FakeVideoPlayer player;
    VideoPlaybackController controller(player, 10, 2, {}, clock);
    const VideoControlsLayout layout = VideoControlsLayout::make(QRectF(0, 0, 400, 300), 1, QStringLiteral("0:00 / 0:10"));
    VideoSeekingSlider slider;
    slider.press(controller, layout, layout.slider.center().x(), false);
    // Drag and release take no controller, so they depend on a press having been accepted. After
    // the refused press they must change nothing.
    slider.drag(layout, layout.slider.right());
    slider.release(layout, layout.slider.right());
    EXPECT_FALSE(controller.isScrubbing());
    EXPECT_EQ(controller.elapsed(), 0);
    // The slider's range never shrinks to nothing: a duration of 0.005 still gives a maximum of
    // 0.01.
    EXPECT_DOUBLE_EQ(VideoSeekingSlider::maximumFor(0.005), 0.01);
    // A span that collapses counts as one point.
    EXPECT_DOUBLE_EQ(VideoSeekingSlider::value(5, 5, 5, 0, 10), 0);
    // Start and end are both 5, so there is no width to divide by. A pointer on that point gives
    // 0, and one past it gives the full 10.
    EXPECT_DOUBLE_EQ(VideoSeekingSlider::value(6, 5, 5, 0, 10), 10);
}
