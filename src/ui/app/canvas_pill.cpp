/*
 * Shows a capsule-shaped bar whose children are built from one state value. A state that differs
 * from the stored one replaces it, and every child is then dropped and made anew; nothing is
 * patched in place. Button presses leave as signals, and double-clicks on the two text labels pass
 * through the event filter to become rename signals. The pill itself carries out none of these
 * requests: its contents change when a new state is handed in.
 */
#include "ui/app/canvas_pill.h"

#include "ui/controls/ui_interaction_trace.h"
#include "ui/controls/symbol_icons.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace quorvel {

namespace {

const QColor kPillAccent(0x3B, 0x6E, 0xF0);
const QColor kPillSecondary(0x55, 0x58, 0x60);
const QColor kWarning(0xF0, 0x8A, 0x00);

} // namespace

CanvasPill::CanvasPill(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("canvas.pill"));
    // Painting covers just the capsule and its shadows; the corners around them must let what lies
    // beneath show through.
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedHeight(34);
    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(9, 0, 9, 0);
    layout_->setSpacing(7);
    // Built here once, because setState() returns early for a state equal to the default one and
    // would leave the pill empty.
    rebuild();
}

void CanvasPill::setState(const CanvasPillState& state)
{
    // An equal state keeps the present widgets, so a repeated update does not swap a label between
    // the two clicks of a double-click.
    if (state == state_)
        return;
    state_ = state;
    rebuild();
}

QToolButton* CanvasPill::makeButton(const QString& symbol, const QColor& colour, const QString& help, const QString& name)
{
    auto* button = new QToolButton(this);
    button->setObjectName(name);
    button->setIcon(SymbolIcons::icon(symbol, colour, 16));
    button->setIconSize(QSize(16, 16));
    button->setAutoRaise(true);
    button->setToolTip(help);
    button->setAccessibleName(help);
    // A click here leaves the keyboard focus where it was.
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::ArrowCursor);
    return button;
}

QWidget* CanvasPill::makeDivider()
{
    auto* divider = new QWidget(this);
    divider->setFixedSize(1, 14);
    divider->setStyleSheet(QStringLiteral("background: rgba(0,0,0,31);"));
    return divider;
}

void CanvasPill::rebuild()
{
    // takeAt() hands over the layout item, which does not own its widget, so the two are disposed
    // of separately.
    while (QLayoutItem* item = layout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            // A slot of one of these buttons may lead back to setState() while that button is
            // still handling its press, so it must outlive this call. Hiding it first keeps it
            // from showing among its successors until then.
            widget->deleteLater();
        }
        delete item;
    }
    // The filter compares against these pointers, and not every state makes new labels: without a
    // reset they would point at widgets about to be deleted.
    projectLabel_ = nullptr;
    titleLabel_ = nullptr;

    const QString sidebarHelp = sidebarToggleTitle(state_.sidebarVisible);
    QToolButton* sidebar = makeButton(QStringLiteral("sidebar.left"), kPillAccent, sidebarHelp, QStringLiteral("pill.sidebar"));
    // Reacts as the button goes down rather than on release, and notes the action before any slot
    // runs.
    connect(sidebar, &QToolButton::pressed, this, [this] {
        UIInteractionTrace::action("SidebarToggle");
        Q_EMIT sidebarToggleRequested();
    });
    layout_->addWidget(sidebar);

    if (state_.showFind) {
        QToolButton* find = makeButton(QStringLiteral("magnifyingglass"), kPillSecondary, QStringLiteral("Find References (Ctrl+F)"),
                                       QStringLiteral("pill.find"));
        // Replaces the name makeButton() took from the tooltip, so that a screen reader does not
        // read out the shortcut.
        find->setAccessibleName(QStringLiteral("Find References"));
        connect(find, &QToolButton::pressed, this, &CanvasPill::findRequested);
        layout_->addWidget(find);
    }
    if (state_.showReturn) {
        QToolButton* back = makeButton(QStringLiteral("arrow.uturn.backward"), kPillSecondary, QStringLiteral("Return to Previous Canvas"),
                                       QStringLiteral("pill.return"));
        connect(back, &QToolButton::pressed, this, &CanvasPill::returnRequested);
        layout_->addWidget(back);
    }
    // Without a board the pill ends here: a project name or a save failure in the state is then
    // not shown.
    if (state_.board) {
        const BoardInfo& board = *state_.board;
        layout_->addWidget(makeDivider());
        auto* icon = new QLabel(this);
        icon->setPixmap(SymbolIcons::icon(board.isInbox ? QStringLiteral("tray") : QStringLiteral("square.stack.3d.up"), kPillAccent, 14)
                            .pixmap(14, 14));
        layout_->addWidget(icon);
        if (state_.projectName) {
            projectLabel_ = new QLabel(*state_.projectName, this);
            projectLabel_->setObjectName(QStringLiteral("pill.project"));
            projectLabel_->setToolTip(QStringLiteral("Double-click to rename project"));
            projectLabel_->setStyleSheet(QStringLiteral("color: #6b6e75; font-size: 12px;"));
            // A plain label has no double-click signal, so the pill watches its events instead.
            projectLabel_->installEventFilter(this);
            layout_->addWidget(projectLabel_);
            auto* chevron = new QLabel(this);
            chevron->setPixmap(SymbolIcons::icon(QStringLiteral("chevron.right"), QColor(0x9a, 0x9c, 0xa2), 9).pixmap(9, 9));
            layout_->addWidget(chevron);
        }
        titleLabel_ = new QLabel(board.title, this);
        titleLabel_->setObjectName(QStringLiteral("pill.title"));
        titleLabel_->setToolTip(board.url + QStringLiteral(" — double-click to rename"));
        titleLabel_->setStyleSheet(QStringLiteral("color: #202226; font-size: 12px; font-weight: 600;"));
        titleLabel_->installEventFilter(this);
        layout_->addWidget(titleLabel_);

        QToolButton* close = makeButton(QStringLiteral("xmark"), kPillSecondary, QStringLiteral("Close Board"), QStringLiteral("pill.close"));
        close->setEnabled(!state_.busy);
        connect(close, &QToolButton::pressed, this, &CanvasPill::closeRequested);
        layout_->addWidget(close);

        if (state_.saveFailure) {
            layout_->addWidget(makeDivider());
            QToolButton* warning = makeButton(QStringLiteral("exclamationmark.circle.fill"), kWarning,
                                              QStringLiteral("Couldn’t save: ") + *state_.saveFailure, QStringLiteral("pill.saveFailure"));
            warning->setAccessibleName(QStringLiteral("Couldn’t save board"));
            connect(warning, &QToolButton::pressed, this, &CanvasPill::saveFailureRequested);
            layout_->addWidget(warning);
        }
    }
    // New children of a visible pill stay hidden until shown, and a layout
    // leaves hidden widgets out of its size.
    for (int i = 0; i < layout_->count(); ++i) {
        if (QWidget* widget = layout_->itemAt(i)->widget())
            widget->setVisible(true);
    }
    layout_->activate();
    // The width follows the contents while the top left corner stays, so a longer title extends
    // the pill to the right.
    resize(layout_->sizeHint().width(), 34);
}

bool CanvasPill::eventFilter(QObject* watched, QEvent* event)
{
    // The inbox's labels have the same tooltips but start no rename; their double-clicks go on to
    // the label.
    if (event->type() == QEvent::MouseButtonDblClick && state_.board && !state_.board->isInbox) {
        if (watched == titleLabel_) {
            Q_EMIT renameBoardRequested();
            return true;
        }
        if (watched == projectLabel_) {
            Q_EMIT renameProjectRequested();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CanvasPill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Leaves room for the shadows inside the widget: at a height of 34 the capsule runs from 0.5
    // to 31.5, so it is 31 high with a radius of 15.5, and the lower shadow, moved down by 2, ends
    // at 33.5.
    const QRectF shape = QRectF(rect()).adjusted(1, 0.5, -1, -2.5);
    const double radius = shape.height() / 2;
    // Two soft shadows under the capsule.
    for (const auto& [offset, alpha] : {std::pair{2.0, 14}, std::pair{1.0, 28}}) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, alpha));
        painter.drawRoundedRect(shape.translated(0, offset), radius, radius);
    }
    QPainterPath capsule;
    capsule.addRoundedRect(shape, radius, radius);
    painter.fillPath(capsule, QColor(0xF7, 0xF6, 0xF3, 240));
    painter.setPen(QPen(QColor(255, 255, 255, 115), 0.5));
    painter.drawPath(capsule);
}

} // namespace quorvel
