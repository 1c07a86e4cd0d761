// Making anchors from clicks and drags on each kind of element, and
// resolving stored anchors against elements as they are now.

#include "annotations/annotation_geometry.h"

#include "platform/uuid_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorvel {
namespace {

using namespace AnnotationGeometry;

// The literal is in lower case, while the expectations below spell the same id in upper case. An
// anchor's source is therefore the upper-case text of the asset id without braces, and it has to
// stay so for stored sources to match.
const QUuid kAsset = QUuid(QStringLiteral("aaaaaaaa-0000-4000-8000-00000000000a"));

// With the defaults, card and picture are both 400 × 300, so the picture fills the card and a
// click divides straight into a fraction: (200, 150) gives (0.5, 0.5). A pixel size of another
// shape leaves margins beside the picture.
CanvasElement imageCard(QSizeF size = { 400, 300 }, QSizeF pixels = { 400, 300 },
                        std::optional<ImageCrop> crop = std::nullopt)
{
    CanvasImageAsset asset;
    asset.id = kAsset;
    asset.pixelSize = pixels;
    asset.crop = crop;
    return CanvasElement(QPointF(0, 0), size, 1, CanvasElementKind::image(asset));
}

// Each swatch gets a fresh random id, so a test has to read the id back from the element. The
// swatches share the width equally: four on 400 points are 100 wide each.
CanvasElement paletteCard(int swatches, QSizeF size = { 400, 100 })
{
    PaletteData data;
    for (int i = 0; i < swatches; ++i)
        data.swatches.append(PaletteSwatch { QUuid::createUuid(), Color {} });
    return CanvasElement(QPointF(0, 0), size, 1, CanvasElementKind::palette(data));
}

// At 200 high the preview takes the top 0.48, or 96 points, and the details take the rest. The
// title and the picture bytes are set because a change to either one breaks the anchors on its own
// part, as ResolveMatchesTable shows.
CanvasElement linkElement(const QString& title = QStringLiteral("Title"))
{
    LinkCardData data = LinkCardData::forURL(QUrl(QStringLiteral("https://example.com")));
    data.title = title;
    data.imageData = QByteArray("preview");
    return CanvasElement(QPointF(0, 0), QSizeF(300, 200), 1, CanvasElementKind::link(data));
}

CanvasElement videoCard(QSizeF size, QSizeF pixels, double duration = 10)
{
    CanvasVideoAsset asset;
    asset.id = kAsset;
    asset.pixelSize = pixels;
    asset.duration = duration;
    return CanvasElement(QPointF(0, 0), size, 1, CanvasElementKind::video(asset));
}

TEST(AnnotationGeometry, RotationRoundTrips)
{
    const QRectF rect(100, 50, 200, 80);
    // The angles include a negative one and one beyond half a turn, so the inverse can't depend on
    // a normalised range.
    for (double rotation : { 0.0, 30.0, -90.0, 181.5 }) {
        const QPointF local(37, 12);
        const QPointF back = AnnotationGeometry::local(world(local, rect, rotation), rect, rotation);
        EXPECT_NEAR(back.x(), local.x(), 1e-9);
        EXPECT_NEAR(back.y(), local.y(), 1e-9);
    }
    // The round trip alone would also pass if both functions shared the same mistake, so this
    // fixes one absolute result. Local points count from the rectangle's top left: 100 + 100 and
    // 50 + 40 give (200, 90).
    EXPECT_EQ(world(QPointF(100, 40), rect, 0), QPointF(200, 90));
}

TEST(AnnotationGeometry, MakeByKind)
{
    const CanvasElement image = imageCard();
    const CanvasElement letterbox = imageCard({ 400, 300 }, { 100, 100 }); // picture 300 × 300 at x 50
    // The crop keeps the right half, 400 × 300 pixels, which fills the card. Regions are fractions
    // of the whole picture, so the card's centre becomes 0.5 + 0.5 × 0.5 = 0.75 across.
    const CanvasElement cropped = imageCard({ 400, 300 }, { 800, 300 }, ImageCrop { 0.5, 0, 0.5, 1 });
    const CanvasElement palette = paletteCard(4);
    const CanvasElement link = linkElement();
    // Points are local to the element, and a case without an end is a click. The region is a
    // fraction of the target, not always of the card: on four swatches x = 396 lies 96 points into
    // the last one, hence 0.96. The backward drag from (80, 10) to (20, 40) is put in order first,
    // giving x 20 / 400 = 0.05 and width 60 / 400 = 0.15. A drag with no height loses its width
    // too but keeps its smaller corner.
    const struct {
        const char* name;
        CanvasElement element;
        QPointF start;
        std::optional<QPointF> end;
        QString target;
        AnnotationRegion region;
        std::optional<QString> part;
    } cases[] = {
        { "image centre", image, { 200, 150 }, std::nullopt, "image", { 0.5, 0.5, 0, 0 }, std::nullopt },
        { "margin beside a fitted image", letterbox, { 20, 150 }, std::nullopt, "surface", { 0.05, 0.5, 0, 0 },
            std::nullopt },
        { "cropped image centre", cropped, { 200, 150 }, std::nullopt, "image", { 0.75, 0.5, 0, 0 }, std::nullopt },
        { "backward drag", image, { 80, 10 }, QPointF(20, 40), "image", { 0.05, 10.0 / 300, 0.15, 0.1 },
            std::nullopt },
        { "flat drag becomes a point", image, { 80, 10 }, QPointF(20, 10), "image", { 0.05, 10.0 / 300, 0, 0 },
            std::nullopt },
        { "last swatch", palette, { 396, 50 }, std::nullopt, "swatch", { 0.96, 0.5, 0, 0 }, std::nullopt },
        { "left of the palette", palette, { -5, 50 }, std::nullopt, "swatch", { 0, 0.5, 0, 0 }, std::nullopt },
        { "link at 0.48 H", link, { 150, 96 }, std::nullopt, "part", { 0.5, 0, 0, 0 }, QStringLiteral("link.details") },
        { "link just above", link, { 150, 95.9 }, std::nullopt, "part", { 0.5, 95.9 / 96, 0, 0 },
            QStringLiteral("link.preview") },
        { "empty palette keeps the surface", paletteCard(0), { 10, 10 }, std::nullopt, "surface",
            { 0.025, 0.1, 0, 0 }, std::nullopt },
        { "zero-width palette keeps the surface", paletteCard(3, { 0, 100 }), { 0, 10 }, std::nullopt, "surface",
            { 0, 0, 0, 0 }, std::nullopt },
        { "huge coordinate on a palette", paletteCard(3), { 1e300, 10 }, std::nullopt, "surface",
            { 1, 0.1, 0, 0 }, std::nullopt },
    };
    for (const auto& c : cases) {
        const AnnotationAnchor anchor = make(c.element, c.start, c.end);
        EXPECT_EQ(anchor.version, 1) << c.name;
        EXPECT_EQ(anchor.target, c.target) << c.name;
        EXPECT_NEAR(anchor.region.x, c.region.x, 1e-9) << c.name;
        EXPECT_NEAR(anchor.region.y, c.region.y, 1e-9) << c.name;
        EXPECT_NEAR(anchor.region.width, c.region.width, 1e-9) << c.name;
        EXPECT_NEAR(anchor.region.height, c.region.height, 1e-9) << c.name;
        EXPECT_EQ(anchor.part, c.part) << c.name;
        // Holds for the extreme rows as well: a zero-width card must not divide by zero, and 1e300
        // is clamped to 1.
        EXPECT_TRUE(anchor.region.valid()) << c.name;
    }
    const AnnotationAnchor onImage = make(image, { 200, 150 });
    EXPECT_EQ(onImage.source, QStringLiteral("AAAAAAAA-0000-4000-8000-00000000000A"));
    // x = 396 falls in the fourth swatch, index 3. The anchor stores the swatch's id next to its
    // region.
    EXPECT_EQ(make(palette, { 396, 50 }).swatchID, palette.kind.paletteData()->swatches[3].id);
    // NaN can't be placed in a swatch, so the anchor falls back to the surface, as it does for a
    // huge coordinate.
    EXPECT_EQ(make(palette, { std::numeric_limits<double>::quiet_NaN(), 1 }).target, QStringLiteral("surface"));
}

// Image anchors are stored against the uncropped picture, so one anchor can be resolved under
// different crops. The stored point here is (0.75, 0.5), while resolve answers in fractions of the
// card.
TEST(AnnotationGeometry, ResolveImagesAcrossCrops)
{
    const CanvasElement cropped = imageCard({ 400, 300 }, { 800, 300 }, ImageCrop { 0.5, 0, 0.5, 1 });
    const AnnotationAnchor anchor = make(cropped, { 200, 150 });

    const AnnotationResolution inCrop = resolve(anchor, cropped);
    EXPECT_TRUE(inCrop.visible);
    EXPECT_TRUE(inCrop.matches);
    // Back through the same crop: (0.75 - 0.5) / 0.5 = 0.5, the place that was clicked.
    EXPECT_NEAR(inCrop.region.x, 0.5, 1e-9);

    const CanvasElement whole = imageCard({ 400, 300 }, { 800, 300 }); // crop removed: 400 × 150 at y 75
    const AnnotationResolution full = resolve(anchor, whole);
    // Without the crop the picture spans the card's full width, so 0.75 stays 0.75. Vertically,
    // half of the 150-point picture plus the 75 above it is 150, again half of the 300-point card.
    EXPECT_NEAR(full.region.x, 0.75, 1e-9);
    EXPECT_NEAR(full.region.y, 0.5, 1e-9);

    const CanvasElement excluded = imageCard({ 400, 300 }, { 800, 300 }, ImageCrop { 0, 0, 0.5, 1 });
    const AnnotationResolution outside = resolve(anchor, excluded);
    EXPECT_FALSE(outside.visible);
    EXPECT_FALSE(outside.matches);
    // The left half ends at 0.5 and the point lies at 0.75, so there is nowhere to show it. The
    // region falls back to the centre of the card instead of a place outside it.
    EXPECT_EQ(outside.region, (AnnotationRegion { 0.5, 0.5, 0, 0 }));
}

TEST(AnnotationGeometry, ResolveMatchesTable)
{
    const CanvasElement link = linkElement();
    // y = 150 is below the 96-point boundary and y = 10 above it, so the two anchors cover both
    // parts of the same link.
    const AnnotationAnchor details = make(link, { 10, 150 });
    const AnnotationAnchor preview = make(link, { 10, 10 });
    CanvasElement retitled = linkElement(QStringLiteral("Other"));
    CanvasElement newPicture = link;
    // The link data is copied out, changed and wrapped in a new kind, so only the picture bytes
    // differ from the first link.
    LinkCardData picture = *link.kind.linkData();
    picture.imageData = QByteArray("another");
    newPicture.kind = CanvasElementKind::link(picture);

    AnnotationAnchor late;
    late.target = QStringLiteral("video");
    // The source agrees with the video's asset, which leaves the time as the reason for failing:
    // 12 seconds on a video that lasts 10.
    late.source = QStringLiteral("AAAAAAAA-0000-4000-8000-00000000000A");
    late.time = 12.0;
    AnnotationAnchor version2;
    version2.version = 2;
    AnnotationAnchor unknown;
    unknown.target = QStringLiteral("sticker");
    unknown.region = AnnotationRegion { 0.5, 0.5, 0, 0 };
    AnnotationAnchor lost;
    lost.target = QStringLiteral("text");
    lost.region = AnnotationRegion { 0.2, 0.3, 0, 0 };
    // This marker in extra says that the quoted passage was lost. Such an anchor never matches,
    // but its last region is still returned.
    lost.extra.insert(QStringLiteral("unresolved"), true);

    const struct {
        const char* name;
        AnnotationAnchor anchor;
        CanvasElement element;
        bool matches;
    } cases[] = {
        { "details after a new title", details, retitled, false },
        { "preview after a new title", preview, retitled, true },
        { "preview after a new picture", preview, newPicture, false },
        { "details after a new picture", details, newPicture, true },
        { "video moment past the end", late, videoCard({ 320, 180 }, { 1920, 1080 }), false },
        { "version 2 surface", version2, imageCard(), false },
        { "unknown target", unknown, imageCard(), false },
        { "lost text passage", lost, link, false },
        { "text anchor on a card that is no note", AnnotationAnchor { 1, "text", {}, {}, {}, {}, {}, {}, {} },
            imageCard(), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolve(c.anchor, c.element).matches, c.matches) << c.name;
    EXPECT_EQ(resolve(lost, link).region, lost.region);
    // There is no passage left to outline, so no text rectangles come back even though the region
    // survives.
    EXPECT_TRUE(resolve(lost, link).rects.isEmpty());
}

TEST(AnnotationGeometry, VideoAnchorsLiveOverThePicture)
{
    // A 1:1 video on a wide card: the picture is 100 × 100 in the middle.
    const CanvasElement video = videoCard({ 300, 100 }, { 500, 500 });
    // make knows nothing of time, so a click on a video first gives a surface anchor in fractions
    // of the card. videoAnchor then turns that into a fraction of the picture and adds the moment
    // and the asset.
    const AnnotationAnchor surface = make(video, { 150, 50 });
    EXPECT_EQ(surface.target, QStringLiteral("surface"));
    const AnnotationAnchor timed = videoAnchor(surface, video, 4.5);
    EXPECT_EQ(timed.target, QStringLiteral("video"));
    EXPECT_EQ(timed.time, 4.5);
    EXPECT_EQ(timed.source, QStringLiteral("AAAAAAAA-0000-4000-8000-00000000000A"));
    // The picture covers x from 100 to 200, so 150 becomes (150 - 100) / 100 = 0.5. The centre is
    // 0.5 of the card as well; the click in the margin below tells the two scales apart.
    EXPECT_EQ(timed.region, (AnnotationRegion { 0.5, 0.5, 0, 0 }));
    const AnnotationResolution back = resolve(timed, video);
    EXPECT_NEAR(back.region.x, 0.5, 1e-9); // the pin stays where the user clicked
    EXPECT_TRUE(back.matches);

    // A click in the letterbox is clamped onto the picture.
    const AnnotationAnchor edge = videoAnchor(make(video, { 10, 50 }), video, 1);
    // x = 10 lies left of the picture's edge at 100 and becomes 0. The height is unaffected: 50 /
    // 100 = 0.5.
    EXPECT_EQ(edge.region, (AnnotationRegion { 0, 0.5, 0, 0 }));
}

TEST(AnnotationGeometry, NoteTextAnchors)
{
    CanvasElement note(QPointF(0, 0), QSizeF(300, 200), 1, CanvasElementKind::note(QStringLiteral("Hello world")));
    note.noteStyle.fontSize = 24;
    // The first character sits just inside the inset.
    const AnnotationAnchor onText = make(note, { 12 + 3, 10 + 10 });
    EXPECT_EQ(onText.target, QStringLiteral("text"));
    EXPECT_EQ(onText.part, QStringLiteral("note"));
    ASSERT_TRUE(onText.text);
    EXPECT_EQ(onText.text->exact, QStringLiteral("H"));
    const AnnotationResolution r = resolve(onText, note);
    EXPECT_TRUE(r.matches);
    EXPECT_EQ(r.rects.size(), 1);

    // The point is inside the 300 × 200 note but far from its short line of text, so no character
    // is picked and the card itself is the target.
    const AnnotationAnchor beside = make(note, { 290, 190 });
    EXPECT_EQ(beside.target, QStringLiteral("surface"));
}

} // namespace
} // namespace quorvel
