// Keeping the originals of interrupted filings, and exporting a copy of the
// Waiting Room into a board package of its own.

#include "inbox/inbox_model.h"

#include "document/stored_element_codec.h"
#include "elements/font_export_policy.h"
#include "store/inbox_error.h"
#include "platform/future_support.h"
#include "platform/logging.h"
#include "platform/main_thread.h"
#include "platform/uuid_text.h"
#include "store/package_files.h"
#include "workspace/registry_board_sessions.h"
#include "workspace/workspace_errors.h"
#include "workspace/workspace_store.h"

#include <QPointF>
#include <QStringList>

#include <stdexcept>

namespace quorvel {

namespace {

const QString kExportedTitle = QStringLiteral("Inbox");
const QString kProposedExportName = QStringLiteral("Inbox.quorvel");

// How the user recognises an original in a message.
QString nameOf(const StoredElement& element)
{
    // The id in the last fallback keeps two nameless originals of the same kind apart when their
    // names are joined into one message.
    if (element.originalFilename && !element.originalFilename->isEmpty())
        return *element.originalFilename;
    if (const auto* link = std::get_if<StoredElement::StoredKind::Link>(&element.kind.payload))
        return link->url;
    return StoredElement::StoredKind::name(element.kind.kindCase()) + u' ' + uuidText(element.id);
}

QString keptMessage()
{
    return QStringLiteral("Originals kept in the Waiting Room. Any destination copies have been kept.");
}

// Everything the export needs of the Waiting Room, read on the main thread.
struct ExportContents {
    QList<StoredElement> records;
    QList<TransferMetadata> metadata;
    // Union of the assets the records reference and the artifacts of their metadata; as a set, it
    // lists a file that both use only once.
    QSet<QString> hashes;
    QString sourceAssets;
};

// Writes the new package at `packagePath`; on any failure after creating it
// nothing is left there.
void writeExport(const QString& packagePath, const ExportContents& contents)
{
    // Kept outside the try: a failure here skips the cleanup below, which would otherwise remove
    // whatever tree already stood at this path.
    BoardStore::createEmpty(packagePath, makeUuid(), kExportedTitle);
    std::shared_ptr<BoardStore> exported;
    try {
        exported = BoardStore::open(packagePath);
        // The assets go in before the elements are built, because the locator below resolves
        // against the new package's own asset directory, not the Waiting Room's.
        exported->copyTransferAssets(contents.hashes, contents.sourceAssets);

        const StoredElement::AssetLocator locator = StoredElementCodec::locator(exported->assetDirectory());
        QList<CanvasElement> elements;
        for (const StoredElement& record : contents.records) {
            if (std::optional<CanvasElement> element = record.canvasElement(locator))
                elements.append(std::move(*element));
        }
        exported->commit(ReferenceTransferService::position(elements, QPointF(0, 0), {}), 1, makeUuid());
        exported->acceptTransferMetadata(contents.metadata);
        exported->metadataDidPublish();
        exported->saveNow();
        // Its debounced save must never land on the package once the package
        // has been prepared for sharing: the store goes before that.
        exported->discardWorkingCopy();
        // The empty pointer also tells the handler below that the working copy is already
        // discarded, so a failure in the two remaining steps only has the package tree to remove.
        exported.reset();

        FontExportPolicy::preparePackage(packagePath);
        BoardStore::validatePackage(packagePath, false);
    } catch (...) {
        if (exported) {
            // Each cleanup step catches and logs its own failure, so that it neither stops the
            // next step nor replaces the original failure, which the final throw passes on.
            try {
                exported->discardWorkingCopy();
            } catch (const std::exception& failure) {
                qCWarning(lcStore) << "Cannot remove the working copy of a failed export:" << failure.what();
            }
        }
        try {
            PackageFiles::removeTree(packagePath);
        } catch (const std::exception& failure) {
            qCWarning(lcStore) << "Cannot remove a failed export at" << packagePath << ':' << failure.what();
        }
        throw;
    }
}

} // namespace

// MARK: keeping originals

struct InboxModel::KeepRun {
    BoardSessionRegistry::StorePtr store;
    QUuid boardID;
    // Starts as the store's elements and grows by what each filing puts back, so a later filing
    // that shares an original finds it present.
    QList<CanvasElement> working;
    // Pending filings still to handle, taken from the front.
    QList<ReferenceTransfer> remaining;
    int cancelled = 0;
    // Becomes the published pending-filing count once the run has been saved.
    int leftPending = 0;
    // Originals that cannot become elements again; their filings stay pending.
    QStringList unrestorable;
};

void InboxModel::keepPendingOriginals()
{
    enqueue([this] { return runKeepOriginals(); });
}

// Takes the Waiting Room's lease, lets keepNext work through the pending filings one by one,
// saves, and only then publishes the count and the outcome. A failure thrown here reaches the user
// as the queue's error.
QFuture<void> InboxModel::runKeepOriginals()
{
    const std::optional<BoardInfo> inbox = inboxBoard();
    if (!inbox)
        return QtFuture::makeExceptionalFuture(std::make_exception_ptr(InboxError(InboxError::Case::Unavailable)));
    const QUuid id = inbox->id;
    auto release = [this, id] { registry_->endReferenceMutation({id}); };
    // When the lease is refused, the continuation is skipped and the failure passes on, so release
    // is not called for a lease that was never given.
    return settledOnMainThread(registry_->beginReferenceMutation({boardLocation(*inbox)}))
        .then(this,
              [this, id, release](const BoardSessionRegistry::StoreMap& stores) -> QFuture<void> {
                  auto run = std::make_shared<KeepRun>();
                  try {
                      run->store = stores.value(id);
                      if (!run->store)
                          throw InboxError(InboxError::Case::Unavailable);
                      run->boardID = id;
                      run->working = run->store->loadElements();
                      for (const ReferenceTransfer& transfer : run->store->transfers()) {
                          if (transfer.isPending())
                              run->remaining.append(transfer);
                      }
                  } catch (...) {
                      release();
                      throw;
                  }
                  // Takes the finished future rather than its value, so that it runs after a
                  // failed run too: waitForFinished rethrows that failure, and the lease is given
                  // back before it travels on.
                  return settledOnMainThread(keepNext(run)).then(this, [this, run, release](QFuture<void> kept) {
                      try {
                          kept.waitForFinished();
                          run->store->saveNow();
                      } catch (...) {
                          release();
                          throw;
                      }
                      setPendingTransferCount(run->leftPending);
                      release();
                      if (run->unrestorable.isEmpty()) {
                          setError(std::nullopt);
                          setMessage(keptMessage());
                          return;
                      }
                      // With three pending filings, one of them holding an original that cannot be
                      // restored, cancelled is 2 and leftPending is 1: the message reports the two
                      // that were kept, and the exception below names the rest as the error.
                      if (run->cancelled > 0)
                          setMessage(keptMessage());
                      throw std::runtime_error(
                          (QStringLiteral("These originals cannot be restored, so their filing still needs attention: ")
                           + run->unrestorable.join(QStringLiteral(", ")))
                              .toStdString());
                  });
              })
        .unwrap();
}

// Handles the first remaining filing, then calls itself for the others, so each commit builds on
// the one before. A failed commit ends the chain: that filing and the later ones are not marked
// cancelled.
QFuture<void> InboxModel::keepNext(std::shared_ptr<KeepRun> run)
{
    if (run->remaining.isEmpty())
        return QtFuture::makeReadyFuture();
    ReferenceTransfer transfer = run->remaining.takeFirst();

    QSet<QUuid> present;
    for (const CanvasElement& element : run->working)
        present.insert(element.id);
    const StoredElement::AssetLocator locator = StoredElementCodec::locator(run->store->assetDirectory());
    QList<CanvasElement> restored;
    QStringList unrestorable;
    for (const StoredElement& original : transfer.originals) {
        // Still in the Waiting Room, or put back by an earlier filing of this run; adding it again
        // would duplicate its id.
        if (present.contains(original.id))
            continue;
        if (std::optional<CanvasElement> element = original.canvasElement(locator))
            restored.append(std::move(*element));
        else
            unrestorable.append(nameOf(original));
    }
    // One such original holds back its whole filing: if A and B are both missing and only B cannot
    // be restored, A is not put back either.
    if (!unrestorable.isEmpty()) {
        // Cancelling would release the files of what could not be put back:
        // the filing stays pending, recoverable and counted.
        run->unrestorable.append(unrestorable);
        ++run->leftPending;
        return keepNext(std::move(run));
    }
    // When no original was missing, this adds nothing, yet the commit still runs and the filing is
    // cancelled all the same.
    run->working.append(restored);
    return settledOnMainThread(registry_->commitReferences(run->working, run->boardID))
        .then(this,
              [this, run, transfer]() mutable {
                  run->store->acceptTransferMetadata(transfer.metadata);
                  run->store->metadataDidPublish();
                  // Written only after the commit has succeeded; the other order could record the
                  // filing as cancelled while its originals are still missing.
                  transfer.state = ReferenceTransfer::State::Cancelled;
                  run->store->writeTransfer(transfer);
                  ++run->cancelled;
                  return settledOnMainThread(keepNext(run));
              })
        .unwrap();
}

// MARK: exporting a copy

void InboxModel::exportCopy()
{
    const std::optional<BoardInfo> inbox = inboxBoard();
    if (!inbox || !options_.chooseExportLocation)
        return;
    // The chooser may answer long after this call returns, when the model may be gone; the
    // callback then does nothing.
    QPointer<InboxModel> self(this);
    options_.chooseExportLocation(kProposedExportName, [self, inbox = *inbox](const QString& chosen) {
        if (!self || chosen.isEmpty())
            return;
        self->enqueue([model = self.data(), chosen, inbox] { return model->runExport(chosen, inbox); });
    });
}

void InboxModel::exportCopy(const QString& packagePath)
{
    const std::optional<BoardInfo> inbox = inboxBoard();
    if (!inbox)
        return;
    enqueue([this, packagePath, inbox = *inbox] { return runExport(packagePath, inbox); });
}

// Reads the contents on the main thread and writes the package in the background. The returned
// future covers both, so the next queued operation waits until the package is complete.
QFuture<void> InboxModel::runExport(const QString& packagePath, const BoardInfo& inbox)
{
    return settledOnMainThread(load())
        .then(this,
              [this, packagePath, inbox](const DocumentPtr&) {
                  const BoardSessionRegistry::StorePtr store = registry_->metadataStore(inbox.id);
                  if (!store)
                      throw InboxError(InboxError::Case::Unavailable);
                  QList<QUuid> ids;
                  // Read from the store, not from items(), which leaves out the elements held
                  // back.
                  for (const CanvasElement& element : store->loadElements())
                      ids.append(element.id);
                  ExportContents contents;
                  contents.records = store->storedReferences(ids);
                  contents.metadata = store->transferMetadata(contents.records);
                  for (const StoredElement& record : contents.records)
                      contents.hashes.unite(record.referencedAssets());
                  for (const TransferMetadata& item : contents.metadata) {
                      for (const MetadataArtifact& artifact : item.output.artifacts)
                          contents.hashes.insert(artifact.hash);
                  }
                  contents.sourceAssets = store->assetDirectory();
                  // Creating, copying and saving the new package: off the
                  // main thread.
                  return settledOnMainThread(runInBackground([packagePath, contents] { writeExport(packagePath, contents); }))
                      .then(this, [this] { setMessage(QStringLiteral("Exported Waiting Room copy")); });
              })
        .unwrap();
}

} // namespace quorvel
