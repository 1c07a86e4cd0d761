/*
 * Runs a Node.js driver against the built executable, over a workspace written to disk for the
 * purpose. The helpers draw pictures and save complete boards, and the test lays out two boards
 * inside a project and a third behind a link. The driver gets the workspace, an output folder and
 * a word as arguments, and the path of the executable through the environment. Its verdict comes
 * back as the exit code and its thumbnails as JPEG files, whose sizes are checked here. The test
 * skips itself when the executable, Node.js or the client modules are absent.
 */
#include "read_fixture.h"

#include "workspace/project_metadata.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using namespace quorvel::testing;

// A picture with something to see in a thumbnail: a gradient with a disc.
CanvasElement clientPicture(QColor from, QColor to, double x, double y, const QString& name)
{
    // At 640 by 480 the picture is larger than the longest side allowed below, so a thumbnail
    // passes only if it was really scaled down. The element is shown at 160 by 120, the same 4:3
    // shape.
    QImage picture(640, 480, QImage::Format_RGB32);
    QPainter painter(&picture);
    QLinearGradient gradient(0, 0, 640, 480);
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    painter.fillRect(picture.rect(), gradient);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPointF(320, 240), 120, 120);
    // Painting has to end before the image is encoded, so that the painter no longer holds it.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    CanvasImageAsset asset;
    asset.id = QUuid::createUuid();
    asset.data = bytes;
    asset.pixelSize = QSizeF(640, 480);
    CanvasElement element(QPointF(x, y), QSizeF(160, 120), 0, CanvasElementKind::image(asset));
    element.originalFilename = name;
    return element;
}

// Leaves a finished board on disk for another process to open. The save comes before the working
// copy is discarded, so that the committed elements are in the board by then.
void clientWriteBoard(const QString& url, const QString& title, const QList<CanvasElement>& elements, const std::shared_ptr<Clock>& clock)
{
    BoardStore::createEmpty(url, QUuid::createUuid(), title);
    BoardStore::Options options;
    options.clock = clock;
    auto store = BoardStore::open(url, options);
    store->commit(elements, 1, QUuid::createUuid());
    store->saveNow();
    store->discardWorkingCopy();
}

TEST(ReadToolsClientRun, AnAssistantResolvesDesignsInspectsAndBriefsThroughTheSdk)
{
#ifndef QUORVEL_EXECUTABLE
    GTEST_SKIP() << "built without the executable";
#else
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    const QString source = QStringLiteral(QUORVEL_SOURCE_DIR);
    const QString driver = source + QStringLiteral("/tests/ai/read/child/read_tools_driver.mjs");
    // The driver needs the SDK under tests/mcp/node_modules, so a checkout without those modules
    // skips instead of failing.
    if (node.isEmpty() || source.isEmpty() || !QFile::exists(source + QStringLiteral("/tests/mcp/node_modules/@modelcontextprotocol/sdk")))
        GTEST_SKIP() << "Node.js and the MCP client modules are needed";
    ScopedDataHome home;
    TempFolder root;
    TempFolder outside;
    auto clock = std::make_shared<ManualClock>(QDateTime::currentDateTimeUtc());
    const QString workspace = root.file(QStringLiteral("Studio"));
    const QString project = workspace + QStringLiteral("/Editorial");
    ASSERT_TRUE(QDir().mkpath(project));
    ProjectMetadata::makeNew().write(project);
    clientWriteBoard(project + QStringLiteral("/Warm posters.quorvel"), QStringLiteral("Warm posters"),
        {readNote(QStringLiteral("Warm posters"), 0, 0, 400, 40),
         clientPicture(QColor(255, 136, 0), QColor(120, 30, 10), 0, 60, QStringLiteral("sunset poster.png")),
         clientPicture(QColor(240, 200, 80), QColor(200, 60, 20), 180, 60, QStringLiteral("mid-century poster.png")),
         readNote(QStringLiteral("orange mid-century posters with bold type"), 360, 60),
         readPalette(QStringLiteral("Sunset"), {Color{1, 0.53, 0, 1}, Color{0.47, 0.12, 0.04, 1}}, 0, 200),
         readLink(QStringLiteral("https://example.org/posters"), QStringLiteral("Poster archive"), 220, 200)},
        clock);
    clientWriteBoard(project + QStringLiteral("/Type studies.quorvel"), QStringLiteral("Type studies"),
        {readNote(QStringLiteral("bold grotesk headline type"), 0, 0), readNote(QStringLiteral("quiet serif body type"), 220, 0)}, clock);
    // A board whose package is a link to a folder outside the workspace.
    const QString target = outside.file(QStringLiteral("Zorblax.quorvel"));
    // The word stands in this board's title, note and picture name but in neither of the other
    // boards, and the driver receives it as its last argument. Its appearance in a reply would
    // thus point to this board.
    clientWriteBoard(target, QStringLiteral("Zorblax"),
        {readNote(QStringLiteral("zorblax warm poster notes"), 0, 0), clientPicture(QColor(19, 87, 155), QColor(0, 0, 0), 220, 0, QStringLiteral("zorblax.png"))},
        clock);
    ASSERT_TRUE(QFile::link(target, project + QStringLiteral("/Zorblax.quorvel")));

    TempFolder output;
    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Added to a copy of the system environment, so the child still finds what it needs there and
    // the test's own environment stays unchanged.
    environment.insert(QStringLiteral("QUORVEL_BIN"), QStringLiteral(QUORVEL_EXECUTABLE));
    run.setProcessEnvironment(environment);
    run.start(node, {driver, workspace, output.path(), QStringLiteral("zorblax")});
    // Allows two minutes. A driver that never started or is still running makes this false and
    // ends the test.
    ASSERT_TRUE(run.waitForFinished(120000));
    const QByteArray out = run.readAllStandardOutput();
    const QByteArray err = run.readAllStandardError();
    ASSERT_EQ(run.exitCode(), 0) << out.toStdString() << err.toStdString();

    // The thumbnails as the assistant got them, kept as PNG for a look.
    const QString shots = qEnvironmentVariable("QUORVEL_TEST_SHOTS");
    int pictures = 0;
    for (const QString& name : QDir(output.path()).entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name)) {
        const QImage image(output.file(name));
        ASSERT_FALSE(image.isNull()) << name.toStdString();
        // The longer side is what is limited: 384 pixels for files whose name starts with
        // "design", 512 for the others.
        EXPECT_LE(std::max(image.width(), image.height()), name.startsWith(u"design") ? 384 : 512);
        ++pictures;
        // Copies are written only when the variable names a folder.
        if (!shots.isEmpty())
            image.save(shots + u'/' + QString(name).replace(QStringLiteral(".jpg"), QStringLiteral(".png")));
    }
    // With an empty output folder the loop checks nothing, so this keeps a run without thumbnails
    // from passing.
    EXPECT_GT(pictures, 0);
#endif
}

} // namespace
} // namespace quorvel
