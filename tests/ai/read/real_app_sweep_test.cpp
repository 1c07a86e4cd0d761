/*
 * Starts the built application as a process of its own and reads from it over its bridge with
 * Node.js drivers. Each test first writes boards and an access level to disk, then starts the
 * application, waits until the bridge reports access, and runs a driver against the same socket.
 * One test makes the same sweep with a board granted and then hidden; the other compares the
 * settings file before and after a hundred reads. The workspace and the settings have to be on
 * disk before the start, since the application shares nothing else with the test but its
 * environment and the socket.
 */
#include "read_fixture.h"

#include "ai/access/ai_grant.h"
#include "ai/access/ai_workspace_identity.h"
#include "ai/bridge/quorvel_mcp_local_bridge.h"
#include "platform/app_paths.h"
#include "platform/user_defaults.h"
#include "workspace/project_metadata.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <iostream>

#include <sys/stat.h>

namespace quorvel {
namespace {

using namespace quorvel::testing;

// A made-up word that the visible boards do not contain. Finding it in a reply therefore points to
// one of the boards filled by appSweepSecrets.
const QString kAppSweepMarker = QStringLiteral("quillbrack");

// Creates a package, fills it in a single commit and saves it. The working copy is discarded at
// the end so that the test no longer holds the board when the application opens it.
void appSweepWrite(const QString& url, const QUuid& id, const QString& title, const QList<CanvasElement>& elements,
                   const std::shared_ptr<Clock>& clock)
{
    BoardStore::createEmpty(url, id, title);
    BoardStore::Options options;
    options.clock = clock;
    auto store = BoardStore::open(url, options);
    store->commit(elements, 1, QUuid::createUuid());
    store->saveNow();
    store->discardWorkingCopy();
}

// Puts the marker in each place a tool might quote from: a note, a file name, a palette name, a
// link's address and title, and an annotation. The image and the palette share the colour 24 68
// AC, which the test also forbids as the text 2468AC, so a colour alone can give the board away.
QList<CanvasElement> appSweepSecrets(const QString& title)
{
    QList<CanvasElement> elements{readNote(title + QStringLiteral(" heading"), 0, 0, 300, 40),
                                  readNote(QStringLiteral("the quillbrack note about warm poster type"), 0, 60),
                                  readImage(qRgb(0x24, 0x68, 0xAC), 220, 60, QStringLiteral("quillbrack-poster.png")),
                                  readPalette(QStringLiteral("Quillbrack palette"), {Color{0x24 / 255.0, 0x68 / 255.0, 0xAC / 255.0, 1}}, 0, 200),
                                  readLink(QStringLiteral("https://quillbrack.example/warm"), QStringLiteral("Quillbrack warm poster site"), 220, 200)};
    // Index 1 is the note below the heading. Its annotation carries the marker too, so text
    // attached to an element is covered as well as the element's own.
    elements[1].annotations = {readAnnotation(QStringLiteral("quillbrack annotation on poster"))};
    return elements;
}

// The application under the offscreen platform with a private data folder,
// its bridge at a known path, serving one workspace.
class AppSweepRun {
public:
    AppSweepRun(const QString& workspace, const QString& socket)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("QUORVEL_MCP_QA_WORKSPACE"), workspace);
        environment.insert(QStringLiteral("QUORVEL_MCP_QA_BRIDGE"), socket);
        environment.insert(QStringLiteral("QUORVEL_SKIP_ONBOARDING"), QStringLiteral("1"));
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(QStringLiteral(QUORVEL_EXECUTABLE), {});
        // The result is not looked at here. If the process did not start, the loop below ends at
        // once on its state, and the test's check for the socket file reports it.
        app.waitForStarted();
        // A safety net against a hang, not a timing assertion. The socket
        // file of an earlier run may still be there before this one listens,
        // and the bridge answers that access is off until the window has
        // attached the workspace: the run starts once it answers otherwise.
        for (int i = 0; i < 600 && app.state() == QProcess::Running; ++i) {
            // A call throws while nothing answers on the socket, which is expected early on, so
            // the exception only leads to another try. Six hundred tries with a pause of 50 ms
            // make at least 30 seconds of waiting, plus the time the calls take.
            try {
                const QuorvelMCPResponse access = QuorvelMCPLocalBridge::call(
                    QuorvelMCPRequest{QStringLiteral("__access"), {}, QStringLiteral("sweep"), std::nullopt, std::nullopt}, socket,
                    std::chrono::seconds(5));
                const auto level = access.payload.find(QStringLiteral("level"));
                // A reply without a level counts as not ready, just like the level "off".
                if (level != access.payload.end() && level->second.toString() != u"off")
                    break;
            } catch (const std::exception&) {
            }
            QThread::msleep(50);
        }
    }
    ~AppSweepRun()
    {
        // Asks the process to end and kills it after ten seconds. Waiting for the exit matters
        // because the next run uses the same workspace and socket path.
        app.terminate();
        if (!app.waitForFinished(10000)) {
            app.kill();
            app.waitForFinished();
        }
    }
    QProcess app;
};

// Runs one driver script twice over the same boards. The control run shows that the sweep can find
// the marked board when it is granted; without it, a hidden run that finds nothing would prove
// little.
TEST(ReadToolsRealApp, NothingOfAHiddenBoardLeavesAndTheControlRunFindsIt)
{
#ifndef QUORVEL_EXECUTABLE
    GTEST_SKIP() << "built without the executable";
#else
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    const QString source = QStringLiteral(QUORVEL_SOURCE_DIR);
    // The client modules are looked for in the source tree, so a machine without them skips the
    // test instead of failing it.
    if (node.isEmpty() || source.isEmpty() || !QFile::exists(source + QStringLiteral("/tests/mcp/node_modules/@modelcontextprotocol/sdk")))
        GTEST_SKIP() << "Node.js and the MCP client modules are needed";
    ScopedDataHome home;
    TempFolder root;
    TempFolder outside;
    auto clock = std::make_shared<ManualClock>(QDateTime::currentDateTimeUtc());
    const QString workspace = root.file(QStringLiteral("Studio"));
    const QString project = workspace + QStringLiteral("/Project P");
    ASSERT_TRUE(QDir().mkpath(project));
    ProjectMetadata::makeNew().write(project);

    const QUuid visibleID = QUuid::createUuid();
    const QUuid readOnlyID = QUuid::createUuid();
    const QUuid hiddenID = QUuid::createUuid();
    const QUuid looseID = QUuid::createUuid();
    const QUuid linkedID = QUuid::createUuid();
    appSweepWrite(project + QStringLiteral("/Visible posters.quorvel"), visibleID, QStringLiteral("Visible posters"),
        {readNote(QStringLiteral("Warm posters"), 0, 0, 300, 40), readImage(qRgb(240, 120, 10), 0, 60, QStringLiteral("sunset.png")),
         readNote(QStringLiteral("orange poster type"), 180, 60)}, clock);
    appSweepWrite(project + QStringLiteral("/Read only swatches.quorvel"), readOnlyID, QStringLiteral("Read only swatches"),
        {readPalette(QStringLiteral("Calm blues"), {Color{0.1, 0.2, 0.8, 1}}, 0, 0)}, clock);
    const QList<CanvasElement> hidden = appSweepSecrets(QStringLiteral("Quillbrack secrets"));
    // A board loose at the root is moved by the workspace into its recovery
    // project and then is an ordinary granted board: it carries no marker.
    const QList<CanvasElement> loose{readNote(QStringLiteral("loose board note"), 0, 0)};
    const QList<CanvasElement> linked = appSweepSecrets(QStringLiteral("Quillbrack linked"));
    appSweepWrite(project + QStringLiteral("/Quillbrack secrets.quorvel"), hiddenID, QStringLiteral("Quillbrack secrets"), hidden, clock);
    appSweepWrite(workspace + QStringLiteral("/Loose board.quorvel"), looseID, QStringLiteral("Loose board"), loose, clock);
    appSweepWrite(outside.file(QStringLiteral("Quillbrack linked.quorvel")), linkedID, QStringLiteral("Quillbrack linked"), linked, clock);
    // This board lies outside the workspace and is reachable only through a link in the project
    // folder. It gets no entry of its own in the grant, and its ids join the forbidden texts.
    ASSERT_TRUE(QFile::link(outside.file(QStringLiteral("Quillbrack linked.quorvel")), project + QStringLiteral("/Quillbrack linked.quorvel")));

    // Texts the driver is told to look out for: the marker, the colour without its number sign,
    // and below them the ids of both marked boards and of their elements.
    QStringList forbidden{kAppSweepMarker, QStringLiteral("2468AC")};
    for (const QUuid& id : {hiddenID, linkedID})
        forbidden.append(uuidText(id));
    for (const QList<CanvasElement>* list : {&hidden, &linked}) {
        for (const CanvasElement& element : *list)
            forbidden.append(uuidText(element.id));
    }
    // Full reference ids, board and element joined by a colon, so the driver can ask for the
    // hidden elements directly instead of only searching for them. The linked board's elements are
    // not among them.
    QJsonArray hiddenIDs;
    for (const CanvasElement& element : hidden)
        hiddenIDs.append(uuidText(hiddenID) + u':' + uuidText(element.id));

    const QString socket = home.path() + QStringLiteral("/sweep.sock");
    const QString projectID = uuidText(ProjectMetadata::read(project).projectID);
    // The control run goes first: the change sets and proposals it leaves on
    // the board are what the hidden run then asks for by id.
    for (const QString& mode : {QStringLiteral("control"), QStringLiteral("hidden")}) {
        {
            // The inner block ends the lives of the settings object and the grant store before the
            // application starts and opens the same file. It runs for each mode, so the second run
            // gets its own grant.
            UserDefaults defaults(applicationDataPath(QStringLiteral("Settings.conf")));
            AIGrantStore grants(defaults);
            AIGrant grant;
            // Editing is allowed because the control run leaves change sets and proposals behind,
            // which a read-only level would not fit.
            grant.level = AIAccessLevel::EditWithUndo;
            // The hidden entry is the one difference between the two grants; boards, level and the
            // read-only board stay the same.
            if (mode == u"hidden")
                grant.setAccess(hiddenID, BoardAIAccess::Hidden);
            grant.setAccess(readOnlyID, BoardAIAccess::ReadOnly);
            grants.storeLevel(workspace, grant.level, aiWorkspaceIdentifier(workspace));
            grants.storeBoards(workspace, grant, aiWorkspaceIdentifier(workspace));
        }
        QJsonArray forbiddenArray;
        for (const QString& text : forbidden)
            forbiddenArray.append(text);
        QJsonObject config{{QStringLiteral("mode"), mode}, {QStringLiteral("marker"), kAppSweepMarker},
                           {QStringLiteral("forbidden"), forbiddenArray}, {QStringLiteral("hiddenTitle"), QStringLiteral("Quillbrack secrets")},
                           {QStringLiteral("hiddenIDs"), hiddenIDs}, {QStringLiteral("hiddenBoardID"), uuidText(hiddenID)},
                           {QStringLiteral("visibleBoardID"), uuidText(visibleID)}, {QStringLiteral("projectID"), projectID},
                           {QStringLiteral("colour"), QStringLiteral("#2468AC")}, {QStringLiteral("output"), root.path()}};
        const QString configFile = root.file(mode + QStringLiteral(".json"));
        writeFileBytes(configFile, QJsonDocument(config).toJson());

        // Declared inside the loop, so the application of one mode has ended before the grant of
        // the next is written.
        AppSweepRun run(workspace, socket);
        ASSERT_TRUE(QFile::exists(socket)) << "the application's bridge did not start";
        QProcess driver;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QUORVEL_BIN"), QStringLiteral(QUORVEL_EXECUTABLE));
        driver.setProcessEnvironment(environment);
        driver.start(node, {source + QStringLiteral("/tests/ai/read/child/hidden_sweep_driver.mjs"), socket, configFile});
        // The driver gets three minutes. Running out of them ends the test here, before an exit
        // code is read that does not exist yet.
        ASSERT_TRUE(driver.waitForFinished(180000));
        const QByteArray out = driver.readAllStandardOutput();
        std::cout << "Sweep report: " << out.trimmed().constData() << std::endl;
        EXPECT_EQ(driver.exitCode(), 0) << mode.toStdString() << "\n" << out.toStdString() << driver.readAllStandardError().toStdString();
    }
    // The thumbnails the assistant got from the application, as PNG for a look.
    const QStringList thumbnails = QDir(root.path()).entryList({QStringLiteral("app-*.jpg")}, QDir::Files, QDir::Name);
    // An empty folder would let the loop below pass without looking at a picture.
    EXPECT_FALSE(thumbnails.isEmpty());
    for (const QString& name : thumbnails) {
        const QImage image(root.file(name));
        EXPECT_FALSE(image.isNull()) << name.toStdString();
        // Copies are kept only when the variable names a folder; otherwise the pictures go away
        // with the temporary one.
        if (const QString shots = qEnvironmentVariable("QUORVEL_TEST_SHOTS"); !shots.isEmpty())
            image.save(shots + u'/' + QString(name).replace(QStringLiteral(".jpg"), QStringLiteral(".png")));
    }
#endif
}

// What is remembered of the settings file at one moment. The default comparison takes in all three
// fields, and -1 stands where the file could not be looked up.
struct SettingsStamp {
    QByteArray bytes;
    qint64 inode = -1;
    qint64 modifiedNs = -1;
    bool operator==(const SettingsStamp&) const = default;
};

// Three marks are taken because each shows something the others miss: a rewrite with the same
// content keeps the bytes but moves the time, and a new file renamed over the old one has another
// inode.
SettingsStamp settingsStamp(const QString& path)
{
    SettingsStamp stamp;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        stamp.bytes = file.readAll();
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) == 0) {
        stamp.inode = qint64(info.st_ino);
        // Seconds and nanoseconds are joined into one number, so 3 s and 5 ns become 3000000005.
        // Two writes within the same second can still be told apart.
        stamp.modifiedNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    }
    return stamp;
}

// A hundred reads of an AI application through the running application
// leave its settings file as it was: the same bytes, the same file (no
// rename over it) and the same modification time. The round trip of the
// official SDK client is printed for the record.
TEST(ReadToolsRealApp, AHundredReadsLeaveTheSettingsFileUntouched)
{
#ifndef QUORVEL_EXECUTABLE
    GTEST_SKIP() << "built without the executable";
#else
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    const QString source = QStringLiteral(QUORVEL_SOURCE_DIR);
    if (node.isEmpty() || source.isEmpty() || !QFile::exists(source + QStringLiteral("/tests/mcp/node_modules/@modelcontextprotocol/sdk")))
        GTEST_SKIP() << "Node.js and the MCP client modules are needed";
    ScopedDataHome home;
    TempFolder root;
    auto clock = std::make_shared<ManualClock>(QDateTime::currentDateTimeUtc());
    const QString workspace = root.file(QStringLiteral("Studio"));
    const QString project = workspace + QStringLiteral("/Project P");
    ASSERT_TRUE(QDir().mkpath(project));
    ProjectMetadata::makeNew().write(project);
    appSweepWrite(project + QStringLiteral("/Posters.quorvel"), QUuid::createUuid(), QStringLiteral("Posters"),
        {readNote(QStringLiteral("Warm posters"), 0, 0, 300, 40), readNote(QStringLiteral("orange poster type"), 180, 60)}, clock);
    // An empty board stands beside the filled one, so the application also serves a board without
    // elements.
    appSweepWrite(project + QStringLiteral("/Empty.quorvel"), QUuid::createUuid(), QStringLiteral("Empty"), {}, clock);
    {
        UserDefaults defaults(applicationDataPath(QStringLiteral("Settings.conf")));
        AIGrantStore grants(defaults);
        grants.storeLevel(workspace, AIAccessLevel::ReadOnly, aiWorkspaceIdentifier(workspace));
    }
    const QString settings = applicationDataPath(QStringLiteral("Settings.conf"));
    const QString socket = home.path() + QStringLiteral("/rounds.sock");
    AppSweepRun run(workspace, socket);
    ASSERT_TRUE(QFile::exists(socket)) << "the application's bridge did not start";
    // Runs the driver for the given number of reads and returns what it printed. The checks in
    // here are EXPECT, since the ASSERT macros return without a value and cannot be used in a
    // function that returns one.
    const auto reads = [&](int count) {
        QProcess driver;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QUORVEL_BIN"), QStringLiteral(QUORVEL_EXECUTABLE));
        driver.setProcessEnvironment(environment);
        driver.start(node, {source + QStringLiteral("/tests/ai/read/child/read_rounds_driver.mjs"), socket, QString::number(count)});
        EXPECT_TRUE(driver.waitForFinished(180000));
        EXPECT_EQ(driver.exitCode(), 0) << driver.readAllStandardError().toStdString();
        return driver.readAllStandardOutput().trimmed();
    };
    // The first reads open the index and read the grant; the application
    // has settled once they are answered.
    reads(5);
    const SettingsStamp before = settingsStamp(settings);
    // A missing file would give empty bytes and -1 twice, and the comparisons below would then
    // hold without having compared anything.
    ASSERT_FALSE(before.bytes.isEmpty());
    const QByteArray figures = reads(100);
    std::cout << "SDK client round trip of a cheap read through the application: " << figures.constData() << std::endl;
    const SettingsStamp after = settingsStamp(settings);
    EXPECT_EQ(after.bytes, before.bytes);
    EXPECT_EQ(after.inode, before.inode) << "the settings file was replaced";
    EXPECT_EQ(after.modifiedNs, before.modifiedNs) << "the settings file was written";
#endif
}

} // namespace
} // namespace quorvel
