/*
 * Gives window tests a real workspace store on temporary folders, with the services around it
 * recorded or steered by the test. The callbacks from services() write into the fixture's lists
 * and read its flags when they are called, so a test sets confirmAnswer, saveFailure or autoOpen,
 * acts on the window and then checks what was recorded. Opening a document parks a promise in
 * pendingOpens until finishOpen settles it, which lets a test choose the order in which loads end.
 * The callbacks capture the fixture, so it must outlive the windows it makes.
 */
#pragma once

#include "ui/app/quorvel_commands.h"
#include "ui/app/workspace_window.h"
#include "document/canvas_document.h"
#include "platform/user_defaults.h"
#include "support/test_support.h"
#include "workspace/workspace_session_store.h"
#include "workspace/workspace_store.h"

#include <QDir>
#include <QPromise>

#include <memory>

namespace quorvel::testing {

// Application services the menus reach, recorded instead of performed.
class RecordingShell : public ApplicationShell {
public:
    void openWindow(const QUuid& id) override { opened.append(id); }
    void showAbout() override { ++aboutShown; }
    bool updaterConfigured() const override { return configured; }
    bool canCheckForUpdates() const override { return canCheck; }
    void checkForUpdates() override { ++checks; }
    void showShortcuts() override { ++shortcutsShown; }
    void quit() override { ++quits; }
    std::optional<QString> chooseBoardPackage(QWidget*) override { return chosenPackage; }

    QList<QUuid> opened;
    int aboutShown = 0;
    int checks = 0;
    int shortcutsShown = 0;
    int quits = 0;
    bool configured = false;
    bool canCheck = false;
    std::optional<QString> chosenPackage;
};

// A workspace on a temporary folder with one window over it. Documents are
// handed out by the test: each open waits for `finishOpen`.
class WindowFixture {
public:
    // Members are built in declaration order, so the temporary data folder exists before the
    // settings file placed in it, and the settings before the session store that takes them.
    WindowFixture()
        : defaults(dataHome.path() + QStringLiteral("/Window.conf"))
        , sessions(defaults)
    {
        // Deleted boards go to the fixture's own Trash folder, never the
        // user's Trash (nor, where that cannot be made, the current folder).
        WorkspaceServices workspaceServices;
        // A random name in the trash folder keeps two deleted boards with the same folder name
        // from colliding. The false that rename gives on failure goes back to the store.
        workspaceServices.moveToTrash = [this](const QString& path) {
            return QDir().rename(path, trash.file(QUuid::createUuid().toString(QUuid::WithoutBraces)));
        };
        store = WorkspaceStore::openFolder(workspace.path(), workspaceServices);
    }

    WorkspaceWindowServices services()
    {
        WorkspaceWindowServices s;
        // The open is queued before finishOpen looks for it. With autoOpen the promise leaves the
        // list and is finished before its future is returned; the shared pointer held here keeps
        // it alive until then.
        s.openDocument = [this](const BoardInfo& board) {
            auto promise = std::make_shared<QPromise<std::shared_ptr<CanvasDocument>>>();
            promise->start();
            pendingOpens.append({board, promise});
            if (autoOpen)
                finishOpen(board.id);
            return promise->future();
        };
        s.saveIfOpen = [this](const QUuid& id) {
            // The id is recorded before the failure is decided, so the list holds failed attempts
            // too.
            saved.append(id);
            if (saveFailure) {
                QPromise<void> promise;
                promise.start();
                promise.setException(std::make_exception_ptr(std::runtime_error(saveFailure->toStdString())));
                promise.finish();
                return promise.future();
            }
            return QtFuture::makeReadyFuture();
        };
        s.sessions = &sessions;
        s.defaults = &defaults;
        s.boardArea = defaultBoardAreaFactory();
        s.openWindow = [this](const QUuid& id) { openedWindows.append(id); };
        s.confirm = [this](const QString& message, const QString&, const QString&) {
            confirmations.append(message);
            return confirmAnswer;
        };
        return s;
    }

    WorkspaceWindow& makeWindow(const QUuid& id = QUuid::createUuid(), ApplicationShell* shell = nullptr)
    {
        // The new window is built before the old one is destroyed, after which a reference
        // returned by an earlier call dangles.
        window = std::make_unique<WorkspaceWindow>(*store, id, services(), shell);
        return *window;
    }

    // Completes the oldest pending open of the board with a fresh document
    // (or a failure).
    void finishOpen(const QUuid& boardID, const std::optional<QString>& failure = std::nullopt)
    {
        for (qsizetype i = 0; i < pendingOpens.size(); ++i) {
            if (pendingOpens[i].board.id != boardID)
                continue;
            // Taken off the list before it is settled, so a reaction that opens the same board
            // again queues a fresh entry. If the board has no pending open, the method does
            // nothing.
            auto promise = pendingOpens.takeAt(i).promise;
            if (failure) {
                promise->setException(std::make_exception_ptr(std::runtime_error(failure->toStdString())));
            } else {
                auto document = std::make_shared<CanvasDocument>();
                document->attach(boardID);
                promise->addResult(document);
            }
            promise->finish();
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
            return;
        }
    }

    BoardInfo createBoard(const QString& name, std::optional<QUuid> project)
    {
        auto future = store->createBoard(name, project);
        processEventsUntil([&] { return future.isFinished(); });
        // result() rethrows a stored exception, so a failed creation surfaces here.
        return future.result();
    }

    ProjectInfo createProject(const QString& name)
    {
        auto future = store->createProject(name);
        processEventsUntil([&] { return future.isFinished(); });
        return future.result();
    }

    struct PendingOpen {
        BoardInfo board;
        std::shared_ptr<QPromise<std::shared_ptr<CanvasDocument>>> promise;
    };

    ScopedDataHome dataHome;
    TempFolder workspace;
    TempFolder trash;
    UserDefaults defaults;
    WorkspaceSessionStore sessions;
    std::unique_ptr<WorkspaceStore> store;
    // Declared after the store, sessions and defaults it refers to, so it is destroyed before
    // them.
    std::unique_ptr<WorkspaceWindow> window;
    QList<PendingOpen> pendingOpens;
    QList<QUuid> saved;
    QList<QUuid> openedWindows;
    QStringList confirmations;
    bool confirmAnswer = true;
    bool autoOpen = true;
    std::optional<QString> saveFailure;
};

} // namespace quorvel::testing
