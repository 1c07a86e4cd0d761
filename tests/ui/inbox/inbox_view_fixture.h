#pragma once

#include "inbox/inbox_capture_service.h"
#include "inbox/inbox_workspace_fixture.h"
#include "search/index/reference_index.h"
#include "ui/inbox/inbox_view.h"

#include <QImage>
#include <QMimeData>
#include <QUrl>

namespace quorvel::testing {

// A real workspace folder (its Waiting Room, a project "Studio" with the
// boards "Moodboard" and "Archive") under a real registry, the Waiting Room
// model over it, and the screen made on demand. Items come in through the
// capture service, as the user's drops and pastes do.
class InboxViewFixture : public InboxWorkspaceFixture {
protected:
    InboxViewFixture()
        : InboxWorkspaceFixture(QStringLiteral("Studio"), {QStringLiteral("Moodboard"), QStringLiteral("Archive")})
        , moodboard(boardTitled(QStringLiteral("Moodboard")))
        , archive(boardTitled(QStringLiteral("Archive")))
        , model(makeModel())
    {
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

    BoardInfo moodboard;
    BoardInfo archive;
    std::unique_ptr<InboxModel> model;
    std::unique_ptr<InboxView> view;
    QString searchText;
    QList<BoardInfo> shownBoards;
    QList<QUrl> filesToImport;
};

} // namespace quorvel::testing
