/*
 * Shows the workspace's AI level with a status line and a board summary, and builds the popover
 * that sets access board by board. Choices go straight to the coordinator, and refresh() reads the
 * card's contents back from it, at construction, after a level is picked and when the coordinator
 * or its change center signals a change. The texts come from static functions that work on the
 * coordinator's data. The popover is made anew at each opening from the boards and level of that
 * moment, and is deleted when it closes.
 */
#include "ui/app/ai_sharing_card.h"
#include "platform/dates.h"

#include "ai/changes/ai_change_center.h"
#include "ai/quorvel_mcp_app_coordinator.h"
#include "ui/app/ai_connect_style.h"
#include "ui/app/ai_menu.h"
#include "ui/controls/quorvel_button.h"
#include "ui/controls/quorvel_tooltip_modifier.h"

#include <QComboBox>

#include <algorithm>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace quorvel {

namespace {

QString activityTime(const QDateTime& date)
{
    return clockTimeText(date);
}

// Hidden shares the closing return with any value outside the enum, so an unknown access is
// labelled as the most restrictive one.
QString boardAccessTitle(BoardAIAccess access)
{
    switch (access) {
    case BoardAIAccess::ReadWrite:
        return QStringLiteral("Read and write");
    case BoardAIAccess::ReadOnly:
        return QStringLiteral("Read only");
    case BoardAIAccess::Hidden:
        break;
    }
    return QStringLiteral("Hidden");
}

} // namespace

// The picker has to be filled before the refresh() at the end, which selects the current level by
// the data stored with each item.
AISharingCard::AISharingCard(QuorvelMCPAppCoordinator& coordinator, QWidget* parent)
    : QWidget(parent)
    , coordinator_(&coordinator)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(6);
    auto* top = new QHBoxLayout;
    top->setSpacing(10);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(AIConnectStyle::label(QStringLiteral("AI Access"), 13, palette().color(QPalette::WindowText), this, QFont::Medium));
    // The latest activity can be longer than the card is wide: it is cut
    // with an ellipsis rather than clipped.
    status_ = new ElidedLabel(this);
    status_->setFont(AIConnectStyle::font(11));
    AIConnectStyle::setTextColour(status_, AIConnectStyle::secondary);
    top->addLayout(titles, 1);
    top->addSpacing(8);
    boards_ = new QuorvelButton(this);
    boards_->setStyle(QuorvelButtonStyle{QuorvelButtonKind::Ghost, QuorvelButtonSize::Compact, QuorvelButtonTone::Automatic});
    quorvelHelp(boards_, QStringLiteral("Choose what AI tools can do on each board"));
    // The summary is read whole: the status line gives way, not the button.
    boards_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Whether the popover is open is read from the popover itself, so closing it by other means
    // leaves no stale flag behind.
    connect(boards_, &QAbstractButton::clicked, this, [this] { setShowBoards(!showBoards()); });
    picker_ = new QComboBox(this);
    picker_->setAccessibleName(QStringLiteral("AI access level"));
    picker_->setToolTip(QStringLiteral("AI Access"));
    // Each item carries its level as a number. Both picking and refreshing go through that number,
    // so the order of the levels does not matter to them.
    for (AIAccessLevel level : AIAccessLevels::all())
        picker_->addItem(AIAccessLevels::displayTitle(level), int(level));
    picker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // activated is emitted only when the user picks an item. The setCurrentIndex() in refresh()
    // does not emit it, so refreshing never writes a level back.
    connect(picker_, &QComboBox::activated, this, [this](int index) {
        if (coordinator_)
            coordinator_->setLevel(AIAccessLevel(picker_->itemData(index).toInt()));
        refresh();
    });
    top->addWidget(picker_);
    layout->addLayout(top);
    // The status line and the board summary each take a row of the card's
    // whole width: beside the level picker in a window this narrow they
    // were cut at both ends.
    layout->addWidget(status_);
    auto* boardsRow = new QHBoxLayout;
    boardsRow->setContentsMargins(0, 0, 0, 0);
    boardsRow->addWidget(boards_);
    boardsRow->addStretch(1);
    layout->addLayout(boardsRow);
    description_ = AIConnectStyle::label(QString(), 11, AIConnectStyle::secondary, this);
    description_->setWordWrap(true);
    layout->addWidget(description_);
    connect(&coordinator, &QuorvelMCPAppCoordinator::changed, this, &AISharingCard::refresh);
    // The status line can fall back on a stored change set, so it must also follow the change
    // center.
    connect(&coordinator.changeCenter(), &AIChangeCenter::changed, this, &AISharingCard::refresh);
    refresh();
}

QString AISharingCard::levelDescription(AIAccessLevel level)
{
    // The same line the AI menu shows under its levels.
    return AIMenu::descriptionLine(level);
}

// Only gathers the inputs; the choice is made by the overload on plain values, which needs no
// coordinator.
QString AISharingCard::statusLine(const QuorvelMCPAppCoordinator& coordinator)
{
    return statusLine(coordinator.enabled(), coordinator.activity(), coordinator.changeCenter().changesets());
}

// The order of the tests is the order of priority. Both lists are read from the front and must
// come newest first. A read at 10:05 followed by a write at 10:02 shows the write, although the
// read is newer.
QString AISharingCard::statusLine(bool enabled, const QList<QuorvelMCPAppCoordinator::Activity>& activity,
                                  const QList<AIChangeSet>& changes)
{
    if (!enabled)
        return levelDescription(AIAccessLevel::Off);
    for (const QuorvelMCPAppCoordinator::Activity& entry : activity) {
        if (entry.isWrite)
            return entry.detail + QStringLiteral(" · ") + activityTime(entry.date);
    }
    if (!changes.isEmpty())
        return changes.first().title + QStringLiteral(" · ") + activityTime(changes.first().updatedAt);
    // Reached only when the activity holds no write, so its first entry is the latest read.
    if (!activity.isEmpty())
        return QStringLiteral("Last read ") + activityTime(activity.first().date) + QStringLiteral(" · ") + activity.first().tool;
    return QStringLiteral("On. No AI changes yet.");
}

// Counts only the boards that differ from read and write. Five boards with two read-only and one
// hidden give "All boards · 2 read-only · 1 hidden"; without exceptions the text is just "All
// boards".
QString AISharingCard::boardSummary(const QuorvelMCPAppCoordinator& coordinator)
{
    int readOnly = 0;
    int hidden = 0;
    for (const BoardInfo& board : coordinator.accessBoards()) {
        const BoardAIAccess access = coordinator.access(board.id);
        readOnly += access == BoardAIAccess::ReadOnly;
        hidden += access == BoardAIAccess::Hidden;
    }
    QStringList parts{QStringLiteral("All boards")};
    if (readOnly > 0)
        parts.append(QString::number(readOnly) + QStringLiteral(" read-only"));
    if (hidden > 0)
        parts.append(QString::number(hidden) + QStringLiteral(" hidden"));
    return parts.join(QStringLiteral(" · "));
}

// Once the coordinator is gone the card keeps what it last showed.
void AISharingCard::refresh()
{
    if (!coordinator_)
        return;
    const bool enabled = coordinator_->enabled();
    status_->setText(statusLine(*coordinator_));
    boards_->setVisible(enabled);
    boards_->setText(boardSummary(*coordinator_));
    description_->setVisible(enabled);
    description_->setText(levelDescription(coordinator_->level()));
    // findData() returns -1 for a level the picker does not list, which leaves the picker without
    // a selection.
    picker_->setCurrentIndex(picker_->findData(int(coordinator_->level())));
    // The boards button is hidden while access is off, so a popover still open under it is closed
    // as well.
    if (!enabled)
        setShowBoards(false);
}

void AISharingCard::setShowBoards(bool show)
{
    // Asking for the state already shown does nothing, so an open popover is not built a second
    // time.
    if (show == showBoards())
        return;
    if (!show) {
        if (popover_)
            popover_->close();
        return;
    }
    popover_ = buildPopover();
    // The size must be settled before the move, which centres the popover by its width. Under a
    // button 200 pixels wide, the 340-pixel popover starts at 100 - 170 = -70, so 70 pixels left
    // of the button, and 4 pixels below it. A popup is a window of its own, hence the global
    // coordinates.
    popover_->adjustSize();
    popover_->move(boards_->mapToGlobal(QPoint(boards_->width() / 2 - popover_->width() / 2, boards_->height() + 4)));
    popover_->show();
}

// Only builds the popover; setShowBoards() places and shows it. The card is its parent, so a
// popover still open goes away with the card.
QFrame* AISharingCard::buildPopover()
{
    auto* popover = new QFrame(this, Qt::Popup);
    // Closing deletes the popover, whether by a click outside or by setShowBoards(false), and the
    // QPointer popover_ then turns null by itself.
    popover->setAttribute(Qt::WA_DeleteOnClose);
    popover->setFrameShape(QFrame::StyledPanel);
    popover->setFixedWidth(340);
    popover->setFont(AIConnectStyle::font(12));
    auto* layout = new QVBoxLayout(popover);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(8);
    layout->addWidget(AIConnectStyle::label(QStringLiteral("Board access"), 12, palette().color(QPalette::WindowText), popover, QFont::DemiBold));
    layout->addWidget(AIConnectStyle::label(QStringLiteral("New boards get Read and write."), 11, AIConnectStyle::secondary, popover));
    const AIAccessLevel level = coordinator_->level();
    const bool canWrite = AIAccessLevels::canWrite(level);
    if (!canWrite) {
        QLabel* warning = AIConnectStyle::label(QStringLiteral("AI access is ") + AIAccessLevels::displayTitle(level)
                                        + QStringLiteral(", so no board can be changed right now."),
                                    11, AIConnectStyle::orange, popover);
        warning->setObjectName(QStringLiteral("levelWarning"));
        warning->setWordWrap(true);
        layout->addWidget(warning);
    }
    auto* scroll = new QScrollArea(popover);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMaximumHeight(260);
    auto* list = new QWidget(scroll);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(4);
    for (const BoardInfo& board : coordinator_->accessBoards()) {
        auto* row = new QHBoxLayout;
        const QString name = board.isInbox ? QStringLiteral("Waiting Room") : board.title;
        auto* label = new QLabel(list);
        label->setObjectName(QStringLiteral("boardName"));
        // A name wider than 150 pixels loses its middle and keeps both ends; the tooltip holds it
        // whole.
        label->setText(QFontMetrics(popover->font()).elidedText(name, Qt::ElideMiddle, 150));
        label->setToolTip(name);
        row->addWidget(label, 1);
        row->addSpacing(8);
        auto* picker = new QComboBox(list);
        picker->setObjectName(QStringLiteral("boardAccess"));
        picker->setAccessibleName(board.title);
        for (BoardAIAccess access : BoardAIAccesses::all())
            picker->addItem(boardAccessTitle(access), int(access));
        if (!canWrite) {
            // A QComboBox uses a QStandardItemModel unless given another, which makes the cast
            // valid. The item is disabled by position, so this relies on BoardAIAccesses::all()
            // listing write access first. A disabled item can still be the current one, so a
            // board's stored choice stays visible.
            auto* model = static_cast<QStandardItemModel*>(picker->model());
            model->item(0)->setEnabled(false);
        }
        picker->setCurrentIndex(picker->findData(int(coordinator_->access(board.id))));
        // The handler outlives the loop, so it captures a copy of the id rather than the loop's
        // reference to the board.
        const QUuid id = board.id;
        connect(picker, &QComboBox::activated, this, [this, picker, id](int index) {
            if (coordinator_)
                coordinator_->setBoardAccess(id, BoardAIAccess(picker->itemData(index).toInt()));
            boards_->setText(boardSummary(*coordinator_));
        });
        row->addWidget(picker);
        rows->addLayout(row);
    }
    scroll->setWidget(list);
    // As tall as its rows, up to the limit; beyond it the list scrolls.
    int height = 0;
    // Three pickers of 24 pixels give 3 * (24 + 4) + 2 = 86 pixels; twelve would give 338 and are
    // held at 260. The pickers are found because they were created as children of the list.
    for (QComboBox* picker : list->findChildren<QComboBox*>())
        height += std::max(picker->sizeHint().height(), picker->minimumSizeHint().height()) + rows->spacing();
    scroll->setFixedHeight(std::min(height + 2, 260));
    layout->addWidget(scroll);
    return popover;
}

void AISharingCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 10, 10);
    // Black at 10 of 255 is about four percent opaque, so it only tints whatever background lies
    // behind the card.
    painter.fillPath(path, QColor(0, 0, 0, 10));
}

} // namespace quorvel
