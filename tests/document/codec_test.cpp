/*
 * Checks the limits applied when elements are encoded and restored, and that elements survive the
 * whole trip. Encoding refuses by throwing, which encodeFailure turns into an optional error,
 * while restoring through canvasElement gives an empty optional. The two table tests start each
 * case from a valid note and apply one change, so a refusal can only come from that change. The
 * round trip goes through encode, the record's serialised form, decode and canvasElement, with
 * media bytes passing through files that the locator finds again.
 */
#include "values/canvas_element.h"
#include "document/persistence_error.h"
#include "document/stored_element_codec.h"
#include "values/element_fixtures.h"
#include "platform/sha256.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <functional>
#include <gtest/gtest.h>
#include <limits>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// An empty result means the encoding succeeded. Only PersistenceError is caught, so another kind
// of exception escapes and fails the test.
std::optional<PersistenceError::Case> encodeFailure(const CanvasElement& element, const QString& folder)
{
    try {
        StoredElementCodec::encode(element, folder);
    } catch (const PersistenceError& error) {
        return error.which();
    }
    return std::nullopt;
}

CanvasElement element(const CanvasElementKind& kind)
{
    CanvasElement e(QPointF(0, 0), QSizeF(100, 100), 0, kind);
    e.id = fixedUuid(3);
    return e;
}

} // namespace

struct BoundCase {
    const char* name;
    // A std::function rather than a plain function pointer because the NaN case captures a local
    // value.
    std::function<void(CanvasElement&)> change;
    bool accepted;
};

TEST(CodecBounds, EncodingChecksGeometryStampStyleAndAnnotations)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The limits are inclusive: 1e9 passes as a coordinate and 1000000001 does not, and a width
    // may be 1e7 but not 10000001 or 0. Ordinal 63 is accepted, 64 and -1 are refused. NaN needs
    // its own case because ordered comparisons with it are false, so a check such as "greater than
    // the maximum" would let it through.
    const BoundCase cases[] = {
        {"x at 1e9", [](CanvasElement& e) { e.position.setX(1e9); }, true},
        {"x beyond 1e9", [](CanvasElement& e) { e.position.setX(1000000001); }, false},
        {"y at -1e9", [](CanvasElement& e) { e.position.setY(-1e9); }, true},
        {"width 0", [](CanvasElement& e) { e.size.setWidth(0); }, false},
        {"width 1e7", [](CanvasElement& e) { e.size.setWidth(1e7); }, true},
        {"width beyond 1e7", [](CanvasElement& e) { e.size.setWidth(10000001); }, false},
        {"rotation NaN", [nan](CanvasElement& e) { e.rotation = nan; }, false},
        {"ordinal 63", [](CanvasElement& e) { e.capture = InboxCapture::now(fixedUuid(1), 63); }, true},
        {"ordinal 64", [](CanvasElement& e) { e.capture = InboxCapture::now(fixedUuid(1), 64); }, false},
        {"ordinal -1", [](CanvasElement& e) { e.capture = InboxCapture::now(fixedUuid(1), -1); }, false},
        {"invalid style", [](CanvasElement& e) { e.noteStyle.fontSize = 0; }, false},
        {"annotation with empty body", [](CanvasElement& e) { e.annotations = {annotation(1, QStringLiteral("  \n"))}; }, false},
        {"invalid labels are not checked here", [](CanvasElement& e) { e.labels = {" a", " a"}; }, true},
    };
    TempFolder folder;
    for (const BoundCase& c : cases) {
        // A fresh note for each case, so that one change cannot leak into the next.
        CanvasElement e = noteElement();
        c.change(e);
        const auto failure = encodeFailure(e, folder.path());
        if (c.accepted)
            EXPECT_FALSE(failure) << c.name;
        else
            EXPECT_EQ(failure, PersistenceError::Case::InvalidElement) << c.name;
    }
}

TEST(CodecRestore, RefusedRecords)
{
    TempFolder folder;
    const auto locate = StoredElementCodec::locator(folder.path());
    // Encodes a valid note and then alters the stored record directly. This gets bad values past
    // the checks made on encoding, so only those made on restoring are tested.
    auto restoredAfter = [&](const std::function<void(StoredElement&)>& change) {
        StoredElement record = StoredElementCodec::encode(noteElement(), folder.path()).element;
        change(record);
        return record.canvasElement(locate).has_value();
    };
    using K = StoredElement::StoredKind;
    struct Case {
        const char* name;
        std::function<void(StoredElement&)> change;
        bool restored;
    } cases[] = {
        {"unchanged", [](StoredElement&) {}, true},
        {"x beyond 1e9", [](StoredElement& r) { r.x = 1000000001; }, false},
        {"height 0", [](StoredElement& r) { r.height = 0; }, false},
        {"ordinal 64", [](StoredElement& r) { r.capture = InboxCapture{QDateTime::fromSecsSinceEpoch(0, Qt::UTC), fixedUuid(1), 64}; }, false},
        {"invalid style", [](StoredElement& r) { r.noteStyle->foreground.red = 2; }, false},
        {"duplicate annotation ids", [](StoredElement& r) { r.annotations = QList<ElementAnnotation>{annotation(1), annotation(1)}; }, false},
        {"palette without swatches", [](StoredElement& r) { r.kind.payload = K::Palette{"P", {}}; }, false},
        {"palette component above 1", [](StoredElement& r) { r.kind.payload = K::Palette{"P", {{fixedUuid(1), 1.0000001, 0, 0}}}; }, false},
        {"palette component NaN", [](StoredElement& r) { r.kind.payload = K::Palette{"P", {{fixedUuid(1), std::numeric_limits<double>::quiet_NaN(), 0, 0}}}; }, false},
        {"palette in range", [](StoredElement& r) { r.kind.payload = K::Palette{"P", {{fixedUuid(1), 1, 0, 0.17}}}; }, true},
        {"image 100000 wide", [](StoredElement& r) { r.kind.payload = K::Image{fixedUuid(1), QString(64, 'a'), 100000, 10}; }, true},
        {"image 100001 wide", [](StoredElement& r) { r.kind.payload = K::Image{fixedUuid(1), QString(64, 'a'), 100001, 10}; }, false},
        {"link mail address", [](StoredElement& r) { r.kind.payload = K::Link{"mailto:a@b.c", "t", {}, "s", {}, {}, {}}; }, false},
        {"link file address", [](StoredElement& r) { r.kind.payload = K::Link{"file:///etc/hosts", "t", {}, "s", {}, {}, {}}; }, false},
        {"link without host", [](StoredElement& r) { r.kind.payload = K::Link{"https:///x", "t", {}, "s", {}, {}, {}}; }, false},
        {"video zero duration", [](StoredElement& r) { r.kind.payload = K::Video{fixedUuid(1), QString(64, 'a'), 10, 10, 0, "v.mp4", {}}; }, false},
        {"video valid", [](StoredElement& r) { r.kind.payload = K::Video{fixedUuid(1), QString(64, 'a'), 10, 10, 1, "v.mp4", {}}; }, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(restoredAfter(c.change), c.restored) << c.name;
}

TEST(CodecRestore, RepairsLabelsAndProvenanceAndDefaultsStyle)
{
    TempFolder folder;
    CanvasElement original = noteElement();
    original.labels = {"keep"};
    StoredElement record = StoredElementCodec::encode(original, folder.path()).element;
    // Labels l0 to l16, seventeen in all, which is more than an element may have.
    QStringList seventeen;
    for (int i = 0; i < 17; ++i)
        seventeen.append(QStringLiteral("l%1").arg(i));
    record.labels = seventeen;
    ElementProvenance provenance = ElementProvenance::madeNow(ElementProvenance::Author::AI);
    // 4097 characters, one more than 4096, to make the provenance unacceptable.
    provenance.client = QString(4097, QLatin1Char('c'));
    record.provenance = provenance;
    // A record without a style is allowed; the restored note then gets the default one.
    record.noteStyle.reset();
    record.originalFilename = QStringLiteral("a.txt");

    const std::optional<CanvasElement> restored = record.canvasElement(StoredElementCodec::locator(folder.path()));
    ASSERT_TRUE(restored);
    // The bad labels are dropped as a whole, not cut down to a permitted number, and the
    // provenance goes the same way. Unlike bad geometry, neither costs the user the element: its
    // text and filename are still there.
    EXPECT_TRUE(restored->labels.isEmpty());
    EXPECT_FALSE(restored->provenance);
    EXPECT_EQ(restored->noteStyle, NoteStyle());
    EXPECT_EQ(restored->originalFilename, QStringLiteral("a.txt"));
    EXPECT_EQ(*restored->kind.noteText(), QStringLiteral("Hello"));

    // The default style is then written explicitly.
    const StoredElement again = StoredElementCodec::encode(*restored, folder.path()).element;
    ASSERT_TRUE(again.noteStyle);
    // Empty lists are left out of the record rather than written as empty.
    EXPECT_FALSE(again.labels);
    EXPECT_FALSE(again.annotations);
}

TEST(CodecRoundTrip, ElementsOfEveryKindComeBackEqual)
{
    TempFolder folder;
    const QString assets = folder.file(QStringLiteral("assets"));
    // The accent is a separate combining character after the "e". QString compares code units, so
    // the equality below fails if the text is normalised to a single character along the way.
    CanvasElement note = noteElement(QStringLiteral("cafe\u0301"));
    note.labels = {"x"};
    note.annotations = {annotation(1)};
    // This time and the provenance times below are read from the clock, and they must come back
    // equal, so the stored form may not lose any precision they carry.
    note.capture = InboxCapture::now(fixedUuid(8), 4);
    note.provenance = ElementProvenance::madeNow(ElementProvenance::Author::AI).adoptedNow();
    note.pasteOrigin = CanvasPasteOrigin{};
    note.pasteOrigin->title = QStringLiteral("T");

    CanvasImageAsset image = imageAsset(encodedImage("PNG"));
    image.crop = ImageCrop{0.1, 0.1, 0.5, 0.5};
    LinkCardData link = linkCard();
    link.faviconData = encodedImage("PNG", 2, 2);
    // Given as bytes in memory, which is why the link cannot be compared as a whole afterwards.
    link.imageData = encodedImage("JPEG", 8, 8);
    link.state = LinkPreviewState::Ready;
    link.imageAlt = QStringLiteral("alt");

    const QList<CanvasElement> elements{
        note,
        element(CanvasElementKind::palette(PaletteData::make("P", {Color{0.17, 0.5, 1, 0.3}}))),
        imageElement(image),
        element(CanvasElementKind::link(link)),
    };
    for (const CanvasElement& original : elements) {
        const auto encoded = StoredElementCodec::encode(original, assets);
        const StoredElement decoded = StoredElement::decode(encoded.element.encoded());
        // Compared before restoring, so that a loss in the serialised form is told apart from one
        // in canvasElement.
        EXPECT_EQ(decoded, encoded.element);
        const std::optional<CanvasElement> restored = decoded.canvasElement(StoredElementCodec::locator(assets));
        ASSERT_TRUE(restored);
        if (original.kind.is(CanvasElementKind::Case::Link)) {
            // Preview bytes move to files: the restored card points at them.
            const LinkCardData* card = restored->kind.linkData();
            // Both addresses are checked first because the image one is dereferenced next.
            ASSERT_TRUE(card->imageFileURL && card->faviconFileURL);
            EXPECT_EQ(readFileBytes(card->imageFileURL->toLocalFile()), *link.imageData);
            EXPECT_EQ(card->state, LinkPreviewState::Ready);
            EXPECT_EQ(card->imageAlt, QStringLiteral("alt"));
        } else {
            // The other kinds must match in full, including annotations, crop, capture and paste
            // origin where they are set.
            EXPECT_EQ(*restored, original);
        }
    }
}
