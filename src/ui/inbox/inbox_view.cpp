/*
 * Holds the state of the inbox screen (selection, filters, composer, preview and drop target) and
 * turns keys, drops and button presses into calls on the model and the capture service. visible()
 * joins the model's items with the filter and search result, and actionable() narrows that to the
 * selected items, on which filing and bulk removal act. State changes go out as changed();
 * refresh() sends listChanged() before it, for when the shown items may differ. Sheets are
 * requested by signal, after the matching flag is set.
 */
#include "ui/inbox/inbox_view.h"

#include "annotations/annotation_session.h"
#include "document/canvas_document.h"
#include "inbox/inbox_capture_service.h"
#include "inbox/inbox_composer_rules.h"
#include "inbox/inbox_model.h"
#include "inbox/inbox_suggestions.h"
#include "media/pasteboard.h"
#include "search_panel/inbox_search.h"
#include "store/board_notifications.h"
#include "ui/controls/quorvel_style.h"
#include "ui/inbox/inbox_banner.h"
#include "ui/inbox/inbox_composer_sheet.h"
#include "ui/inbox/inbox_grid.h"
#include "ui/inbox/inbox_header.h"
#include "ui/inbox/inbox_menu_bar_controller.h"
#include "ui/inbox/inbox_selection_bar.h"
#include "workspace/workspace_store.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QFutureWatcher>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace quorvel {

namespace {

// Whether the focused widget takes typing: then every key is its own.
bool inboxViewEditsText(const QWidget* focus)
{
    if (!focus)
        return false;
    // A read-only editor takes no typing, so the screen's keys still work while one has the focus;
    // the same holds for a combo box that is not editable.
    if (const auto* line = qobject_cast<const QLineEdit*>(focus))
        return !line->isReadOnly();
    if (const auto* text = qobject_cast<const QTextEdit*>(focus))
        return !text->isReadOnly();
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(focus))
        return !plain->isReadOnly();
    if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(focus))
        return !spin->isReadOnly();
    if (const auto* combo = qobject_cast<const QComboBox*>(focus))
        return combo->isEditable();
    return false;
}

QString inboxViewFilingMessage(bool copy, qsizetype count, const QString& title)
{
    // A copy of one item to "Plans" reads "Copied 1 reference to Plans", a move of three "Moved 3
    // references to Plans". chooseDestination() compares this text with the model's message, so
    // the two wordings must stay identical.
    return (copy ? QStringLiteral("Copied ") : QStringLiteral("Moved ")) + QString::number(count)
        + (count == 1 ? QStringLiteral(" reference") : QStringLiteral(" references")) + QStringLiteral(" to ") + title;
}

// The dashed highlight over the whole screen while a drop would be taken.
class InboxViewDropHighlight : public QWidget {
public:
    explicit InboxViewDropHighlight(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("inbox.dropHighlight"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor accent = QuorvelStyle::accent.resolve(QuorvelStyle::appearanceOf(this)).toColor();
        QColor fill = accent;
        fill.setAlphaF(0.09f);
        painter.fillPath(QuorvelStyle::roundedPath(QRectF(rect()), 10), fill);
        QPen pen(accent, 2, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setDashPattern({4, 4}); // 8 on, 8 off at a width of 2
        pen.setMiterLimit(10);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // The inset of 1 is half the pen width, which keeps the whole stroke inside the widget.
        painter.drawPath(QuorvelStyle::roundedPath(QRectF(rect()).adjusted(1, 1, -1, -1), 10));
    }
};

} // namespace

InboxView::InboxView(InboxModel& model, WorkspaceStore& workspace, std::function<void(const BoardInfo&)> onShowBoard,
    InboxSearchBinding search, InboxViewServices services, QWidget* parent)
    : QWidget(parent)
    , model_(model)
    , workspace_(workspace)
    , onShowBoard_(std::move(onShowBoard))
    , searchBinding_(std::move(search))
    , services_(std::move(services))
{
    setObjectName(QStringLiteral("inbox.view"));
    setAcceptDrops(true);
    setAutoFillBackground(false);
    // Null services get their defaults here, so hasSuggestion() and importFiles() can use them
    // without a check.
    if (!services_.suggestions)
        services_.suggestions = &InboxSuggestions::none();
    if (!services_.chooseFiles)
        services_.chooseFiles = showInboxImportPanel;
    // Must exist before the child widgets: the selection bar calls actionable() from its
    // constructor, and that reads search_ through filter().
    search_ = new InboxSearch(workspace_, services_.search, this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    header_ = new InboxHeader(*this);
    errorBanner_ = new InboxBanner(*this, InboxBanner::Kind::Error);
    messageBanner_ = new InboxBanner(*this, InboxBanner::Kind::Message);
    grid_ = new InboxGrid(*this);
    selectionBar_ = new InboxSelectionBar(*this);
    column->addWidget(header_);
    column->addWidget(errorBanner_);
    column->addWidget(messageBanner_);
    column->addWidget(grid_, 1);
    column->addWidget(selectionBar_);
    composerSheet_ = new InboxComposerSheet(*this);
    dropHighlight_ = new InboxViewDropHighlight(this);

    connect(&model_, &InboxModel::changed, this, &InboxView::modelChanged);
    connect(search_, &InboxSearch::changed, this, &InboxView::refresh);
    connect(search_, &InboxSearch::failed, this, [this](const QString& message) { model_.setError(message); });
    // The revision goes to InboxSearch::update() beside the text and item count, so changed data
    // is noticeable even when those two stay the same.
    connect(&BoardNotifications::instance(), &BoardNotifications::metadataChanged, this, [this](const QUuid&) {
        ++searchRevision_;
        updateSearch();
    });
    connect(&model_.registry(), &BoardSessionRegistry::inboxReferencesChanged, this, [this](const QUuid&) {
        const QList<CanvasElement> items = model_.items();
        QSet<QUuid> present;
        for (const CanvasElement& item : items)
            present.insert(item.id);
        // Ids that have left the model are dropped from the selection before refresh(), so the
        // children are told about a selection that matches the items.
        selection_.restrictTo(present);
        ++searchRevision_;
        updateSearch();
        refresh();
    });
    // Installed on the application because key events go to whichever widget has the focus;
    // eventFilter() then narrows them to this window.
    qApp->installEventFilter(this);
    // The model may already have a document, and no change signal would announce it.
    observeDocument();
    refresh();
}

InboxView::~InboxView()
{
    // A view kept past the application object has no filter left to remove.
    if (QCoreApplication* application = QCoreApplication::instance())
        application->removeEventFilter(this);
}

// MARK: state

QString InboxView::search() const
{
    return searchBinding_.get ? searchBinding_.get() : QString();
}

void InboxView::setSearch(const QString& text)
{
    // The text lives behind the binding, so the comparison asks for it there. Without a getter it
    // reads as empty.
    if (text == search())
        return;
    if (searchBinding_.set)
        searchBinding_.set(text);
    updateSearch();
    refresh();
}

void InboxView::setKind(const QString& kind)
{
    if (kind == filter_.kind)
        return;
    filter_.kind = kind;
    refresh();
}

void InboxView::setOldestFirst(bool on)
{
    if (on == filter_.oldestFirst)
        return;
    filter_.oldestFirst = on;
    refresh();
}

void InboxView::setOnlySuggestions(bool on)
{
    if (on == filter_.onlySuggestions)
        return;
    filter_.onlySuggestions = on;
    refresh();
}

std::optional<QSet<QUuid>> InboxView::searchIDs() const
{
    return search_->searchIDs();
}

bool InboxView::searching() const
{
    return search_->searching();
}

void InboxView::setSelection(const InboxSelection& selection)
{
    if (selection == selection_)
        return;
    selection_ = selection;
    // Selecting does not change which items visible() returns, so only changed() is sent, not
    // listChanged().
    refreshState();
}

void InboxView::setComposition(const QString& text)
{
    if (text == composition_)
        return;
    composition_ = text;
    Q_EMIT changed();
}

void InboxView::setGridWidth(double width)
{
    if (width == gridWidth_)
        return;
    gridWidth_ = width;
    Q_EMIT changed();
}

bool InboxView::hasSuggestion(const QUuid& id) const
{
    return services_.suggestions->hasOpenSuggestion(id);
}

InboxFilter InboxView::filter() const
{
    // filter_ stores the kind, order and suggestion switches only. The search text and its result
    // are filled in on each call, so no stored copy can fall behind.
    InboxFilter filter = filter_;
    filter.search = search();
    filter.searchIDs = search_->searchIDs();
    return filter;
}

QList<CanvasElement> InboxView::visible() const
{
    return InboxItems::visible(model_.items(), filter(), [this](const QUuid& id) { return hasSuggestion(id); });
}

QList<QUuid> InboxView::actionable() const
{
    // With A, B and C selected while the filters show B, C and D, the result is B and C. A stays
    // selected but is neither filed nor removed.
    return selection_.shownMembers(InboxItems::ids(visible()));
}

// MARK: selection and keys

void InboxView::select(const QUuid& id, Qt::KeyboardModifiers modifiers)
{
    // The screen's keys apply once a card was clicked.
    grid_->takeKeyboard();
    setSelection(inboxClickSelection(selection_, InboxItems::ids(visible()), id, modifiers));
}

// Returns whether the key was used; eventFilter() then keeps it from the focused widget. A
// recognised key counts as used even when there is nothing to act on, such as opening the detail
// with no shown selection.
bool InboxView::handleKey(int key, Qt::KeyboardModifiers modifiers)
{
    switch (inboxKeyAction(key, modifiers)) {
    case InboxKeyAction::PassOn:
        return false;
    case InboxKeyAction::Paste:
        paste();
        return true;
    case InboxKeyAction::SelectAll:
        setSelection(InboxSelection(InboxItems::ids(visible())));
        return true;
    case InboxKeyAction::OpenDetail: {
        const QList<QUuid> shown = actionable();
        if (!shown.isEmpty())
            openDetail(shown.first());
        return true;
    }
    case InboxKeyAction::Remove:
        removeSelected();
        return true;
    case InboxKeyAction::ClearSelection:
        setSelection({});
        return true;
    case InboxKeyAction::StepBack:
    case InboxKeyAction::StepForward: {
        // Both step keys share this body, so the action is looked up again for its direction: -1
        // for back, 1 for forward.
        const int step = inboxKeyAction(key, modifiers) == InboxKeyAction::StepBack ? -1 : 1;
        const InboxSelection next = inboxStep(selection_, InboxItems::ids(visible()), step);
        setSelection(next);
        if (const std::optional<QUuid> first = next.first())
            Q_EMIT scrollRequested(*first);
        return true;
    }
    }
    return false;
}

bool InboxView::keysApply() const
{
    if (!isVisible() || !window()->isActiveWindow())
        return false;
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget())
        return false;
    // The screen's own sheets are tracked by these flags too, so keys stay off from the moment one
    // is requested, before any modal widget exists.
    if (showComposer_ || showDestinations_ || previewID_)
        return false;
    return !inboxViewEditsText(QApplication::focusWidget());
}

bool InboxView::eventFilter(QObject* watched, QEvent* event)
{
    // The filter sees events for every object of the application. Only widgets in this window
    // count, and isWidgetType() is what makes the cast valid.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()
        && static_cast<QWidget*>(watched)->window() == window() && keysApply()) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (handleKey(key->key(), key->modifiers()))
            return true;
    }
    // Shortcuts are looked up before the key press is delivered: claim the
    // keys the screen answers so that a menu shortcut does not take them.
    if (event->type() == QEvent::ShortcutOverride && watched->isWidgetType()
        && static_cast<QWidget*>(watched)->window() == window() && keysApply()) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (inboxKeyAction(key->key(), key->modifiers()) != InboxKeyAction::PassOn) {
            event->accept();
            // Accepting the override makes Qt deliver the key as an ordinary press, which the
            // branch above handles. Nothing is carried out here, so the action runs once.
            return false;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// MARK: actions

void InboxView::paste()
{
    InboxCaptureService::of(model_).capture(Pasteboard::general());
}

void InboxView::importFiles()
{
    // The chooser may answer after the view has been destroyed; the guard then drops the files.
    QPointer<InboxView> self(this);
    services_.chooseFiles(this, [self](const QList<QUrl>& urls) {
        if (self)
            InboxCaptureService::of(self->model_).importFiles(urls);
    });
}

void InboxView::exportCopy()
{
    model_.exportCopy();
}

void InboxView::openComposer()
{
    // Cancelling and saving leave the text in place, so it is emptied here, before the sheet is
    // presented.
    composition_.clear();
    showComposer_ = true;
    Q_EMIT changed();
    composerSheet_->present();
}

void InboxView::saveComposition()
{
    // Text that cannot be saved leaves the composer open and unchanged.
    if (!InboxComposerRules::canSave(composition_))
        return;
    InboxComposerRules::save(composition_, InboxCaptureService::of(model_));
    showComposer_ = false;
    composerSheet_->dismiss();
    Q_EMIT changed();
}

void InboxView::cancelComposer()
{
    if (!showComposer_)
        return;
    // The flag is lowered before the sheet is dismissed, so a further call made during the
    // dismissal returns at the check above.
    showComposer_ = false;
    composerSheet_->dismiss();
    Q_EMIT changed();
}

void InboxView::removeSelected()
{
    const QList<QUuid> shown = actionable();
    if (shown.isEmpty())
        return;
    model_.remove(QSet<QUuid>(shown.begin(), shown.end()));
}

void InboxView::removeFromMenu(const QUuid& id)
{
    // The menu on a selected card acts on the shown selection as a whole; on an unselected card it
    // removes that one item and leaves the selection alone.
    if (selection_.contains(id))
        removeSelected();
    else
        model_.remove({id});
}

void InboxView::requestDestinations(bool copy, const std::optional<QUuid>& id)
{
    // Asking from an unselected card makes that card the whole selection. The member is set
    // directly because refreshState() below reports it together with the flags, in one signal.
    if (id && !selection_.contains(*id))
        selection_ = InboxSelection({*id});
    copyByDefault_ = copy;
    showDestinations_ = true;
    refreshState();
    Q_EMIT destinationsRequested(copy);
}

void InboxView::chooseDestination(const BoardInfo& board, bool copy)
{
    showDestinations_ = false;
    const QList<QUuid> shown = actionable();
    const QSet<QUuid> ids(shown.begin(), shown.end());
    // Built before filing starts, from the number of items and the title at this moment, as the
    // text a successful filing is expected to report.
    const QString expected = inboxViewFilingMessage(copy, ids.size(), board.title);
    model_.file(ids, board, copy);
    // "Show Board" belongs to the message of this filing only, and only when
    // it succeeded: an earlier board's button must not stand beside another
    // outcome.
    const int generation = ++filingGeneration_;
    auto* watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation, board, expected] {
        watcher->deleteLater();
        if (generation != filingGeneration_)
            return;
        if (!model_.error() && model_.message() == std::optional(expected)) {
            lastDestination_ = board;
            lastDestinationMessage_ = expected;
            refresh();
        }
    });
    // Set after the finished signal is connected, so a future that is already done is not missed.
    watcher->setFuture(model_.idle());
    refresh();
}

void InboxView::setShowDestinations(bool shown)
{
    if (shown == showDestinations_)
        return;
    showDestinations_ = shown;
    refreshState();
}

void InboxView::openDetail(const QUuid& id)
{
    selection_ = InboxSelection({id});
    previewID_ = id;
    // State is updated before detailRequested goes out, because a receiver may answer at once:
    // InboxSheets clears the preview ID again when it cannot find the item.
    refreshState();
    Q_EMIT detailRequested(id);
}

void InboxView::setPreviewID(const std::optional<QUuid>& id)
{
    if (id == previewID_)
        return;
    // Setting an id goes through openDetail(), which also selects the item and requests the sheet.
    // Clearing it only updates the state.
    if (id) {
        openDetail(*id);
        return;
    }
    previewID_.reset();
    refreshState();
}

// Clears the search text as well but keeps the sort order, whereas resetFilters() restores the
// order and leaves the search alone.
void InboxView::clearFilters()
{
    filter_.kind.clear();
    filter_.onlySuggestions = false;
    if (searchBinding_.set)
        searchBinding_.set(QString());
    updateSearch();
    refresh();
}

void InboxView::resetFilters()
{
    filter_.kind.clear();
    filter_.oldestFirst = false;
    filter_.onlySuggestions = false;
    refresh();
}

void InboxView::dismissError()
{
    model_.setError(std::nullopt);
}

void InboxView::dismissMessage()
{
    // Forgotten before the model's message is cleared, so modelChanged() finds no destination left
    // to drop.
    lastDestination_.reset();
    lastDestinationMessage_.clear();
    model_.setMessage(std::nullopt);
    refresh();
}

void InboxView::showLastDestination()
{
    if (lastDestination_ && onShowBoard_)
        onShowBoard_(*lastDestination_);
}

void InboxView::reveal(const QUuid& id)
{
    bool present = false;
    for (const CanvasElement& item : model_.items())
        present = present || item.id == id;
    // An id the model does not have leaves the filters and selection untouched.
    if (!present)
        return;
    filter_.kind.clear();
    // The binding is set directly rather than through setSearch(), so the cleared text, kind and
    // new selection are reported by the single refresh below.
    if (searchBinding_.set)
        searchBinding_.set(QString());
    updateSearch();
    selection_ = InboxSelection({id});
    refresh();
    // After the grid has taken in the cleared filters.
    QTimer::singleShot(0, this, [this, id] { Q_EMIT scrollRequested(id); });
    if (const auto document = model_.document()) {
        // When the document's annotation session holds a draft, selecting the item is not enough
        // and its detail is opened too.
        if (AnnotationSession::of(*document).draft())
            openDetail(id);
    }
}

InboxDrag::Outgoing InboxView::dragPayload(const QUuid& id)
{
    // Dragging an unselected card first makes it the whole selection; dragging a selected one
    // carries the shown selection along.
    if (!selection_.contains(id)) {
        selection_ = InboxSelection({id});
        refreshState();
    }
    const QList<QUuid> shown = actionable();
    WorkspaceStore* store = model_.workspace();
    InboxDrag::Outgoing outgoing = InboxDrag::outgoing(store ? store->inbox() : std::nullopt, model_.items(), shown);
    // The string alternative is a refusal. It is shown as the model's error and also returned, so
    // the caller can tell that there is nothing to drag.
    if (const QString* message = std::get_if<QString>(&outgoing))
        model_.setError(*message);
    return outgoing;
}

void InboxView::setDropTarget(bool on)
{
    if (on == dropTarget_)
        return;
    dropTarget_ = on;
    // The highlight is not in the layout, so it gets the view's present size each time it is
    // switched and is raised above the other children.
    dropHighlight_->setGeometry(rect());
    dropHighlight_->setVisible(on);
    dropHighlight_->raise();
    update();
    Q_EMIT changed();
}

// MARK: keeping current

void InboxView::modelChanged()
{
    // "Show Board" stands only beside the message of its own filing.
    if (lastDestination_ && model_.message() != std::optional(lastDestinationMessage_)) {
        lastDestination_.reset();
        lastDestinationMessage_.clear();
    }
    // The document is checked first because a model change may have replaced it; the search and
    // the list then follow the current items.
    observeDocument();
    updateSearch();
    refresh();
}

void InboxView::observeDocument()
{
    const auto document = model_.document();
    if (document.get() == observedDocument_.data())
        return;
    // Ends the connections to the former document, so its selection no longer moves this screen.
    // The pointer is guarded and is null if that document is already gone.
    if (observedDocument_)
        disconnect(observedDocument_, nullptr, this, nullptr);
    observedDocument_ = document.get();
    if (!document)
        return;
    CanvasDocument* observed = document.get();
    // The handler captures the plain pointer and so does not keep the document alive. It runs only
    // on a signal from that same document, which therefore still exists.
    connect(observed, &CanvasDocument::selectionChanged, this, [this, observed] {
        const QSet<QUuid>& chosen = observed->selection();
        // A set has no fixed order, so with several elements selected an arbitrary one of them is
        // revealed.
        if (!chosen.isEmpty())
            reveal(*chosen.begin());
    });
}

void InboxView::updateSearch()
{
    // A hidden view starts no search; showEvent() calls this again, so changes made in the
    // meantime are picked up then.
    if (!isVisible())
        return;
    search_->update(search(), searchRevision_, model_.items().size());
}

void InboxView::refresh()
{
    Q_EMIT listChanged();
    refreshState();
}

void InboxView::refreshState()
{
    Q_EMIT changed();
    update();
}

void InboxView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    model_.start();
    // Qt marks the widget visible before it sends the show event, so the check in updateSearch()
    // passes here.
    updateSearch();
    refresh();
}

void InboxView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    search_->stop();
}

// MARK: drops

void InboxView::dragEnterEvent(QDragEnterEvent* event)
{
    if (InboxCaptureService::accepts(*event->mimeData())) {
        setDropTarget(true);
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void InboxView::dragMoveEvent(QDragMoveEvent* event)
{
    // Qt asks again on every move, so the answer is repeated; the highlight changes only on enter,
    // leave and drop.
    if (InboxCaptureService::accepts(*event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void InboxView::dragLeaveEvent(QDragLeaveEvent* event)
{
    setDropTarget(false);
    QWidget::dragLeaveEvent(event);
}

void InboxView::dropEvent(QDropEvent* event)
{
    // Qt sends no leave event after a drop, so the highlight is switched off here, whether or not
    // the data is then taken.
    setDropTarget(false);
    if (InboxCaptureService::of(model_).captureDrop(*event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void InboxView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Automatic background filling is off, so the view paints its whole ground itself.
    painter.fillRect(rect(), QuorvelStyle::paper.toColor());
}

} // namespace quorvel
