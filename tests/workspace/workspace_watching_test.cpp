/*
 * Checks that an open store notices changes made on disk behind its back, and that it does not
 * scan more than needed. Each test builds its projects and boards first, opens the store, alters
 * the folder without going through it, then runs the event loop until the result shows or the wait
 * ends.
 */
#include "workspace_test_support.h"

#include "platform/uuid_text.h"
#include "store/package_files.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

void runOutside(const QString& script)
{
    // ASSERT_EQ returns from this helper only; the calling test carries on after a failed script.
    ASSERT_EQ(QProcess::execute(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}), 0) << script.toStdString();
}

QString quoted(const QString& path)
{
    // Works only for paths that contain no single quote themselves.
    return u'\'' + path + u'\'';
}

TEST(WorkspaceWatching, ChangesByAnotherProcessReachTheTree)
{
    WorkspaceFixture fixture;
    fixture.makeProject(QStringLiteral("Studio"));
    const QUuid board = fixture.makeBoard(fixture.path(QStringLiteral("Studio/Refs.quorvel")));
    // Kept outside the workspace so it is not a board there until copied in.
    const QString template_ = fixture.outside(QStringLiteral("Template.quorvel"));
    fixture.makeBoard(template_);
    fixture.open();

    // A renamed package shows its new title.
    runOutside(QStringLiteral("mv ") + quoted(fixture.path(QStringLiteral("Studio/Refs.quorvel"))) + u' '
        + quoted(fixture.path(QStringLiteral("Studio/Palette.quorvel"))));
    EXPECT_TRUE(processEventsUntil([&] { return fixture.board(QStringLiteral("Palette")).has_value(); }));
    // The move changes only the file name, so the title follows it while the id stays the same.
    EXPECT_EQ(fixture.board(QStringLiteral("Palette"))->id, board);

    // A new project appears, and is watched from then on.
    const QString project = fixture.path(QStringLiteral("Inspiration"));
    runOutside(QStringLiteral("mkdir ") + quoted(project) + QStringLiteral(" && printf '%s' '{\"format\":\"quorvel.project\","
        "\"formatVersion\":1,\"projectID\":\"") + uuidText(makeUuid()) + QStringLiteral("\"}' > ") + quoted(project + QStringLiteral("/.quorvel-project.json")));
    EXPECT_TRUE(processEventsUntil([&] { return fixture.project(QStringLiteral("Inspiration")).has_value(); }));

    // The target folder did not exist when the store opened, so this passes only if new projects
    // are picked up for watching too.
    runOutside(QStringLiteral("cp -R ") + quoted(template_) + u' ' + quoted(project + QStringLiteral("/Copied.quorvel")));
    EXPECT_TRUE(processEventsUntil([&] { return fixture.board(QStringLiteral("Copied")).has_value(); }));
}

TEST(WorkspaceWatching, ABurstOfEventsCostsOneScan)
{
    WorkspaceFixture fixture;
    fixture.makeProject(QStringLiteral("Studio"));
    const QString package = fixture.path(QStringLiteral("Studio/Refs.quorvel"));
    fixture.makeBoard(package);
    WorkspaceStore& store = fixture.open();
    // The condition is never true, so this runs for the full 50 ms and lets events left over from
    // opening settle before the count is read.
    processEventsUntil([] { return false; }, std::chrono::milliseconds(50));
    const qint64 before = store.scanCount();

    // What a save does to the project folder: stage beside, swap, remove.
    const QString staged = fixture.path(QStringLiteral("Studio/.save.quorvel"));
    PackageFiles::copyTree(package, staged);
    exchangePaths(staged, package);
    PackageFiles::removeTree(staged);
    EXPECT_TRUE(processEventsUntil([&] { return store.scanCount() > before; }));
    // Leaves time for a surplus scan to show itself; if the count was 3 before, it must now be
    // exactly 4.
    processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(store.scanCount(), before + 1);
}

} // namespace
} // namespace quorvel::testing
