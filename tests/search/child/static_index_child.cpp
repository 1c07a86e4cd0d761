// Keeps search indexes in statics that outlive the application object (one
// of them shared through the pool, one with work still queued) and returns
// from main: the process must end by itself.
#include "search/index/reference_index.h"

#include <QCoreApplication>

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

} // namespace

int main(int argc, char** argv)
{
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
