#pragma once

#include "search/types/reference_query.h"
#include "search/types/reference_record.h"
#include "ui/controls/immediate_menu_presenter.h"

#include <QDate>
#include <QDialog>
#include <QPointer>

#include <functional>
#include <vector>

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListView;
class QProgressBar;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace quorvel {

class QuorvelButton;
class ReferenceFilterPanel;
class ReferenceResultDelegate;
class ReferenceResultList;
class ReferenceResultPreview;
class ReferenceSearchKeys;
class ReferenceSearchMenu;
class ReferenceSearchModel;
class ReferenceThumbnailLoader;

// The find panel of a workspace window, a window-modal dialog over the
// window's search model: the query field with its scope, the toolbar of the
// plain or related search, recent searches, the results as a list or a grid
// with the selected result's preview, and the keys. It draws the model and
// hands every action to it; a chosen result goes to `reveal`.
class ReferenceSearchView : public QDialog {
    Q_OBJECT

public:
    using Reveal = std::function<void(const ReferenceHit&)>;

    ReferenceSearchView(ReferenceSearchModel& model, Reveal reveal, QWidget* parent = nullptr);
    ~ReferenceSearchView() override;

    // Remembers the query and reveals the selected result; nothing without one.
    void activate();

    // The scope's label in the scope menu.
    static QString scopeLabel(ReferenceScope scope);
    static QString modeLabel(RelationshipMode mode);
    static QString sortLabel(ReferenceSort sort);
    // The footer's count of items still processing; empty for none.
    static QString pendingText(int pending);
    // The context menu of a result.
    std::vector<ImmediateMenuEntry> contextEntries(const ReferenceHit& hit);

    QLineEdit* field() const { return field_; }
    QListView* results() const { return results_; }
    ReferenceFilterPanel* filterPanel() const;
    ReferenceResultPreview* preview() const { return preview_; }
    ReferenceThumbnailLoader& thumbnails() const { return *thumbnails_; }
    ReferenceSearchKeys* keys() const { return keys_; }

protected:
    void reject() override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildToolbar();
    QWidget* buildResultsArea();
    QWidget* buildFooter();
    void redraw();
    void redrawRecent();
    void redrawStartView();
    void layoutResults();
    void toggleFilters();

    ReferenceSearchModel& model_;
    Reveal reveal_;
    QDate today_;
    ReferenceThumbnailLoader* thumbnails_ = nullptr;
    ReferenceSearchKeys* keys_ = nullptr;

    QLineEdit* field_ = nullptr;
    QuorvelButton* clear_ = nullptr;
    ReferenceSearchMenu* scope_ = nullptr;
    QWidget* seedRow_ = nullptr;
    QLabel* seedTitle_ = nullptr;
    ReferenceSearchMenu* mode_ = nullptr;
    QWidget* plainRow_ = nullptr;
    QuorvelButton* filtersButton_ = nullptr;
    QLabel* kindsText_ = nullptr;
    QuorvelButton* colorChip_ = nullptr;
    QuorvelButton* interpretColors_ = nullptr;
    QLabel* colorText_ = nullptr;
    QuorvelButton* clearFilters_ = nullptr;
    QLabel* count_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* progressText_ = nullptr;
    ReferenceSearchMenu* sort_ = nullptr;
    QuorvelButton* layoutToggle_ = nullptr;
    QWidget* recentRow_ = nullptr;
    QHBoxLayout* recentLayout_ = nullptr;
    QStringList shownRecent_;
    QWidget* errorBanner_ = nullptr;
    QLabel* errorText_ = nullptr;
    QLabel* correction_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QWidget* startView_ = nullptr;
    QVBoxLayout* startLayout_ = nullptr;
    QStringList shownStart_;
    QWidget* resultsColumn_ = nullptr;
    QListView* results_ = nullptr;
    ReferenceResultList* resultList_ = nullptr;
    ReferenceResultDelegate* delegate_ = nullptr;
    QuorvelButton* showMore_ = nullptr;
    QWidget* emptyView_ = nullptr;
    QLabel* emptyHeadline_ = nullptr;
    QuorvelButton* searchAll_ = nullptr;
    QWidget* previewDivider_ = nullptr;
    QScrollArea* previewArea_ = nullptr;
    ReferenceResultPreview* preview_ = nullptr;
    QLabel* enrichingText_ = nullptr;
    QLabel* pendingText_ = nullptr;
    QPointer<ReferenceFilterPanel> filterPanel_;
    bool filtersOpen_ = false;
    bool redrawQueued_ = false;
    std::optional<QString> shownFocus_;
    bool shownGrid_ = false;
};

} // namespace quorvel
