#include "search_panel/reference_index_owner.h"

#include "platform/future_support.h"
#include "platform/main_thread.h"
#include "workspace/workspace_store.h"

#include <QPromise>
#include <QThread>

#include <stdexcept>

namespace quorvel {

namespace {

// The workspace went away before its listing could be read: a refresh then
// keeps every row instead of reconciling with nothing.
class WorkspaceClosed : public std::runtime_error {
public:
    WorkspaceClosed() : std::runtime_error("The workspace was closed.") {}
};

} // namespace

ReferenceIndexOwner& ReferenceIndexOwner::of(WorkspaceStore& store, const ReferenceSearchServices& services)
{
    const QString path = store.workspaceURL();
    for (ReferenceIndexOwner* owner : store.findChildren<ReferenceIndexOwner*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (owner->workspacePath() == path)
            return *owner;
    }
    return *new ReferenceIndexOwner(store, services);
}

ReferenceIndexOwner::ReferenceIndexOwner(WorkspaceStore& store, ReferenceSearchServices services)
    : QObject(&store)
    , store_(&store)
    , services_(std::move(services))
    , workspacePath_(store.workspaceURL())
{
    handle_->owner = this;
}

ReferenceIndexOwner::~ReferenceIndexOwner()
{
    const std::lock_guard lock(handle_->mutex);
    handle_->owner = nullptr;
}

QFuture<std::shared_ptr<ReferenceIndex>> ReferenceIndexOwner::index()
{
    if (index_)
        return QtFuture::makeReadyFuture(index_);
    if (opening_ && !opening_->isFinished())
        return *opening_;
    if (!services_.workspaceIndex)
        return QtFuture::makeExceptionalFuture<std::shared_ptr<ReferenceIndex>>(
            std::make_exception_ptr(std::runtime_error("No search index is available for this workspace.")));
    opening_ = settledOnMainThread(runInBackground([open = services_.workspaceIndex, path = workspacePath_] { return open(path); }))
                   .then(this, [this](QFuture<std::shared_ptr<ReferenceIndex>> opened) {
                       std::shared_ptr<ReferenceIndex> index = opened.result();
                       adopt(index);
                       return index;
                   });
    return *opening_;
}

void ReferenceIndexOwner::adopt(const std::shared_ptr<ReferenceIndex>& index)
{
    index_ = index;
    // A later owner of the same folder (the workspace opened again) takes
    // over the source; a gone one answers that the workspace closed.
    index_->setWorkspaceSource(ReferenceIndex::WorkspaceSource([handle = handle_] { return listingFrom(handle); }));
}

QFuture<ReferenceWorkspace> ReferenceIndexOwner::listingFrom(const std::shared_ptr<Handle>& handle)
{
    const std::lock_guard lock(handle->mutex);
    ReferenceIndexOwner* owner = handle->owner;
    if (!owner)
        return QtFuture::makeExceptionalFuture<ReferenceWorkspace>(std::make_exception_ptr(WorkspaceClosed()));
    if (QThread::currentThread() == owner->thread())
        return owner->listing();
    // The workspace store belongs to its own thread: read it there. The
    // owner's destructor takes the same lock, so it is alive while the call
    // is queued; a call dropped with a dying owner cancels the promise.
    auto promise = std::make_shared<QPromise<ReferenceWorkspace>>();
    QFuture<ReferenceWorkspace> future = promise->future();
    promise->start();
    QMetaObject::invokeMethod(owner, [owner, promise] {
        settledOnMainThread(owner->listing()).then(QtFuture::Launch::Sync, [promise](QFuture<ReferenceWorkspace> done) {
            try {
                promise->addResult(done.result());
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        });
    }, Qt::QueuedConnection);
    return future;
}

QFuture<ReferenceWorkspace> ReferenceIndexOwner::listing()
{
    if (!store_)
        return QtFuture::makeExceptionalFuture<ReferenceWorkspace>(std::make_exception_ptr(WorkspaceClosed()));
    ReferenceWorkspace workspace;
    workspace.boards = store_->referenceContainers();
    for (const ProjectInfo& project : store_->projects())
        workspace.projectTitles.insert(project.id, project.name);
    using StoreMap = QHash<QUuid, std::shared_ptr<BoardStore>>;
    QFuture<StoreMap> stores;
    try {
        stores = services_.openStores ? services_.openStores() : QtFuture::makeReadyFuture(StoreMap {});
    } catch (...) {
        return QtFuture::makeExceptionalFuture<ReferenceWorkspace>(std::current_exception());
    }
    return settledOnMainThread(stores).then(QtFuture::Launch::Sync, [workspace](QFuture<StoreMap> opened) mutable {
        workspace.openStores = opened.result();
        return workspace;
    });
}

} // namespace quorvel
