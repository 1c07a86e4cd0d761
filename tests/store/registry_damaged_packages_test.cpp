// Packages as a foreign disk or another program can leave them, opened the
// application's way: through the registry, edited, saved on the debounce,
// saved again at quit and opened by the next run. A package that can be
// repaired keeps every edit and leaves nothing behind; one that cannot is
// refused with its own reason and leaves nothing behind either.
#include "damaged_package.h"
#include "registry_test_fixture.h"

#include "document/canvas_document.h"
#include "store/board_package.h"
#include "store/staging_folders.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <utime.h>

namespace quorvel::testing {
namespace {

bool pathExists(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

struct DamagedPackage {
    const char* name;
    // Damages the saved package (holding a note and an image) whose first
    // element is `note`; may also leave debris in its working copy.
    std::function<void(const BoardLocation& board, const CanvasElement& note)> damage;
    // Empty when the board must open and keep its edits.
    const char* refusal;
};

class RegistryDamagedPackages : public RegistryFixture, public ::testing::WithParamInterface<DamagedPackage> {
protected:
    QStringList workspaceEntries() const
    {
        // A save removes the package it replaced in the background.
        StagingFolders::waitForBackgroundRemovals();
        return QDir(workspace.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
};

TEST_P(RegistryDamagedPackages, EveryEditIsKeptOrTheRefusalCarriesItsReason)
{
    const CanvasElement note = noteElement(QStringLiteral("before"));
    const BoardLocation board = createBoardWith({note, spacedImage(2)});
    QDir(BoardStore::workingDirectoryFor(board.id)).removeRecursively();
    GetParam().damage(board, note);
    const QString working = BoardStore::workingDirectoryFor(board.id);

    if (*GetParam().refusal) {
        const QString reason = QStringLiteral("The board file is invalid: ") + QString::fromUtf8(GetParam().refusal);
        QSignalSpy refused(registry.get(), &BoardSessionRegistry::boardRefused);
        const QString failure = failureText(registry->open(board));
        // Refused before the board was shown, or by its checks once shown.
        if (failure.isEmpty()) {
            ASSERT_TRUE(processEventsUntil([&] { return refused.count() == 1; }));
            EXPECT_EQ(refused.first().at(1).toString(), reason);
        } else {
            EXPECT_EQ(failure, reason);
        }
        EXPECT_FALSE(registry->isOpen(board.id));
        // The store removes the copy it made once its queued work is done.
        EXPECT_TRUE(processEventsUntil([&] { return !pathExists(working); }));
        EXPECT_EQ(workspaceEntries(), QStringList {QStringLiteral("Prepared.quorvel")});
        return;
    }

    // Edited, then saved by the debounce.
    auto document = open(board);
    const QString assets = registry->store(board.id)->assetDirectory();
    for (const QString& folder : QDir(assets).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        for (const QString& name : QDir(assets + u'/' + folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            EXPECT_TRUE(BoardPackage::isHexHash(name)) << "left in the working copy: " << name.toStdString();
    }
    QList<CanvasElement> elements = document->elements();
    for (CanvasElement& element : elements) {
        if (element.id == note.id)
            element.kind = CanvasElementKind::note(QStringLiteral("after"));
    }
    const CanvasElement added = noteElement(QStringLiteral("added"), 0, 600);
    elements.append(added);
    document->setElements(elements);
    settle();
    registry->store(board.id)->savedRevision();
    clock->advance(6.0);
    registry->store(board.id)->savedRevision();
    EXPECT_EQ(BoardStore::manifest(board.url).lastSavedRevision, workingRevision(board.id)) << "the debounced save ran";
    // A last edit, saved at quit.
    elements.last().position += QPointF(30, 0);
    document->setElements(elements);
    const SaveAllOutcome outcome = awaitResult(registry->saveAll());
    EXPECT_TRUE(outcome.allSaved());
    document.reset();
    registry.reset();

    // The next run, from the package alone.
    QDir(working).removeRecursively();
    registry = makeRegistry();
    const auto reopened = open(board);
    QHash<QUuid, CanvasElement> byID;
    for (const CanvasElement& element : reopened->elements())
        byID.insert(element.id, element);
    ASSERT_TRUE(byID.contains(note.id));
    EXPECT_EQ(*byID.value(note.id).kind.noteText(), QStringLiteral("after"));
    ASSERT_TRUE(byID.contains(added.id));
    EXPECT_EQ(byID.value(added.id).position.x(), added.position.x() + 30);
    EXPECT_NO_THROW(BoardStore::validatePackage(board.url, true));
    EXPECT_EQ(workspaceEntries(), QStringList {QStringLiteral("Prepared.quorvel")}) << "no staging folder is left";
    EXPECT_EQ(scalarOf(databaseOf(board.url), QStringLiteral("SELECT COUNT(*) FROM elements NOT INDEXED WHERE id='%1'").arg(uuidText(note.id))), 1);
}

// A working copy left with a write a kill cut short, for the board to open.
void leaveHalfWrittenAsset(const BoardLocation& board)
{
    {
        auto store = BoardStore::open(board.url);
    }
    const QString assets = BoardStore::workingDirectoryFor(board.id) + QStringLiteral("/assets/ab");
    QDir().mkpath(assets);
    const QString partial = assets + QStringLiteral("/.staging-0A5B3C4D-0000-4000-8000-000000000003.tmp");
    writeFileBytes(partial, QByteArray(1024 * 1024, 'p'));
    const utimbuf longAgo {1000000000, 1000000000};
    ::utime(QFile::encodeName(partial).constData(), &longAgo);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RegistryDamagedPackages,
    ::testing::Values(
        DamagedPackage{"ElementIndexLostAKey",
                       [](const BoardLocation& b, const CanvasElement& note) {
                           corruptIndex(b.url, QStringLiteral("sqlite_autoindex_elements_1"), uuidText(note.id).toLatin1(), alteredKey(note.id));
                       },
                       ""},
        DamagedPackage{"HalfWrittenAssetInTheWorkingCopy", [](const BoardLocation& b, const CanvasElement&) { leaveHalfWrittenAsset(b); }, ""},
        DamagedPackage{"ManifestRevisionAheadOfDatabase",
                       [](const BoardLocation& b, const CanvasElement&) {
                           const QString path = b.url + QStringLiteral("/manifest.json");
                           QByteArray bytes = readFileBytes(path);
                           bytes.replace("\"lastSavedRevision\":1", "\"lastSavedRevision\":1000000000000000");
                           writeFileBytes(path, bytes);
                       },
                       "Manifest revision is ahead of its database"},
        DamagedPackage{"MigrationRecordMissing",
                       [](const BoardLocation& b, const CanvasElement&) {
                           forge(databaseOf(b.url), {QStringLiteral("DELETE FROM schema_migrations WHERE identifier='metadata-v3'")});
                       },
                       "The board's database does not have a board's structure"},
        DamagedPackage{"NotADatabase",
                       [](const BoardLocation& b, const CanvasElement&) { writeFileBytes(databaseOf(b.url), QByteArray(8192, 'x')); },
                       "canvas.sqlite is not an SQLite database"},
        DamagedPackage{"HugePreview",
                       [](const BoardLocation& b, const CanvasElement&) {
                           ASSERT_EQ(::truncate(QFile::encodeName(b.url + QStringLiteral("/preview.png")).constData(), 1LL << 30), 0);
                       },
                       "Preview exceeds size limit"},
        DamagedPackage{"ZerosAfterTheDatabase",
                       [](const BoardLocation& b, const CanvasElement&) {
                           struct stat info {};
                           ::stat(QFile::encodeName(databaseOf(b.url)).constData(), &info);
                           ASSERT_EQ(::truncate(QFile::encodeName(databaseOf(b.url)).constData(), info.st_size + (1LL << 30)), 0);
                       },
                       "Database file is longer than its pages"}),
    [](const ::testing::TestParamInfo<DamagedPackage>& info) { return std::string(info.param.name); });

} // namespace
} // namespace quorvel::testing
