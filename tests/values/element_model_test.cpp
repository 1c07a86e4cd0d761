/*
 * Pins down which parts of a canvas element count when two are compared, and how the values inside
 * it take defaults, convert and read from JSON. The parameterised equality test takes a case,
 * builds an element, copies it, applies one change to the copy and compares the two in both
 * directions. The small builders in the unnamed namespace supply the starting elements, and a
 * typed accessor lets a case reach into the element's kind. The remaining tests stand alone and
 * cover image crops, colours, palettes, link cards and note styles.
 */
#include "values/canvas_element.h"
#include "values/stored_decoding_error.h"
#include "element_fixtures.h"

#include <QJsonDocument>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>

using namespace quorvel;
using namespace quorvel::testing;

TEST(ElementModel, MinimalElementTakesTheDefaults)
{
    // Same arguments twice on purpose: the constructor generates a fresh id, so a and b must
    // differ in id although everything passed in matches. Code that needs two equal elements has
    // to copy one, as the equality test does.
    const CanvasElement a(QPointF(1, 2), QSizeF(3, 4), 5, CanvasElementKind::note(QStringLiteral("x")));
    const CanvasElement b(QPointF(1, 2), QSizeF(3, 4), 5, CanvasElementKind::note(QStringLiteral("x")));
    EXPECT_FALSE(a.id.isNull());
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.rotation, 0);
    EXPECT_EQ(a.noteStyle, NoteStyle());
    // One check covers all four optionals: the expression is false only when each of them is
    // empty.
    EXPECT_FALSE(a.originalFilename || a.pasteOrigin || a.capture || a.provenance);
    EXPECT_TRUE(a.annotations.isEmpty());
    EXPECT_TRUE(a.labels.isEmpty());
    // The rectangle is position and size joined: origin (1, 2), width 3, height 4.
    EXPECT_EQ(a.rect(), QRectF(1, 2, 3, 4));
}

// One row of the equality table. The starting element is held as a function, not as a value, so it
// is built inside the running test and not while the table is being registered.
struct EqualityCase {
    const char* name;
    std::function<CanvasElement()> left;
    // Edits the copy in place, so whatever it leaves alone stays identical to the left side.
    std::function<void(CanvasElement&)> change;
    bool equal;
};

class ElementEquality : public ::testing::TestWithParam<EqualityCase> {};

TEST_P(ElementEquality, ComparesTheMembersThatMatter)
{
    const EqualityCase& c = GetParam();
    // Calls the builder once and copies the result. Calling it twice would bring in fresh ids for
    // elements made through the generating constructor, and a difference in id would hide the
    // effect of the change under test.
    const CanvasElement left = c.left();
    CanvasElement right = left;
    c.change(right);
    EXPECT_EQ(left == right, c.equal) << c.name;
    // The reversed comparison guards symmetry: an operator that looked at a member of one side
    // only could pass the first check and fail here.
    EXPECT_EQ(right == left, c.equal) << c.name;
}

namespace {

CanvasElement image()
{
    return imageElement(imageAsset(QByteArrayLiteral("bytes")));
}

// Builds a video element whose asset has a fixed id. The id is what video equality rests on, so
// the cases can either keep it while changing the rest, or swap it for another fixed one.
CanvasElement video()
{
    CanvasVideoAsset asset;
    asset.id = fixedUuid(9);
    asset.fileURL = QUrl::fromLocalFile(QStringLiteral("/tmp/clip.mov"));
    asset.pixelSize = QSizeF(640, 360);
    asset.duration = 12;
    asset.filename = QStringLiteral("clip.mov");
    return CanvasElement(QPointF(0, 0), QSizeF(320, 180), 1, CanvasElementKind::video(asset));
}

CanvasElement linkElement()
{
    return CanvasElement(QPointF(0, 0), QSizeF(320, 180), 1, CanvasElementKind::link(linkCard()));
}

// Gives a reference into the variant held by the element's kind, so that a case can modify the
// payload where it lies. T has to be the alternative currently held; asking an image element for a
// video asset makes std::get throw std::bad_variant_access.
template <typename T>
T& payload(CanvasElement& element)
{
    return std::get<T>(element.kind.payload());
}

// The same visible word in two Unicode forms: here the accented letter is one code unit, 4 in
// total, while the other constant spells it as e plus a combining accent, 5 in total. A plain
// QString comparison calls them different, so cases that expect equality prove that text is
// compared in canonical form.
const QString kComposed = QStringLiteral("caf\u00E9");
const QString kDecomposed = QStringLiteral("cafe\u0301");

} // namespace

// The expected flags show what identity means for each kind. Images and videos go by asset id,
// plus the crop for images, so changed bytes, files, sizes or durations still compare equal. Link
// cards compare their bytes, files, state and texts as well. Numbers are compared exactly: adding
// 1e-12 to x is a difference, while -0.0 equals 0 as usual for doubles. Tests are named by index
// because the descriptions contain spaces, which test names may not; inserting a row therefore
// renames the ones after it.
INSTANTIATE_TEST_SUITE_P(
    ByKind, ElementEquality,
    ::testing::Values(
        EqualityCase{"same value", [] { return noteElement(); }, [](CanvasElement&) {}, true},
        EqualityCase{"label order", [] { auto e = noteElement(); e.labels = {"a", "b"}; return e; },
                     [](CanvasElement& e) { e.labels = {"b", "a"}; }, false},
        EqualityCase{"label case", [] { auto e = noteElement(); e.labels = {"a"}; return e; },
                     [](CanvasElement& e) { e.labels = {"A"}; }, false},
        EqualityCase{"position by a tiny amount (no fuzzy compare)", [] { return noteElement(); },
                     [](CanvasElement& e) { e.position.setX(e.position.x() + 1e-12); }, false},
        EqualityCase{"-0 rotation equals 0", [] { return noteElement(); }, [](CanvasElement& e) { e.rotation = -0.0; }, true},
        EqualityCase{"note text NFC vs NFD", [] { return noteElement(kComposed); },
                     [](CanvasElement& e) { e.kind = CanvasElementKind::note(kDecomposed); }, true},
        EqualityCase{"note text differs", [] { return noteElement(); },
                     [](CanvasElement& e) { e.kind = CanvasElementKind::note(QStringLiteral("Bye")); }, false},
        EqualityCase{"note style", [] { return noteElement(); }, [](CanvasElement& e) { e.noteStyle.fontSize = 25; }, false},
        EqualityCase{"kind case", [] { return noteElement(); },
                     [](CanvasElement& e) { e.kind = CanvasElementKind::link(linkCard()); }, false},
        EqualityCase{"image data", image, [](CanvasElement& e) { payload<CanvasImageAsset>(e).data = QByteArrayLiteral("other"); }, true},
        EqualityCase{"image file", image, [](CanvasElement& e) { payload<CanvasImageAsset>(e).fileURL = QUrl::fromLocalFile("/x"); }, true},
        EqualityCase{"image pixel size", image, [](CanvasElement& e) { payload<CanvasImageAsset>(e).pixelSize = QSizeF(9, 9); }, true},
        EqualityCase{"image asset id", image, [](CanvasElement& e) { payload<CanvasImageAsset>(e).id = fixedUuid(8); }, false},
        EqualityCase{"image crop", image, [](CanvasElement& e) { payload<CanvasImageAsset>(e).crop = ImageCrop{0, 0, 0.5, 1}; }, false},
        EqualityCase{"video duration and file", video,
                     [](CanvasElement& e) {
                         // Has to be a reference. With a copy the element would stay untouched,
                         // and since this case expects equality it would pass without testing
                         // anything.
                         auto& v = payload<CanvasVideoAsset>(e);
                         // Several members can change in one case because the expected result is
                         // equality: if any one of them were compared, the case would fail.
                         v.duration = 99;
                         v.fileURL = QUrl::fromLocalFile("/other.mp4");
                         v.posterData = QByteArrayLiteral("poster");
                     },
                     true},
        EqualityCase{"video asset id", video, [](CanvasElement& e) { payload<CanvasVideoAsset>(e).id = fixedUuid(3); }, false},
        EqualityCase{"link image bytes", linkElement, [](CanvasElement& e) { payload<LinkCardData>(e).imageData = QByteArrayLiteral("png"); }, false},
        EqualityCase{"link favicon bytes", linkElement, [](CanvasElement& e) { payload<LinkCardData>(e).faviconData = QByteArrayLiteral("ico"); }, false},
        EqualityCase{"link image file", linkElement, [](CanvasElement& e) { payload<LinkCardData>(e).imageFileURL = QUrl::fromLocalFile("/a"); }, false},
        EqualityCase{"link favicon file", linkElement, [](CanvasElement& e) { payload<LinkCardData>(e).faviconFileURL = QUrl::fromLocalFile("/a"); }, false},
        EqualityCase{"link state", linkElement, [](CanvasElement& e) { payload<LinkCardData>(e).state = LinkPreviewState::Ready; }, false},
        EqualityCase{"link alt text", linkElement, [](CanvasElement& e) { payload<LinkCardData>(e).imageAlt = QStringLiteral("alt"); }, false},
        EqualityCase{"link subtitle", linkElement, [](CanvasElement& e) { payload<LinkCardData>(e).subtitle = QStringLiteral("s"); }, false},
        EqualityCase{"link title NFD", [] { auto e = linkElement(); payload<LinkCardData>(e).title = kComposed; return e; },
                     [](CanvasElement& e) { payload<LinkCardData>(e).title = kDecomposed; }, true},
        EqualityCase{"palette swatch colour", [] { return CanvasElement({0, 0}, {10, 10}, 0, CanvasElementKind::palette(PaletteData::make("p", {Color{0.17, 0.2, 0.3, 1}}))); },
                     [](CanvasElement& e) { payload<PaletteData>(e).swatches[0].color.red = 0.18; }, false},
        EqualityCase{"annotation", [] { return noteElement(); }, [](CanvasElement& e) { e.annotations.append(annotation(1)); }, false},
        EqualityCase{"capture ordinal", [] { auto e = noteElement(); e.capture = InboxCapture{QDateTime::fromSecsSinceEpoch(5, Qt::UTC), fixedUuid(4), 1}; return e; },
                     [](CanvasElement& e) { e.capture->ordinal = 2; }, false},
        EqualityCase{"provenance section", [] { auto e = noteElement(); e.provenance = ElementProvenance::madeNow(ElementProvenance::Author::AI); return e; },
                     [](CanvasElement& e) { e.provenance->section = QStringLiteral("Hero"); }, false},
        EqualityCase{"paste origin title", [] { return noteElement(); },
                     [](CanvasElement& e) { e.pasteOrigin = CanvasPasteOrigin{}; e.pasteOrigin->title = QStringLiteral("t"); }, false}),
    [](const ::testing::TestParamInfo<EqualityCase>& info) { return "case" + std::to_string(info.index); });

TEST(ElementModel, CroppedDropsWholeImageCrops)
{
    const CanvasImageAsset asset = imageAsset(QByteArrayLiteral("b"));
    // A crop that covers the whole image is stored as no crop, so there is one way to say
    // "uncropped".
    EXPECT_FALSE(asset.cropped(ImageCrop{0, 0, 1, 1}).crop);
    // The left edge is off by 0.0000005, half a thousandth of a pixel on an image 1000 pixels
    // wide. That is rounding noise, and it still counts as the whole image.
    EXPECT_FALSE(asset.cropped(ImageCrop{0.0000005, 0, 0.9999995, 1}).crop);
    EXPECT_FALSE(asset.cropped(std::nullopt).crop);
    const auto half = asset.cropped(ImageCrop{0, 0, 0.5, 1});
    // Must be an assertion that stops the test, since the next line dereferences the optional.
    ASSERT_TRUE(half.crop);
    EXPECT_EQ(*half.crop, (ImageCrop{0, 0, 0.5, 1}));
    // Cropping records a region and leaves the encoded bytes alone.
    EXPECT_EQ(half.data, asset.data);
}

TEST(ElementModel, HexRGBRoundsHalvesAwayFromZero)
{
    EXPECT_EQ((Color{1, 0, 0, 1}).hexRGB(), QStringLiteral("#FF0000"));
    // 0.5 * 255 = 127.5, which rounds to 128, hex 80. Truncating would give 7F.
    EXPECT_EQ((Color{0.5, 0.5, 0.5, 1}).hexRGB(), QStringLiteral("#808080"));
    // Alpha plays no part in the text: half-transparent white is still #FFFFFF.
    EXPECT_EQ((Color{1, 1, 1, 0.5}).hexRGB(), QStringLiteral("#FFFFFF"));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A NaN component must not reach the integer conversion, whose result would be undefined; it
    // comes out as 00.
    EXPECT_EQ((Color{nan, 0, 0, 1}).hexRGB(), QStringLiteral("#000000"));
    EXPECT_EQ((Color{nan, 0, 0, 1}).opaqueSRGB(), Color::black());
    // Only alpha is replaced, from 0.3 to 1; the colour is not blended with a background.
    EXPECT_EQ((Color{0.2, 0.4, 0.6, 0.3}).opaqueSRGB(), (Color{0.2, 0.4, 0.6, 1}));
}

TEST(ElementModel, PaletteFromColours)
{
    // An empty colour list still produces one black swatch, so code that reads the first swatch of
    // a made palette has something to read.
    const PaletteData empty = PaletteData::make(QStringLiteral("Empty"), {});
    ASSERT_EQ(empty.swatches.size(), 1);
    EXPECT_EQ(empty.swatches[0].color, Color::black());
    const QList<Color> colours{Color{0.17, 0.2, 0.3, 0.5}, Color{1, 1, 1, 1}};
    const PaletteData a = PaletteData::make(QStringLiteral("P"), colours);
    const PaletteData b = PaletteData::make(QStringLiteral("P"), colours);
    // Each call to make gives its swatches new ids. That is why the two palettes compare unequal
    // below although name and colours agree, and why the palette case in the equality table
    // changes a copy.
    EXPECT_NE(a.swatches[0].id, b.swatches[0].id);
    // The alpha of 0.5 passed in has become 1: swatches are stored opaque.
    EXPECT_EQ(a.swatches[0].color, (Color{0.17, 0.2, 0.3, 1}));
    EXPECT_NE(a, b);
}

TEST(ElementModel, LinkCardBeforePreview)
{
    const LinkCardData withHost = LinkCardData::forURL(QUrl(QStringLiteral("https://www.example.com:8443/a/b?q=1")));
    EXPECT_EQ(withHost.title, QStringLiteral("www.example.com"));
    EXPECT_EQ(withHost.siteName, QStringLiteral("www.example.com"));
    EXPECT_EQ(withHost.state, LinkPreviewState::Loading);
    EXPECT_FALSE(withHost.subtitle || withHost.faviconData || withHost.imageData || withHost.imageAlt);
    // A mailto address has no host, so the title falls back to the full address and is not left
    // blank.
    const LinkCardData noHost = LinkCardData::forURL(QUrl(QStringLiteral("mailto:someone@example.com")));
    EXPECT_EQ(noHost.title, QStringLiteral("mailto:someone@example.com"));
}

struct StyleCase {
    const char* name;
    std::function<void(NoteStyle&)> change;
    bool valid;
};

TEST(ElementModel, NoteStyleValidity)
{
    const double inf = std::numeric_limits<double>::infinity();
    // Each row alters a default style. Colour components must lie within 0 to 1, ends included and
    // without tolerance, so 1.0000001 fails while -0.0 passes because it equals 0. The font size
    // must be above 0, and even 1e9 is accepted. A wrap width, when there is one, must be positive
    // and finite.
    const StyleCase cases[] = {
        {"default", [](NoteStyle&) {}, true},
        {"components at 0 and 1", [](NoteStyle& s) { s.background = {0, 1, -0.0}; s.foreground = {1, 0, 1}; }, true},
        {"font size 0", [](NoteStyle& s) { s.fontSize = 0; }, false},
        {"huge font size", [](NoteStyle& s) { s.fontSize = 1e9; }, true},
        {"wrap width 0", [](NoteStyle& s) { s.wrapWidth = 0; }, false},
        {"wrap width infinite", [inf](NoteStyle& s) { s.wrapWidth = inf; }, false},
        {"component above 1", [](NoteStyle& s) { s.foreground.blue = 1.0000001; }, false},
        {"component below 0", [](NoteStyle& s) { s.background.red = -0.1; }, false},
    };
    for (const StyleCase& c : cases) {
        // A new style for each row keeps one change from leaking into the next.
        NoteStyle style;
        c.change(style);
        EXPECT_EQ(style.isValid(), c.valid) << c.name;
    }
}

TEST(ElementModel, NoteStyleJsonDefaultsAndRequiredMembers)
{
    const QJsonObject colour{{"red", 0.1}, {"green", 0.2}, {"blue", 0.3}};
    // The smallest object that decodes: both colours and the font size. The members left out take
    // the defaults checked below.
    const QJsonObject minimal{{"background", colour}, {"foreground", colour}, {"fontSize", 18}};
    const NoteStyle decoded = NoteStyle::fromJson(minimal);
    EXPECT_TRUE(decoded.noiseEnabled);
    EXPECT_FALSE(decoded.transparentBackground);
    EXPECT_FALSE(decoded.wrapWidth);
    EXPECT_EQ(decoded.background, (NoteColor{0.1, 0.2, 0.3}));

    // For optional members an explicit null means the same as absence, so noiseEnabled falls back
    // to true and wrapWidth stays unset.
    QJsonObject withNulls = minimal;
    withNulls.insert("wrapWidth", QJsonValue::Null);
    withNulls.insert("noiseEnabled", QJsonValue::Null);
    EXPECT_EQ(NoteStyle::fromJson(withNulls), decoded);

    QJsonObject noSize = minimal;
    noSize.remove("fontSize");
    EXPECT_THROW(NoteStyle::fromJson(noSize), StoredDecodingError);
    // A wrong type is an error even for an optional member: "yes" is neither converted to a
    // boolean nor replaced by the default.
    QJsonObject wrongType = minimal;
    wrongType.insert("noiseEnabled", "yes");
    EXPECT_THROW(NoteStyle::fromJson(wrongType), StoredDecodingError);

    const QJsonObject written = NoteStyle().toJson();
    // An unset wrap width is left out of the object, not written as null.
    EXPECT_FALSE(written.contains("wrapWidth"));
    // QJsonObject returns its keys sorted, so this list is alphabetical whatever order toJson
    // inserts them in.
    EXPECT_EQ(written.keys(), (QStringList{"background", "fontSize", "foreground", "noiseEnabled", "transparentBackground"}));
    // 0.17 round-trips exactly through the stored form.
    EXPECT_EQ(NoteStyle::fromJson(QJsonDocument::fromJson(QJsonDocument(written).toJson()).object()), NoteStyle());
}
