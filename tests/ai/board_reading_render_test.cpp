/*
 * Draws boards both by calling BoardRenderer directly and through the quorvel_render_board tool,
 * then checks image sizes, single pixels, marks, messages and failures. For the tool, fill()
 * stores records on a board, render() makes the call and decoded() turns the reply's image back
 * into pixels. Pixel checks rest on one mapping: the frame adds 40 units of margin on each side,
 * and small boards are drawn at 1.5 times, so board point p lands at pixel (p + 40) * 1.5. The
 * last test compares a mixed board with a stored picture, within limits that allow for small
 * drawing differences.
 */
#include "board_reading_fixture.h"

#include "ai/tools/board_renderer.h"
#include "ai/bridge/quorvel_mcp_failure.h"

#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorvel {
namespace {

using namespace quorvel::testing;

// The reply carries the JPEG as base64 text. Data that does not decode gives a null QImage, which
// then fails the size or pixel checks.
QImage decoded(const QuorvelMCPImage& image)
{
    return QImage::fromData(QByteArray::fromBase64(image.data.toLatin1()), "JPEG");
}

// Compares channel by channel, because JPEG does not keep exact colours. With the default
// tolerance a pure red pixel may have red from 243 to 255 and green and blue up to 12.
bool near(QRgb a, QColor b, int tolerance = 12)
{
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance
        && std::abs(qBlue(a) - b.blue()) <= tolerance;
}

class RenderBoardTest : public BoardReadingFixture {
protected:
    QuorvelMCPResponse render(const BoardInfo& board, JsonObject more = {})
    {
        // The board argument is written last, so it replaces a board_id that a caller put into
        // `more`.
        more.insert_or_assign(QStringLiteral("board_id"), uuidText(board.id));
        return call(QStringLiteral("quorvel_render_board"), std::move(more));
    }

    // A file in the board package's asset folder (or elsewhere when
    // `folder` is given).
    QString writeImage(const QString& path, QColor colour, QSize size = {200, 150})
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        // QImage::save does not create folders, so the path's folder has to exist first.
        QDir().mkpath(QFileInfo(path).absolutePath());
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }
    QString assetPath(const BoardInfo& board, const QString& name) const
    {
        return QDir(board.url).filePath(QStringLiteral("assets/ab/") + name);
    }

    // The records come back unsaved: a test either passes them straight to the renderer or stores
    // them with fill().
    static ReferenceRecord palette(const BoardInfo& board, const QStringList& hexes, double x, double y, double w = 100, double h = 100)
    {
        ReferenceRecord made = record(board, QStringLiteral("palette"), QStringLiteral("Palette"), x, y, w, h);
        for (const QString& hex : hexes)
            made.colors.push_back(MetadataColor{hex, 0, {}});
        return made;
    }
};

TEST_F(RenderBoardTest, ImageSizeFollowsTheFrameAndScale)
{
    struct Case {
        QRectF content;
        int edge;
        QSize size;
    };
    // Each size follows from the frame. 100 + 80 is 180, times 1.5 gives 270. For 10000 by 1000
    // the longer side, 10080, is fitted to 1280, so 1080 shrinks to 137. 2 + 80 is 82, times 1.5
    // gives 123. For 5000 by 10 the height would come out near 9 pixels, and the lower limit of 64
    // takes over.
    const QList<Case> cases{{QRectF(0, 0, 100, 100), 1280, QSize(270, 270)},
                            {QRectF(0, 0, 10000, 1000), 1280, QSize(1280, 137)},
                            {QRectF(0, 0, 2, 2), 1280, QSize(123, 123)},
                            {QRectF(0, 0, 5000, 10), 512, QSize(512, 64)}};
    for (const Case& c : cases) {
        const BoardRenderer::Output output = BoardRenderer::render(
            {palette(boardA, {QStringLiteral("#336699")}, c.content.x(), c.content.y(), c.content.width(), c.content.height())}, c.edge,
            false, std::nullopt);
        // The reported size and the size of the encoded picture are checked apart, since a caller
        // maps positions using the reported one.
        EXPECT_EQ(QSize(output.width, output.height), c.size);
        EXPECT_EQ(QImage::fromData(output.jpeg, "JPEG").size(), c.size);
    }
    // Through the tool: the palette board's image and reply agree.
    fill(boardA, {palette(boardA, {QStringLiteral("#FF0000"), QStringLiteral("#00FF00")}, 0, 0)});
    const QuorvelMCPResponse reply = render(boardA);
    ASSERT_EQ(replyStatus(reply), QStringLiteral("ok")) << reply.encoded().left(400).toStdString();
    EXPECT_EQ(at(reply, QStringLiteral("width")).toInteger(), 270);
    EXPECT_EQ(at(reply, QStringLiteral("height")).toInteger(), 270);
    EXPECT_EQ(at(reply, QStringLiteral("rendered_count")).toInteger(), 1);
    ASSERT_EQ(reply.images.size(), 1);
    EXPECT_EQ(reply.images[0].referenceID, uuidText(boardA.id));
    EXPECT_EQ(reply.images[0].mimeType, QStringLiteral("image/jpeg"));
    const QImage image = decoded(reply.images[0]);
    EXPECT_EQ(image.size(), QSize(270, 270));
    // Two stripes over the tile (40 units of margin at 1.5 times).
    EXPECT_TRUE(near(image.pixel(60 + 35, 135), Qt::red));
    // Pixel 175 is about 76.7 units into the 100-unit tile, past the change of stripe at 50. Row
    // 135 is the tile's middle.
    EXPECT_TRUE(near(image.pixel(60 + 115, 135), Qt::green));
    // Pixel 20 is about 13 units into the frame, inside the 40-unit margin, so this reads the
    // board's background.
    EXPECT_TRUE(near(image.pixel(20, 20), QColor::fromRgbF(0.965f, 0.958f, 0.937f)));
    EXPECT_EQ(replyText(reply, QStringLiteral("message")),
              QStringLiteral("Rendered from saved previews; notes and palettes are drawn, links show their preview image. "));
}

TEST_F(RenderBoardTest, MarksNumberTilesInReadingOrder)
{
    // The tiles are stored in the reverse of their reading order, so marks numbered in stored
    // order would fail. Reading order goes along the top row first, (0, 0) then (300, 0), and then
    // down to (0, 300).
    const ReferenceRecord third = palette(boardA, {QStringLiteral("#111111")}, 0, 300);
    const ReferenceRecord second = palette(boardA, {QStringLiteral("#222222")}, 300, 0);
    const ReferenceRecord first = palette(boardA, {QStringLiteral("#333333")}, 0, 0);
    fill(boardA, {third, second, first});
    const QuorvelMCPResponse reply = render(boardA, {{QStringLiteral("mark_ids"), true}});
    EXPECT_EQ(at(reply, QStringLiteral("marks")),
              JsonValue(JsonArray{JsonObject{{QStringLiteral("mark"), int64_t(1)}, {QStringLiteral("reference_id"), first.id()}},
                                  JsonObject{{QStringLiteral("mark"), int64_t(2)}, {QStringLiteral("reference_id"), second.id()}},
                                  JsonObject{{QStringLiteral("mark"), int64_t(3)}, {QStringLiteral("reference_id"), third.id()}}}));
    EXPECT_EQ(replyText(reply, QStringLiteral("message")), QStringLiteral("Numbers on the image match the marks list. "));
    // Without mark_ids the marks list is empty.
    EXPECT_TRUE(at(render(boardA), QStringLiteral("marks")).toArray().empty());
}

TEST_F(RenderBoardTest, SelectionFailuresAndTheLargeBoardHint)
{
    // This has to run before the first fill(), while the board still holds nothing.
    EXPECT_EQ(replyText(render(boardA), QStringLiteral("message")), QStringLiteral("Nothing to render on this board or selection."));
    const ReferenceRecord heading = record(boardA, QStringLiteral("note"), QStringLiteral("Warm posters"), 0, 0, 300, 40);
    const ReferenceRecord member = palette(boardA, {QStringLiteral("#AA0000")}, 0, 60);
    const ReferenceRecord other = palette(boardB, {QStringLiteral("#00AA00")}, 0, 0);
    fill(boardA, {heading, member});
    fill(boardB, {other});
    const QuorvelMCPResponse read = call(QStringLiteral("quorvel_get_board"), {{QStringLiteral("board_id"), uuidText(boardA.id)}});
    // The heading and the palette below it form one section. The check is an ASSERT because the
    // next line reads element 0.
    ASSERT_EQ(at(read, QStringLiteral("sections")).toArray().size(), 1u);
    const QString section = at(read, QStringLiteral("sections")).toArray()[0][QStringLiteral("section_id")].toString();

    struct Case {
        JsonObject arguments;
        QString status;
        int64_t rendered;
    };
    // An unknown section fails even when valid reference_ids come with it. IDs from another board
    // are dropped: alone they leave nothing to draw, next to one from this board they leave one
    // tile. A section brings its heading and its member, two tiles, and reference_ids given with a
    // section narrow it to the one named.
    const QList<Case> cases{
        {{{QStringLiteral("section_id"), QStringLiteral("cluster:nope")}, {QStringLiteral("reference_ids"), JsonArray{member.id()}}},
         QStringLiteral("SECTION_NOT_FOUND"), 0},
        {{{QStringLiteral("reference_ids"), JsonArray{other.id()}}}, QStringLiteral("EMPTY"), 0},
        {{{QStringLiteral("reference_ids"), JsonArray{member.id(), other.id()}}}, QStringLiteral("ok"), 1},
        {{{QStringLiteral("section_id"), section}}, QStringLiteral("ok"), 2},
        {{{QStringLiteral("section_id"), section}, {QStringLiteral("reference_ids"), JsonArray{heading.id()}}}, QStringLiteral("ok"), 1}};
    for (const Case& c : cases) {
        const QuorvelMCPResponse reply = render(boardA, c.arguments);
        EXPECT_EQ(replyStatus(reply), c.status) << reply.encoded().left(300).toStdString();
        if (c.status == u"ok") {
            EXPECT_EQ(at(reply, QStringLiteral("rendered_count")).toInteger(), c.rendered);
        } else {
            EXPECT_TRUE(reply.isError);
        }
    }
    EXPECT_EQ(replyText(render(boardA, {{QStringLiteral("section_id"), QStringLiteral("x")}}), QStringLiteral("message")),
              QStringLiteral("Unknown section_id. Use quorvel_get_board."));

    // Both sides of the limit are tried: 150 tiles bring no hint, 151 do. The first case relies on
    // fill() replacing the palette stored on this board earlier, since one tile left over would
    // make 151.
    for (int count : {150, 151}) {
        QList<ReferenceRecord> many;
        // Twenty tiles to a row, 50 units apart and 40 wide, so none overlap. Tile 150 lands in
        // column 10 of row 7, at (500, 350).
        for (int i = 0; i < count; ++i)
            many.append(palette(boardB, {QStringLiteral("#123456")}, (i % 20) * 50, (i / 20) * 50, 40, 40));
        fill(boardB, many);
        const QString message = replyText(render(boardB), QStringLiteral("message"));
        EXPECT_EQ(message.contains(QStringLiteral("This is a large board, so tiles are small")), count > 150) << count;
    }
}

// A sound tile is passed along with the broken one, so the test also shows that one bad width
// fails the whole render instead of being skipped.
TEST_F(RenderBoardTest, GeometryThatIsNotFiniteIsRefused)
{
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        ReferenceRecord broken = palette(boardA, {QStringLiteral("#123456")}, 0, 0);
        broken.width = bad;
        try {
            BoardRenderer::render({palette(boardA, {QStringLiteral("#123456")}, 0, 0), broken}, 1280, false, std::nullopt);
            // Reached when render() returns normally. Without this line a render that accepted the
            // bad width would pass the test unnoticed.
            ADD_FAILURE() << "rendered";
        } catch (const QuorvelMCPFailure& failure) {
            EXPECT_EQ(failure.code, QStringLiteral("RENDER_FAILED"));
            EXPECT_EQ(failure.message, QStringLiteral("Could not render."));
        }
    }
}

TEST_F(RenderBoardTest, ColoursStripesAndFontTiles)
{
    struct Case {
        QString hex;
        QColor colour;
    };
    // Repeated leading # signs are ignored. Text that is not a hex colour, or has too many digits,
    // becomes black and is not cut to its first six digits.
    for (const Case& c : {Case{QStringLiteral("#FF8000"), QColor(255, 128, 0)}, Case{QStringLiteral("##00ff00"), QColor(0, 255, 0)},
                          Case{QStringLiteral("nothex"), QColor(0, 0, 0)}, Case{QStringLiteral("#123456789"), QColor(0, 0, 0)}})
        EXPECT_EQ(BoardRenderer::color(c.hex), c.colour) << c.hex.toStdString();

    QStringList twenty;
    // The first 12 colours are blue and the last 8 red, so a red pixel at the tile's right end
    // would mean that more than 12 stripes were drawn.
    for (int i = 0; i < 20; ++i)
        twenty.append(i < 12 ? QStringLiteral("#0000FF") : QStringLiteral("#FF0000"));
    // A font with a preview is drawn, not read.
    ReferenceRecord font = record(boardA, QStringLiteral("font"), QStringLiteral("Inter"), 0, 200, 240, 100);
    font.font = FontElementData{};
    // The preview is plain red and lies inside the asset folder, where it could be read, so using
    // it would show at once in the pixel check below.
    font.previewPath = writeImage(assetPath(boardA, QStringLiteral("font.png")), Qt::red);
    const BoardRenderer::Output output = BoardRenderer::render({palette(boardA, twenty, 0, 0, 240, 100), font}, 1280, false,
                                                               QDir(boardA.url).filePath(QStringLiteral("assets")));
    // The blue check reads 355 / 1.5, about 237 units into the 240-unit tile. With 12 stripes of
    // 20 units that is the last blue one; with 20 stripes of 12 units it would be red.
    const QImage image = QImage::fromData(output.jpeg, "JPEG");
    // 12 blue stripes fill the palette tile: its right end is blue, not red.
    EXPECT_TRUE(near(image.pixel(60 + 355, 60 + 75), Qt::blue));
    // Row 500 is about 293 units down the board, inside the font tile that spans 200 to 300, and
    // near its lower right corner. The expected colour is the tile's own fill.
    EXPECT_TRUE(near(image.pixel(60 + 355, 60 + 300 + 140), QColor::fromRgbF(0.85f, 0.87f, 0.86f), 16));
}

// A link planted under the asset folder points at an image elsewhere: the
// tile is drawn from the record, never from that file.
TEST_F(RenderBoardTest, PreviewsAreReadOnlyFromInsideTheAssetFolder)
{
    TempFolder outside;
    const QString secret = writeImage(outside.file(QStringLiteral("secret.png")), Qt::red);
    // The name "x" serves just to get the folder's path and no such file is made. The folder must
    // exist before the link can be created in it.
    QDir().mkpath(QFileInfo(assetPath(boardA, QStringLiteral("x"))).absolutePath());
    // An ASSERT, because without the link its case would show the plain tile merely for want of a
    // file and prove nothing.
    ASSERT_TRUE(QFile::link(secret, assetPath(boardA, QStringLiteral("linked.png"))));
    const QString inside = writeImage(assetPath(boardA, QStringLiteral("real.png")), Qt::blue);

    struct Case {
        QString preview;
        QColor centre;
    };
    // The first three paths lead out of the asset folder: through a link, through ".." steps and
    // directly. They expect the plain tile colour. The last is a real file inside the folder,
    // which shows that previews are read at all; without it, a renderer that ignored each preview
    // would pass.
    const QList<Case> cases{{assetPath(boardA, QStringLiteral("linked.png")), QColor::fromRgbF(0.85f, 0.87f, 0.86f)},
                            {QDir(boardA.url).filePath(QStringLiteral("assets/../../")) + QFileInfo(secret).fileName(),
                             QColor::fromRgbF(0.85f, 0.87f, 0.86f)},
                            {secret, QColor::fromRgbF(0.85f, 0.87f, 0.86f)},
                            {inside, QColor(Qt::blue)}};
    for (const Case& c : cases) {
        ReferenceRecord image = record(boardA, QStringLiteral("image"), QString(), 0, 0, 200, 150);
        image.previewPath = c.preview;
        fill(boardA, {image});
        const QuorvelMCPResponse reply = render(boardA);
        ASSERT_EQ(replyStatus(reply), QStringLiteral("ok"));
        const QImage drawn = decoded(reply.images[0]);
        // The board holds a single tile with equal margins, so the middle of the picture is the
        // middle of the tile at any scale.
        EXPECT_TRUE(near(drawn.pixel(drawn.width() / 2, drawn.height() / 2), c.centre, 16)) << c.preview.toStdString();
    }
}

// A board of every kind, compared with the kept image.
TEST_F(RenderBoardTest, MixedBoardMatchesTheKeptImage)
{
    // Red grows from left to right and green from top to bottom, so a flipped, shifted or wrongly
    // cropped photo changes the pixels. The largest values, 199 and 169, stay within a colour
    // channel.
    QImage photo(320, 240, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x)
            photo.setPixel(x, y, qRgb(40 + x / 2, 90 + y / 3, 160));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(assetPath(boardA, QStringLiteral("p"))).absolutePath()));
    ASSERT_TRUE(photo.save(assetPath(boardA, QStringLiteral("photo.png"))));
    writeImage(assetPath(boardA, QStringLiteral("page.png")), QColor(230, 120, 60), {400, 200});

    ReferenceRecord heading = record(boardA, QStringLiteral("note"), QStringLiteral("Warm posters"), 0, 0, 520, 60);
    ReferenceRecord longNote = record(boardA, QStringLiteral("note"),
                                      QStringLiteral("A longer note about the warm poster type, its wide margins and the paper tone we want to keep."),
                                      0, 80, 240, 160);
    // The note's paper colour is given through a descriptor's signature, not through `colors` as
    // for a palette.
    ReferenceColorDescriptor paperTone;
    ReferenceColorDescriptor::Point paper;
    paper.hex = QStringLiteral("#FFF3B0");
    paperTone.signature = {paper};
    longNote.colorDescriptor = paperTone;
    ReferenceRecord image = record(boardA, QStringLiteral("image"), QStringLiteral("photo.png"), 260, 80, 320, 240);
    image.previewPath = assetPath(boardA, QStringLiteral("photo.png"));
    ReferenceRecord link = record(boardA, QStringLiteral("link"), QStringLiteral("Poster archive"), 0, 340, 280, 200);
    link.previewPath = assetPath(boardA, QStringLiteral("page.png"));
    ReferenceRecord swatches = palette(boardA, {QStringLiteral("#264653"), QStringLiteral("#2A9D8F"), QStringLiteral("#E9C46A"),
                                                QStringLiteral("#F4A261"), QStringLiteral("#E76F51")},
                                       300, 340, 280, 90);
    // Neither the font nor the video below has a preview path, so both tiles must be drawn from
    // their records alone.
    ReferenceRecord font = record(boardA, QStringLiteral("font"), QStringLiteral("Inter"), 300, 450, 280, 90);
    font.font = FontElementData{};
    ReferenceRecord video = record(boardA, QStringLiteral("video"), QStringLiteral("clip.mp4"), 600, 80, 200, 120);
    fill(boardA, {heading, longNote, image, link, swatches, font, video});

    const QuorvelMCPResponse reply = render(boardA, {{QStringLiteral("mark_ids"), true}});
    ASSERT_EQ(replyStatus(reply), QStringLiteral("ok"));
    const QImage drawn = decoded(reply.images[0]).convertToFormat(QImage::Format_RGB32);
    // When this variable names a folder, the picture is saved there before the comparison, so it
    // can be looked at even when the comparison fails. The result of saving is not checked.
    const QString shots = qEnvironmentVariable("QUORVEL_SHOTS_DIR");
    if (!shots.isEmpty())
        drawn.save(QDir(shots).filePath(QStringLiteral("render_mixed.png")));

    const QString golden = QStringLiteral(QUORVEL_SOURCE_DIR "/tests/ai/data/board_render_mixed.png");
    // Setting this variable to any value, even an empty one, overwrites the stored picture with
    // the current drawing. The comparison below then passes by construction, so the new picture
    // has to be judged by eye.
    if (qEnvironmentVariableIsSet("QUORVEL_UPDATE_GOLDEN")) {
        ASSERT_TRUE(drawn.save(golden));
    }
    const QImage kept = QImage(golden).convertToFormat(QImage::Format_RGB32);
    // A stored picture that cannot be loaded has size 0 by 0 and stops here. The loop below needs
    // equal sizes, since it reads both pictures at the same coordinates.
    ASSERT_EQ(kept.size(), drawn.size());
    // Text antialiasing and JPEG blocks may differ by a few levels; a
    // missing tile, a moved badge or a wrong colour differ by far more.
    double total = 0;
    int far = 0;
    for (int y = 0; y < kept.height(); ++y) {
        for (int x = 0; x < kept.width(); ++x) {
            const QRgb a = kept.pixel(x, y);
            const QRgb b = drawn.pixel(x, y);
            // The sum of the three channel differences, from 0 for equal pixels to 765 for black
            // against white.
            const int difference = std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
            total += difference;
            far += difference > 96 ? 1 : 0;
        }
    }
    const double pixels = double(kept.width()) * kept.height();
    EXPECT_LT(total / pixels, 3.0);
    // The average alone can hide a small, strong error. In a picture of 500,000 pixels, a 40 by 40
    // patch that is wrong by 300 adds less than 1 to the average, yet its 1,600 pixels are 0.0032
    // of the whole and fail this limit.
    EXPECT_LT(far / pixels, 0.002);
}

} // namespace
} // namespace quorvel
