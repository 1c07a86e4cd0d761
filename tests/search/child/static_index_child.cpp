// Keeps search indexes in statics that outlive the application object (one
// of them shared through the pool, one with work still queued) and returns
// from main: the process must end by itself.
//
// With "--write-then-die <path>": writes a board of pictures and then their
// results in small batches, as an analysis does, prints "written" once the
// last write returned, and kills itself before the index closes.
#include "search/index/reference_index.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <memory>

using namespace quorvel;

namespace {

std::unique_ptr<ReferenceIndex>& owned()
{
    static std::unique_ptr<ReferenceIndex> index;
    return index;
}

std::shared_ptr<ReferenceIndex>& shared()
{
    static std::shared_ptr<ReferenceIndex> index;
    return index;
}

// Written by the test too, to know what the file must hold.
const QUuid kDyingBoard = QUuid(QStringLiteral("{55555555-5555-4555-8555-555555555555}"));

int writeThenDie(const QString& path)
{
    ReferenceIndex index(path);
    QList<ReferenceRecord> pictures;
    for (int n = 0; n < 400; ++n) {
        ReferenceRecord r;
        r.boardID = kDyingBoard;
        r.elementID = QUuid(QStringLiteral("{%1-0000-4000-8000-000000000000}").arg(n + 0x40000000, 8, 16, QLatin1Char('0')));
        r.kind = QStringLiteral("image");
        r.title = QStringLiteral("picture %1").arg(n);
        r.x = n * 300;
        r.width = 200;
        r.height = 150;
        r.pending = true;
        pictures.append(r);
    }
    index.replace(kDyingBoard, pictures);
    for (int from = 0; from < pictures.size(); from += 10) {
        QList<ReferenceRecord> batch;
        QSet<QUuid> ids;
        for (int n = from; n < from + 10; ++n) {
            ReferenceRecord r = pictures[n];
            QStringList words;
            for (int w = 0; w < 400; ++w)
                words.append(QStringLiteral("w%1x%2").arg(n).arg(w));
            r.fields.insert(QStringLiteral("image.ocr.words"), words.join(QLatin1Char(' ')));
            r.pending = false;
            batch.append(r);
            ids.insert(r.elementID);
        }
        index.replace(kDyingBoard, batch, ids);
    }
    std::fputs("written\n", stdout);
    std::fflush(stdout);
    std::raise(SIGKILL);
    return 3;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && QByteArray(argv[1]) == "--write-then-die") {
        QCoreApplication app(argc, argv);
        return writeThenDie(QString::fromLocal8Bit(argv[2]));
    }
    if (argc < 3)
        return 2;
    {
        QCoreApplication app(argc, argv);
        owned() = std::make_unique<ReferenceIndex>(QString::fromLocal8Bit(argv[1]));
        shared() = ReferenceIndexPool::index(QString::fromLocal8Bit(argv[2]));
        ReferenceQuery query;
        query.text = QStringLiteral("hello");
        owned()->search(query);
        (void)shared()->searchAsync(query);
        owned()->setWorkspaceSource([] { return ReferenceWorkspace {}; });
        (void)owned()->refreshAsync();
    }
    return 0;
}
