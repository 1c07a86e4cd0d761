/*
 * Copies cards on a canvas, pastes them and compares the result with the original, and also checks
 * what the clipboard gives to and takes from other programs. A round trip puts the card in a
 * CanvasHarness, selects it, calls copySelection and then paste on the same or another harness.
 * Copying and importing go on after those calls return, so the tests turn the event loop until
 * pendingCopies and pendingImports reach zero before they compare. The system clipboard is the
 * state the boards share, and each round overwrites what the last one left there. The helpers
 * build sample annotations and fonts, find the pasted card by its unfamiliar id and compare two
 * cards kind by kind.
 */
#include "canvas_view_fixture.h"

#include "media/copied_element_item.h"
#include "media/crafted_video.h"
#include "media/media_fixtures.h"
#include "media/pasteboard_items.h"
#include "support/test_http_server.h"

#include <QClipboard>
#include <QCryptographicHash>
#include <QDir>
#include <QGuiApplication>
#include <QMimeData>
#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// Gives each annotation a fresh id, which lets the comparison below demand that a pasted
// annotation has a different one. The two times are fixed numbers, and no check here compares
// them.
ElementAnnotation copyPasteAnnotation(const QString& body)
{
    ElementAnnotation annotation;
    annotation.id = QUuid::createUuid();
    annotation.body = body;
    annotation.anchor.region = AnnotationRegion{0.25, 0.25, 0.5, 0.5};
    annotation.createdAt = 700000000;
    annotation.updatedAt = 700000001;
    return annotation;
}

FontElementData copyPasteFont()
{
    // These bytes are no real font. The face is filled in by hand instead of being read from them,
    // so they only have to survive the trip unchanged.
    const QByteArray bytes = QByteArrayLiteral("font file bytes of Copy Sans");
    FontFace face;
    // The face names its file by the hexadecimal SHA-256 of the bytes, and the same string is the
    // key in data.files below. If the two differed, the face would point at a file that is not in
    // the element.
    face.hash = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    face.family = QStringLiteral("Copy Sans");
    face.style = QStringLiteral("Regular");
    face.postScriptName = QStringLiteral("CopySans-Regular");
    face.version = QStringLiteral("Version 1.000");
    face.mime = QStringLiteral("font/ttf");
    FontElementData data = FontElementData::make(face.family, {face}, std::nullopt, QStringLiteral("fileMetadata"));
    data.settings.faceID = face.id();
    data.files.insert(face.hash, bytes);
    return data;
}

// The card as a user sees it: everything but where it lies, its id and
// its stacking.
void copyPasteExpectSameCard(const CanvasElement& pasted, const CanvasElement& copied, const char* name)
{
    using Case = CanvasElementKind::Case;
    // Must come first and be fatal, because the branches below choose by the copied kind and
    // dereference the pasted card's asset of that kind. A fatal failure leaves only this function;
    // the calling test carries on.
    ASSERT_EQ(pasted.kind.kindCase(), copied.kind.kindCase()) << name;
    switch (copied.kind.kindCase()) {
    case Case::Image:
        // An image is compared by its pixel size and its encoded bytes. The asset's id is left out
        // of the comparison.
        EXPECT_EQ(pasted.kind.imageAsset()->pixelSize, copied.kind.imageAsset()->pixelSize) << name;
        EXPECT_EQ(pasted.kind.imageAsset()->data, copied.kind.imageAsset()->data) << name;
        break;
    case Case::Video:
        // For a video, the asset's id and file address are not compared, only the picture size and
        // the size of the card.
        EXPECT_EQ(pasted.kind.videoAsset()->pixelSize, copied.kind.videoAsset()->pixelSize) << name;
        EXPECT_EQ(pasted.size, copied.size) << name;
        break;
    case Case::Link: {
        // A board without a store fetches every new link's preview again,
        // so only the state may differ.
        LinkCardData link = *pasted.kind.linkData();
        link.state = copied.kind.linkData()->state;
        EXPECT_EQ(link, *copied.kind.linkData()) << name;
        EXPECT_EQ(pasted.size, copied.size) << name;
        break;
    }
    default:
        // Notes, palettes and fonts end up here and are compared as whole values, so a field added
        // to their data is covered as far as the kind's own equality covers it.
        EXPECT_TRUE(pasted.kind == copied.kind) << name;
        EXPECT_EQ(pasted.size, copied.size) << name;
        EXPECT_EQ(pasted.noteStyle, copied.noteStyle) << name;
        break;
    }
    EXPECT_EQ(pasted.labels, copied.labels) << name;
    // Fatal because the loop runs over the copied count and uses the same index in the pasted
    // list.
    ASSERT_EQ(pasted.annotations.size(), copied.annotations.size()) << name;
    for (qsizetype i = 0; i < copied.annotations.size(); ++i) {
        EXPECT_EQ(pasted.annotations[i].body, copied.annotations[i].body) << name;
        EXPECT_EQ(pasted.annotations[i].anchor.region, copied.annotations[i].anchor.region) << name;
        // A paste has to issue new annotation ids. On the same board the original and the copy lie
        // side by side, and a shared id would make their annotations impossible to tell apart.
        EXPECT_NE(pasted.annotations[i].id, copied.annotations[i].id) << name;
    }
}

// Returns the first element whose id is not in the set taken before the paste, or nothing if the
// board gained none. The result is a copy, so changes made to the card later, such as a preview
// that arrives, do not show in it; look the card up by id for those.
std::optional<CanvasElement> copyPasteNewElement(const CanvasDocument& document, const QSet<QUuid>& before)
{
    for (const CanvasElement& e : document.elements()) {
        if (!before.contains(e.id))
            return e;
    }
    return std::nullopt;
}

} // namespace

TEST(CanvasCopyPaste, EveryKindComesBackTheSameOnThisBoardAndAnother)
{
    TempFolder folder;
    // A real movie file is written, since the video asset below refers to its file by address. Its
    // 64 by 48 pixels must agree with the asset's pixelSize.
    const QString moviePath = folder.file(QStringLiteral("clip.mov"));
    ASSERT_TRUE(writeMJPEGMovie(moviePath, 64, 48));

    CanvasElement note = noteAt(0, 0, 300, 140, 0, QStringLiteral("Two lines\nof a note"));
    // The font size, background, label and annotation each sit outside the note's text, so a paste
    // that carried the words alone would fail the comparison.
    note.noteStyle.fontSize = 31;
    note.noteStyle.background = NoteColor{0.9, 0.8, 0.1};
    note.labels = QStringList{QStringLiteral("draft")};
    note.annotations = {copyPasteAnnotation(QStringLiteral("on the note"))};

    PaletteData paletteData = PaletteData::make(QStringLiteral("Dusk"), {Color{0.2, 0.1, 0.4, 1}, Color{1, 0.5, 0, 1}});
    CanvasElement palette(QPointF(0, 0), QSizeF(260, 176), 0, CanvasElementKind::palette(paletteData));

    CanvasElement font(QPointF(0, 0), QSizeF(400, 300), 0, CanvasElementKind::font(copyPasteFont()));

    // A pasted link's preview is fetched again, from this test's own page,
    // which names the card just as the copied one is named.
    TestHttpServer site([](const TestHttpServer::Request& request) {
        // The page answers at one path only, so a preview fetched from a wrongly copied address
        // gets a 404 and cannot settle with the expected title.
        if (request.path != "/article")
            return TestHttpServer::text(404, "none");
        return TestHttpServer::text(200, "<html><head><title>An article</title>"
                                         "<meta property=\"og:site_name\" content=\"Example\"></head><body>text</body></html>");
    });
    site.admit();
    LinkCardData linkData = LinkCardData::forURL(site.url(QStringLiteral("/article")));
    // The title and site name repeat what the page's title and og:site_name say. They have to be
    // changed together with the page, because the refetched preview is compared with them.
    linkData.title = QStringLiteral("An article");
    linkData.siteName = QStringLiteral("Example");
    linkData.state = LinkPreviewState::Ready;
    CanvasElement link(QPointF(0, 0), QSizeF(320, 224), 0, CanvasElementKind::link(linkData));

    CanvasImageAsset imageAsset;
    imageAsset.id = QUuid::createUuid();
    imageAsset.data = pngBytes(120, 80, Qt::darkCyan);
    imageAsset.pixelSize = QSizeF(120, 80);
    CanvasElement image(QPointF(0, 0), QSizeF(120, 80), 0, CanvasElementKind::image(imageAsset));
    image.annotations = {copyPasteAnnotation(QStringLiteral("on the image"))};

    CanvasVideoAsset videoAsset;
    videoAsset.id = QUuid::createUuid();
    videoAsset.fileURL = QUrl::fromLocalFile(moviePath);
    videoAsset.pixelSize = QSizeF(64, 48);
    videoAsset.duration = 0.04;
    videoAsset.filename = QStringLiteral("clip.mov");
    // The card is 200 by 150 while the movie is 64 by 48. The same size after pasting therefore
    // shows that the card's size was carried along and not taken from the movie.
    CanvasElement video(QPointF(0, 0), QSizeF(200, 150), 0, CanvasElementKind::video(videoAsset));
    video.annotations = {copyPasteAnnotation(QStringLiteral("on the video"))};

    struct Case { const char* name; CanvasElement element; };
    const Case cases[] = {
        {"note with its style, labels and annotation", note},
        {"palette with its name", palette},
        {"font with its files", font},
        {"link with its preview", link},
        {"image with its annotation", image},
        {"video with its size and annotation", video},
    };
    for (const Case& c : cases) {
        // Each kind makes the trip twice, with new harnesses each time, so nothing pasted in one
        // round is on the board in the next.
        for (const bool sameBoard : {true, false}) {
            SCOPED_TRACE(sameBoard ? "same board" : "another board");
            CanvasHarness source({c.element});
            source.document.setSelection({c.element.id});
            ASSERT_TRUE(source.view->copySelection()) << c.name;
            // The copy has to be complete before the paste here. Pasting while it is still being
            // written is tried in PastedCardsKeepTheirNameSourceAndCrop.
            ASSERT_TRUE(processEventsUntil([&] { return source.view->pendingCopies() == 0; })) << c.name;

            // The second board is made in both rounds but used only when sameBoard is false. The
            // ids are then gathered from the target: on the same board the set holds the copied
            // card's id, on the other board it is empty.
            CanvasHarness other({});
            CanvasHarness& target = sameBoard ? source : other;
            QSet<QUuid> before;
            for (const CanvasElement& e : target.document.elements())
                before.insert(e.id);
            ASSERT_TRUE(target.view->paste()) << c.name;
            ASSERT_TRUE(processEventsUntil([&] { return target.view->pendingImports() == 0; })) << c.name;
            EXPECT_FALSE(target.view->importError()) << c.name;
            const std::optional<CanvasElement> pasted = copyPasteNewElement(target.document, before);
            ASSERT_TRUE(pasted) << c.name;
            // Only a link goes on changing after its import is done, because its preview is
            // fetched separately and pendingImports does not stand for it here.
            if (pasted->kind.linkData()) {
                const auto settled = [&] {
                    // The card is looked up again on every turn, since the earlier copy would stay
                    // in its first state for ever. A card that is not found counts as not settled,
                    // so the wait runs out instead of following a null pointer.
                    const CanvasElement* now = find(target.document, pasted->id);
                    return now && now->kind.linkData()->state != LinkPreviewState::Loading;
                };
                ASSERT_TRUE(processEventsUntil(settled)) << c.name;
                // Readiness is checked here because copyPasteExpectSameCard overwrites the state
                // before comparing and would let a failed preview through.
                EXPECT_EQ(find(target.document, pasted->id)->kind.linkData()->state, LinkPreviewState::Ready) << c.name;
            }
            // Reads the card from the document again, so that a link is compared with its fetched
            // preview and not as it was just after the paste.
            copyPasteExpectSameCard(*find(target.document, pasted->id), c.element, c.name);
        }
    }
}

// Puts bare text on the clipboard, as another program would, and checks both paste's answer and
// the card that comes of it.
TEST(CanvasCopyPaste, PlainTextFromOtherProgramsBecomesWhatItNames)
{
    // The pasted address is a page of this test's own, so the card's
    // preview is fetched for real and settles before the card goes.
    TestHttpServer site([](const TestHttpServer::Request&) {
        return TestHttpServer::text(200, "<html><head><title>Pasted page</title></head><body>page</body></html>");
    });
    site.admit();
    // In each row, taken is the value paste must return. An empty kind means that the board must
    // stay empty.
    struct Case { const char* name; QString text; bool taken; std::optional<CanvasElementKind::Case> kind; };
    const Case cases[] = {
        {"words make nothing on a board", QStringLiteral("just some words"), false, std::nullopt},
        {"hexadecimal colours make a palette", QStringLiteral("#FF0000, #00FF00"), true, CanvasElementKind::Case::Palette},
        {"a web address makes a link", site.url(QStringLiteral("/page")).toString(), true, CanvasElementKind::Case::Link},
        {"an address without a scheme makes nothing", QStringLiteral("example.org"), false, std::nullopt},
    };
    for (const Case& c : cases) {
        CanvasHarness h({});
        QGuiApplication::clipboard()->setText(c.text);
        EXPECT_EQ(h.view->paste(), c.taken) << c.name;
        // Waits also where nothing is expected, so that a card arriving late would still be seen
        // by the emptiness check.
        ASSERT_TRUE(processEventsUntil([&] { return h.view->pendingImports() == 0; })) << c.name;
        if (!c.kind) {
            EXPECT_TRUE(h.document.elements().isEmpty()) << c.name;
            continue;
        }
        // Exactly one card is expected, so the two colours in the palette row must share a
        // palette. The check is fatal because front() below needs an element.
        ASSERT_EQ(h.document.elements().size(), 1) << c.name;
        EXPECT_TRUE(h.document.elements().front().kind.is(*c.kind)) << c.name;
        if (!h.document.elements().front().kind.linkData())
            continue;
        // Fetches the data anew at each call and returns a copy, so the wait below sees the state
        // change and no reference is held while events run.
        const auto link = [&] { return *h.document.elements().front().kind.linkData(); };
        EXPECT_EQ(link().url, QUrl(c.text)) << c.name;
        ASSERT_TRUE(processEventsUntil([&] { return link().state != LinkPreviewState::Loading; })) << c.name;
        EXPECT_EQ(link().title, QStringLiteral("Pasted page")) << c.name;
    }
}

TEST(CanvasCopyPaste, OtherProgramsSeeTheStandardFormats)
{
    CanvasElement note = noteAt(0, 0, 200, 100, 0, QStringLiteral("Shared words"));
    LinkCardData linkData = LinkCardData::forURL(QUrl(QStringLiteral("https://example.com/x")));
    CanvasElement link(QPointF(400, 0), QSizeF(320, 224), 0, CanvasElementKind::link(linkData));
    CanvasHarness h({note, link});
    h.document.setSelection({note.id, link.id});
    // There is no wait for pendingCopies here, so the formats checked below must be on the
    // clipboard as soon as copySelection returns.
    ASSERT_TRUE(h.view->copySelection());
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->hasFormat(PasteboardItems::listType));
    // The text has one line for each card: the note's words, then the link's address. The list of
    // addresses holds the link alone, as the note has none to give.
    EXPECT_EQ(data->text(), QStringLiteral("Shared words\nhttps://example.com/x"));
    EXPECT_EQ(data->urls(), QList<QUrl>{QUrl(QStringLiteral("https://example.com/x"))});
}

// Offers a record of the program's own type beside plain text. The text is the kind of words that
// make nothing on a board, so when a record is refused, paste must return false and leave the
// board empty.
TEST(CanvasCopyPaste, DamagedRecordsPasteFromTheirText)
{
    struct Case { const char* name; QByteArray record; bool taken; };
    const Case cases[] = {
        {"not JSON", QByteArrayLiteral("{nope"), false},
        {"unknown kind", QByteArrayLiteral("{\"kind\":\"sculpture\"}"), false},
        {"note without text", QByteArrayLiteral("{\"kind\":\"note\",\"text\":\"  \"}"), false},
        {"palette of seventeen colours", QByteArrayLiteral("{\"kind\":\"palette\",\"palette\":{\"swatches\":[{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{}]}}"), false},
        {"sound note", QByteArrayLiteral("{\"kind\":\"note\",\"text\":\"kept\",\"width\":100,\"height\":60}"), true},
    };
    for (const Case& c : cases) {
        CanvasHarness h({});
        auto data = std::make_unique<QMimeData>();
        data->setText(QStringLiteral("plain words"));
        data->setData(CopiedElementItem::type, c.record);
        // The clipboard takes ownership of the mime data, hence the release.
        QGuiApplication::clipboard()->setMimeData(data.release());
        EXPECT_EQ(h.view->paste(), c.taken) << c.name;
        ASSERT_TRUE(processEventsUntil([&] { return h.view->pendingImports() == 0; })) << c.name;
        // For the sound note the count also shows that the plain words beside the record did not
        // become a second card.
        EXPECT_EQ(h.document.elements().size(), c.taken ? 1 : 0) << c.name;
    }
}

// What a newcomer checks after pasting onto another board: the name the
// card showed, where it came from and, for a crop, the whole picture behind
// it. Each card is pasted once after its copy reached the clipboard and once
// while the copy is still being written.
TEST(CanvasCopyPaste, PastedCardsKeepTheirNameSourceAndCrop)
{
    TempFolder folder;
    // A freshly imported video lives in a private temporary copy whose own
    // name is not the one the user knows.
    ASSERT_TRUE(QDir().mkpath(folder.file(QStringLiteral("quorvel-video-x7"))));
    // The path ends in media.mov while the asset's filename below is "holiday clip.mov". A paste
    // that named the video after its path would fail the filename check.
    const QString moviePath = folder.file(QStringLiteral("quorvel-video-x7/media.mov"));
    ASSERT_TRUE(writeMJPEGMovie(moviePath, 64, 48));

    // Its sourceFile stays unset, and the checks below expect it to be unset after the paste too.
    CanvasPasteOrigin fromPage;
    fromPage.application = QStringLiteral("Firefox");
    fromPage.sourceURL = QStringLiteral("https://example.org/swatches");
    fromPage.title = QStringLiteral("Swatches");

    const auto imageCard = [](const QByteArray& bytes, QSizeF pixels, QSizeF size, const QString& name) {
        CanvasImageAsset asset;
        asset.id = QUuid::createUuid();
        asset.data = bytes;
        asset.pixelSize = pixels;
        CanvasElement element(QPointF(0, 0), size, 0, CanvasElementKind::image(asset));
        element.originalFilename = name;
        return element;
    };
    CanvasElement named = imageCard(pngBytes(120, 80, Qt::darkCyan), QSizeF(120, 80), QSizeF(120, 80), QStringLiteral("swatch.png"));
    named.pasteOrigin = fromPage;
    // The bytes are compared after the paste, so a GIF turned into a still or encoded anew on the
    // way would be noticed.
    const CanvasElement gif = imageCard(animatedGIF(90, 60, 4), QSizeF(90, 60), QSizeF(90, 60), QStringLiteral("loop.gif"));
    CanvasElement cropped = imageCard(pngBytes(200, 100, Qt::darkMagenta), QSizeF(200, 100), QSizeF(100, 50), QStringLiteral("wide.png"));
    // On a picture of 200 by 100 this crop starts at 50, 20 and spans 100 by 50, which is just the
    // size given to the card.
    ImageCrop crop;
    crop.x = 0.25;
    crop.y = 0.2;
    crop.width = 0.5;
    crop.height = 0.5;
    cropped.kind = CanvasElementKind::image(cropped.kind.imageAsset()->cropped(crop));
    cropped.annotations = {copyPasteAnnotation(QStringLiteral("inside the crop"))};
    // Replaces the helper's region with a smaller one. It has to come back with the same numbers
    // although the card shows only part of its picture.
    cropped.annotations[0].anchor.region = AnnotationRegion{0.3, 0.3, 0.1, 0.1};

    CanvasVideoAsset videoAsset;
    videoAsset.id = QUuid::createUuid();
    videoAsset.fileURL = QUrl::fromLocalFile(moviePath);
    videoAsset.pixelSize = QSizeF(64, 48);
    videoAsset.duration = 0.04;
    videoAsset.filename = QStringLiteral("holiday clip.mov");
    const CanvasElement video(QPointF(0, 0), QSizeF(200, 150), 0, CanvasElementKind::video(videoAsset));

    struct Case { const char* name; CanvasElement element; };
    const Case cases[] = {
        {"named image taken from a page", named},
        {"animated GIF", gif},
        {"cropped image", cropped},
        {"video imported from a file", video},
    };
    for (const Case& c : cases) {
        for (const bool written : {true, false}) {
            SCOPED_TRACE(written ? "copy written to the clipboard" : "copy still being written");
            CanvasHarness source({c.element});
            source.document.setSelection({c.element.id});
            ASSERT_TRUE(source.view->copySelection()) << c.name;
            if (written) {
                ASSERT_TRUE(processEventsUntil([&] { return source.view->pendingCopies() == 0; })) << c.name;
            }

            // The source board stays alive in this scope, since in the second round its copy may
            // still be unfinished when the target pastes.
            CanvasHarness target({});
            ASSERT_TRUE(target.view->paste()) << c.name;
            // Both boards are waited for: the target for its import, and the source so that no
            // copy is left running into the next round, where it could disturb the clipboard.
            ASSERT_TRUE(processEventsUntil([&] { return target.view->pendingImports() == 0 && source.view->pendingCopies() == 0; }))
                << c.name;
            EXPECT_FALSE(target.view->importError()) << c.name;
            ASSERT_EQ(target.document.elements().size(), 1) << c.name;
            const CanvasElement pasted = target.document.elements().front();
            const CanvasElement& copied = c.element;

            EXPECT_EQ(pasted.originalFilename, copied.originalFilename) << c.name;
            // The cropped card must come back at 100 by 50, not at the 200 by 100 of the whole
            // picture it carries.
            EXPECT_EQ(pasted.size, copied.size) << c.name;
            ASSERT_TRUE(pasted.pasteOrigin) << c.name;
            // An origin the card already had wins over the program's own name. The named image
            // keeps Firefox and its page, while the GIF, which has no origin, must report Quorvel
            // with no address, file or title.
            const CanvasPasteOrigin expectedSource = copied.pasteOrigin.value_or(CanvasPasteOrigin{});
            EXPECT_EQ(pasted.pasteOrigin->application, expectedSource.application.value_or(QStringLiteral("Quorvel"))) << c.name;
            EXPECT_EQ(pasted.pasteOrigin->sourceURL, expectedSource.sourceURL) << c.name;
            EXPECT_EQ(pasted.pasteOrigin->sourceFile, expectedSource.sourceFile) << c.name;
            EXPECT_EQ(pasted.pasteOrigin->title, expectedSource.title) << c.name;
            // The element id does not follow that rule: it names the card just copied, even when
            // the rest of the origin comes from a page.
            EXPECT_EQ(pasted.pasteOrigin->elementID, copied.id) << c.name;
            if (const CanvasImageAsset* asset = copied.kind.imageAsset()) {
                ASSERT_TRUE(pasted.kind.imageAsset()) << c.name;
                EXPECT_EQ(pasted.kind.imageAsset()->data, asset->data) << c.name << ": the whole original";
                EXPECT_EQ(pasted.kind.imageAsset()->pixelSize, asset->pixelSize) << c.name;
                EXPECT_EQ(pasted.kind.imageAsset()->crop, asset->crop) << c.name;
            }
            if (const CanvasVideoAsset* asset = copied.kind.videoAsset()) {
                ASSERT_TRUE(pasted.kind.videoAsset()) << c.name;
                EXPECT_EQ(pasted.kind.videoAsset()->filename, asset->filename) << c.name;
                EXPECT_EQ(pasted.kind.videoAsset()->pixelSize, asset->pixelSize) << c.name;
            }
            ASSERT_EQ(pasted.annotations.size(), copied.annotations.size()) << c.name;
            for (qsizetype i = 0; i < copied.annotations.size(); ++i) {
                EXPECT_EQ(pasted.annotations[i].body, copied.annotations[i].body) << c.name;
                EXPECT_EQ(pasted.annotations[i].anchor.region, copied.annotations[i].anchor.region) << c.name;
            }
        }
    }
}
