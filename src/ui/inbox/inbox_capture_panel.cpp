/*
 * Builds the capture panel from a header, two stacked pages (drop area or note composer) and a
 * result line, and passes what the user drops, pastes or writes to the host's callbacks. Data
 * comes back by another way: the host calls setState, and refresh writes that state and the
 * composer's into the widgets. Captures therefore show no outcome of their own here; the result
 * line changes when a new state arrives. Host callbacks are tested before use, so one left empty
 * makes its button or drop do nothing.
 */
#include "ui/inbox/inbox_capture_panel.h"
#include "ui/controls/quorvel_style.h"

#include "ui/controls/quorvel_button.h"
#include "ui/controls/quorvel_tooltip_modifier.h"
#include "ui/controls/symbol_icons.h"
#include "media/pasteboard.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QUuid>
#include <QVBoxLayout>

namespace quorvel {

namespace {

constexpr int kPadding = 16;
constexpr int kSpacing = 16;
constexpr int kDropAreaHeight = 100;
constexpr int kEditorHeight = 100;

// The popover keeps the light look whatever the desktop's theme.
const QColor kBackground(0xfa, 0xf9, 0xf6);
const QColor kPrimary(0x1f, 0x1f, 0x22);
const QColor kSecondary(0x6e, 0x6e, 0x73);
const QColor kTertiary(0xa8, 0xa8, 0xad);
const QColor kError(0xc4, 0x2b, 0x1c);

// Takes the light variant of the accent, to go with the fixed light background.
QColor accent()
{
    const StyleColour colour = QuorvelStyle::accent.light;
    return QColor::fromRgbF(float(colour.red), float(colour.green), float(colour.blue));
}

// Sizes in device-independent pixels, as the shared controls use them.
QFont systemFont(int pixels, QFont::Weight weight = QFont::Normal)
{
    QFont font;
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

QLabel* symbolLabel(const QString& symbol, const QColor& colour, int side, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // The pixmap is rendered once, at the parent's pixel ratio at this moment or at 1.0 without a
    // parent.
    label->setPixmap(SymbolIcons::pixmap(symbol, colour, side, parent ? parent->devicePixelRatioF() : 1.0));
    label->setFixedSize(side, side);
    return label;
}

// A text button whose label is a symbol followed by its title.
QuorvelButton* labelledButton(const QString& title, const QString& symbol, QWidget* parent)
{
    auto* button = new QuorvelButton(parent);
    button->setStyle(QuorvelButtonStyle{QuorvelButtonKind::Secondary, QuorvelButtonSize::Compact});
    button->setText(title);
    button->setAccessibleName(title);
    const QFont font = button->body().font();
    const QFontMetricsF metrics(font);
    const double side = metrics.height();
    // The size reserves room for a square icon as high as the text line, a gap of 5 and the title:
    // with a line height of 15 and a title 40 wide it is 60 by 15. The painter below uses the same
    // 5, so the two must change together.
    const QSizeF size(side + 5 + metrics.horizontalAdvance(title), side);
    // The painter runs long after this function has returned, so it captures its values by copy.
    button->setLabelPainter(
        [title, symbol, font, side](QPainter& painter, const QRectF& rect, const QColor& colour) {
            const QRectF icon(rect.left(), rect.center().y() - side / 2, side, side);
            // An empty source rectangle means the whole pixmap, which is then fitted to the icon
            // rectangle.
            painter.drawPixmap(icon, SymbolIcons::pixmap(symbol, colour, side, painter.device()->devicePixelRatioF()),
                               QRectF());
            painter.setFont(font);
            painter.setPen(colour);
            painter.drawText(rect.adjusted(side + 5, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, title);
        },
        size);
    return button;
}

QuorvelButton* capturePanelIconButton(const QString& symbol, const QString& label, QWidget* parent)
{
    auto* button = new QuorvelButton(parent);
    button->setStyle(QuorvelIconButtonStyle{QuorvelButtonKind::Ghost, QuorvelButtonSize::Compact});
    button->setSymbol(symbol);
    button->setAccessibleName(label);
    return button;
}

} // namespace

// The dashed drop area: it takes nothing itself (the whole panel accepts
// drops) and only shows whether a drag is over the panel.
class InboxCaptureDropArea : public QWidget {
public:
    explicit InboxCaptureDropArea(QWidget* parent) : QWidget(parent)
    {
        setFixedHeight(kDropAreaHeight);
        setObjectName(QStringLiteral("inbox.capture.dropArea"));
    }
    void setTargeted(bool targeted)
    {
        // Both setTargeted and each refresh of the panel, so also each edit of the note, call
        // this; an unchanged value costs no repaint.
        if (targeted_ == targeted)
            return;
        targeted_ = targeted;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Moves the outline in by half a pixel, so that the pen of width 1 lies within the widget
        // and is not cut off at its edges.
        const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath path;
        path.addRoundedRect(shape, 9, 9);
        if (targeted_)
            painter.fillPath(path, QuorvelStyle::withAlpha(accent(), 0.07));
        QPen border(targeted_ ? accent() : QuorvelStyle::withAlpha(kPrimary, 0.12), 1);
        border.setDashPattern({4, 4});
        painter.setPen(border);
        painter.drawPath(path);

        const QColor content = targeted_ ? accent() : kSecondary;
        const QFont text = systemFont(12);
        const QFontMetricsF metrics(text);
        const double iconSide = 30;
        const double total = iconSide + 10 + metrics.height();
        // Centres icon, gap and text as one block. With a text height of 14 the block is 30 + 10 +
        // 14 = 54 high, so in the height of 100 it starts at 23 and the text at 63.
        const double top = (height() - total) / 2;
        const QRectF icon(width() / 2.0 - iconSide / 2, top, iconSide, iconSide);
        painter.drawPixmap(icon, SymbolIcons::pixmap(QStringLiteral("tray.and.arrow.down"), content, iconSide,
                                                     devicePixelRatioF()),
                           QRectF());
        painter.setFont(text);
        painter.setPen(content);
        painter.drawText(QRectF(0, top + iconSide + 10, width(), metrics.height()), Qt::AlignCenter,
                         QStringLiteral("Drop files, images, links or text"));
    }

private:
    bool targeted_ = false;
};

// The parts are made before the closing refresh, which uses the progress bar, pages, editor, Save
// button, drop area and result line without null checks. A new part that refresh touches must be
// created above that call.
InboxCapturePanel::InboxCapturePanel(InboxCapturePanelActions actions, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions))
{
    setObjectName(QStringLiteral("inbox.capturePanel"));
    // Drops are enabled on the panel itself, so its drag handlers serve the header and buttons as
    // well as the dashed area.
    setAcceptDrops(true);
    setFixedWidth(kWidth);
    QPalette light = palette();
    light.setColor(QPalette::Window, kBackground);
    light.setColor(QPalette::WindowText, kPrimary);
    light.setColor(QPalette::Base, Qt::white);
    light.setColor(QPalette::Text, kPrimary);
    setPalette(light);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    layout->setSpacing(kSpacing);
    // Ties the panel's size to the layout's size hint, so it grows and shrinks as the result line
    // is shown and hidden.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(makeHeader());
    pages_ = new QStackedWidget(this);
    dropPage_ = makeDropPage();
    composerPage_ = makeComposer();
    pages_->addWidget(dropPage_);
    pages_->addWidget(composerPage_);
    layout->addWidget(pages_);
    layout->addWidget(makeResultLine());

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Lets Escape work while a child such as the editor has the focus, but not from elsewhere in
    // the window.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, [this] {
        if (actions_.onClose)
            actions_.onClose();
    });
    refresh();
}

QWidget* InboxCapturePanel::makeHeader()
{
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(symbolLabel(QStringLiteral("tray"), kPrimary, 16, header));
    auto* title = new QLabel(QStringLiteral("Waiting Room"), header);
    title->setFont(systemFont(14, QFont::DemiBold));
    row->addWidget(title);
    progress_ = new QProgressBar(header);
    // A range from 0 to 0 gives a busy indicator: the state carries a count of pending captures,
    // not a share done.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedSize(36, 6);
    progress_->setAccessibleName(QStringLiteral("Saving to the Waiting Room"));
    row->addWidget(progress_);
    row->addStretch(1);

    openButton_ = new QuorvelButton(header);
    openButton_->setStyle(QuorvelButtonStyle{QuorvelButtonKind::Ghost, QuorvelButtonSize::Compact});
    openButton_->setText(QStringLiteral("Open Waiting Room"));
    openButton_->setAccessibleName(openButton_->text());
    connect(openButton_, &QuorvelButton::clicked, this, [this] {
        if (actions_.onOpen)
            actions_.onOpen();
    });
    row->addWidget(openButton_);

    closeButton_ = capturePanelIconButton(QStringLiteral("xmark"), QStringLiteral("Close capture panel"), header);
    quorvelHelp(closeButton_, QStringLiteral("Close"), QStringLiteral("Escape"));
    connect(closeButton_, &QuorvelButton::clicked, this, [this] {
        if (actions_.onClose)
            actions_.onClose();
    });
    row->addWidget(closeButton_);
    return header;
}

// Makes the page shown while no note is being written. Paste and Import go straight to the host's
// callbacks; the pencil button changes pages within the panel.
QWidget* InboxCapturePanel::makeDropPage()
{
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kSpacing);
    dropArea_ = new InboxCaptureDropArea(page);
    column->addWidget(dropArea_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(16);
    pasteButton_ = labelledButton(QStringLiteral("Paste"), QStringLiteral("doc.on.clipboard"), page);
    connect(pasteButton_, &QuorvelButton::clicked, this, [this] {
        if (actions_.capturePasteboard)
            actions_.capturePasteboard(Pasteboard::general());
    });
    importButton_ = labelledButton(QStringLiteral("Import"), QStringLiteral("plus"), page);
    connect(importButton_, &QuorvelButton::clicked, this, [this] {
        if (actions_.importFiles)
            actions_.importFiles();
    });
    composeButton_ = capturePanelIconButton(QStringLiteral("square.and.pencil"), QStringLiteral("Write a note or add a link"), page);
    quorvelHelp(composeButton_, QStringLiteral("Write a note or add a link"));
    connect(composeButton_, &QuorvelButton::clicked, this, &InboxCapturePanel::startComposing);
    buttons->addWidget(pasteButton_);
    buttons->addWidget(importButton_);
    buttons->addStretch(1);
    buttons->addWidget(composeButton_);
    column->addLayout(buttons);
    return page;
}

QWidget* InboxCapturePanel::makeComposer()
{
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    editor_ = new QPlainTextEdit(page);
    editor_->setObjectName(QStringLiteral("inbox.capture.editor"));
    editor_->setFont(systemFont(13));
    editor_->setFixedHeight(kEditorHeight);
    editor_->setAccessibleName(QStringLiteral("Note, link or hex colors"));
    // Tab moves the focus on to the buttons instead of putting a tab character in the note.
    editor_->setTabChangesFocus(true);
    editor_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: white; border: 1px solid rgba(31,31,34,20);"
                                          " border-radius: 7px; padding: 5px; }"));
    // Lets the panel see key presses before the editor does; otherwise Ctrl+Return could not be
    // caught in eventFilter.
    editor_->installEventFilter(this);
    // The placeholder is a label of its own lying over the editor's viewport, shown and hidden by
    // refresh. It lets mouse events through, so a click on it still places the cursor in the
    // editor.
    placeholder_ = new QLabel(QStringLiteral("Write a note or paste a link…"), editor_->viewport());
    placeholder_->setFont(systemFont(13));
    placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette tertiary = placeholder_->palette();
    tertiary.setColor(QPalette::WindowText, kTertiary);
    placeholder_->setPalette(tertiary);
    placeholder_->move(5, 3);
    // Each edit updates the placeholder and whether Save is enabled.
    connect(editor_, &QPlainTextEdit::textChanged, this, &InboxCapturePanel::refresh);
    column->addWidget(editor_);

    auto* buttons = new QHBoxLayout;
    cancelButton_ = new QuorvelButton(page);
    cancelButton_->setStyle(QuorvelButtonStyle{QuorvelButtonKind::Secondary, QuorvelButtonSize::Regular});
    cancelButton_->setText(QStringLiteral("Cancel"));
    connect(cancelButton_, &QuorvelButton::clicked, this, &InboxCapturePanel::cancelComposing);
    saveButton_ = new QuorvelButton(page);
    saveButton_->setStyle(QuorvelButtonStyle{QuorvelButtonKind::Primary, QuorvelButtonSize::Regular});
    saveButton_->setText(QStringLiteral("Save to the Waiting Room"));
    quorvelHelp(saveButton_, QStringLiteral("Save to the Waiting Room"), QStringLiteral("Ctrl+Return"));
    connect(saveButton_, &QuorvelButton::clicked, this, &InboxCapturePanel::saveNote);
    buttons->addWidget(cancelButton_);
    buttons->addStretch(1);
    buttons->addWidget(saveButton_);
    column->addLayout(buttons);
    return page;
}

QWidget* InboxCapturePanel::makeResultLine()
{
    resultLine_ = new QWidget(this);
    auto* row = new QHBoxLayout(resultLine_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    // The check mark belongs to messages; refresh hides it when the line shows an error.
    resultIcon_ = symbolLabel(QStringLiteral("checkmark"), kSecondary, 12, resultLine_);
    resultText_ = new QLabel(resultLine_);
    resultText_->setObjectName(QStringLiteral("inbox.captureResult"));
    resultText_->setFont(systemFont(11));
    resultText_->setWordWrap(true);
    resultText_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    row->addWidget(resultIcon_, 0, Qt::AlignTop);
    row->addWidget(resultText_, 1);
    return resultLine_;
}

// An equal state is dropped, so the host may call this on every change of the model without the
// widgets being written again.
void InboxCapturePanel::setState(const InboxCaptureState& state)
{
    if (state_ == state)
        return;
    state_ = state;
    refresh();
}

bool InboxCapturePanel::accepts(const QMimeData& data)
{
    if (data.hasUrls() || data.hasImage() || data.hasText())
        return true;
    // Catches raw media offered without an address, a decoded image or text: data holding nothing
    // but video/mp4 is accepted, data holding nothing but application/pdf is not.
    const QStringList formats = data.formats();
    return std::any_of(formats.cbegin(), formats.cend(), [](const QString& format) {
        return format.startsWith(QLatin1String("image/")) || format.startsWith(QLatin1String("video/"));
    });
}

// The limit counts UTF-8 bytes of the untrimmed text, not characters. 65536 ASCII letters just
// fit, but of a letter such as é, which takes two bytes, no more than 32768 do. Surrounding white
// space counts towards the limit too.
bool InboxCapturePanel::canSaveNote(const QString& text)
{
    return !text.trimmed().isEmpty() && text.toUtf8().size() <= kNoteByteLimit;
}

QString InboxCapturePanel::noteText() const
{
    return editor_->toPlainText();
}

bool InboxCapturePanel::resultShown() const
{
    // Asks whether the line was explicitly hidden, not whether it is on screen, so the answer also
    // holds while the panel itself is not shown.
    return !resultLine_->isHidden();
}

void InboxCapturePanel::startComposing()
{
    composing_ = true;
    // The page is switched first, so that the editor's page is the current one when it is given
    // the focus.
    refresh();
    editor_->setFocus(Qt::OtherFocusReason);
}

// Goes back to the drop page but leaves the text in the editor, so the next startComposing shows
// the draft again.
void InboxCapturePanel::cancelComposing()
{
    composing_ = false;
    refresh();
}

void InboxCapturePanel::saveNote()
{
    // Checked again here because Ctrl+Return calls this directly, whether or not the Save button
    // is enabled.
    const QString text = noteText();
    if (!canSaveNote(text))
        return;
    // A note is a clipboard capture of its own: the importer decides whether
    // the text is a note, a link or a palette.
    MemoryPasteboard note(QUuid::createUuid().toString(QUuid::WithoutBraces));
    auto data = std::make_unique<QMimeData>();
    data->setText(text);
    note.write(std::move(data));
    // The pasteboard is a local object passed by reference, so the host must not hold on to it
    // after the call.
    if (actions_.capturePasteboard)
        actions_.capturePasteboard(note);
    // Clearing emits textChanged and so runs refresh while composing_ is still true; the refresh
    // at the end is the one that turns back to the drop page.
    editor_->clear();
    composing_ = false;
    refresh();
}

// Brings the widgets in line with state_, composing_, targeted_ and the editor's text. It may run
// at any time after construction, since it derives everything afresh and changes none of those
// fields.
void InboxCapturePanel::refresh()
{
    progress_->setVisible(state_.pending >= 1);
    pages_->setCurrentWidget(composing_ ? composerPage_ : dropPage_);
    const QString text = editor_->toPlainText();
    placeholder_->setVisible(text.isEmpty());
    saveButton_->setEnabled(canSaveNote(text));
    dropArea_->setTargeted(targeted_);

    // An error wins over a message when the state holds both. The same label serves either, so
    // each branch must set its colour as well as its text, or the previous one would stay.
    if (state_.error) {
        resultIcon_->hide();
        resultText_->setText(*state_.error);
        QPalette red = resultText_->palette();
        red.setColor(QPalette::WindowText, kError);
        resultText_->setPalette(red);
        resultLine_->show();
    } else if (state_.message) {
        resultIcon_->show();
        resultText_->setText(*state_.message);
        QPalette grey = resultText_->palette();
        grey.setColor(QPalette::WindowText, kSecondary);
        resultText_->setPalette(grey);
        resultLine_->show();
    } else {
        resultLine_->hide();
    }
}

// Updates the drop area directly, as no other part of the panel depends on the drag.
void InboxCapturePanel::setTargeted(bool targeted)
{
    targeted_ = targeted;
    dropArea_->setTargeted(targeted);
}

void InboxCapturePanel::dragEnterEvent(QDragEnterEvent* event)
{
    if (!event->mimeData() || !accepts(*event->mimeData())) {
        event->ignore();
        return;
    }
    setTargeted(true);
    // Asks for a copy whatever the source proposes, so that a source offering a move is not led to
    // delete its original.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void InboxCapturePanel::dragMoveEvent(QDragMoveEvent* event)
{
    // Relies on the answer dragEnterEvent left in targeted_, instead of looking through the
    // formats again on every move.
    if (!targeted_) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void InboxCapturePanel::dragLeaveEvent(QDragLeaveEvent* event)
{
    setTargeted(false);
    event->accept();
}

void InboxCapturePanel::dropEvent(QDropEvent* event)
{
    // Cleared before anything else, since a drop is not followed by a leave event and the
    // highlight would otherwise remain.
    setTargeted(false);
    const QMimeData* data = event->mimeData();
    // The tests run from left to right, so the host is called only with data that exists and has
    // an accepted format. Its own answer then decides whether the drag source is told that the
    // drop was taken.
    const bool taken = data && accepts(*data) && actions_.captureDrop && actions_.captureDrop(*data);
    if (taken) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void InboxCapturePanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), kBackground);
}

// Saves on Ctrl with Return or the keypad's Enter, also when further modifiers are held. The key
// is consumed even if saveNote turns the text down, so it does not reach the editor; Return
// without Ctrl passes through and starts a new line.
bool InboxCapturePanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == editor_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && (key->modifiers() & Qt::ControlModifier)) {
            saveNote();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace quorvel
