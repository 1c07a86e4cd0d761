/*
 * Puts a capture on the Waiting Room board through a chain of futures. save() obtains the board's
 * store through lease(), lays the contents out, reads the board's elements, stamps the new ones
 * above them and commits both together. It then reads the new elements back, hands them to the
 * committed callback and saves the package. The steps share one SaveState, and the last step ends
 * the lease before the outcome reaches the caller.
 */
#include "inbox/inbox_capture_saver.h"

#include "document/canvas_document.h"
#include "values/inbox_capture.h"
#include "store/inbox_error.h"
#include "platform/logging.h"
#include "platform/main_thread.h"
#include "store/board_store.h"
#include "workspace/registry_board_sessions.h"

#include <QPromise>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvel {

namespace {

// What the steps of one save() hand on to each other. The store stays null until the lease has
// delivered it, which tells the release step whether there is a lease to end.
struct SaveState {
    BoardInfo inbox;
    QList<CanvasImportedContent> contents;
    BoardSessionRegistry::StorePtr store;
    QList<CanvasElement> added;
    InboxCaptureSaver::Committed committed;
};

} // namespace

InboxCaptureSaver::InboxCaptureSaver(BoardSessionRegistry& registry) : InboxCaptureSaver(registry, Options{}) {}

InboxCaptureSaver::InboxCaptureSaver(BoardSessionRegistry& registry, Options options)
    : registry_(registry), options_(std::move(options))
{
    // save() reads the time through this pointer without a check, so it must be set from here on.
    if (!options_.clock)
        options_.clock = Clock::system();
}

QList<CanvasElement> InboxCaptureSaver::layOut(const QList<CanvasImportedContent>& contents)
{
    // A scratch document does the layout the canvas would (rows around the
    // origin); the Waiting Room's own items are not consulted.
    CanvasDocument scratch;
    scratch.insertImported(contents, QPointF(0, 0));
    return scratch.elements();
}

QList<CanvasElement> InboxCaptureSaver::stamp(QList<CanvasElement> laidOut, const QList<CanvasElement>& existing,
                                              const QUuid& batchID, const QDateTime& at)
{
    qint64 top = 0;
    if (!existing.isEmpty()) {
        // Starting from the lowest value rather than 0 finds the real top of a board whose items
        // all lie below zero: a highest zIndex of -5 puts the first new element at -4.
        top = std::numeric_limits<qint64>::min();
        for (const CanvasElement& element : existing)
            top = std::max<qint64>(top, element.zIndex);
    }
    // Floors instead of truncating, which differs before 1970: -500 ms becomes second -1, where an
    // integer division would give 0.
    const qint64 seconds = qint64(std::floor(double(at.toMSecsSinceEpoch()) / 1000.0));
    const QDateTime whole = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    for (qsizetype i = 0; i < laidOut.size(); ++i) {
        // The batch shares one time and id, and the ordinal keeps the layout order. Three elements
        // over a top of 7 get ordinals 0, 1, 2 and zIndex 8, 9, 10.
        laidOut[i].capture = InboxCapture{whole, batchID, qint64(i)};
        laidOut[i].zIndex = top + 1 + i;
    }
    return laidOut;
}

QString InboxCaptureSaver::savedMessage(qsizetype count)
{
    // Only a count of 1 takes the singular; 0 reads "0 references".
    return QStringLiteral("Saved %1 %2 to the Waiting Room")
        .arg(count)
        .arg(count == 1 ? QStringLiteral("reference") : QStringLiteral("references"));
}

QFuture<BoardSessionRegistry::StoreMap> InboxCaptureSaver::lease(const BoardInfo& inbox)
{
    // Shared because the attempt's handlers settle it after this method has returned its future.
    auto promise = std::make_shared<QPromise<BoardSessionRegistry::StoreMap>>();
    promise->start();
    auto attempt = std::make_shared<std::function<void()>>();
    // The attempt refers to itself only weakly: the waiting connection holds
    // it while a lease is awaited, and nothing holds it once it is done.
    std::weak_ptr<std::function<void()>> weakAttempt = attempt;
    *attempt = [this, promise, inbox, weakAttempt] {
        settledOnMainThread(registry_.beginReferenceMutation({boardLocation(inbox)}))
            .then(&registry_, [promise](const BoardSessionRegistry::StoreMap& stores) {
                promise->addResult(stores);
                promise->finish();
            })
            .onFailed(&registry_, [this, promise, inbox, weakAttempt](const InboxError& error) {
                const auto retry = weakAttempt.lock();
                if (error.which() != InboxError::Case::Busy || !retry) {
                    promise->setException(std::make_exception_ptr(error));
                    promise->finish();
                    return;
                }
                // Another reference operation holds the Waiting Room: try
                // again once it lets go, in a later turn so that it finishes
                // its own release first.
                if (options_.onWaiting)
                    options_.onWaiting();
                // The slot has to cut its own connection, which exists only once connect() has
                // returned, so both sides share this pointer. Cutting it makes the wait one-shot;
                // otherwise a later end of the same lease would run the attempt again.
                auto connection = std::make_shared<QMetaObject::Connection>();
                *connection = QObject::connect(
                    &registry_, &BoardSessionRegistry::referenceMutationEnded, &registry_,
                    [connection, retry, id = inbox.id](const QUuid& ended) {
                        // The signal also reports other boards' leases, which say nothing about
                        // this one.
                        if (ended != id)
                            return;
                        QObject::disconnect(*connection);
                        (*retry)();
                    },
                    Qt::QueuedConnection);
            })
            .onFailed(&registry_, [promise] {
                // An exception that is no InboxError passes the handler above and lands here, so
                // the promise finishes in this case too.
                promise->setException(std::current_exception());
                promise->finish();
            });
    };
    // Kept alive by this first call; a waiting connection keeps it after.
    const auto keep = attempt;
    (*keep)();
    return promise->future();
}

QFuture<QList<CanvasElement>> InboxCaptureSaver::save(const BoardInfo& inbox, const QList<CanvasImportedContent>& contents,
                                                     Committed committed)
{
    // Shared by the steps, which run after save() has returned and its arguments may be gone.
    auto state = std::make_shared<SaveState>();
    state->inbox = inbox;
    state->contents = contents;
    state->committed = std::move(committed);
    auto released = std::make_shared<bool>(false);
    auto release = [this, state, released] {
        // Acts once, and only when a store was delivered. After a failed lease() the store is
        // null, and ending a lease that was not obtained could end another operation's.
        if (state->store && !*released) {
            *released = true;
            registry_.endReferenceMutation({state->inbox.id});
        }
    };

    // Each unwrap() flattens the future a step returns, so the next step waits for it and a
    // failure skips ahead. The last step takes the future instead of its value and therefore runs
    // after failures as well.
    return settledOnMainThread(lease(inbox))
        .then(&registry_,
              [this, state](const BoardSessionRegistry::StoreMap& stores) {
                  state->store = stores.value(state->inbox.id);
                  // The release step skips a null store, so this branch has to end the lease
                  // itself before it throws.
                  if (!state->store) {
                      // Nothing of ours to give back but the lease itself.
                      registry_.endReferenceMutation({state->inbox.id});
                      throw InboxError(InboxError::Case::Unavailable);
                  }
                  QList<CanvasElement> laidOut = layOut(state->contents);
                  // From here on a throw needs no clean-up of its own: the last step ends the
                  // lease.
                  if (laidOut.isEmpty())
                      throw InboxError(InboxError::Case::Empty);
                  const QUuid batchID = QUuid::createUuid();
                  const QDateTime at = options_.clock->now();
                  // Read while the lease is held, because the commit takes the complete list: an
                  // element missing from this read would be missing from what is committed.
                  return settledOnMainThread(state->store->run([](BoardStore& store) { return store.loadElements(); }))
                      .then(&registry_, [this, state, laidOut, batchID, at](const QList<CanvasElement>& existing) {
                          state->added = stamp(laidOut, existing, batchID, at);
                          return settledOnMainThread(registry_.commitReferences(existing + state->added, state->inbox.id));
                      })
                      .unwrap()
                      .then(&registry_, [state] {
                          // Read back so that the caller gets the elements as the store holds
                          // them, not as they were laid out.
                          return settledOnMainThread(state->store->run([](BoardStore& store) { return store.loadElements(); }));
                      })
                      .unwrap()
                      .then(&registry_, [state](const QList<CanvasElement>& stored) {
                          // Matching by id picks the new elements out of the whole board; the loop
                          // over the stored list gives the result the store's order.
                          QSet<QUuid> ids;
                          for (const CanvasElement& element : state->added)
                              ids.insert(element.id);
                          QList<CanvasElement> mine;
                          for (const CanvasElement& element : stored) {
                              if (ids.contains(element.id))
                                  mine.append(element);
                          }
                          // The board holds the capture from here on: the
                          // caller records it whatever becomes of the save.
                          if (state->committed)
                              state->committed(mine);
                          return settledOnMainThread(state->store
                              ->run([](BoardStore& store) {
                                  // An exception leaving this call would reach the caller as a
                                  // failed capture although the commit stands, so it stops here.
                                  try {
                                      store.saveNow();
                                  } catch (const std::exception& failure) {
                                      // The store shows the failure in the
                                      // board's save status and keeps the
                                      // change for its next save.
                                      qCWarning(lcStore) << "Waiting Room capture committed but not saved:"
                                                         << failure.what();
                                  }
                              }))
                              .then([mine] { return mine; });
                      })
                      .unwrap();
              })
        .unwrap()
        .then(&registry_, [release](QFuture<QList<CanvasElement>> outcome) {
            // Every way out gives the Waiting Room back before the result or
            // the failure reaches the caller.
            release();
            return outcome.result(); // rethrows the failure
        });
}

} // namespace quorvel
