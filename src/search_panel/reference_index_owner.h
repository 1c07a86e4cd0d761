#pragma once

#include "search/index/reference_index.h"
#include "search_panel/reference_search_model.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <mutex>

namespace quorvel {

class WorkspaceStore;

// The one owner of a workspace's search index. Every window of the
// workspace asks it for the index, which it opens once and off the main
// thread (a large index takes seconds to load), and it is the index's only
// listing: a refresh reads the boards and projects from the workspace store
// as they are at that moment and the stores of the boards open then, so no
// window's older or smaller listing decides which rows the index keeps.
// Lives on the store's thread as the store's child and holds the index while
// the workspace is open.
class ReferenceIndexOwner : public QObject {
    Q_OBJECT

public:
    // The owner of the store's workspace index, made with `services` on first
    // use. Called on the store's thread.
    static ReferenceIndexOwner& of(WorkspaceStore& store, const ReferenceSearchServices& services);
    ~ReferenceIndexOwner() override;

    QString workspacePath() const { return workspacePath_; }
    // The index once it has opened, else none.
    std::shared_ptr<ReferenceIndex> ready() const { return index_; }
    // The index, opened on a pool thread on the first call; every later call
    // shares that opening. A failed opening is tried again by the next call.
    QFuture<std::shared_ptr<ReferenceIndex>> index();

private:
    // What the index's source reaches: the owner while it lives.
    struct Handle {
        std::mutex mutex;
        ReferenceIndexOwner* owner = nullptr;
    };

    ReferenceIndexOwner(WorkspaceStore& store, ReferenceSearchServices services);
    void adopt(const std::shared_ptr<ReferenceIndex>& index);
    // The listing, read on the owner's thread.
    QFuture<ReferenceWorkspace> listing();
    static QFuture<ReferenceWorkspace> listingFrom(const std::shared_ptr<Handle>& handle);

    QPointer<WorkspaceStore> store_;
    ReferenceSearchServices services_;
    QString workspacePath_;
    std::shared_ptr<ReferenceIndex> index_;
    std::optional<QFuture<std::shared_ptr<ReferenceIndex>>> opening_;
    std::shared_ptr<Handle> handle_ = std::make_shared<Handle>();
};

} // namespace quorvel
