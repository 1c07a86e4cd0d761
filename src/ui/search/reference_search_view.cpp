/*
 * Shows a window-modal search dialog whose state lives in the ReferenceSearchModel. Controls write
 * to the model, its changed signal queues a single redraw(), and redraw() reads the model back
 * into the widgets. The constructor therefore has to build the header, toolbar, results area and
 * footer before the first redraw(), which touches widgets from each of them. Clicking a result or
 * calling activate() has the model remember the search and then hands the hit to the reveal
 * callback. Showing the dialog runs the model, and reject() leaves closing to it.
 */
#include "ui/search/reference_search_view.h"

#include "search_panel/reference_search_filters.h"
#include "search_panel/reference_search_highlight.h"
#include "search_panel/reference_search_model.h"
#include "search_panel/reference_thumbnail_loader.h"
#include "ui/controls/quorvel_button.h"
#include "ui/controls/quorvel_button_style.h"
#include "ui/controls/quorvel_style.h"
#include "ui/controls/quorvel_tooltip_modifier.h"
#include "ui/controls/symbol_icons.h"
#include "ui/search/reference_filter_panel.h"
#include "ui/search/reference_result_delegate.h"
#include "ui/search/reference_result_preview.h"
#include "ui/search/reference_search_keys.h"
#include "ui/search/reference_search_menu.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

// A position in this array is also the menu position: redraw() walks it to make the labels and the
// chosen handler indexes it. Reordering it here keeps both in step. The two arrays below work the
// same way.
constexpr ReferenceScope kSearchScopes[] = {ReferenceScope::Board, ReferenceScope::Project, ReferenceScope::Inbox,
                                            ReferenceScope::Workspace};
constexpr RelationshipMode kSearchModes[] = {RelationshipMode::All, RelationshipMode::Content,
    RelationshipMode::Appearance, RelationshipMode::Colors, RelationshipMode::Source, RelationshipMode::Nearby};
constexpr ReferenceSort kSearchSorts[] = {ReferenceSort::Relevance, ReferenceSort::Newest, ReferenceSort::Oldest};

QFrame* searchDivider(QWidget* parent, Qt::Orientation orientation = Qt::Horizontal)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
    line->setStyleSheet(QStringLiteral("color: rgba(0,0,0,25);"));
    return line;
}

QLabel* searchCaption(const QString& text, QWidget* parent, bool secondary = true, int pixels = 11)
{
    auto* label = new QLabel(parent);
    // Queries, titles and error messages end up in these labels. QLabel would otherwise guess the
    // format and could render markup inside them, so the format is fixed before the text is set.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    QFont font = label->font();
    font.setPixelSize(pixels);
    label->setFont(font);
    if (secondary)
        label->setStyleSheet(QStringLiteral("color: #6b6e75;"));
    return label;
}

QuorvelButton* searchButton(const QString& name, const QString& text, QuorvelButtonKind kind, QuorvelButtonSize size,
                            QWidget* parent, const QString& symbol = QString())
{
    auto* button = new QuorvelButton(parent);
    button->setObjectName(name);
    button->setStyle(QuorvelButtonStyle{kind, size, QuorvelButtonTone::Automatic});
    // Without a focus policy a click leaves the keyboard in the search field.
    button->setFocusPolicy(Qt::NoFocus);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    button->setText(text);
    button->setAccessibleName(text);
    if (!symbol.isEmpty()) {
        // A symbol before the text, both in the label colour.
        QFont font;
        font.setPixelSize(size == QuorvelButtonSize::Compact ? 11 : 12);
        const double textWidth = QFontMetricsF(font).horizontalAdvance(text);
        button->setLabelPainter([symbol, text, font](QPainter& painter, const QRectF& rect, const QColor& colour) {
            painter.drawPixmap(QRectF(rect.left(), rect.center().y() - 6, 12, 12),
                SymbolIcons::pixmap(symbol, colour, 12, painter.device()->devicePixelRatioF()), QRectF());
            painter.setFont(font);
            painter.setPen(colour);
            // The 18 pixels are the 12-pixel symbol and a gap of 6. The size passed below reserves
            // the same amount, so a text 50 pixels wide asks for 68.
            painter.drawText(rect.adjusted(18, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
        }, QSizeF(18 + textWidth, QFontMetricsF(font).height()));
    }
    return button;
}

QuorvelButton* searchIconButton(const QString& name, const QString& symbol, const QString& help, QuorvelButtonSize size,
                                QWidget* parent)
{
    auto* button = new QuorvelButton(parent);
    button->setObjectName(name);
    button->setStyle(QuorvelIconButtonStyle{QuorvelButtonKind::Ghost, size, QuorvelButtonTone::Automatic});
    button->setSymbol(symbol);
    button->setFocusPolicy(Qt::NoFocus);
    button->setAccessibleName(help);
    new QuorvelTooltipModifier(button, help, std::nullopt);
    return button;
}

void searchSetKind(QuorvelButton* button, QuorvelButtonKind kind, QuorvelButtonSize size)
{
    button->setStyle(QuorvelButtonStyle{kind, size, QuorvelButtonTone::Automatic});
}

void searchClearLayout(QBoxLayout* layout, int keep)
{
    // Taking an item moves the later ones down, so the index stays at keep. With five items and
    // keep 2, index 2 is taken three times and the first two items remain.
    while (layout->count() > keep) {
        QLayoutItem* item = layout->takeAt(keep);
        if (QWidget* widget = item->widget()) {
            // Possibly the button being pressed right now: hidden at once,
            // gone once its signal has returned.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt() gives up ownership of the item, so it is deleted here. For a widget this frees
        // only the layout's wrapper, and a stretch has no widget and ends here entirely.
        delete item;
    }
}

} // namespace

ReferenceSearchView::ReferenceSearchView(ReferenceSearchModel& model, Reveal reveal, QWidget* parent)
    : QDialog(parent)
    , model_(model)
    , reveal_(std::move(reveal))
    , today_(QDate::currentDate())
{
    // The widget tree is built once and later only shown, hidden or refilled. The exceptions are
    // the history buttons, which are rebuilt when the history changes, and the filter panel, which
    // is made on first use.
    setObjectName(QStringLiteral("referenceSearch"));
    setWindowTitle(QStringLiteral("Find References"));
    setWindowModality(Qt::WindowModal);
    setMinimumSize(850, 560);
    resize(980, 660);
    const StyleColour paper = QuorvelStyle::paper;
    // The colour channels are fractions and the style sheet wants 0 to 255, so 0.5 becomes 127
    // after truncation. The selector names this dialog, which keeps the background off its child
    // widgets.
    setStyleSheet(QStringLiteral("#referenceSearch { background: rgb(%1,%2,%3); }")
                      .arg(int(paper.red * 255))
                      .arg(int(paper.green * 255))
                      .arg(int(paper.blue * 255)));
    // Has to exist before buildResultsArea(), which dereferences it for the delegate and the
    // preview.
    thumbnails_ = new ReferenceThumbnailLoader(this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());
    column->addWidget(buildToolbar());
    recentRow_ = new QWidget(this);
    recentRow_->setObjectName(QStringLiteral("referenceSearchRecent"));
    recentLayout_ = new QHBoxLayout(recentRow_);
    recentLayout_->setContentsMargins(18, 0, 18, 8);
    column->addWidget(recentRow_);
    column->addWidget(searchDivider(this));

    errorBanner_ = new QWidget(this);
    errorBanner_->setObjectName(QStringLiteral("referenceSearchError"));
    auto* errorRow = new QHBoxLayout(errorBanner_);
    errorRow->setContentsMargins(10, 10, 10, 10);
    auto* warning = new QLabel(errorBanner_);
    warning->setPixmap(SymbolIcons::icon(QStringLiteral("exclamationmark.triangle"), QColor(0xb0, 0x5a, 0x1a), 14).pixmap(14, 14));
    errorRow->addWidget(warning);
    errorText_ = searchCaption(QString(), errorBanner_, false);
    errorText_->setWordWrap(true);
    errorRow->addWidget(errorText_, 1);
    auto* retry = searchButton(QStringLiteral("referenceSearchRetry"), QStringLiteral("Retry"), QuorvelButtonKind::Secondary,
        QuorvelButtonSize::Compact, errorBanner_);
    connect(retry, &QAbstractButton::clicked, this, [this] { model_.retry(); });
    errorRow->addWidget(retry);
    column->addWidget(errorBanner_);

    correction_ = searchCaption(QString(), this, false);
    correction_->setObjectName(QStringLiteral("referenceSearchCorrection"));
    correction_->setContentsMargins(6, 6, 6, 6);
    column->addWidget(correction_);
    // The stretch factor gives the results area the spare height; the rows around it keep their
    // own.
    column->addWidget(buildResultsArea(), 1);
    column->addWidget(searchDivider(this));
    column->addWidget(buildFooter());

    // The callbacks are, in order, moving the selection by a number of steps, switching the
    // preview between its two widths and revealing the selected hit.
    keys_ = new ReferenceSearchKeys(this, {[this](int delta) { model_.move(delta); },
                                              [this] { model_.setPreviewLarge(!model_.previewLarge()); },
                                              [this] { activate(); }});
    // A run changes the model several times in one turn: draw once after.
    connect(&model_, &ReferenceSearchModel::changed, this, [this] {
        if (redrawQueued_)
            return;
        redrawQueued_ = true;
        // The view is the context object, so a queued redraw is dropped if the dialog is destroyed
        // before the event loop reaches it.
        QMetaObject::invokeMethod(this, [this] {
            // Cleared before redraw() runs, so a change signalled during the redraw queues another
            // pass instead of being swallowed.
            redrawQueued_ = false;
            redraw();
        }, Qt::QueuedConnection);
    });
    // A loaded thumbnail needs a repaint but no full redraw(). The viewport is the context, so the
    // connection ends with it, and it can only be made once buildResultsArea() has created the
    // list.
    connect(thumbnails_, &ReferenceThumbnailLoader::loaded, results_->viewport(), [this] { results_->viewport()->update(); });
    // Called directly rather than queued, so texts and visibility are right before the dialog is
    // first shown.
    redraw();
}

ReferenceSearchView::~ReferenceSearchView() = default;

ReferenceFilterPanel* ReferenceSearchView::filterPanel() const
{
    return filterPanel_;
}

QString ReferenceSearchView::scopeLabel(ReferenceScope scope)
{
    // The stored name of the Waiting Room's scope is its old one; people
    // see the Waiting Room's own name.
    if (scope == ReferenceScope::Inbox)
        return QStringLiteral("Waiting Room");
    // redraw() uses these labels both for the options and for the current value, and the menu
    // finds the checked entry by comparing text. Each scope therefore needs a label of its own.
    return scope == ReferenceScope::Workspace ? QStringLiteral("All Projects") : toString(scope);
}

QString ReferenceSearchView::modeLabel(RelationshipMode mode)
{
    return toString(mode);
}

QString ReferenceSearchView::sortLabel(ReferenceSort sort)
{
    return toString(sort);
}

QString ReferenceSearchView::pendingText(int pending)
{
    // Zero or less gives an empty string, and redraw() hides the label by the same test. A count
    // of 3 gives "3 items still processing".
    return pending >= 1 ? QString::number(pending) + QStringLiteral(" items still processing") : QString();
}

// MARK: building

QWidget* ReferenceSearchView::buildHeader()
{
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(18, 18, 18, 12);
    row->setSpacing(12);
    auto* box = new QFrame(header);
    box->setObjectName(QStringLiteral("referenceSearchFieldBox"));
    box->setFixedHeight(44);
    auto* fieldRow = new QHBoxLayout(box);
    fieldRow->setContentsMargins(14, 0, 8, 0);
    fieldRow->setSpacing(10);
    auto* glass = new QLabel(box);
    glass->setPixmap(SymbolIcons::icon(QStringLiteral("magnifyingglass"), QColor(0x6b, 0x6e, 0x75), 16).pixmap(16, 16));
    fieldRow->addWidget(glass);
    field_ = new QLineEdit(box);
    field_->setObjectName(QStringLiteral("referenceSearchField"));
    field_->setAccessibleName(QStringLiteral("referenceSearchField"));
    field_->setFrame(false);
    field_->setStyleSheet(QStringLiteral("background: transparent; font-size: 17px;"));
    fieldRow->addWidget(field_, 1);
    clear_ = searchIconButton(QStringLiteral("referenceSearchClear"), QStringLiteral("xmark.circle.fill"),
        QStringLiteral("Clear search"), QuorvelButtonSize::Compact, box);
    fieldRow->addWidget(clear_);
    row->addWidget(box, 1);
    // The border follows the field's focus.
    const auto frame = [box](bool focused) {
        box->setStyleSheet(QStringLiteral("#referenceSearchFieldBox { background: rgba(0,0,0,9); border-radius: 12px;"
                                          " border: 1px solid %1; }")
                               .arg(focused ? QStringLiteral("rgba(92,99,115,89)") : QStringLiteral("rgba(0,0,0,15)")));
    };
    frame(false);
    // The signal reports focus changes in the whole application, so the new widget is compared
    // with the field. It is null when the application loses focus, which draws the plain border.
    // The box as context ends the connection with the box.
    connect(qApp, &QApplication::focusChanged, box, [this, frame](QWidget*, QWidget* now) { frame(now == field_); });

    scope_ = new ReferenceSearchMenu(QStringLiteral("Scope"), QStringLiteral("rectangle.3.group"), header);
    scope_->setObjectName(QStringLiteral("referenceSearchScope"));
    scope_->setChosen([this](int index) { model_.setScope(kSearchScopes[index]); });
    row->addWidget(scope_);
    auto* close = searchIconButton(QStringLiteral("referenceSearchClose"), QStringLiteral("xmark"),
        QStringLiteral("Close Search"), QuorvelButtonSize::Regular, header);
    row->addWidget(close);

    // textEdited comes only from the user's typing, not from setText(). That is why redraw() can
    // write the query back into the field without starting another change of the model.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.setQueryText(text); });
    // Clears the query in the model only; the field itself is emptied by the redraw that follows.
    connect(clear_, &QAbstractButton::clicked, this, [this] { model_.setQueryText(QString()); });
    connect(close, &QAbstractButton::clicked, this, [this] { reject(); });
    return header;
}

QWidget* ReferenceSearchView::buildToolbar()
{
    auto* toolbar = new QWidget(this);
    auto* row = new QHBoxLayout(toolbar);
    row->setContentsMargins(18, 0, 18, 12);
    row->setSpacing(10);

    // This row and plainRow_ share one place in the toolbar. Both are always built, and redraw()
    // shows one of them depending on whether the model has a seed.
    seedRow_ = new QWidget(toolbar);
    auto* seed = new QHBoxLayout(seedRow_);
    seed->setContentsMargins(0, 0, 0, 0);
    seed->setSpacing(10);
    seedTitle_ = searchCaption(QString(), seedRow_, false);
    seed->addWidget(seedTitle_);
    auto* searchInstead = searchButton(QStringLiteral("referenceSearchInstead"), QStringLiteral("Search instead"),
        QuorvelButtonKind::Secondary, QuorvelButtonSize::Compact, seedRow_);
    connect(searchInstead, &QAbstractButton::clicked, this, [this] { model_.clearSeed(); });
    seed->addWidget(searchInstead);
    mode_ = new ReferenceSearchMenu(QStringLiteral("Relationship"), QStringLiteral("link"), seedRow_);
    mode_->setObjectName(QStringLiteral("referenceSearchMode"));
    mode_->setChosen([this](int index) { model_.setMode(kSearchModes[index]); });
    seed->addWidget(mode_);
    row->addWidget(seedRow_);

    plainRow_ = new QWidget(toolbar);
    auto* plain = new QHBoxLayout(plainRow_);
    plain->setContentsMargins(0, 0, 0, 0);
    plain->setSpacing(10);
    filtersButton_ = searchButton(QStringLiteral("referenceSearchFilters"), QStringLiteral("Filters"),
        QuorvelButtonKind::Secondary, QuorvelButtonSize::Regular, plainRow_, QStringLiteral("slider.horizontal.3"));
    connect(filtersButton_, &QAbstractButton::clicked, this, [this] { toggleFilters(); });
    plain->addWidget(filtersButton_);
    kindsText_ = searchCaption(QString(), plainRow_, false);
    plain->addWidget(kindsText_);
    colorChip_ = searchButton(QStringLiteral("referenceColorIntent"), QString(), QuorvelButtonKind::Secondary,
        QuorvelButtonSize::Compact, plainRow_, QStringLiteral("xmark.circle"));
    colorChip_->setAccessibleDescription(QStringLiteral("referenceColorIntent"));
    new QuorvelTooltipModifier(colorChip_, QStringLiteral("Use these words only as text"), std::nullopt);
    connect(colorChip_, &QAbstractButton::clicked, this, [this] {
        // Changes to the query are made on a copy that goes back whole, so the other fields keep
        // their values and the model gets a single setQuery() call.
        ReferenceQuery query = model_.query();
        // An explicit false differs from no value: redraw() looks for exactly this false before it
        // offers the Interpret colors button.
        query.inferColors = false;
        model_.setQuery(query);
    });
    plain->addWidget(colorChip_);
    interpretColors_ = searchButton(QStringLiteral("referenceSearchInterpretColors"), QStringLiteral("Interpret colors"),
        QuorvelButtonKind::Secondary, QuorvelButtonSize::Compact, plainRow_);
    connect(interpretColors_, &QAbstractButton::clicked, this, [this] {
        ReferenceQuery query = model_.query();
        // Goes back to no value rather than to true, so the query no longer carries an explicit
        // choice about colours.
        query.inferColors.reset();
        model_.setQuery(query);
    });
    plain->addWidget(interpretColors_);
    colorText_ = searchCaption(QString(), plainRow_, false);
    plain->addWidget(colorText_);
    clearFilters_ = searchButton(QStringLiteral("referenceSearchClearFilters"), QStringLiteral("Clear filters"),
        QuorvelButtonKind::Ghost, QuorvelButtonSize::Compact, plainRow_);
    connect(clearFilters_, &QAbstractButton::clicked, this,
        [this] { model_.setQuery(ReferenceSearchFilters::cleared(model_.query())); });
    plain->addWidget(clearFilters_);
    row->addWidget(plainRow_);

    // The stretch holds the count, progress, sort and layout controls at the right edge, whichever
    // of the two rows is visible.
    row->addStretch(1);
    count_ = searchCaption(QString(), toolbar);
    count_->setObjectName(QStringLiteral("referenceResultCount"));
    count_->setAccessibleName(QStringLiteral("referenceResultCount"));
    row->addWidget(count_);
    progress_ = new QProgressBar(toolbar);
    progress_->setObjectName(QStringLiteral("referenceSearchProgress"));
    // An equal minimum and maximum of 0 turns the bar into a busy indicator, which shows activity
    // without a percentage.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedSize(48, 6);
    row->addWidget(progress_);
    progressText_ = searchCaption(QString(), toolbar);
    row->addWidget(progressText_);
    sort_ = new ReferenceSearchMenu(QStringLiteral("Sort"), QStringLiteral("arrow.up.arrow.down"), toolbar);
    sort_->setObjectName(QStringLiteral("referenceSearchSort"));
    sort_->setChosen([this](int index) {
        ReferenceQuery query = model_.query();
        query.sort = kSearchSorts[index];
        model_.setQuery(query);
    });
    row->addWidget(sort_);
    layoutToggle_ = searchIconButton(QStringLiteral("referenceSearchLayout"), QStringLiteral("square.grid.2x2"),
        QStringLiteral("Grid view"), QuorvelButtonSize::Compact, toolbar);
    connect(layoutToggle_, &QAbstractButton::clicked, this, [this] { model_.setGrid(!model_.grid()); });
    row->addWidget(layoutToggle_);
    return toolbar;
}

QWidget* ReferenceSearchView::buildResultsArea()
{
    auto* area = new QWidget(this);
    auto* row = new QHBoxLayout(area);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Three pages share this space: the start page, the results and the empty state. redraw()
    // chooses the current one.
    content_ = new QStackedWidget(area);
    row->addWidget(content_, 1);

    startView_ = new QWidget(content_);
    startView_->setObjectName(QStringLiteral("referenceSearchStart"));
    startLayout_ = new QVBoxLayout(startView_);
    startLayout_->setContentsMargins(24, 24, 24, 24);
    startLayout_->setSpacing(12);
    startLayout_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    // This title and the caption after it are the two items that redrawStartView() keeps when it
    // replaces the history buttons. Another fixed item added here needs a higher keep count there.
    auto* title = searchCaption(QStringLiteral("Find your references"), startView_, false, 20);
    startLayout_->addWidget(title);
    startLayout_->addWidget(searchCaption(
        QStringLiteral("Search text inside images, notes, saved pages, sources, metadata, and colors."), startView_));
    content_->addWidget(startView_);

    resultsColumn_ = new QWidget(content_);
    auto* resultsLayout = new QVBoxLayout(resultsColumn_);
    resultsLayout->setContentsMargins(0, 0, 0, 0);
    resultsLayout->setSpacing(0);
    // Created before the delegate, which takes the list by reference.
    resultList_ = new ReferenceResultList(model_, this);
    delegate_ = new ReferenceResultDelegate(model_, *resultList_, *thumbnails_, this);
    results_ = new QListView(resultsColumn_);
    results_->setObjectName(QStringLiteral("referenceSearchResults"));
    results_->setModel(resultList_);
    results_->setItemDelegate(delegate_);
    results_->setFrameShape(QFrame::NoFrame);
    // The selected hit is kept by the search model, so Qt's own selection is switched off.
    // Together with the missing focus policy this lets a click on a result leave the keyboard in
    // the search field.
    results_->setSelectionMode(QAbstractItemView::NoSelection);
    results_->setFocusPolicy(Qt::NoFocus);
    // Lays the items out again when the list changes size, so wrapped cells follow the dialog's
    // width.
    results_->setResizeMode(QListView::Adjust);
    results_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    results_->setMouseTracking(true);
    results_->setContextMenuPolicy(Qt::CustomContextMenu);
    results_->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    resultsLayout->addWidget(results_, 1);
    showMore_ = searchButton(QStringLiteral("referenceSearchShowMore"), QStringLiteral("Show more results"),
        QuorvelButtonKind::Secondary, QuorvelButtonSize::Regular, resultsColumn_);
    connect(showMore_, &QAbstractButton::clicked, this, [this] {
        ReferenceQuery query = model_.query();
        // Each press asks for 100 more, up to 500: a limit of 450 becomes 500, and 500 stays 500.
        query.limit = std::min(query.limit + 100, 500);
        model_.setQuery(query);
    });
    resultsLayout->addWidget(showMore_, 0, Qt::AlignHCenter);
    content_->addWidget(resultsColumn_);
    connect(results_, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (const ReferenceHit* hit = resultList_->hit(index.row())) {
            // Copied before remember() runs, so the reveal callback does not depend on a pointer
            // into the list staying valid while the model works.
            const ReferenceHit chosen = *hit;
            model_.remember();
            if (reveal_)
                reveal_(chosen);
        }
    });
    connect(results_, &QListView::customContextMenuRequested, this, [this](const QPoint& at) {
        // A right click beside the results gives an invalid index with row -1. No menu opens when
        // the list has no hit for the row.
        const ReferenceHit* hit = resultList_->hit(results_->indexAt(at).row());
        if (!hit)
            return;
        QMenu* menu = ImmediateMenuPresenter::build(contextEntries(*hit));
        // popup() returns at once, unlike exec(), so the menu has to delete itself when it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(results_->viewport()->mapToGlobal(at));
    });

    emptyView_ = new QWidget(content_);
    emptyView_->setObjectName(QStringLiteral("referenceSearchEmpty"));
    auto* empty = new QVBoxLayout(emptyView_);
    empty->setSpacing(12);
    // Equal stretches above and below centre the message vertically.
    empty->addStretch(1);
    auto* glass = new QLabel(emptyView_);
    glass->setPixmap(SymbolIcons::icon(QStringLiteral("magnifyingglass"), QColor(0x6b, 0x6e, 0x75), 32).pixmap(32, 32));
    empty->addWidget(glass, 0, Qt::AlignHCenter);
    emptyHeadline_ = searchCaption(QString(), emptyView_, false, 15);
    empty->addWidget(emptyHeadline_, 0, Qt::AlignHCenter);
    empty->addWidget(searchCaption(QStringLiteral("Try fewer filters or a broader scope."), emptyView_), 0, Qt::AlignHCenter);
    searchAll_ = searchButton(QStringLiteral("referenceSearchAll"), QStringLiteral("Search all projects"),
        QuorvelButtonKind::Secondary, QuorvelButtonSize::Regular, emptyView_);
    connect(searchAll_, &QAbstractButton::clicked, this, [this] { model_.setScope(ReferenceScope::Workspace); });
    empty->addWidget(searchAll_, 0, Qt::AlignHCenter);
    empty->addStretch(1);
    content_->addWidget(emptyView_);

    previewDivider_ = searchDivider(area, Qt::Vertical);
    row->addWidget(previewDivider_);
    previewArea_ = new QScrollArea(area);
    previewArea_->setFrameShape(QFrame::NoFrame);
    previewArea_->setWidgetResizable(true);
    // A permanent scroll bar keeps the preview's width the same whether or not its content
    // overflows, so the text does not wrap anew between hits.
    previewArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    previewArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    preview_ = new ReferenceResultPreview(model_, *thumbnails_, [this](const ReferenceHit& hit) {
        if (reveal_)
            reveal_(hit);
    });
    // The scroll area takes ownership of the preview, which was created without a parent.
    previewArea_->setWidget(preview_);
    row->addWidget(previewArea_);
    return area;
}

QWidget* ReferenceSearchView::buildFooter()
{
    auto* footer = new QWidget(this);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(12, 12, 12, 12);
    row->addWidget(searchCaption(QStringLiteral("\u2191\u2193 Navigate   \u2423 Preview   \u21A9 Reveal on Canvas   Esc Close"), footer));
    row->addStretch(1);
    enrichingText_ = searchCaption(QStringLiteral("Analyzing visual and semantic features\u2026"), footer);
    row->addWidget(enrichingText_);
    pendingText_ = searchCaption(QString(), footer);
    pendingText_->setObjectName(QStringLiteral("referenceSearchPending"));
    row->addWidget(pendingText_);
    return footer;
}

// MARK: actions

void ReferenceSearchView::activate()
{
    // With nothing selected there is nothing to reveal, and the search is not remembered either.
    // The local copy of the hit stays valid across remember().
    const std::optional<ReferenceHit> hit = model_.selected();
    if (!hit)
        return;
    model_.remember();
    if (reveal_)
        reveal_(*hit);
}

std::vector<ImmediateMenuEntry> ReferenceSearchView::contextEntries(const ReferenceHit& hit)
{
    std::vector<ImmediateMenuEntry> entries;
    // The menu opens without blocking, so the view could be gone by the time an entry is picked.
    // The guarded pointer is then null and the action does nothing. The hit is captured by value
    // for the same reason.
    QPointer<ReferenceSearchView> self(this);
    entries.push_back(ImmediateMenuEntry::action(QStringLiteral("Find Related"), QStringLiteral("link"), [self, hit] {
        if (self)
            self->model_.findRelated(hit);
    }));
    // The copy actions need just a string, which they carry themselves, so they work without the
    // view.
    entries.push_back(ImmediateMenuEntry::action(QStringLiteral("Copy Reference"), QStringLiteral("doc.on.clipboard"),
        [id = hit.id()] { QGuiApplication::clipboard()->setText(id); }));
    if (!hit.record.source.isEmpty()) {
        entries.push_back(ImmediateMenuEntry::action(QStringLiteral("Copy Source URL"), QStringLiteral("doc.on.clipboard"),
            [source = hit.record.source] { QGuiApplication::clipboard()->setText(source); }));
    }
    // Dismissing is offered only while the model has a seed, that is, in a search for related
    // references.
    if (model_.seed()) {
        entries.push_back(ImmediateMenuEntry::action(QStringLiteral("Hide Suggestion"), QStringLiteral("xmark"), [self, hit] {
            if (self)
                self->model_.dismiss(hit);
        }));
    }
    return entries;
}

void ReferenceSearchView::toggleFilters()
{
    if (filtersOpen_ && filterPanel_) {
        // The open flag is not cleared here but in the handler of the panel's dismissed signal.
        filterPanel_->hide();
        return;
    }
    if (!filterPanel_) {
        // Made on first use and kept for later openings, so the signal is connected once. It
        // receives the date read when the dialog was constructed, even if the dialog stays open
        // past midnight.
        filterPanel_ = new ReferenceFilterPanel(model_, today_, this);
        connect(filterPanel_, &ReferenceFilterPanel::dismissed, this, [this] { filtersOpen_ = false; });
    }
    // Set before popUp(), so a dismissal signalled during that call is not overwritten.
    filtersOpen_ = true;
    filterPanel_->popUp(filtersButton_);
}

void ReferenceSearchView::reject()
{
    // Escape and Close: remember, hide, stop the search.
    model_.close();
}

void ReferenceSearchView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Runs on each show rather than once in the constructor, so a reopened dialog has the focus in
    // the field again and a fresh run of the search.
    field_->setFocus();
    model_.run();
}

void ReferenceSearchView::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // Column count and cell width depend on the viewport's width, so they are worked out again
    // after each resize.
    layoutResults();
}

// MARK: drawing

void ReferenceSearchView::layoutResults()
{
    const bool grid = model_.grid();
    delegate_->setGrid(grid);
    if (grid) {
        // The 12 pixels match the margins of 6 on the left and right set further down.
        const double width = results_->viewport()->width() - 12;
        // Fits as many columns as the minimum cell width plus 12 pixels allows. If that sum were
        // 180, a width of 953 would give 5 columns. The lower bound of 1 covers a very narrow
        // viewport and keeps the next line from dividing by zero.
        const int columns = std::max(1, int((width) / (ReferenceResultDelegate::kGridMinimumWidth + 12)));
        // Rounded down so that the cells together never exceed the width and push the last column
        // onto the next line: 953 / 5 becomes 190, in total 950.
        const double cell = std::floor(width / columns);
        // The delegate learns the cell width before it is asked for a height below.
        delegate_->setCellWidth(cell);
        results_->setViewMode(QListView::IconMode);
        // Icon mode lets the user drag items about by default; Static keeps them in the grid.
        results_->setMovement(QListView::Static);
        results_->setWrapping(true);
        results_->setUniformItemSizes(true);
        results_->setSpacing(0);
        results_->setContentsMargins(6, 6, 6, 6);
        QStyleOptionViewItem option;
        // One height serves all cells, taken from the hint for the first row. With an empty list
        // the hint is asked for with an invalid index.
        results_->setGridSize(QSize(int(cell), delegate_->sizeHint(option, resultList_->index(0)).height()));
    } else {
        results_->setViewMode(QListView::ListMode);
        results_->setWrapping(false);
        results_->setUniformItemSizes(false);
        // An invalid size removes the grid left over from grid mode, so each row takes the height
        // of its own hint again.
        results_->setGridSize(QSize());
        results_->setSpacing(1);
        results_->setContentsMargins(8, 8, 8, 8);
    }
    results_->doItemsLayout();
}

void ReferenceSearchView::redrawRecent()
{
    QStringList recent = model_.history().mid(0, 3);
    const bool shown = model_.query().text.isEmpty() && !model_.seed() && !recent.isEmpty();
    // Visibility is set before the early return because it also depends on the query and the seed,
    // which can change while the history stays the same.
    recentRow_->setVisible(shown);
    if (recent == shownRecent_)
        return;
    shownRecent_ = recent;
    // Keeps nothing: the caption, the buttons and the closing stretch are all added again below.
    searchClearLayout(recentLayout_, 0);
    recentLayout_->addWidget(searchCaption(QStringLiteral("Recent:"), recentRow_));
    for (const QString& entry : recent) {
        auto* button = searchButton(QString(), entry, QuorvelButtonKind::Secondary, QuorvelButtonSize::Compact, recentRow_);
        connect(button, &QAbstractButton::clicked, this, [this, entry] { model_.setQueryText(entry); });
        recentLayout_->addWidget(button);
    }
    recentLayout_->addStretch(1);
}

void ReferenceSearchView::redrawStartView()
{
    const QStringList entries = model_.history().mid(0, 8);
    // Compared with the entries last drawn, so the buttons are rebuilt only when the first eight
    // history entries change, not on each redraw.
    if (entries == shownStart_)
        return;
    shownStart_ = entries;
    searchClearLayout(startLayout_, 2);
    for (const QString& entry : entries) {
        auto* button = searchButton(QString(), entry, QuorvelButtonKind::Secondary, QuorvelButtonSize::Regular, startView_,
            QStringLiteral("clock"));
        connect(button, &QAbstractButton::clicked, this, [this, entry] { model_.setQueryText(entry); });
        startLayout_->addWidget(button);
    }
}

void ReferenceSearchView::redraw()
{
    // A reference into the model that is read throughout the method, so nothing in this pass may
    // change the query.
    const ReferenceQuery& query = model_.query();
    const bool related = model_.seed().has_value();
    // setText() moves the cursor to the end and drops the selection. Writing only a differing text
    // leaves both alone while the user types in the middle of a query.
    if (field_->text() != query.text)
        field_->setText(query.text);
    field_->setPlaceholderText(related ? QStringLiteral("Related references") : QStringLiteral("Find references\u2026"));
    clear_->setVisible(!query.text.isEmpty());

    QStringList scopes;
    for (ReferenceScope scope : kSearchScopes)
        scopes.append(scopeLabel(scope));
    scope_->setOptions(scopes, scopeLabel(model_.scope()));
    QStringList modes;
    for (RelationshipMode mode : kSearchModes)
        modes.append(modeLabel(mode));
    mode_->setOptions(modes, modeLabel(model_.mode()));
    QStringList sorts;
    for (ReferenceSort sort : kSearchSorts)
        sorts.append(sortLabel(sort));
    sort_->setOptions(sorts, sortLabel(query.sort));

    // Toolbar: a related search offers its seed, a plain one its filters.
    seedRow_->setVisible(related);
    plainRow_->setVisible(!related);
    seedTitle_->setText(model_.seedTitle());
    const bool filters = ReferenceSearchFilters::hasFilters(query);
    searchSetKind(filtersButton_, filters ? QuorvelButtonKind::Primary : QuorvelButtonKind::Secondary,
        QuorvelButtonSize::Regular);
    QStringList kinds(query.kinds.cbegin(), query.kinds.cend());
    // Sorted so that the text reads the same whatever order the query's container yields.
    std::sort(kinds.begin(), kinds.end());
    kindsText_->setText(kinds.join(QStringLiteral(", ")));
    kindsText_->setVisible(!kinds.isEmpty());
    const ReferenceColorIntent intent = ReferenceSearchFilters::inferredColor(query);
    // The chip stands for a colour inferred from the query's words, so an intent marked as
    // explicit does not raise it.
    const bool chip = !intent.targets.empty() && !intent.explicitColor;
    colorChip_->setText(QStringLiteral("Color: ") + intent.label());
    colorChip_->setAccessibleName(QStringLiteral("Color: ") + intent.label());
    colorChip_->setVisible(chip);
    // The comparison is with a held false. Testing the optional itself would also match a query
    // without any choice, and the button would then show when nothing had been turned off.
    interpretColors_->setVisible(!chip && query.inferColors == std::optional<bool>(false));
    colorText_->setText(QStringLiteral("Color: ") + query.color);
    colorText_->setVisible(!query.color.isEmpty());
    clearFilters_->setVisible(filters);
    count_->setText(QString::number(model_.total()) + (model_.total() == 1 ? QStringLiteral(" result") : QStringLiteral(" results")));
    // The bar can be visible without any text beside it, for instance while only a search is
    // running.
    progress_->setVisible(model_.preparing() || model_.indexing() || model_.searching());
    // Preparing takes precedence over indexing. The board count appears only once boards are
    // listed, as in "Indexing 2 of 5 boards", so a total of 0 is not shown.
    progressText_->setText(model_.preparing() ? QStringLiteral("Getting search ready\u2026")
            : model_.indexing() && model_.listedBoards() > 0
            ? QStringLiteral("Indexing %1 of %2 boards\u2026").arg(model_.indexedBoards()).arg(model_.listedBoards())
            : QString());
    progressText_->setVisible(!progressText_->text().isEmpty());
    // Symbol and name tell what a press would switch to, not the present layout: in grid mode the
    // button shows the list.
    layoutToggle_->setSymbol(model_.grid() ? QStringLiteral("list.bullet") : QStringLiteral("square.grid.2x2"));
    layoutToggle_->setAccessibleName(model_.grid() ? QStringLiteral("List view") : QStringLiteral("Grid view"));

    redrawRecent();
    errorBanner_->setVisible(model_.error().has_value());
    errorText_->setText(model_.error().value_or(QString()));
    correction_->setVisible(model_.correction().has_value());
    correction_->setText(QStringLiteral("Showing spelling matches for \u201C") + model_.correction().value_or(QString())
        + QStringLiteral("\u201D"));

    // The results column: start view, results or the empty state.
    resultList_->sync();
    // The start page needs all four conditions: no text, no seed, no hits and no running search.
    // Hits without any text still reach the results page through the second test, and a running
    // search without hits shows the empty page.
    if (query.text.isEmpty() && !related && model_.hits().isEmpty() && !model_.searching()) {
        redrawStartView();
        content_->setCurrentWidget(startView_);
    } else if (!model_.hits().isEmpty()) {
        content_->setCurrentWidget(resultsColumn_);
    } else {
        // The first activity that applies explains the missing hits. The claim that nothing
        // matches appears only when preparing, indexing and enriching are all over.
        emptyHeadline_->setText(model_.preparing() ? QStringLiteral("Getting search ready\u2026")
                : model_.indexing()            ? QStringLiteral("Indexing references\u2026")
                : model_.enriching()             ? QStringLiteral("Analyzing reference content\u2026")
                                                 : QStringLiteral("No matches in indexed references"));
        // Hidden when the scope is already the widest, as pressing it would change nothing.
        searchAll_->setVisible(model_.scope() != ReferenceScope::Workspace);
        content_->setCurrentWidget(emptyView_);
    }
    // Offered while the model counts more matches than it has delivered, for example 100 hits out
    // of 240.
    showMore_->setVisible(model_.hits().size() < model_.total());
    // Laying out is needed here only when the mode has changed; a change of width comes through
    // resizeEvent().
    if (shownGrid_ != model_.grid()) {
        shownGrid_ = model_.grid();
        layoutResults();
    }
    // The delegate also works with the search model, so a repaint is requested even when the
    // list's rows have stayed the same.
    results_->viewport()->update();
    // Scrolls only when the focused hit changes, so other redraws leave the user's own scroll
    // position alone.
    if (model_.focusedID() != shownFocus_) {
        shownFocus_ = model_.focusedID();
        if (shownFocus_) {
            // Relies on the sync() above, after which the rows match the model's present hits. A
            // negative row means the hit is not listed, and the list stays where it is.
            const int row = resultList_->rowOf(*shownFocus_);
            if (row >= 0)
                results_->scrollTo(resultList_->index(row), QAbstractItemView::PositionAtCenter);
        }
    }

    const std::optional<ReferenceHit> selected = model_.selected();
    previewArea_->setVisible(selected.has_value());
    previewDivider_->setVisible(selected.has_value());
    previewArea_->setFixedWidth(model_.previewLarge() ? 420 : 310);
    if (selected) {
        const std::optional<ReferenceHit>& shown = preview_->hit();
        // The preview is filled again only if the hit, one of the compared details or the size
        // differs from what it last showed. This spares it a rebuild on each keystroke.
        if (!shown || shown->id() != selected->id() || shown->record.title != selected->record.title
            || shown->record.previewPath != selected->record.previewPath || shown->reasons != selected->reasons
            || !(shown->match == selected->match) || preview_->property("large").toBool() != model_.previewLarge()) {
            // The property records the size used for this filling, which the test above compares
            // next time. Before the first filling it is unset and reads as false.
            preview_->setProperty("large", model_.previewLarge());
            preview_->show(*selected);
        } else {
            // Typing changes only what the excerpt emphasises.
            preview_->setTerms(ReferenceSearchHighlight::terms(query.text));
        }
    }

    enrichingText_->setVisible(model_.enriching());
    pendingText_->setText(pendingText(model_.pending()));
    pendingText_->setVisible(model_.pending() >= 1);
}

} // namespace quorvel
