#pragma once

#include "document/canvas_document.h"
#include "document/persistence_error.h"
// Store tests hold every processor (see held_metadata.h); a test program
// that runs the real metadata engine under a registry defines this first.
#ifndef QUORVEL_REGISTRY_RUNS_METADATA
#include "support/held_metadata.h"
#endif
#include "store/inbox_error.h"
#include "platform/uuid_text.h"
#include "platform/clock.h"
#include "platform/user_defaults.h"
#include "store/board_session_registry.h"
#include "store/board_store.h"
#include "store/recovery_prompt.h"
#include "store/store_test_support.h"
#include "support/test_support.h"

#include <QList>
#include <QString>
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>

namespace quorvel::testing {

// Answers the recovery prompt from a script and counts the questions.
class ScriptedRecoveryPrompt : public RecoveryPrompt {
public:
    Choice ask(const QUuid& boardID, const QString&) override
    {
        asked.append(boardID);
        if (answers.empty()) {
            ADD_FAILURE() << "unexpected recovery prompt";
            return Choice::Recover;
        }
        const Choice choice = answers.front();
        answers.pop_front();
        return choice;
    }

    std::deque<Choice> answers;
    QList<QUuid> asked;
};

// Waits (spinning the event loop) for a future and returns its result; a
// failure is rethrown.
template <typename T>
T awaitResult(QFuture<T> future)
{
    EXPECT_TRUE(processEventsUntil([&] { return future.isFinished(); }));
    if constexpr (std::is_void_v<T>)
        future.waitForFinished();
    else
        return future.result();
}

// The user-facing text of a future's failure; empty when it succeeded.
template <typename T>
QString failureText(QFuture<T> future)
{
    try {
        awaitResult(future);
    } catch (const PersistenceError& error) {
        return error.errorDescription();
    } catch (const InboxError& error) {
        return error.message();
    } catch (const std::exception& error) {
        return QString::fromLocal8Bit(error.what());
    }
    return {};
}

// A real image element at a column of its own, clear of the others.
inline CanvasElement spacedImage(int column, QRgb colour = 0xff336699, qint64 z = 0)
{
    return imageElement(colour, column * 400.0, 0, z);
}

// A per-test data folder, a workspace with board packages, a manual clock (no
// debounced save fires unless a test advances it) and a registry over them.
class RegistryFixture : public ::testing::Test {
protected:
    RegistryFixture()
        : defaults(dataHome.path() + QStringLiteral("/Settings.conf"))
        , clock(std::make_shared<ManualClock>())
    {
        registry = makeRegistry();
    }

    std::unique_ptr<BoardSessionRegistry> makeRegistry()
    {
        BoardSessionRegistry::Options options;
        options.store.clock = clock;
        options.userDefaults = &defaults;
        options.recoveryPrompt = &prompt;
        options.documents.userDefaults = &defaults;
        options.documents.clock = clock;
        return std::make_unique<BoardSessionRegistry>(options);
    }

    // A new empty board package in the workspace.
    BoardLocation createBoard(const QString& name = QStringLiteral("Board"), bool isInbox = false)
    {
        BoardLocation board{QUuid::createUuid(), workspace.file(name + QStringLiteral(".quorvel")), isInbox, name};
        BoardStore::createEmpty(board.url, board.id, name);
        return board;
    }

    // A board whose package holds `elements` exactly as given (no
    // measuring or repair), saved, with its working copy level with it.
    BoardLocation createBoardWith(const QList<CanvasElement>& elements, bool isInbox = false)
    {
        BoardLocation board = createBoard(QStringLiteral("Prepared"), isInbox);
        BoardStore::Options options;
        options.clock = clock;
        std::shared_ptr<BoardStore> store = BoardStore::open(board.url, options);
        store->commit(elements, 1, QUuid::createUuid());
        store->saveNow();
        return board;
    }

    BoardSessionRegistry::DocumentPtr open(const BoardLocation& board)
    {
        return awaitResult(registry->open(board));
    }

    // Flushes and waits for every board's latest commit.
    void settle()
    {
        awaitResult(registry->referenceStores());
    }

    // Flushes and waits, whether or not the latest commits failed.
    void settleIgnoringFailures()
    {
        QFuture<BoardSessionRegistry::StoreMap> stores = registry->referenceStores();
        processEventsUntil([&] { return stores.isFinished(); });
    }

    qint64 workingRevision(const QUuid& id)
    {
        return registry->store(id)->workingRevision();
    }

    ScopedDataHome dataHome;
    TempFolder workspace;
    UserDefaults defaults;
    std::shared_ptr<ManualClock> clock;
    ScriptedRecoveryPrompt prompt;
    std::unique_ptr<BoardSessionRegistry> registry;
};

} // namespace quorvel::testing
