/*
 * Shows the metadata of the elements selected in a document. Signals from the model and the
 * document lead to rebuildWhenShown(), which calls rebuild() when the panel is visible and
 * otherwise sets stale_ for showEvent() to act on. rebuild() throws the content away and
 * fillContent() makes an empty, multiple or single view from selected(), so state that must last
 * longer, such as detailsVisible_ and priorSelection_, is kept in the view. Dialogs and popovers
 * live outside the content and are updated, reopened or closed separately. Retry and refresh
 * commands go back to the model through act().
 */
#include "ui/inspector/metadata_inspector_view.h"
#include "ui/inspector/element_labels_editor.h"
#include "ui/inspector/provenance_line.h"

#include "document/canvas_document.h"
#include "elements/font_importer.h"
#include "inspector/metadata_font_promotion.h"
#include "inspector/metadata_info_presentation.h"
#include "inspector/metadata_latency_trace.h"
#include "platform/future_support.h"
#include "platform/main_thread.h"
#include "ui/app/annotation_metadata_section.h"
#include "ui/controls/immediate_button.h"
#include "ui/controls/quorvel_style.h"
#include "ui/controls/quorvel_tooltip_modifier.h"
#include "ui/controls/symbol_icons.h"
#include "values/canvas_imported_content.h"
#include "ui/inspector/metadata_context_review.h"
#include "ui/inspector/metadata_details_content.h"
#include "ui/inspector/metadata_inspector_style.h"
#include "ui/inspector/metadata_latency_probe.h"
#include "ui/inspector/metadata_text_reader.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

namespace quorvel {

using namespace MetadataInspectorStyle;

namespace {

// Drives the "Extracting metadata…" line. An item with no records counts as not pending here,
// although its state symbol below is a clock.
bool inspectorViewHasPendingWork(const MetadataItem& item)
{
    for (const MetadataRecord& record : item.records) {
        if (record.state == MetadataJobState::Queued || record.state == MetadataJobState::Running
            || record.state == MetadataJobState::RetryWaiting)
            return true;
    }
    return false;
}

QString inspectorViewStateSymbol(const MetadataItem& item)
{
    // A failure outranks unfinished work: an item that reports failed() gets the exclamation mark
    // even while another record is running. The empty check must come before the loop, or an item
    // with no records yet would fall through to the check mark.
    if (item.failed())
        return QStringLiteral("exclamationmark.circle");
    if (item.records.empty())
        return QStringLiteral("clock");
    for (const MetadataRecord& record : item.records) {
        if (record.state != MetadataJobState::Succeeded && record.state != MetadataJobState::Unavailable)
            return QStringLiteral("clock");
    }
    return QStringLiteral("checkmark.circle");
}

// Returns null for a null document or an id that is no longer on the canvas. The pointer refers to
// the document's own element, so use it before anything edits the elements and don't store it.
const CanvasElement* inspectorViewElement(const CanvasDocument* document, const QUuid& id)
{
    if (!document)
        return nullptr;
    for (const CanvasElement& element : document->elements()) {
        if (element.id == id)
            return &element;
    }
    return nullptr;
}

} // namespace

MetadataInspectorView::MetadataInspectorView(MetadataInspectorModel* model, CanvasDocument* document, std::function<void()> onClose,
                                             bool annotationEditingEnabled, Options options, QWidget* parent)
    : QWidget(parent)
    , model_(model)
    , document_(document)
    , onClose_(std::move(onClose))
    , annotationEditingEnabled_(annotationEditingEnabled)
    , clock_(options.clock ? std::move(options.clock) : Clock::system())
{
    setObjectName(QStringLiteral("metadata.inspector"));
    // The scroll viewport and the content don't fill their background either, so the colour
    // painted in paintEvent() shows through the whole panel.
    setAutoFillBackground(false);
    auto* layout = column(0);
    setLayout(layout);

    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("inspector.header"));
    auto* headerRow = row(6);
    headerRow->setContentsMargins(12, 12, 12, 12);
    header->setLayout(headerRow);
    headerRow->addWidget(symbolLabel(QStringLiteral("sidebar.right"), QStringLiteral("Metadata"), TextRole::Headline, false, header));
    headerRow->addStretch(1);
    menuButton_ = iconButton(QStringLiteral("ellipsis"), QStringLiteral("Metadata actions"), header);
    menuButton_->setObjectName(QStringLiteral("inspector.menu"));
    menuButton_->setAction([this] { showMenu(); });
    headerRow->addWidget(menuButton_);
    auto* close = iconButton(QStringLiteral("xmark"), QStringLiteral("Close Metadata"), header);
    close->setObjectName(QStringLiteral("inspector.close"));
    close->setAction([this] {
        if (onClose_)
            onClose_();
    });
    headerRow->addWidget(close);
    layout->addWidget(header);
    layout->addWidget(divider(this));

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("inspector.scroll"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    layout->addWidget(scroll_, 1);

    panelProbe_ = new MetadataLatencyProbe(QStringLiteral("panel"), this);
    detailsProbe_ = new MetadataLatencyProbe(QStringLiteral("details"), this);

    if (model_)
        connect(model_, &MetadataInspectorModel::changed, this, [this] { rebuildWhenShown(); });
    if (document_) {
        connect(document_, &CanvasDocument::selectionChanged, this, [this] { selectionDidChange(); });
        connect(document_, &CanvasDocument::elementsChanged, this, [this] { elementsDidChange(); });
    }
    // Called directly: the widget isn't visible yet, so rebuildWhenShown() would just mark it
    // stale and leave it without content until it is shown.
    rebuild();
}

MetadataInspectorView::~MetadataInspectorView()
{
    if (processingPopover_)
        processingPopover_->deleteLater();
    if (languagePopover_)
        languagePopover_->deleteLater();
}

// Can hold fewer items than the selection, since the model may not have items for all elements
// yet; the empty and multiple views word their loading messages from that difference.
std::vector<MetadataItem> MetadataInspectorView::selected() const
{
    if (!model_ || !document_)
        return {};
    return model_->selectedItems(document_->selection());
}

void MetadataInspectorView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QuorvelStyle::paper.toColor());
}

void MetadataInspectorView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Runs the rebuild that changes made while hidden have put off; several such changes cost one
    // rebuild.
    if (stale_)
        rebuild();
}

void MetadataInspectorView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // The highlight is kept by the document, not by this view, so it would stay set after the
    // panel is hidden. showEvent() doesn't bring it back.
    if (document_)
        document_->setMetadataHighlight(std::nullopt);
}

// Drops what belonged to the old selection before building the new content: highlight, region
// switch, picked colour, reader and popovers. detailsVisible_ is kept, so details stay open from
// one element to the next. priorSelection_ is kept too, because inspectOnly() sets it just before
// the selection change that leads here.
void MetadataInspectorView::selectionDidChange()
{
    if (document_)
        document_->setMetadataHighlight(std::nullopt);
    showRegions_ = false;
    selectedColor_.reset();
    readerRecord_.reset();
    if (reader_)
        reader_->reject();
    if (processingPopover_)
        processingPopover_->close();
    closeLanguages();
    rebuildWhenShown();
}

void MetadataInspectorView::rebuildWhenShown()
{
    if (isVisible()) {
        rebuild();
        return;
    }
    stale_ = true;
    // Hidden: skip the rebuild, but keep an open review dialog in step with
    // the selection.
    if (contextReview_)
        contextReview_->setItems(selected());
}

// Walks the document's elements rather than the selection set, because a QSet has no fixed order
// and elementsDidChange() compares the result as a list. The elements are copies, so the list
// saved by rebuild() stays as it was when the document changes.
QList<CanvasElement> MetadataInspectorView::selectedElements() const
{
    QList<CanvasElement> elements;
    if (!document_ || document_->selection().isEmpty())
        return elements;
    const QSet<QUuid>& selection = document_->selection();
    for (const CanvasElement& element : document_->elements()) {
        if (selection.contains(element.id))
            elements.append(element);
    }
    return elements;
}

// When stale_ is set a rebuild is already due and the comparison can be skipped. Otherwise moving
// an unselected element leaves the list equal to builtElements_ and nothing happens, while a
// difference in a selected one leads to a rebuild.
void MetadataInspectorView::elementsDidChange()
{
    // The column shows only the selection; edits to other elements don't matter.
    if (stale_ || selectedElements() == builtElements_)
        return;
    rebuildWhenShown();
}

// Replaces the whole content. The order matters: typed text is read before the old content is
// taken out, content_ is replaced before fillContent() uses it as parent, and the text is put back
// once the new content is in the scroll area.
void MetadataInspectorView::rebuild()
{
    ++rebuilds_;
    stale_ = false;
    builtElements_ = selectedElements();
    // If the user is typing into a label field, move the focus, text and
    // cursor to the same element's field in the rebuilt column.
    struct TypedLabel {
        QUuid element;
        QString text;
        int cursor = 0;
    };
    std::optional<TypedLabel> typed;
    if (content_) {
        for (ElementLabelsEditor* editor : content_->findChildren<ElementLabelsEditor*>()) {
            if (editor->field()->hasFocus())
                typed = TypedLabel{editor->elementID(), editor->field()->text(), editor->field()->cursorPosition()};
        }
    }
    // We may be inside a click handler of a widget in the old column, so
    // delete it later rather than now.
    if (QWidget* old = scroll_->takeWidget()) {
        // takeWidget() hands the old content over without a parent, so it must be deleted here.
        // Taking it out also keeps setWidget() below from deleting it at once.
        old->hide();
        old->deleteLater();
    }
    content_ = new QWidget;
    content_->setObjectName(QStringLiteral("inspector.content"));
    content_->setAutoFillBackground(false);
    auto* column = MetadataInspectorStyle::column(14);
    column->setContentsMargins(12, 12, 12, 12);
    content_->setLayout(column);
    fillContent(column);
    column->addStretch(1);
    scroll_->setWidget(content_);
    // If the element is no longer shown, no editor matches and the typed text is dropped. The
    // cursor is set after the text because setText() moves it to the end.
    if (typed) {
        for (ElementLabelsEditor* editor : content_->findChildren<ElementLabelsEditor*>()) {
            if (editor->elementID() != typed->element)
                continue;
            editor->field()->setText(typed->text);
            editor->field()->setCursorPosition(typed->cursor);
            editor->field()->setFocus(Qt::OtherFocusReason);
            break;
        }
    }

    const QString revision = document_ ? MetadataLatencyTrace::selectionRevision(document_->selection()) : QString();
    panelProbe_->update(QStringLiteral("panel"), revision);
    detailsProbe_->update(QStringLiteral("details"), detailsVisible_ ? QStringLiteral("true") : QStringLiteral("false"));
    if (contextReview_)
        contextReview_->setItems(selected());
    // The popover was built from the old items, so it is closed and opened again. With nothing
    // selected it stays closed.
    if (processingPopover_ && processingPopover_->isVisible()) {
        const auto items = selected();
        processingPopover_->close();
        if (!items.empty())
            openProcessing();
    }
}

void MetadataInspectorView::fillContent(QVBoxLayout* column)
{
    if (model_ && model_->error()) {
        auto* error = symbolLabel(QStringLiteral("exclamationmark.circle"), QStringLiteral("Couldn't load metadata"), TextRole::Caption, true, content_);
        error->setObjectName(QStringLiteral("inspector.error"));
        quorvelHelp(error, *model_->error());
        column->addWidget(error);
    }
    const std::vector<MetadataItem> items = selected();
    // The number selected decides, not the number loaded: with three selected and one item ready,
    // the multiple view appears with a note about two more. With none ready the empty view shows
    // its loading text.
    if (items.empty()) {
        column->addWidget(emptyState());
    } else if (document_ && document_->selection().size() >= 2) {
        column->addWidget(multiSelection(items));
    } else {
        column->addWidget(singleElement(items.front()));
    }
    // selectionDidChange() leaves priorSelection_ alone, so the button stays after the user has
    // picked another element in the meantime.
    if (priorSelection_) {
        auto* back = textButton(QStringLiteral("Back to Selection"), int(QuorvelButtonKind::Secondary), int(QuorvelButtonSize::Compact), content_);
        back->setObjectName(QStringLiteral("inspector.back"));
        back->setAction([this] { backToSelection(); });
        column->addWidget(back, 0, Qt::AlignLeft);
    }
}

QWidget* MetadataInspectorView::emptyState()
{
    const bool nothing = !document_ || document_->selection().isEmpty();
    auto* box = new QWidget(content_);
    box->setObjectName(QStringLiteral("inspector.empty"));
    auto* layout = column(8);
    layout->setContentsMargins(0, 16, 0, 16);
    box->setLayout(layout);
    auto* icon = new QLabel(box);
    icon->setPixmap(SymbolIcons::pixmap(QStringLiteral("cursorarrow.click"), secondaryColour(), 22, devicePixelRatioF()));
    layout->addWidget(icon);
    layout->addWidget(label(nothing ? QStringLiteral("Select an item") : QStringLiteral("Loading metadata…"), TextRole::Headline, box));
    layout->addWidget(label(nothing ? QStringLiteral("Click an image, link, video, note, or palette on the canvas to see its metadata here.")
                                    : QStringLiteral("Your selection’s details will appear here as they become available."),
                            TextRole::Callout, box, true));
    return box;
}

QWidget* MetadataInspectorView::multiSelection(const std::vector<MetadataItem>& items)
{
    auto* box = new QWidget(content_);
    box->setObjectName(QStringLiteral("inspector.multiple"));
    auto* layout = column(12);
    box->setLayout(layout);
    const qsizetype count = document_->selection().size();
    layout->addWidget(label(QStringLiteral("%1 Items").arg(count), TextRole::Headline, box));
    if (qsizetype(items.size()) < count)
        layout->addWidget(label(QStringLiteral("Loading metadata for %1 more items…").arg(count - qsizetype(items.size())), TextRole::Caption, box, true));
    for (const MetadataItem& item : items) {
        auto* button = new ImmediateButton(PointerActivationPhase::MouseDown, box);
        button->setObjectName(QStringLiteral("inspect:") + item.id.toString(QUuid::WithoutBraces));
        button->setStyle(QuorvelButtonStyle { QuorvelButtonKind::Secondary, QuorvelButtonSize::Regular, QuorvelButtonTone::Automatic });
        const QString title = item.title;
        const QString kind = MetadataInfoPresentation::kindSymbol(item.kind);
        const QString state = inspectorViewStateSymbol(item);
        button->setAccessibleName(title);
        button->setProperty("stateSymbol", state);
        button->setLabelPainter(
            [title, kind, state](QPainter& painter, const QRectF& rect, const QColor& colour) {
                const double side = 14;
                painter.drawPixmap(QRectF(rect.left(), rect.center().y() - side / 2, side, side),
                                   SymbolIcons::pixmap(kind, colour, side, painter.device()->devicePixelRatioF()), QRectF());
                painter.drawPixmap(QRectF(rect.right() - side, rect.center().y() - side / 2, side, side),
                                   SymbolIcons::pixmap(state, colour, side, painter.device()->devicePixelRatioF()), QRectF());
                painter.setPen(colour);
                painter.setFont(MetadataInspectorStyle::font(TextRole::Body));
                // Symbols of 14 and gaps of 6 leave 200 of a 240 wide rectangle for the title. It
                // wraps, and is elided at twice that width, 400, to fit about two lines.
                const QRectF text = rect.adjusted(side + 6, 0, -(side + 6), 0);
                painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap,
                                 painter.fontMetrics().elidedText(title, Qt::ElideRight, int(text.width() * 2)));
            },
            QSizeF(240, 32));
        quorvelHelp(button, QStringLiteral("Inspect ") + title);
        const QUuid id = item.id;
        button->setAction([this, id] { inspectOnly(id); });
        layout->addWidget(button);
    }
    return box;
}

void MetadataInspectorView::inspectOnly(const QUuid& id)
{
    if (!document_)
        return;
    // Set before setSelection(), whose change signal leads to a rebuild: the back button appears
    // only if priorSelection_ is already there. It holds a copy, as selection() refers to the set
    // about to change.
    priorSelection_ = document_->selection();
    document_->setSelection({ id });
}

void MetadataInspectorView::backToSelection()
{
    if (!document_ || !priorSelection_)
        return;
    // Elements deleted since then are left out: a prior selection of A, B and C with B deleted
    // restores A and C.
    QSet<QUuid> remaining;
    for (const CanvasElement& element : document_->elements()) {
        if (priorSelection_->contains(element.id))
            remaining.insert(element.id);
    }
    // Cleared first, so that a rebuild started by setSelection() has no back button. The rebuild
    // at the end removes it even if the restored set equals the current one and no signal comes.
    priorSelection_.reset();
    document_->setSelection(remaining);
    rebuild();
}

QWidget* MetadataInspectorView::singleElement(const MetadataItem& item)
{
    auto* box = new QWidget(content_);
    box->setObjectName(QStringLiteral("inspector.single"));
    auto* layout = column(14);
    box->setLayout(layout);
    layout->addWidget(itemHeader(item));
    const CanvasElement* element = inspectorViewElement(document_, item.id);
    // AI provenance gets its own line and also suppresses "Pasted from" below, so the two origins
    // aren't shown together.
    const bool aiMade = element && element->provenance && element->provenance->author == ElementProvenance::Author::AI;
    if (aiMade)
        layout->addWidget(new ProvenanceLine(*element->provenance, box));
    if (document_)
        layout->addWidget(new ElementLabelsEditor(document_, item.id, box));
    if (document_)
        layout->addWidget(new AnnotationMetadataSection(document_, item.id, annotationEditingEnabled_, box));
    if (item.pasteOrigin && !aiMade) {
        auto* origin = new QWidget(box);
        origin->setObjectName(QStringLiteral("inspector.pasted"));
        auto* originLayout = column(6);
        origin->setLayout(originLayout);
        originLayout->addWidget(label(QStringLiteral("Pasted from"), TextRole::Subheadline, origin, false, false, 0, QFont::DemiBold));
        originLayout->addWidget(label(item.pasteOrigin->displayText(), TextRole::Caption, origin, true, true));
        layout->addWidget(origin);
    }
    const std::vector<MetadataRecord> records = MetadataInfoPresentation::contentRecords(item);
    for (const MetadataRecord& record : records)
        layout->addWidget(section(record, item));
    // Shown just while there is nothing else: once one content record exists the line goes, even
    // if other records are still running.
    if (records.empty() && inspectorViewHasPendingWork(item))
        layout->addWidget(label(QStringLiteral("Extracting metadata… Details appear as they’re ready."), TextRole::Caption, box, true));
    // Notes and palettes say everything in their sections: a "Details" row
    // that would open onto nothing is left out.
    if (MetadataDetailsContent::records(item).empty())
        return box;
    layout->addWidget(divider(box));

    auto* details = new ImmediateButton(PointerActivationPhase::MouseDown, box);
    details->setObjectName(QStringLiteral("inspector.detailsRow"));
    details->setStyle(QuorvelRowButtonStyle { QuorvelButtonTone::Automatic, 7 });
    details->setAccessibleName(QStringLiteral("Details"));
    const bool open = detailsVisible_;
    details->setLabelPainter(
        [open](QPainter& painter, const QRectF& rect, const QColor& colour) {
            const double side = 14;
            const double dpr = painter.device()->devicePixelRatioF();
            painter.drawPixmap(QRectF(rect.left(), rect.center().y() - side / 2, side, side),
                               SymbolIcons::pixmap(QStringLiteral("list.bullet.rectangle"), colour, side, dpr), QRectF());
            painter.drawPixmap(QRectF(rect.right() - side, rect.center().y() - side / 2, side, side),
                               SymbolIcons::pixmap(open ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"), colour, side, dpr), QRectF());
            painter.setPen(colour);
            painter.setFont(MetadataInspectorStyle::font(TextRole::Subheadline, QFont::DemiBold));
            painter.drawText(rect.adjusted(side + 6, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Details"));
        },
        QSizeF(250, 24));
    details->setAction([this] {
        // The trace begins before setDetailsVisible(), because the rebuild inside that call
        // already reports the new "true" or "false" to detailsProbe_.
        const bool opening = !detailsVisible_;
        MetadataLatencyTrace::begin(opening ? QStringLiteral("Expand details") : QStringLiteral("Collapse details"), QStringLiteral("details"),
                                    opening ? QStringLiteral("true") : QStringLiteral("false"));
        setDetailsVisible(opening);
    });
    layout->addWidget(details);
    if (detailsVisible_)
        layout->addWidget(new MetadataDetailsContent(item, box));
    return box;
}

void MetadataInspectorView::setDetailsVisible(bool visible)
{
    if (visible == detailsVisible_)
        return;
    detailsVisible_ = visible;
    rebuild();
}

void MetadataInspectorView::setSelectedColor(const std::optional<QString>& hex)
{
    selectedColor_ = hex;
    rebuild();
}

// Builds the menu as data, worked out from the items at the time of the call; showMenu() turns it
// into actions. Entries that don't suit the kind of a single item are left out, while those
// unavailable for now, such as a refresh while the model is busy, stay in the list disabled.
QList<MetadataInspectorView::MenuEntry> MetadataInspectorView::menuEntries()
{
    const std::vector<MetadataItem> items = selected();
    const bool busy = model_ && model_->busy();
    const bool one = items.size() == 1;
    QList<MenuEntry> entries;
    entries.push_back({ QStringLiteral("Copy Context…"), !items.empty(), false, [this] { openContextReview(); } });
    if (one) {
        entries.push_back({ detailsVisible_ ? QStringLiteral("Hide Details") : QStringLiteral("Show Details"), true, false,
                            [this] { setDetailsVisible(!detailsVisible_); } });
        entries.push_back({ QStringLiteral("Processing…"), true, false, [this] { openProcessing(); } });
        if (items.front().kind == MetadataKind::Image)
            entries.push_back({ QStringLiteral("Recognition Languages…"), true, false, [this] { openLanguages(); } });
        if (items.front().kind == MetadataKind::Link)
            entries.push_back({ QStringLiteral("Refresh Page"), !busy, false, [this] { act(std::nullopt, QStringLiteral("refresh")); } });
    }
    entries.push_back({ QString(), true, true, {} });
    const bool anyFailed = std::any_of(items.begin(), items.end(), [](const MetadataItem& item) { return item.failed(); });
    entries.push_back({ QStringLiteral("Retry Failed"), !busy && anyFailed, false, [this] { act(std::nullopt, QStringLiteral("retry")); } });
    entries.push_back({ QStringLiteral("Refresh Metadata"), !items.empty() && !busy, false, [this] { act(std::nullopt, QStringLiteral("resume")); } });
    return entries;
}

void MetadataInspectorView::showMenu()
{
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("inspector.actions"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const MenuEntry& entry : menuEntries()) {
        if (entry.separator) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(entry.title);
        action->setEnabled(entry.enabled);
        // The entry belongs to a temporary list, so the function is copied for use after the loop.
        // An empty function is ignored.
        connect(action, &QAction::triggered, this, [run = entry.run] { if (run) run(); });
    }
    const QPoint at = menuButton_->mapToGlobal(QPoint(0, menuButton_->height()));
    // Deferred so the button's own press handling finishes first.
    QTimer::singleShot(0, menu, [menu, at] { menu->popup(at); });
}

void MetadataInspectorView::act(const std::optional<QString>& processor, const QString& action, const std::optional<QString>& configuration)
{
    if (!model_ || !document_)
        return;
    model_->action(document_->selection(), processor, action, configuration);
}

// Fits the camera to the element and sets the highlight on it. The text needs a box even when all
// is given, since all just replaces the boxes highlighted; without a box, document, id or element
// nothing moves.
void MetadataInspectorView::reveal(const MetadataText& text, const std::optional<QUuid>& itemID, const std::optional<QList<QList<double>>>& all)
{
    if (!document_ || !itemID || !text.box)
        return;
    const CanvasElement* element = inspectorViewElement(document_, *itemID);
    if (!element)
        return;
    CanvasCamera camera = document_->camera();
    camera.fit({ *element }, document_->viewportSize(), 72);
    document_->setCamera(camera);
    QList<QList<double>> boxes;
    if (all) {
        boxes = *all;
    } else {
        QList<double> box;
        for (double value : *text.box)
            box.push_back(value);
        boxes.push_back(box);
    }
    document_->setMetadataHighlight(MetadataHighlight { *itemID, boxes });
}

// Turning the switch off clears the highlight. Turning it on gathers the boxes of the record's
// segments, leaving out those without one, and hands the list to reveal().
void MetadataInspectorView::setShowRegions(bool on, const std::optional<MetadataRecord>& record, const std::optional<QUuid>& itemID)
{
    showRegions_ = on;
    if (!on) {
        if (document_)
            document_->setMetadataHighlight(std::nullopt);
        rebuild();
        return;
    }
    if (record && record->output && !record->output->text.empty()) {
        QList<QList<double>> boxes;
        for (const MetadataText& segment : record->output->text) {
            if (!segment.box)
                continue;
            QList<double> box;
            for (double value : *segment.box)
                box.push_back(value);
            boxes.push_back(box);
        }
        reveal(record->output->text.front(), itemID, boxes);
    }
    rebuild();
}

void MetadataInspectorView::openReader(const MetadataRecord& record)
{
    readerRecord_ = record;
    if (reader_)
        reader_->reject();
    const std::vector<MetadataItem> items = selected();
    // The item is fixed when the reader opens, so a reveal from it refers to that element and not
    // to the selection at the time of the click. Without an item reveal() gets no id and does
    // nothing.
    const std::optional<QUuid> itemID = items.empty() ? std::nullopt : std::optional(items.front().id);
    reader_ = new MetadataTextReader(record, [this, itemID](const MetadataText& text) { reveal(text, itemID); }, this);
    reader_->setAttribute(Qt::WA_DeleteOnClose);
    connect(reader_, &QDialog::finished, this, [this] { readerRecord_.reset(); });
    reader_->open();
}

void MetadataInspectorView::openContextReview()
{
    // One review at a time: while it is open rebuild() and rebuildWhenShown() pass it new items,
    // so a second one isn't needed.
    if (contextReview_)
        return;
    contextReview_ = new MetadataContextReview(selected(), this);
    contextReview_->setAttribute(Qt::WA_DeleteOnClose);
    contextReview_->open();
}

// Wraps content in a framed popup and returns it unshown. The content must have its object name by
// now, as the frame's name is made from it; the frame becomes its parent and deletes it on close.
QWidget* MetadataInspectorView::popover(QWidget* content, int width)
{
    auto* frame = new QFrame(this, Qt::Popup);
    frame->setAttribute(Qt::WA_DeleteOnClose);
    frame->setObjectName(content->objectName() + QStringLiteral(".popover"));
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: #fbfaf7; border: 1px solid rgba(0,0,0,40); border-radius: 8px; }").arg(frame->objectName()));
    auto* layout = column(12);
    layout->setContentsMargins(16, 16, 16, 16);
    frame->setLayout(layout);
    content->setParent(frame);
    layout->addWidget(content);
    frame->setFixedWidth(width);
    frame->adjustSize();
    // Centred over the panel but not starting left of it: a 300 wide popover on a 320 wide panel
    // starts at 10, on a 280 wide one at 0.
    const QPoint at = mapToGlobal(QPoint(std::max(0, (this->width() - width) / 2), 48));
    frame->move(at);
    return frame;
}

void MetadataInspectorView::openProcessing()
{
    const std::vector<MetadataItem> items = selected();
    // rebuild() also calls this to refresh the popover, so an earlier one may still be there and
    // is closed first.
    if (processingPopover_)
        processingPopover_->close();
    if (items.empty())
        return;
    processingPopover_ = popover(processing(items.front()), 300);
    processingPopover_->show();
}

void MetadataInspectorView::openLanguages()
{
    closeLanguages();
    languagePopover_ = popover(languagePicker(), 280);
    languagePopover_->show();
    // Focus the list; Return/Enter trigger Apply, Escape closes the popup.
    if (auto* picker = languagePopover_->findChild<QWidget*>(QStringLiteral("languages.picker")))
        picker->setFocus(Qt::PopupFocusReason);
    // Looked up by name, so the name here and the one in languagePicker() must agree. Return is
    // the main key and Enter the one on the keypad; Qt reports them as different keys, hence two
    // shortcuts. They belong to the popup and go with it.
    auto* apply = languagePopover_->findChild<ImmediateButton*>(QStringLiteral("languages.apply"));
    for (const int key : { int(Qt::Key_Return), int(Qt::Key_Enter) }) {
        auto* shortcut = new QShortcut(QKeySequence(key), languagePopover_);
        connect(shortcut, &QShortcut::activated, apply, [apply] { apply->click(); });
    }
}

void MetadataInspectorView::closeLanguages()
{
    if (languagePopover_)
        languagePopover_->close();
}

// Puts an observed font onto the canvas as an element beside the item it came from.
// MetadataFontPromotion::plan() yields the declared font and perhaps a file address; without an
// address the declared font is inserted at once, otherwise the insertion waits for the load.
void MetadataInspectorView::promote(const TypographyObservation& observation, const MetadataItem& item)
{
    if (!document_)
        return;
    const QString reference = MetadataFontPromotion::sourceReference(document_->boardID(), item.id);
    QString page = observation.stylesheet;
    if (const CanvasElement* element = inspectorViewElement(document_, item.id)) {
        if (const LinkCardData* link = element->kind.linkData())
            page = link->url.toString(QUrl::FullyEncoded);
    }
    const MetadataFontPromotion plan = MetadataFontPromotion::plan(observation, page, reference);
    QPointer<CanvasDocument> document = document_;
    const QUuid beside = item.id;
    // Captures no this, as a load can finish after the panel is gone. If the document is gone too,
    // nothing is inserted.
    const auto insert = [document, beside](const FontElementData& font) {
        if (document)
            document->insertImported({ CanvasImportedContent::font(font) }, document->camera().position, beside);
    };
    if (!plan.loadableSource) {
        insert(plan.declared);
        return;
    }
    // The linked font file is fetched and read off the main thread; the
    // element carries the real font, or only the declared family when the
    // file cannot be had. It goes into the board captured here, whatever
    // the panel shows by then.
    const QUrl address = *plan.loadableSource;
    QFuture<FontElementData> loading = runInBackground([address] { return FontImporter::load(address); });
    whenSettledOnMainThread(loading, [insert, declared = plan.declared](QFuture<FontElementData> loaded) {
        FontElementData font = declared;
        try {
            // No result leaves the declared font in place; result() can also throw what the load
            // threw, which the catch below turns into the same fallback.
            if (loaded.resultCount() > 0) {
                font = loaded.result();
                // The loaded font takes the source address and reference from the declared one, so
                // the element points to the same origin either way.
                font.sourceURL = declared.sourceURL;
                font.sourceReferenceID = declared.sourceReferenceID;
            }
        } catch (...) {
            font = declared;
        }
        insert(font);
    });
}

} // namespace quorvel
