#pragma once

#include "inbox/inbox_drag.h"
#include "inbox/inbox_selection.h"
#include "inbox/inbox_visible.h"
#include "search_panel/reference_search_model.h"
#include "workspace/board_info.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QKeyEvent;
class QVBoxLayout;

namespace quorvel {

class InboxBanner;
class InboxComposerSheet;
class InboxGrid;
class InboxHeader;
class AIChangeCenter;
class InboxModel;
class QuorvelMCPAppCoordinator;
class InboxSearch;
class InboxSelectionBar;
class InboxSuggestions;
class WorkspaceStore;

// What the Waiting Room screen works through besides the model; the
// application's defaults unless a test sets its own.
struct InboxViewServices {
    ReferenceSearchServices search = ReferenceSearchServices::application();
    // The files to import ("Import Files…"); an empty list when cancelled.
    std::function<void(QWidget* parent, std::function<void(const QList<QUrl>&)> chosen)> chooseFiles;
    const InboxSuggestions* suggestions = nullptr;
    // AI filing suggestions show as chips under their cards when both are
    // given.
    AIChangeCenter* aiCenter = nullptr;
    QuorvelMCPAppCoordinator* aiCoordinator = nullptr;
};

// The window's search text, which outlives the screen.
struct InboxSearchBinding {
    std::function<QString()> get;
    std::function<void(const QString&)> set;
};

// The Waiting Room screen: everything captured into the Waiting Room as a
// searchable, filterable, sortable grid from which the user removes items or
// files them into boards. It holds the screen's state; the header, the
// banners, the grid, the selection bar and the composer read and change it
// through the members below. Every change of the Waiting Room goes through
// the Waiting Room model.
//
// Actions only ever take the selected items that show: an item hidden by a
// filter stays selected but is neither counted nor removed nor filed.
class InboxView : public QWidget {
    Q_OBJECT

public:
    InboxView(InboxModel& model, WorkspaceStore& workspace, std::function<void(const BoardInfo&)> onShowBoard,
        InboxSearchBinding search, InboxViewServices services = {}, QWidget* parent = nullptr);
    ~InboxView() override;

    InboxModel& model() const { return model_; }
    WorkspaceStore& workspace() const { return workspace_; }
    const InboxViewServices& services() const { return services_; }

    // ---- State ----
    QString search() const;
    void setSearch(const QString& text);
    QString kind() const { return filter_.kind; }
    void setKind(const QString& kind);
    bool oldestFirst() const { return filter_.oldestFirst; }
    void setOldestFirst(bool on);
    bool onlySuggestions() const { return filter_.onlySuggestions; }
    void setOnlySuggestions(bool on);
    std::optional<QSet<QUuid>> searchIDs() const;
    bool searching() const;
    int searchRevision() const { return searchRevision_; }
    const InboxSelection& selection() const { return selection_; }
    void setSelection(const InboxSelection& selection);
    std::optional<QUuid> previewID() const { return previewID_; }
    bool showComposer() const { return showComposer_; }
    QString composition() const { return composition_; }
    void setComposition(const QString& text);
    bool showDestinations() const { return showDestinations_; }
    bool copyByDefault() const { return copyByDefault_; }
    const std::optional<BoardInfo>& lastDestination() const { return lastDestination_; }
    bool dropTarget() const { return dropTarget_; }
    double gridWidth() const { return gridWidth_; }
    void setGridWidth(double width);
    bool hasSuggestion(const QUuid& id) const;

    // ---- Derived, afresh on every use ----
    InboxFilter filter() const;
    QList<CanvasElement> visible() const;
    // The selected items that show, in the order they were selected.
    QList<QUuid> actionable() const;
    // A filter or a search hides items (the empty state offers to clear it).
    bool filtered() const { return filter().narrows(); }
    // The kind or the order differ from their defaults (the menu's symbol).
    bool kindOrOrderSet() const { return !filter_.kind.isEmpty() || filter_.oldestFirst; }

    // ---- Actions ----
    // A click on a card with these modifiers.
    void select(const QUuid& id, Qt::KeyboardModifiers modifiers);
    // The screen's key handler: true when the key was the screen's.
    bool handleKey(int key, Qt::KeyboardModifiers modifiers);
    void paste();
    void importFiles();
    void exportCopy();
    void openComposer();
    void saveComposition();
    void cancelComposer();
    // "Remove" of the selection bar and the keys.
    void removeSelected();
    // "Remove from the Waiting Room" of a card's menu.
    void removeFromMenu(const QUuid& id);
    // "Move to Board…" / "Copy to Board…": from a card's menu (`id`) or the
    // selection bar (none).
    void requestDestinations(bool copy, const std::optional<QUuid>& id = std::nullopt);
    // The picker's choice: files the shown selection into `board`. "Show
    // Board" is offered once that filing has said it succeeded.
    void chooseDestination(const BoardInfo& board, bool copy);
    // The picker closed.
    void setShowDestinations(bool shown);
    // Opens the detail sheet of `id`; a dismissed sheet sets none.
    void openDetail(const QUuid& id);
    void setPreviewID(const std::optional<QUuid>& id);
    void clearFilters();
    void resetFilters();
    void dismissError();
    void dismissMessage();
    void showLastDestination();
    // Shows the item another surface selected in the Waiting Room document.
    void reveal(const QUuid& id);
    // What a drag of `id` carries; sets the selection as a drag does.
    InboxDrag::Outgoing dragPayload(const QUuid& id);
    void setDropTarget(bool on);

    InboxHeader* header() const { return header_; }
    InboxGrid* grid() const { return grid_; }
    InboxBanner* errorBanner() const { return errorBanner_; }
    InboxBanner* messageBanner() const { return messageBanner_; }
    InboxSelectionBar* selectionBar() const { return selectionBar_; }
    InboxComposerSheet* composerSheet() const { return composerSheet_; }
    QWidget* dropHighlight() const { return dropHighlight_; }
    InboxSearch& searchRunner() const { return *search_; }

Q_SIGNALS:
    // Any state the parts show may have changed.
    void changed();
    // What the list holds or how it is laid out may have changed (always
    // followed by `changed`); a change of the selection alone does not.
    void listChanged();
    // The detail sheet of the item is to open (`previewID` is set).
    void detailRequested(const QUuid& id);
    // The destination picker is to open, seeded with copying or moving; its
    // choice comes back through chooseDestination().
    void destinationsRequested(bool copyByDefault);
    // The grid is to centre the item.
    void scrollRequested(const QUuid& id);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void modelChanged();
    void updateSearch();
    void observeDocument();
    void refresh();
    void refreshState();
    bool keysApply() const;

    InboxModel& model_;
    WorkspaceStore& workspace_;
    std::function<void(const BoardInfo&)> onShowBoard_;
    InboxSearchBinding searchBinding_;
    InboxViewServices services_;
    InboxSearch* search_ = nullptr;

    InboxFilter filter_;
    InboxSelection selection_;
    int searchRevision_ = 0;
    bool dropTarget_ = false;
    bool showComposer_ = false;
    QString composition_;
    bool showDestinations_ = false;
    bool copyByDefault_ = false;
    std::optional<QUuid> previewID_;
    std::optional<BoardInfo> lastDestination_;
    // The message of the filing that succeeded into `lastDestination_`.
    QString lastDestinationMessage_;
    int filingGeneration_ = 0;
    double gridWidth_ = 700;
    QPointer<QObject> observedDocument_;

    InboxHeader* header_ = nullptr;
    InboxBanner* errorBanner_ = nullptr;
    InboxBanner* messageBanner_ = nullptr;
    InboxGrid* grid_ = nullptr;
    InboxSelectionBar* selectionBar_ = nullptr;
    InboxComposerSheet* composerSheet_ = nullptr;
    QWidget* dropHighlight_ = nullptr;
};

} // namespace quorvel
