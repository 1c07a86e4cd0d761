#pragma once

#include "inbox/inbox_capture_service.h"
#include "inbox/inbox_model.h"
#include "search/index/reference_index.h"
#include "store/registry_test_fixture.h"
#include "ui/inbox/inbox_view.h"
#include "workspace/project_metadata.h"
#include "workspace/registry_board_sessions.h"
#include "workspace/workspace_store.h"

#include <QDir>
#include <QImage>
#include <QMimeData>
#include <QUrl>

namespace quorvel::testing {

// A real workspace folder (its Waiting Room, a project "Studio" with the
// boards "Moodboard" and "Archive") under a real registry, the Waiting Room
// model over it, and the screen made on demand. Items come in through the
// capture service, as the user's drops and pastes do.
inline QSet<QUuid> inboxViewIDs(const QList<CanvasElement>& elements)
{
    QSet<QUuid> ids;
    for (const CanvasElement& element : elements)
        ids.insert(element.id);
    return ids;
}

class InboxViewFixture : public RegistryFixture {
protected:
    InboxViewFixture()
    {
        root = workspace.path() + QStringLiteral("/Workspace");
        const QString project = root + QStringLiteral("/Studio");
        QDir().mkpath(project);
        ProjectMetadata::makeNew().write(project);
        BoardStore::createEmpty(project + QStringLiteral("/Moodboard.quorvel"), makeUuid(), QStringLiteral("Moodboard"));
        BoardStore::createEmpty(project + QStringLiteral("/Archive.quorvel"), makeUuid(), QStringLiteral("Archive"));

        WorkspaceServices services;
        services.sessions = std::make_shared<RegistryBoardSessions>(*registry);
        services.defaults = &defaults;
        services.moveToTrash = [](const QString&) { return false; };
        store = WorkspaceStore::openFolder(root, services);
        inbox = *store->inbox();
        for (const BoardInfo& board : store->referenceContainers()) {
            if (board.title == QStringLiteral("Moodboard"))
                moodboard = board;
            if (board.title == QStringLiteral("Archive"))
                archive = board;
        }
        InboxModel::Options options;
        options.registry = registry.get();
        options.transfers.userDefaults = &defaults;
        options.transfers.clock = clock;
        model = std::make_unique<InboxModel>(*store, options);
        awaitResult(model->load());
    }

    ~InboxViewFixture() override
    {
        view.reset();
        if (model)
            awaitResult(model->idle());
    }

    ReferenceSearchServices searchServices()
    {
        ReferenceSearchServices services;
        services.openStores = [this] { return registry->referenceStores(); };
        services.workspaceIndex = [](const QString& path) { return ReferenceIndexPool::workspaceIndex(path); };
        services.defaults = &defaults;
        services.clock = clock;
        return services;
    }

    InboxView& makeView(QSize size = QSize(900, 700))
    {
        InboxViewServices services;
        services.search = searchServices();
        services.chooseFiles = [this](QWidget*, std::function<void(const QList<QUrl>&)> chosen) {
            chosen(filesToImport);
        };
        view = std::make_unique<InboxView>(*model, *store, [this](const BoardInfo& board) { shownBoards.append(board); },
            InboxSearchBinding {[this] { return searchText; }, [this](const QString& text) { searchText = text; }},
            services);
        view->resize(size);
        view->show();
        QCoreApplication::processEvents();
        return *view;
    }

    // Waits until every capture and queued operation has finished.
    void settle()
    {
        processEventsUntil([&] { return model->pending() == 0; });
        awaitResult(model->idle());
        QCoreApplication::processEvents();
    }

    // Captures a drop of plain text (a note, a palette or a link).
    void captureText(const QString& text)
    {
        QMimeData drop;
        drop.setText(text);
        ASSERT_TRUE(InboxCaptureService::of(*model).captureDrop(drop));
        settle();
    }

    // Captures a PNG file the test draws, named `name`.
    void captureImage(const QString& name, QSize size, QColor colour)
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        const QString path = workspace.path() + QStringLiteral("/") + name;
        ASSERT_TRUE(image.save(path));
        QMimeData drop;
        drop.setUrls({QUrl::fromLocalFile(path)});
        ASSERT_TRUE(InboxCaptureService::of(*model).captureDrop(drop));
        settle();
    }

    // The item whose title is `title`.
    QUuid idOf(const QString& title)
    {
        for (const CanvasElement& item : model->items()) {
            if (InboxItems::title(item) == title)
                return item.id;
        }
        ADD_FAILURE() << "no item titled " << title.toStdString();
        return {};
    }

    QStringList visibleTitles()
    {
        QStringList titles;
        for (const CanvasElement& item : view->visible())
            titles.append(InboxItems::title(item));
        return titles;
    }

    QList<CanvasElement> elementsOf(const BoardInfo& board)
    {
        if (!registry->isOpen(board.id))
            awaitResult(registry->open(BoardLocation {board.id, board.url, board.isInbox, board.title}));
        return registry->store(board.id)->loadElements();
    }

    // Runs the debounced search to its end (a board's metadata that changes
    // meanwhile starts it again, after the same wait).
    void finishSearch()
    {
        processEventsUntil([&] {
            clock->advance(0.2);
            return !view->searching();
        });
        QCoreApplication::processEvents();
    }

    QString root;
    std::unique_ptr<WorkspaceStore> store;
    BoardInfo inbox;
    BoardInfo moodboard;
    BoardInfo archive;
    std::unique_ptr<InboxModel> model;
    std::unique_ptr<InboxView> view;
    QString searchText;
    QList<BoardInfo> shownBoards;
    QList<QUrl> filesToImport;
};

} // namespace quorvel::testing
