#include "search_test_support.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

struct FileState {
    qint64 schemaVersion = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    bool operator==(const FileState&) const = default;
};

FileState fileState(ReferenceIndex& index, const QString& path)
{
    FileState state;
    state.schemaVersion = index.database()->read([](Database& db) { return db.scalar(QStringLiteral("PRAGMA schema_version")).toLongLong(); });
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    state.size = info.st_size;
    state.modifiedNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return state;
}

} // namespace

// A refresh (waited for or not) that finds the listing as it was indexed writes nothing to the
// index file, whether the boards hold references or are all still empty
// (every AI request refreshes the index, so a write here is one per call).
TEST(IndexRefreshUnchanged, LeavesTheFileAsItWas)
{
    for (const bool empty : {true, false}) {
        SCOPED_TRACE(empty ? "empty boards" : "boards with references");
        SearchWorkspace ws;
        QList<BoardInfo> boards;
        for (const QString& title : {QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")})
            boards.append(ws.addBoard(title));
        if (!empty) {
            ws.write(boards[0], {note(QStringLiteral("alpha"))});
            ws.write(boards[1], {note(QStringLiteral("beta")), link(QStringLiteral("https://b.example/"), QStringLiteral("Bee"))});
        }
        const QString path = ws.folder.file(QStringLiteral("index.sqlite"));
        ReferenceIndex index(path);
        index.setWorkspaceSource([&ws] { return ws.listing(); });
        EXPECT_EQ(index.refresh().rewritten.size(), 3);
        const FileState before = fileState(index, path);
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(index.refresh().rewritten.isEmpty());
            QFuture<ReconcileReport> async = index.refreshAsync();
            async.waitForFinished();
            EXPECT_TRUE(async.result().rewritten.isEmpty());
        }
        EXPECT_EQ(fileState(index, path), before) << "schema version " << before.schemaVersion << " → "
                                                  << fileState(index, path).schemaVersion;
    }
}
