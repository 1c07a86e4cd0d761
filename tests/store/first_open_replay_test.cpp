// The first opening of a board builds its working copy. This replays the
// file-system operations that building makes, recorded with strace from a
// real opening, and builds every state a power cut between two of them could
// leave on disk: an entry (a new folder, file, link or rename) survives for
// certain only once its folder was flushed after it, a file's bytes once the
// file was. Each distinct state is checked as found and then opened.
#include "store_test_support.h"

#include "document/stored_element_codec.h"
#include "platform/uuid_text.h"
#include "store/board_package.h"
#include "store/board_store.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

struct Operation {
    enum class Kind { MakeFolder, CreateFile, Link, Rename, Remove, Flush, Write };
    Kind kind;
    QString path;   // the entry made, removed or renamed to; the file or folder flushed or written
    QString source; // link and rename: where from
};

QString parentOf(const QString& path)
{
    return QFileInfo(path).absolutePath();
}

// The quoted arguments of an strace line, in order.
QStringList quotedArguments(const QString& line)
{
    static const QRegularExpression quoted(QStringLiteral(R"re("((?:[^"\\]|\\.)*)")re"));
    QStringList found;
    for (auto it = quoted.globalMatch(line); it.hasNext();)
        found.append(it.next().captured(1));
    return found;
}

// The path strace -y shows for the first descriptor argument.
QString descriptorPath(const QString& line)
{
    static const QRegularExpression shown(QStringLiteral(R"re(^\w+\(\d+<([^>]*)>)re"));
    const QRegularExpressionMatch match = shown.match(line);
    return match.hasMatch() ? match.captured(1) : QString();
}

// Operations inside `root`, in the order they returned, from an strace -f -y
// log (calls split by another thread's are joined first).
QList<Operation> parseLog(const QString& logPath, const QString& root)
{
    QFile file(logPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QHash<QString, QString> unfinished; // by thread
    QList<Operation> operations;
    static const QRegularExpression head(QStringLiteral(R"re(^(\d+)\s+(.*)$)re"));
    static const QRegularExpression resumed(QStringLiteral(R"re(^<\.\.\. \w+ resumed>(.*)$)re"));
    static const QRegularExpression result(QStringLiteral(R"re(\)\s+=\s+(-?\d+))re"));
    const auto inside = [&](const QString& path) { return path == root || path.startsWith(root + u'/'); };
    while (!file.atEnd()) {
        QString line = QString::fromUtf8(file.readLine()).trimmed();
        QString thread;
        if (const QRegularExpressionMatch match = head.match(line); match.hasMatch()) {
            thread = match.captured(1);
            line = match.captured(2);
        }
        if (line.endsWith(QStringLiteral("<unfinished ...>"))) {
            unfinished.insert(thread, line.chopped(16));
            continue;
        }
        if (const QRegularExpressionMatch match = resumed.match(line); match.hasMatch())
            line = unfinished.take(thread) + match.captured(1);
        const QRegularExpressionMatch returned = result.match(line);
        if (!returned.hasMatch() || returned.captured(1).toLongLong() < 0)
            continue;
        const QString call = line.section(u'(', 0, 0);
        const QStringList paths = quotedArguments(line.section(u'=', 0, -2));
        using Kind = Operation::Kind;
        if ((call == QLatin1String("mkdir") || call == QLatin1String("mkdirat")) && !paths.isEmpty()) {
            if (inside(paths.first()))
                operations.append({Kind::MakeFolder, paths.first(), {}});
        } else if ((call == QLatin1String("openat") || call == QLatin1String("open")) && !paths.isEmpty()) {
            if (line.contains(QStringLiteral("O_CREAT")) && inside(paths.first()))
                operations.append({Kind::CreateFile, paths.first(), {}});
        } else if ((call == QLatin1String("link") || call == QLatin1String("linkat")) && paths.size() >= 2) {
            if (inside(paths[1]))
                operations.append({Kind::Link, paths[1], paths[0]});
        } else if (call.startsWith(QLatin1String("rename")) && paths.size() >= 2) {
            if (inside(paths[1]))
                operations.append({Kind::Rename, paths[1], paths[0]});
        } else if ((call == QLatin1String("unlink") || call == QLatin1String("unlinkat") || call == QLatin1String("rmdir")) && !paths.isEmpty()) {
            if (inside(paths.first()))
                operations.append({Kind::Remove, paths.first(), {}});
        } else if (call == QLatin1String("fsync") || call == QLatin1String("fdatasync")) {
            const QString path = descriptorPath(line);
            if (inside(path))
                operations.append({Kind::Flush, path, {}});
        } else if (call == QLatin1String("write") || call == QLatin1String("pwrite64")) {
            const QString path = descriptorPath(line);
            if (inside(path))
                operations.append({Kind::Write, path, {}});
        }
    }
    return operations;
}

// The working copy is complete once the database has arrived; what SQLite
// does with it afterwards (its own log files, its own flushes) is not part of
// building it.
QList<Operation> buildingOperations(const QList<Operation>& all)
{
    QList<Operation> building;
    for (const Operation& operation : all) {
        if (operation.path.endsWith(QStringLiteral("-wal")) || operation.path.endsWith(QStringLiteral("-shm"))
            || operation.path.endsWith(QStringLiteral("-journal")))
            break;
        building.append(operation);
    }
    return building;
}

bool entryOperation(const Operation& operation)
{
    using Kind = Operation::Kind;
    return operation.kind != Kind::Flush && operation.kind != Kind::Write;
}

// Whether a later flush, before `end`, made operation `index` durable.
bool durable(const QList<Operation>& operations, qsizetype index, qsizetype end)
{
    const Operation& operation = operations[index];
    const QString target = entryOperation(operation) ? parentOf(operation.path) : operation.path;
    const QString source = operation.kind == Operation::Kind::Rename ? parentOf(operation.source) : target;
    bool targetFlushed = false;
    bool sourceFlushed = false;
    for (qsizetype j = index + 1; j < end; ++j) {
        if (operations[j].kind != Operation::Kind::Flush)
            continue;
        targetFlushed = targetFlushed || operations[j].path == target;
        sourceFlushed = sourceFlushed || operations[j].path == source;
    }
    return targetFlushed && sourceFlushed;
}

class CrashStateBuilder {
public:
    CrashStateBuilder(QString recordedRoot, QString packageDatabase)
        : recordedRoot_(std::move(recordedRoot))
        , packageDatabase_(std::move(packageDatabase))
    {
    }

    // Applies the kept operations to an empty folder standing for the
    // recorded root; a file whose bytes were not kept is left empty.
    void build(const QList<Operation>& operations, const QList<bool>& kept, const QSet<QString>& filesWithBytes,
               const QString& root) const
    {
        const auto mapped = [&](const QString& path) { return root + path.mid(recordedRoot_.size()); };
        QHash<QString, QString> contentOf; // state path → the file its bytes come from
        for (qsizetype i = 0; i < operations.size(); ++i) {
            if (!kept[i])
                continue;
            const Operation& operation = operations[i];
            const QString path = mapped(operation.path);
            if (!QFileInfo(parentOf(path)).isDir())
                continue; // its folder did not survive: nothing reaches it
            using Kind = Operation::Kind;
            switch (operation.kind) {
            case Kind::MakeFolder:
                QDir().mkdir(path);
                break;
            case Kind::CreateFile:
                if (!QFileInfo::exists(path)) {
                    QFile created(path);
                    (void)created.open(QIODevice::WriteOnly);
                    if (filesWithBytes.contains(operation.path))
                        contentOf.insert(path, operation.path.endsWith(QStringLiteral(".partial")) ? packageDatabase_ : QString());
                }
                break;
            case Kind::Link: {
                const QString from = operation.source.startsWith(recordedRoot_) ? mapped(operation.source) : operation.source;
                if (QFileInfo::exists(from))
                    (void)::link(QFile::encodeName(from).constData(), QFile::encodeName(path).constData());
                break;
            }
            case Kind::Rename: {
                const QString from = mapped(operation.source);
                if (QFileInfo::exists(from) && ::rename(QFile::encodeName(from).constData(), QFile::encodeName(path).constData()) == 0) {
                    if (contentOf.contains(from))
                        contentOf.insert(path, contentOf.take(from));
                }
                break;
            }
            case Kind::Remove:
                if (QFileInfo(path).isDir())
                    QDir().rmdir(path);
                else
                    QFile::remove(path);
                break;
            case Kind::Flush:
            case Kind::Write:
                break;
            }
        }
        for (auto it = contentOf.cbegin(); it != contentOf.cend(); ++it) {
            if (it.value().isEmpty() || !QFileInfo::exists(it.key()))
                continue;
            writeFileBytes(it.key(), readFileBytes(it.value()));
        }
    }

private:
    QString recordedRoot_;
    QString packageDatabase_;
};

// Every path below `root` with its size, one line each: two states that
// print the same are the same state.
QString describeTree(const QString& root)
{
    QStringList lines;
    std::function<void(const QString&)> walk = [&](const QString& folder) {
        for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name)) {
            const QString relative = entry.absoluteFilePath().mid(root.size());
            if (entry.isDir()) {
                lines.append(relative + u'/');
                walk(entry.absoluteFilePath());
            } else {
                lines.append(relative + u' ' + QString::number(entry.size()));
            }
        }
    };
    walk(root);
    return lines.join(u'\n');
}

// The hashes whose pictures are not in the working copy's asset folder
// although its database is there, which the opening would trust.
QStringList missingBesideDatabase(const QString& dataHome, const QUuid& boardID, const QStringList& hashes)
{
    const QString working = dataHome + QStringLiteral("/Working/") + uuidText(boardID);
    if (!QFileInfo::exists(working + QStringLiteral("/canvas.sqlite")))
        return {};
    QStringList missing;
    for (const QString& hash : hashes) {
        const QFileInfo file(StoredElementCodec::assetPath(working + QStringLiteral("/assets"), hash));
        if (!file.isFile() || file.size() == 0)
            missing.append(hash);
    }
    return missing;
}

TEST(FirstOpenReplay, NoPowerCutWhileTheWorkingCopyIsBuiltLeavesAMissingPicture)
{
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty())
        GTEST_SKIP() << "strace is not installed";

    // A saved board with three pictures, whose working copy has never been
    // made under the data folder the recording uses.
    StoreFixture fixture;
    {
        auto store = fixture.open();
        store->commit({imageElement(qRgb(200, 10, 10), 0), imageElement(qRgb(10, 200, 10), 400), imageElement(qRgb(10, 10, 200), 800),
                       noteElement(QStringLiteral("words"), 1200)},
                      1, fixture.actor);
        store->saveNow();
    }
    const QStringList hashes = BoardStore::manifest(fixture.packagePath).assetHashes;
    ASSERT_EQ(hashes.size(), 3);

    TempFolder scratch;
    const QString recordedHome = scratch.file(QStringLiteral("recorded/Quorvel"));
    ASSERT_TRUE(QDir().mkpath(parentOf(recordedHome)));
    const QString log = scratch.file(QStringLiteral("open.strace"));
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUORVEL_DATA_HOME"), recordedHome);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(environment);
    child.start(strace, {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-y"), QStringLiteral("-s"), QStringLiteral("1"),
                         QStringLiteral("-e"),
                         QStringLiteral("trace=mkdir,mkdirat,open,openat,creat,link,linkat,rename,renameat,renameat2,unlink,unlinkat,rmdir,"
                                        "fsync,fdatasync,write,pwrite64"),
                         QStringLiteral("-o"), log, QStringLiteral(QUORVEL_BOARD_CRASH_CHILD), QStringLiteral("--open-once"),
                         fixture.packagePath});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray output = child.readAllStandardOutput();
    if (child.exitCode() != 0 && !output.contains("OPENED")) {
        const QByteArray errors = child.readAllStandardError();
        if (errors.contains("ptrace") || errors.contains("Operation not permitted"))
            GTEST_SKIP() << "strace cannot trace here: " << errors.constData();
        FAIL() << "the recorded opening failed: " << errors.constData();
    }
    ASSERT_TRUE(output.contains("OPENED"));

    const QList<Operation> operations = buildingOperations(parseLog(log, recordedHome));
    const auto renamedIn = std::find_if(operations.cbegin(), operations.cend(), [](const Operation& operation) {
        return operation.kind == Operation::Kind::Rename && operation.path.endsWith(QStringLiteral("/canvas.sqlite"));
    });
    ASSERT_NE(renamedIn, operations.cend()) << "the recording holds the database's arrival";

    const CrashStateBuilder builder(recordedHome, fixture.packagePath + QStringLiteral("/canvas.sqlite"));
    std::set<QString> seen;
    int statesBuilt = 0;
    int statesOpened = 0;
    int statesWithDatabase = 0;
    for (qsizetype end = 0; end <= operations.size(); ++end) {
        // At a cut after `end` operations: what is durable stays; each entry
        // that is not may or may not have reached the disk, in any order.
        // The states tried are none of them, each alone, all of them and all
        // but each one; bytes not flushed may be there or not.
        QList<bool> baseline(operations.size(), false);
        QList<qsizetype> uncertain;
        QSet<QString> durableBytes;
        QSet<QString> allBytes;
        for (qsizetype i = 0; i < end; ++i) {
            const bool sure = durable(operations, i, end);
            if (operations[i].kind == Operation::Kind::Write) {
                allBytes.insert(operations[i].path);
                if (sure)
                    durableBytes.insert(operations[i].path);
                continue;
            }
            if (!entryOperation(operations[i]))
                continue;
            baseline[i] = sure;
            if (!sure)
                uncertain.append(i);
        }
        QList<std::pair<QList<bool>, QSet<QString>>> variants{{baseline, durableBytes}};
        for (const qsizetype i : std::as_const(uncertain)) {
            QList<bool> one = baseline;
            one[i] = true;
            variants.append({one, durableBytes});
        }
        QList<bool> all = baseline;
        for (const qsizetype i : std::as_const(uncertain))
            all[i] = true;
        variants.append({all, allBytes});
        for (const qsizetype i : std::as_const(uncertain)) {
            QList<bool> allButOne = all;
            allButOne[i] = false;
            variants.append({allButOne, allBytes});
            variants.append({allButOne, durableBytes});
        }

        for (const auto& [kept, bytes] : variants) {
            TempFolder stateFolder;
            const QString home = stateFolder.file(QStringLiteral("Quorvel"));
            builder.build(operations, kept, bytes, home);
            ++statesBuilt;
            if (!seen.insert(describeTree(home)).second)
                continue;
            const QStringList missing = missingBesideDatabase(home, fixture.boardID, hashes);
            EXPECT_TRUE(missing.isEmpty()) << "a cut after " << end << " operations leaves the database beside missing pictures "
                                           << missing.join(u',').toStdString() << ":\n" << describeTree(home).toStdString();
            if (QFileInfo::exists(home + QStringLiteral("/Working/") + uuidText(fixture.boardID) + QStringLiteral("/canvas.sqlite")))
                ++statesWithDatabase;

            // Opening this state shows every picture.
            const QByteArray previousHome = qgetenv("QUORVEL_DATA_HOME");
            qputenv("QUORVEL_DATA_HOME", QFile::encodeName(home));
            try {
                const std::shared_ptr<BoardStore> store = BoardStore::open(fixture.packagePath);
                EXPECT_EQ(store->loadElements().size(), 4);
                for (const QString& hash : hashes) {
                    const QFileInfo file(StoredElementCodec::assetPath(store->assetDirectory(), hash));
                    EXPECT_TRUE(file.isFile() && file.size() > 0) << "a cut after " << end << " operations opens without " << hash.toStdString();
                }
                ++statesOpened;
            } catch (const std::exception& error) {
                ADD_FAILURE() << "a cut after " << end << " operations cannot be opened: " << error.what();
            }
            qputenv("QUORVEL_DATA_HOME", previousHome);
        }
    }
    EXPECT_GT(statesWithDatabase, 0) << "the replay reached states with a complete copy";
    std::printf("first opening: %lld operations, %d crash states built, %d distinct states opened\n",
                static_cast<long long>(operations.size()), statesBuilt, statesOpened);
}

} // namespace
