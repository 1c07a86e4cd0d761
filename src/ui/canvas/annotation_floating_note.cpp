/*
 * Shows the annotation open in the session as a card on the canvas, with one layout for reading
 * and one for editing. Data runs in a circle: the editor and the menu change the session's draft,
 * and refresh() turns the draft back into visible widgets, sizes and a position. Only save() and
 * remove() reach the document. Between refreshes the card remembers just which annotation it
 * shows, which one its hit region is registered for, and whether an input was cut. Cancel and
 * close only close the session; the card hides at the next refresh that finds no draft.
 */
#include "ui/canvas/annotation_floating_note.h"

#include <QApplication>
#include "ui/canvas/annotation_colours.h"

#include "annotations/annotation_open_latency_trace.h"
#include "annotations/annotation_operations.h"
#include "annotations/annotation_pins.h"
#include "annotations/annotation_session.h"
#include "ui/app/annotation_body_editor.h"
#include "ui/canvas/canvas_control_hit_region.h"
#include "media/canvas_video_playback.h"
#include "values/canonical_text.h"
#include "document/canvas_document.h"
#include "platform/clock.h"
#include "platform/dates.h"

#include <QBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

namespace quorvel {

namespace {

// Counted in UTF-8 bytes, not characters: 4096 letters "é" of two bytes each fill it. The editor's
// limit and the notice in refresh() share this value.
constexpr qsizetype kMaxBodyBytes = 8192;
// Room around the card for its shadow, on every side so the card stays
// centred on the widget.
constexpr int kShadowMargin = 5;

// Sizes in canvas points, which are pixels at zoom 1.
QFont sized(QFont font, int pixels)
{
    font.setPixelSize(pixels);
    return font;
}

QLabel* statusLabel(const QString& text, const QColor& colour, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(sized(label->font(), 10));
    label->setWordWrap(true);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
    return label;
}

// The button's text is a bare symbol, so the tooltip also serves as its accessible name.
QToolButton* noteIconButton(const QString& text, const QString& tip, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setAutoRaise(true);
    button->setFixedSize(24, 24);
    return button;
}

} // namespace

// Both layouts are built once here and refresh() only switches between them. The document,
// session, regions and video commands are held by reference and must outlive the card.
AnnotationFloatingNote::AnnotationFloatingNote(CanvasDocument& document, AnnotationSession& session,
                                               CanvasControlRegions& regions, CanvasVideoCommands& videoCommands,
                                               QWidget* canvas)
    : QWidget(canvas)
    , document_(document)
    , session_(session)
    , regions_(regions)
    , videoCommands_(videoCommands)
{
    // The card paints its own soft shadow in the margin around it: a
    // graphics effect would render the whole card, text and caret again
    // into an offscreen buffer on every repaint.
    setAttribute(Qt::WA_TranslucentBackground);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, kAnnotationSlate);
    p.setColor(QPalette::Text, kAnnotationSlate);
    setPalette(p);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10 + kShadowMargin, 10 + kShadowMargin, 10 + kShadowMargin, 10 + kShadowMargin);
    column->setSpacing(8);
    // The layout holds the card at its size hint, so the card grows and shrinks with its visible
    // children. That is why refresh() fixes the widths of the children and not of the card.
    column->setSizeConstraint(QLayout::SetFixedSize);

    // Each layout has its own button and so its own menu, owned by that button; both menus lead to
    // the same three methods.
    const auto makeMenu = [this](QToolButton* button) {
        auto* menu = new QMenu(button);
        menu->addAction(QStringLiteral("Edit"), this, &AnnotationFloatingNote::edit);
        menu->addAction(QStringLiteral("Reattach\u2026"), this, &AnnotationFloatingNote::reattach);
        menu->addSeparator();
        menu->addAction(QStringLiteral("Delete"), this, &AnnotationFloatingNote::remove);
        button->setMenu(menu);
        button->setPopupMode(QToolButton::InstantPopup);
        button->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    };

    editing_ = new QWidget(this);
    auto* editColumn = new QVBoxLayout(editing_);
    editColumn->setContentsMargins(0, 0, 0, 0);
    editColumn->setSpacing(8);
    editor_ = new AnnotationBodyEditor(editing_);
    editor_->setByteLimit(kMaxBodyBytes);
    editor_->setFixedHeight(72);
    editColumn->addWidget(editor_);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    actions_ = noteIconButton(QStringLiteral("\u2026"), QStringLiteral("Annotation actions"), editing_);
    makeMenu(actions_);
    buttons->addWidget(actions_);
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), editing_);
    saveButton_ = new QPushButton(QStringLiteral("Save"), editing_);
    saveButton_->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(saveButton_);
    editColumn->addLayout(buttons);
    column->addWidget(editing_);

    reading_ = new QWidget(this);
    auto* readRow = new QHBoxLayout(reading_);
    readRow->setContentsMargins(0, 0, 0, 0);
    readRow->setSpacing(8);
    bodyScroll_ = new QScrollArea(reading_);
    bodyScroll_->setFrameShape(QFrame::NoFrame);
    // The label takes the viewport's width, so long text wraps and scrolls vertically instead of
    // running out sideways.
    bodyScroll_->setWidgetResizable(true);
    bodyScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    bodyScroll_->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    body_ = new QLabel(bodyScroll_);
    body_->setWordWrap(true);
    // Plain text shows a body with markup in it exactly as it was typed.
    body_->setTextFormat(Qt::PlainText);
    body_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    body_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    body_->setFont(sized(body_->font(), 13));
    bodyScroll_->setWidget(body_);
    readRow->addWidget(bodyScroll_, 1, Qt::AlignTop);
    readingActions_ = noteIconButton(QStringLiteral("\u2026"), QStringLiteral("Annotation actions"), reading_);
    makeMenu(readingActions_);
    auto* close = noteIconButton(QStringLiteral("\u2715"), QStringLiteral("Close annotation"), reading_);
    auto* tools = new QHBoxLayout();
    tools->setSpacing(2);
    tools->addWidget(readingActions_);
    tools->addWidget(close);
    // The tools have to stay the second item of this row: refresh() reads their width with
    // itemAt(1).
    readRow->addLayout(tools);
    readRow->setAlignment(tools, Qt::AlignTop);
    column->addWidget(reading_);

    attention_ = statusLabel(QStringLiteral("\u26A0 Attachment needs attention"), kAnnotationSlate.lighter(140), this);
    oversize_ = statusLabel(QStringLiteral("Keep notes under 8 KiB."), Qt::red, this);
    error_ = statusLabel(QString(), Qt::red, this);
    column->addWidget(attention_);
    column->addWidget(oversize_);
    column->addWidget(error_);

    connect(editor_, &AnnotationBodyEditor::bodyEdited, this, &AnnotationFloatingNote::writeBody);
    // The notice appears at once, without waiting for a refresh. The flag then keeps it up, since
    // a body that was cut fits the limit and the length test in refresh() alone would hide it
    // again.
    connect(editor_, &AnnotationBodyEditor::inputCut, this, [this] {
        inputCut_ = true;
        oversize_->setVisible(true);
    });
    connect(editor_, &AnnotationBodyEditor::saveRequested, this, &AnnotationFloatingNote::save);
    connect(editor_, &AnnotationBodyEditor::cancelRequested, &session_, &AnnotationSession::close);
    connect(cancel, &QPushButton::clicked, &session_, &AnnotationSession::close);
    connect(close, &QToolButton::clicked, &session_, &AnnotationSession::close);
    connect(saveButton_, &QPushButton::clicked, this, &AnnotationFloatingNote::save);
    hide();
}

// The steps depend on each other: the width decides how the text wraps, the wrapped height decides
// the placement, and the final size decides the position.
void AnnotationFloatingNote::refresh(QPointF anchor, bool matches, QSizeF viewport, const QList<QRectF>& keepClear)
{
    const auto& draft = session_.draft();
    if (!draft) {
        // Forgetting the id makes a later opening of the same annotation count as new, so its
        // video is sent to its moment again. The registered id stays, as the region still fits
        // that annotation.
        shownID_.reset();
        // Hiding the card would hand the keyboard to the next widget of the
        // window (the sidebar's filter field): the canvas keeps it instead.
        if (isVisible() && isAncestorOf(QApplication::focusWidget()) && parentWidget())
            parentWidget()->setFocus(Qt::OtherFocusReason);
        hide();
        return;
    }
    const QUuid id = draft->value.id;
    // The region is made for the first annotation shown and afterwards registered again only when
    // the id changes, not at every refresh.
    if (registeredID_ != id) {
        if (!hitRegion_)
            hitRegion_ = new CanvasControlHitRegion(this, &regions_, CanvasControl::annotation(id));
        else
            hitRegion_->registerIn(&regions_, CanvasControl::annotation(id));
        registeredID_ = id;
    }
    // Runs once per opening. Later refreshes of the same annotation, such as those after typing,
    // must not seek the video again.
    if (shownID_ != id) {
        shownID_ = id;
        inputCut_ = false;
        // A newly shown annotation with a moment brings its video there.
        if (const auto& time = draft->value.anchor.time)
            videoCommands_.send(draft->elementID,
                CanvasVideoCommand::seekAbsolute(*time));
    }

    const bool editing = draft->editing;
    // Only the width is taken from this first call; the height of 20 and the two flags are
    // placeholders, because the text can't be measured until its width is known. The call further
    // down uses the real values.
    const double width = AnnotationPins::placeNote(viewport, anchor, editing, 20, true, false).width;
    // Leaving the editor hides it; the keyboard goes back to the canvas
    // rather than on to the next widget of the window.
    if (!editing && editing_->isVisible() && editing_->isAncestorOf(QApplication::focusWidget()) && parentWidget())
        parentWidget()->setFocus(Qt::OtherFocusReason);
    editing_->setVisible(editing);
    reading_->setVisible(!editing);
    // A new annotation has no stored original, so its editor offers no menu for reattaching or
    // deleting.
    actions_->setVisible(draft->original.has_value());
    // Runs after every edit as well; writeBody() ignores a text equal to the draft's, so an echo
    // of this call ends there.
    editor_->setBody(draft->value.body);
    saveButton_->setEnabled(draft->value.valid());
    // The reading body is hidden while editing: it is laid out only when
    // shown, so a keystroke costs the editor's work alone.
    double textHeight = 0;
    if (!editing) {
        body_->setText(draft->value.body);
        // Measured by the label's own layout at the width it is drawn at,
        // so every line it draws fits (bidirectional text included).
        const int readingRow = int(width) - 20;
        // With a width of 260 the row has 240. The two 24-wide buttons and their gap of 2 take 50
        // and the row's spacing 8, which leaves 182 for the text.
        const int tools = reading_->layout()->count() > 1 ? reading_->layout()->itemAt(1)->sizeHint().width() : 0;
        const int bodyWidth = readingRow - tools - reading_->layout()->spacing();
        textHeight = AnnotationPins::noteTextHeight(body_->heightForWidth(bodyWidth));
        bodyScroll_->setFixedHeight(int(textHeight));
    }
    attention_->setVisible(!matches);
    // The flag covers an input that was cut, the length a body that is already too long: 8192
    // bytes pass, 8193 bring up the notice.
    oversize_->setVisible(inputCut_ || utf8Length(draft->value.body) > kMaxBodyBytes);
    error_->setVisible(session_.error().has_value());
    error_->setText(session_.error().value_or(QString()));

    // While editing, the text height passed here is 0, as the reading body was not measured.
    const AnnotationPins::NotePlacement place
        = AnnotationPins::placeNote(viewport, anchor, editing, textHeight, matches, session_.error().has_value());
    // The 20 is the padding of 10 on both sides. The shadow margin comes on top: a placed width of
    // 260 gives children of 240, a widget of 270 and a painted card of 260 again.
    const int innerWidth = int(place.width) - 20;
    editing_->setFixedWidth(innerWidth);
    reading_->setFixedWidth(innerWidth);
    for (QLabel* label : { attention_, oversize_, error_ })
        label->setFixedWidth(innerWidth);
    // Needs the visibility and widths set above; the size it produces goes into clearOf() and the
    // move.
    adjustSize();
    // The estimate places the card; its real height follows the content.
    // It leaves the element's other pins in sight.
    const QPointF centre = AnnotationPins::clearOf(viewport, anchor, QSizeF(size()), place.centre, keepClear);
    // Turns the centre into a top left corner: a centre at x 200 and a width of 270 give 65. The
    // shadow margin is equal on all sides, so the widget and the painted card share that centre.
    move(int(std::round(centre.x() - this->width() / 2.0)), int(std::round(centre.y() - height() / 2.0)));
    show();

    if (AnnotationOpenLatencyTrace::enabled())
        AnnotationOpenLatencyTrace::updated(id);
}

QWidget* AnnotationFloatingNote::bodyViewport() const
{
    return bodyScroll_->viewport();
}

QList<QAction*> AnnotationFloatingNote::actions() const
{
    // A hidden card counts as reading, because isVisible() is also false for a child of a hidden
    // parent.
    const QToolButton* shown = editing_->isVisible() ? actions_ : readingActions_;
    QList<QAction*> result;
    for (QAction* action : shown->menu()->actions()) {
        if (!action->isSeparator())
            result.append(action);
    }
    return result;
}

// Changes a copy of the draft and hands it back through setDraft(), so the session learns of every
// edit.
void AnnotationFloatingNote::writeBody(const QString& text)
{
    auto draft = session_.draft();
    if (!draft || draft->value.body == text)
        return;
    // Deleting below the limit ends the notice of a cut input.
    if (inputCut_ && text.size() < draft->value.body.size())
        inputCut_ = false;
    // The lengths are compared above, before this line replaces the old body they are measured
    // against.
    draft->value.body = text;
    session_.setDraft(std::move(draft));
}

// Works on a copy of the annotation, so a refused save leaves the draft as the user wrote it and
// the card open with the error.
void AnnotationFloatingNote::save()
{
    const auto draft = session_.draft();
    if (!draft)
        return;
    ElementAnnotation value = draft->value;
    value.updatedAt = referenceSeconds(Clock::system()->now());
    // Author and client stay only with an unchanged text. Reattaching a stored note and saving the
    // same words keeps them; a changed word or a new annotation clears them.
    if (!draft->original || draft->original->body != value.body) {
        value.author.reset();
        value.client.reset();
    }
    // A returned value means failure: it holds the refusal to show, and an empty result means the
    // annotation was stored.
    if (const auto refusal = AnnotationOperations::saveAnnotation(document_, value, draft->elementID, draft->original)) {
        session_.setError(*refusal);
        return;
    }
    // Read before close() and set again after it, so the mode doesn't depend on what closing
    // resets. The next annotation then begins with no element chosen.
    const bool keep = session_.keepPlacing();
    session_.close();
    if (keep) {
        session_.setKeepPlacing(true);
        session_.begin(std::nullopt);
    }
}

// Only sets the flag; the next refresh() swaps the reading layout for the editor.
void AnnotationFloatingNote::edit()
{
    auto draft = session_.draft();
    if (!draft)
        return;
    draft->editing = true;
    session_.setDraft(std::move(draft));
}

void AnnotationFloatingNote::reattach()
{
    const auto& draft = session_.draft();
    if (!draft)
        return;
    // Set before begin(), so that the session already knows it is moving an existing annotation
    // when it starts on the element.
    session_.setRepositioning(true);
    session_.begin(draft->elementID);
}

void AnnotationFloatingNote::remove()
{
    // A copy, so both ids stay valid even if the removal changes the session's draft.
    const auto draft = session_.draft();
    if (!draft)
        return;
    AnnotationOperations::removeAnnotation(document_, draft->value.id, draft->elementID);
}

void AnnotationFloatingNote::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF outer = QRectF(rect()).adjusted(kShadowMargin, kShadowMargin, -kShadowMargin, -kShadowMargin);
    // A soft shadow two points below: a few widening rounded rings of
    // falling opacity, cheap enough for every repaint.
    painter.setPen(Qt::NoPen);
    // The rings run from 4 to 1 and overlap: where all four lie on each other, their alpha of 6
    // adds up to about 24 of 255, and the outermost edge has just one layer. The radius grows with
    // the ring so that the corners stay parallel.
    for (int ring = kShadowMargin - 1; ring >= 1; --ring) {
        QPainterPath halo;
        halo.addRoundedRect(outer.translated(0, 2).adjusted(-ring, -ring, ring, ring), 9 + ring, 9 + ring);
        painter.fillPath(halo, QColor(0, 0, 0, 6));
    }
    const QRectF card = outer.adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(card, 9, 9);
    // Painted after the rings, so the paper covers their inner part and the shadow shows only
    // around the card.
    painter.fillPath(shape, kAnnotationPaper);
    painter.setPen(QPen(QColor(0, 0, 0, 31), 1));
    painter.drawPath(shape);
    // Reports the paint that follows the update reported by refresh(), under the same id; without
    // a shown annotation there is nothing to report.
    if (shownID_ && AnnotationOpenLatencyTrace::enabled())
        AnnotationOpenLatencyTrace::drawn(*shownID_);
}

} // namespace quorvel
