/*
 * Presents one suggested destination as a capsule and turns its buttons into calls on the
 * coordinator or the change center. Accepting and picking another board both end in runAccept(),
 * which differs only in the board it is given. The filing is asynchronous and the chip may be
 * destroyed before it ends, so the queued steps hold guarded pointers and copies instead of
 * relying on the chip. The accepting_ flag ties the paths together: while it is set, no second
 * filing and no picker can start.
 */
#include "ui/inbox/ai_suggestion_chip.h"

#include "platform/main_thread.h"
#include "ai/changes/ai_change_center.h"
#include "ai/write/ai_client_name.h"
#include "ai/quorvel_mcp_app_coordinator.h"
#include "ui/controls/quorvel_button.h"
#include "ui/controls/quorvel_button_style.h"
#include "ui/controls/quorvel_style.h"
#include "ui/controls/quorvel_tooltip_modifier.h"
#include "ui/controls/symbol_icons.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace quorvel {

namespace {

// The button shows a symbol and no text, so the accessible name is what a screen reader has to
// announce.
QuorvelButton* iconButton(const QString& symbol, const QString& tooltip, const QString& accessible, QWidget* parent)
{
    auto* button = new QuorvelButton(parent);
    button->setStyle(QuorvelIconButtonStyle{QuorvelButtonKind::Ghost, QuorvelButtonSize::Compact, QuorvelButtonTone::Automatic});
    button->setSymbol(symbol);
    button->setAccessibleName(accessible);
    quorvelHelp(button, tooltip);
    return button;
}

QColor accentColour(const QWidget* widget)
{
    return QuorvelStyle::accent.resolve(QuorvelStyle::appearanceOf(widget)).toColor();
}

} // namespace

// A null coordinator or center selects the shared one. The suggestion and the boards are copied,
// so the picker lists the boards as they were when the chip was made.
AISuggestionChip::AISuggestionChip(const AISuggestion& suggestion, const QList<BoardInfo>& boards,
                                   QuorvelMCPAppCoordinator* mcp, AIChangeCenter* center, QWidget* parent)
    : QWidget(parent)
    , suggestion_(suggestion)
    , boards_(boards)
    , mcp_(mcp ? mcp : &QuorvelMCPAppCoordinator::shared())
    , center_(center ? center : &AIChangeCenter::shared())
{
    setObjectName(QStringLiteral("inbox.suggestion"));
    setAccessibleName(QStringLiteral("Suggested: ") + suggestion_.destinationText());
    quorvelHelp(this, helpText(suggestion_));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(int(kLeadingInset), int(kVerticalInset), 2, int(kVerticalInset));
    row->setSpacing(int(kSpacing));

    arrow_ = new QLabel(this);
    arrow_->setPixmap(SymbolIcons::pixmap(QStringLiteral("arrow.right"), accentColour(this), 9, devicePixelRatioF()));
    row->addWidget(arrow_, 0, Qt::AlignVCenter);

    destination_ = new QLabel(this);
    destination_->setObjectName(QStringLiteral("inbox.suggestion.destination"));
    // Keeps QLabel from detecting markup, so a label such as "<b>soup</b>" appears literally.
    destination_->setTextFormat(Qt::PlainText);
    destinationText_ = destinationLine(suggestion_);
    QFont font = destination_->font();
    font.setPointSizeF(10.5);
    font.setWeight(QFont::Medium);
    destination_->setFont(font);
    destination_->setMinimumWidth(8);
    // With Ignored, the length of the text has no say in the layout. The label gets whatever width
    // the buttons leave, and the shorter text that elide() sets cannot change that width in turn.
    destination_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    destination_->setText(destinationText_);
    destination_->installEventFilter(this);
    row->addWidget(destination_, 1, Qt::AlignVCenter);
    row->addSpacing(2);

    accept_ = iconButton(QStringLiteral("checkmark"), QStringLiteral("Accept"), QStringLiteral("Accept suggestion"), this);
    accept_->setObjectName(QStringLiteral("inbox.suggestion.accept"));
    choose_ = iconButton(QStringLiteral("arrow.triangle.branch"), QStringLiteral("Change…"), QStringLiteral("Choose another board"), this);
    choose_->setObjectName(QStringLiteral("inbox.suggestion.choose"));
    dismiss_ = iconButton(QStringLiteral("xmark"), QStringLiteral("Dismiss"), QStringLiteral("Dismiss suggestion"), this);
    dismiss_->setObjectName(QStringLiteral("inbox.suggestion.dismiss"));
    for (QuorvelButton* button : {accept_, choose_, dismiss_})
        row->addWidget(button, 0, Qt::AlignVCenter);
    connect(accept_, &QAbstractButton::clicked, this, &AISuggestionChip::acceptSuggestion);
    connect(choose_, &QAbstractButton::clicked, this, &AISuggestionChip::openPicker);
    connect(dismiss_, &QAbstractButton::clicked, this, &AISuggestionChip::dismissSuggestion);
}

AISuggestionChip::~AISuggestionChip()
{
    if (picker_)
        picker_->deleteLater();
}

// A destination "Recipes" with the labels "soup" and "winter" reads "Recipes · soup, winter";
// without labels the separator is left out too.
QString AISuggestionChip::destinationLine(const AISuggestion& suggestion)
{
    QString line = suggestion.destinationText();
    if (!suggestion.labels.isEmpty())
        line += QStringLiteral(" · ") + suggestion.labels.join(QStringLiteral(", "));
    return line;
}

QString AISuggestionChip::helpText(const AISuggestion& suggestion)
{
    const QString client = aiClientDisplayName(suggestion.client);
    if (!suggestion.reason.isEmpty())
        return client + QStringLiteral(": ") + suggestion.reason;
    return QStringLiteral("Suggested by ") + client;
}

// Dismiss stays enabled, since only accepting and choosing could start another filing. The flag
// also covers calls that do not come from a button.
void AISuggestionChip::setBusy(bool busy)
{
    accepting_ = busy;
    accept_->setEnabled(!busy);
    choose_->setEnabled(!busy);
}

// Marks the chip busy at once but queues the filing itself, then clears the mark when the returned
// future settles. An empty overrideBoard means that the user picked no other board.
void AISuggestionChip::runAccept(const std::optional<BoardInfo>& overrideBoard)
{
    // The filing waits on the boards with the event loop running: a second
    // click arriving meanwhile must not file the item again.
    if (accepting_ || !mcp_)
        return;
    setBusy(true);
    // The filing runs after the click has returned: the Waiting Room drops
    // this chip as soon as the suggestion is accepted, while the filing
    // still waits, and the pressed button must not be gone under its own
    // event.
    QPointer<AISuggestionChip> self(this);
    QPointer<QuorvelMCPAppCoordinator> mcp = mcp_;
    // Copied out now, because the chip and its suggestion may be gone by the time the queued call
    // runs.
    const QUuid element = suggestion_.elementID;
    // The coordinator is the context object, not the chip: destroying the chip does not cancel a
    // filing already asked for, while destroying the coordinator drops the call.
    QMetaObject::invokeMethod(mcp.data(), [self, mcp, element, overrideBoard] {
        const QFuture<void> filed = mcp ? mcp->acceptSuggestions({element}, overrideBoard) : QtFuture::makeReadyFuture();
        whenSettledOnMainThread(filed, [self](const QFuture<void>&) {
            if (self)
                self->setBusy(false);
        });
    }, Qt::QueuedConnection);
}

void AISuggestionChip::acceptSuggestion()
{
    runAccept(std::nullopt);
}

void AISuggestionChip::openPicker()
{
    if (accepting_)
        return;
    // Only one picker is tracked at a time. Since picker_ is a guarded pointer, it turns null by
    // itself once a closed picker has been deleted.
    if (picker_)
        picker_->deleteLater();
    auto* picker = new QFrame(this, Qt::Popup);
    picker_ = picker;
    picker->setObjectName(QStringLiteral("inbox.suggestion.picker"));
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->setFixedWidth(int(kPickerWidth));
    picker->setFrameShape(QFrame::StyledPanel);
    auto* column = new QVBoxLayout(picker);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(4);
    auto* title = new QLabel(picker);
    title->setTextFormat(Qt::PlainText);
    title->setText(QStringLiteral("File into"));
    QFont titleFont = title->font();
    titleFont.setPointSizeF(12);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    column->addWidget(title);
    column->addSpacing(4);

    auto* scroll = new QScrollArea(picker);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget(scroll);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(2);
    for (const BoardInfo& board : std::as_const(boards_)) {
        // The inbox is not offered as a target, so a list holding nothing else gives an empty
        // picker.
        if (board.isInbox)
            continue;
        // Board titles may come from AI tools: a plain button shows text only.
        auto* row = new QPushButton(board.title, list);
        row->setObjectName(QStringLiteral("inbox.suggestion.board"));
        row->setFlat(true);
        row->setStyleSheet(QStringLiteral("text-align: left; padding: 3px 0px;"));
        QFont font = row->font();
        // The suggested board stands out in a heavier weight; if the suggestion names no existing
        // board by ID, all rows look alike.
        font.setWeight(suggestion_.boardID && *suggestion_.boardID == board.id ? QFont::DemiBold : QFont::Normal);
        row->setFont(font);
        connect(row, &QPushButton::clicked, this, [this, board] { chooseBoard(board); });
        rows->addWidget(row);
    }
    rows->addStretch(1);
    // Rows take their styled size once polished; the list is as tall as
    // its rows up to the limit, then scrolls.
    for (QWidget* row : list->findChildren<QWidget*>())
        row->ensurePolished();
    list->ensurePolished();
    list->adjustSize();
    scroll->setWidget(list);
    // The frame width is 0 with NoFrame, so a list 150 high gets 150 and one 600 high gets 240 and
    // scrolls.
    scroll->setFixedHeight(std::min(int(kPickerMaxListHeight), list->sizeHint().height() + 2 * scroll->frameWidth()));
    column->addWidget(scroll);
    picker->adjustSize();
    // A popup is a window of its own and is placed in screen coordinates, here with its left edge
    // under that of the Change button.
    picker->move(choose_->mapToGlobal(QPoint(0, choose_->height())));
    picker->show();
}

void AISuggestionChip::chooseBoard(const BoardInfo& board)
{
    // The picker closes before the filing runs.
    if (picker_)
        picker_->close();
    QPointer<AISuggestionChip> self(this);
    // The zero timer lets the click and the closing finish first. The board is captured by value
    // because the reference may point into the clicked row, which is deleted along with the
    // picker.
    QTimer::singleShot(0, this, [self, board] {
        if (self)
            self->runAccept(board);
    });
}

// The chip does not remove or hide itself here; it only tells the change center.
void AISuggestionChip::dismissSuggestion()
{
    if (center_)
        center_->dismissSuggestion(suggestion_.elementID);
}

// Shortens the full destinationText_ each time, not the text on show, so widening the chip brings
// hidden words back.
void AISuggestionChip::elide()
{
    const QFontMetrics metrics(destination_->font());
    destination_->setText(metrics.elidedText(destinationText_, Qt::ElideRight, std::max(0, destination_->width())));
}

bool AISuggestionChip::eventFilter(QObject* watched, QEvent* event)
{
    // The label already has its new width when the resize event arrives, so eliding here fits the
    // new size. The event is still passed on.
    if (watched == destination_ && event->type() == QEvent::Resize)
        elide();
    return QWidget::eventFilter(watched, event);
}

void AISuggestionChip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QuorvelStyle::withAlpha(accentColour(this), kFillOpacity));
    // The half pixel inset keeps the smoothed edge inside the widget, and a radius of half the
    // height gives round ends: a height of 24 leaves 23 and a radius of 11.5.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
}

} // namespace quorvel
