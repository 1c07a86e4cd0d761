/*
 * Builds and refills the review list of AI work: proposals waiting for an answer on top, recent
 * change sets in a scrolling part below. A refill runs on the changed signals of both the change
 * center and the coordinator, and reads the data anew from those two objects. Rows come from pools
 * that grow but never shrink, so one row is handed different data over its life and its buttons
 * act on whatever it holds at the click. Approve, Decline, Undo and Keep go to the coordinator and
 * Show posts a notification; the rows follow at the next refresh.
 */
#include "ui/workspace/ai_changes_list.h"
#include "platform/dates.h"

#include "ai/changes/ai_change_center.h"
#include "ai/write/ai_client_name.h"
#include "ai/quorvel_mcp_app_coordinator.h"
#include "platform/clock.h"
#include "platform/notification_hub.h"
#include "ui/canvas/ai_status_card.h"
#include "ui/controls/quorvel_button.h"
#include "ui/controls/quorvel_style.h"
#include "ui/controls/quorvel_tooltip_modifier.h"
#include "ui/controls/symbol_icons.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quorvel {

namespace {

const QString kUserChangesOwner = QStringLiteral("ui");

// The title also makes the object name, so renaming the Undo button would change the name
// ai.changes.Undo with it. The name repeats in each row that has such a button, so a lookup has to
// start from one row.
QuorvelButton* listButton(const QString& title, QuorvelButtonKind kind, QWidget* parent)
{
    auto* button = new QuorvelButton(parent);
    button->setObjectName(QStringLiteral("ai.changes.") + title);
    button->setText(title);
    button->setStyle(QuorvelButtonStyle{kind, QuorvelButtonSize::Compact, QuorvelButtonTone::Automatic});
    return button;
}

// A strip one pixel high; alpha 26 of 255 leaves its dark colour at about 10 % over the box. The
// caller places it and has to hide it together with its row.
QWidget* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setObjectName(QStringLiteral("ai.changes.divider"));
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: rgba(28, 31, 36, 26);"));
    return line;
}

// Who made a change set: the user's own actions read "You"; any other
// client's name goes through the one rule for AI client names.
QString changesetClient(const AIChangeSet& set)
{
    // Both tests must hold: a client that merely calls itself "You" under another owner goes
    // through aiClientDisplayName and is not taken for the user.
    if (set.owner == kUserChangesOwner && set.client == QStringLiteral("You"))
        return set.client;
    return aiClientDisplayName(set.client);
}

// The box that holds the rows: a rounded rectangle in the primary colour at
// 4 % opacity.
class AIChangesBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        QColor fill = AIStatusColours::primary();
        fill.setAlphaF(0.04f);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), 10, 10);
    }
};

} // namespace

// MARK: proposal row

AIProposalRow::AIProposalRow(QuorvelMCPAppCoordinator& mcp, QWidget* parent)
    : QWidget(parent)
    , mcp_(mcp)
{
    // The row starts without content; setProposal fills the icon and the texts and gives the
    // buttons an id to act on. The coordinator is held by reference and must outlive the row.
    setObjectName(QStringLiteral("ai.changes.proposal"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 9, 0, 9);
    row->setSpacing(8);
    icon_ = new QLabel(this);
    icon_->setFixedSize(14, 14);
    row->addWidget(icon_, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    summary_ = aiPlainLabel(QStringLiteral("ai.changes.proposal.summary"), 12, QFont::Medium, AIStatusColours::primary(), this);
    summary_->setWordWrap(true);
    waiting_ = aiPlainLabel(QStringLiteral("ai.changes.proposal.waiting"), 11, QFont::Normal, AIStatusColours::secondary(), this);
    column->addWidget(summary_);
    column->addWidget(waiting_);
    row->addLayout(column, 1);
    row->addSpacing(6);
    decline_ = listButton(QStringLiteral("Decline"), QuorvelButtonKind::Ghost, this);
    approve_ = listButton(QStringLiteral("Approve"), QuorvelButtonKind::Primary, this);
    row->addWidget(decline_, 0, Qt::AlignTop);
    row->addWidget(approve_, 0, Qt::AlignTop);
    // The id is read at the click, not when the connection is made, because a refresh can give
    // this pooled row another proposal in between.
    connect(decline_, &QAbstractButton::clicked, this, [this] { mcp_.declineProposal(proposal_.id); });
    connect(approve_, &QAbstractButton::clicked, this, [this] {
        // The id is copied first. A changed signal sent during the call would refresh the list,
        // and setProposal would overwrite proposal_ while the call still refers to its id.
        const QString id = proposal_.id;
        mcp_.approveProposal(id);
    });
}

// Called again for each refresh, so it replaces what depends on the proposal: icon, texts and the
// state of Approve. A destructive proposal gets an orange warning triangle, another one a raised
// hand in the accent colour for this widget's appearance.
void AIProposalRow::setProposal(const AIProposal& proposal)
{
    proposal_ = proposal;
    symbol_ = proposal.destructive ? QStringLiteral("exclamationmark.triangle.fill") : QStringLiteral("hand.raised.fill");
    const QColor colour = proposal.destructive ? AIStatusColours::orange()
                                               : QuorvelStyle::accent.resolve(QuorvelStyle::appearanceOf(this)).toColor();
    icon_->setPixmap(SymbolIcons::pixmap(symbol_, colour, 14, devicePixelRatioF()));
    summary_->setText(proposal.summary);
    waiting_->setText(QStringLiteral("Waiting for your approval · ") + aiClientDisplayName(proposal.client));
    // Has to follow the assignment of proposal_, since the lookup goes by its id; otherwise the
    // button would keep the state of the row's previous proposal.
    refreshEnabled();
}

// Approve is off while the coordinator is still approving this proposal, so a second click cannot
// start the same approval again. Decline keeps its state.
void AIProposalRow::refreshEnabled()
{
    approve_->setEnabled(!mcp_.isApproving(proposal_.id));
}

// MARK: change-set row

AIChangesetRow::AIChangesetRow(QuorvelMCPAppCoordinator& mcp, QWidget* parent)
    : QWidget(parent)
    , mcp_(mcp)
{
    setObjectName(QStringLiteral("ai.changes.changeset"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 9, 0, 9);
    row->setSpacing(8);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    title_ = aiPlainLabel(QStringLiteral("ai.changes.title"), 12, QFont::Medium, AIStatusColours::primary(), this);
    detail_ = aiPlainLabel(QStringLiteral("ai.changes.detail"), 11, QFont::Normal, AIStatusColours::secondary(), this);
    detail_->setWordWrap(true);
    skipped_ = aiPlainLabel(QStringLiteral("ai.changes.skipped"), 10, QFont::Normal, AIStatusColours::orange(), this);
    skipped_->setWordWrap(true);
    // The limit comes from each label's own font: with a line spacing of 13.4, two lines make
    // 26.8, rounded up to 27, plus 1 gives 28 pixels. Wrapped text beyond that is cut off instead
    // of making the row taller.
    for (QLabel* label : {detail_, skipped_})
        label->setMaximumHeight(int(std::ceil(2 * QFontMetricsF(label->font()).lineSpacing())) + 1); // two lines at most
    column->addWidget(title_);
    column->addWidget(detail_);
    column->addWidget(skipped_);
    row->addLayout(column, 1);
    row->addSpacing(6);
    status_ = aiPlainLabel(QStringLiteral("ai.changes.status"), 11, QFont::Normal, AIStatusColours::secondary(), this);
    show_ = listButton(QStringLiteral("Show"), QuorvelButtonKind::Ghost, this);
    undo_ = listButton(QStringLiteral("Undo"), QuorvelButtonKind::Ghost, this);
    keep_ = listButton(QStringLiteral("Keep"), QuorvelButtonKind::Secondary, this);
    quorvelHelp(keep_, QStringLiteral("Keep these changes and make them your own"));
    // The element type is spelled out because a label and buttons have no common pointer type the
    // compiler would deduce by itself.
    for (QWidget* trailing : std::initializer_list<QWidget*>{status_, show_, undo_, keep_})
        row->addWidget(trailing, 0, Qt::AlignTop);

    connect(show_, &QAbstractButton::clicked, this, [this] {
        // setChangeset hides Show for a set without boards; the test here keeps first() from being
        // called on an empty list in any case.
        if (set_.boardIDs.isEmpty())
            return;
        // A set that touched several boards opens only the first of them, and the empty element
        // list names no elements on it.
        NotificationHub::instance().post(QStringLiteral("quorvel.showBoard"),
                                         {{QStringLiteral("board"), set_.boardIDs.first()}, {QStringLiteral("elements"), QVariantList{}}});
    });
    connect(undo_, &QAbstractButton::clicked, this, [this] {
        // Copied for the same reason as a proposal's id: a refresh during the call would put
        // another change set into set_.
        const QUuid id = set_.id;
        mcp_.undoChangeset(id);
    });
    connect(keep_, &QAbstractButton::clicked, this, [this] {
        const QUuid id = set_.id;
        mcp_.keepChangeset(id);
    });
}

// Which controls show follows from the status. Open gives Show, Undo and Keep; Kept gives Show and
// Undo; PartiallyReverted and Reverting give a status text and Undo; Reverted gives the text
// "Undone" alone. Show also needs at least one board. The detail line is passed in, because the
// list is what can look up board titles.
void AIChangesetRow::setChangeset(const AIChangeSet& set, const QString& detail)
{
    set_ = set;
    title_->setText(set.title);
    detail_->setText(detail);
    skipped_->setVisible(!set.skippedOnUndo.isEmpty());
    // Only the first skipped entry is shown. With an empty list value(0) yields an empty string,
    // where indexing would be out of range, and the label is hidden then.
    skipped_->setText(set.skippedOnUndo.value(0));
    using Status = AIChangeSet::Status;
    const bool live = set.status == Status::Open || set.status == Status::Kept;
    show_->setVisible(live && !set.boardIDs.isEmpty());
    // A partly undone set offers Undo again: the revert retries what is left.
    // An undo a stop cut short is offered again: the next one finishes it.
    undo_->setVisible(live || set.status == Status::PartiallyReverted || set.status == Status::Reverting);
    keep_->setVisible(set.status == Status::Open);
    status_->setVisible(set.status != Status::Open && set.status != Status::Kept);
    // The last branch also catches Open and Kept, which does not show because the label was hidden
    // for both just above. A new status would read "Partly undone" until it gets its own branch.
    status_->setText(set.status == Status::Reverted ? QStringLiteral("Undone")
                     : set.status == Status::Reverting ? QStringLiteral("Undo unfinished")
                                                       : QStringLiteral("Partly undone"));
    refreshEnabled();
}

// Undo and Keep go off together while the coordinator works on this set, so one cannot be started
// during the other. Show changes nothing in the set and stays on.
void AIChangesetRow::refreshEnabled()
{
    const bool busy = mcp_.isChangesetBusy(set_.id);
    undo_->setEnabled(!busy);
    keep_->setEnabled(!busy);
}

QStringList AIChangesetRow::trailing() const
{
    QStringList shown;
    // isHidden reports only what setVisible chose for the control itself. isVisible would be false
    // for all of them as long as the window is not on screen.
    if (!status_->isHidden())
        shown.append(status_->text());
    for (const QuorvelButton* button : {show_, undo_, keep_}) {
        if (!button->isHidden())
            shown.append(button->text());
    }
    return shown;
}

// MARK: list

AIChangesList::AIChangesList(AIChangeCenter& center, QuorvelMCPAppCoordinator& mcp, BoardTitle boardTitle, QWidget* parent)
    : QWidget(parent)
    , center_(center)
    , mcp_(mcp)
    , boardTitle_(std::move(boardTitle))
{
    // The layout is built once, and only the pooled rows are added later. Both references must
    // outlive the list, which goes back to them at each refresh.
    setObjectName(QStringLiteral("ai.changes"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto* captionRow = new QHBoxLayout;
    captionRow->setContentsMargins(2, 0, 0, 0);
    caption_ = aiPlainLabel(QStringLiteral("ai.changes.caption"), 10, QFont::DemiBold, AIStatusColours::secondary(), this);
    QFont captionFont = caption_->font();
    captionFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    caption_->setFont(captionFont);
    caption_->setText(QStringLiteral("AI CHANGES"));
    readCount_ = aiPlainLabel(QStringLiteral("ai.changes.reads"), 10, QFont::Normal, AIStatusColours::secondary(), this);
    captionRow->addWidget(caption_);
    captionRow->addStretch(1);
    captionRow->addWidget(readCount_);
    column->addLayout(captionRow);

    box_ = new AIChangesBox(this);
    box_->setObjectName(QStringLiteral("ai.changes.box"));
    auto* inside = new QVBoxLayout(box_);
    inside->setContentsMargins(12, 0, 12, 0);
    inside->setSpacing(0);
    empty_ = aiPlainLabel(QStringLiteral("ai.changes.empty"), 12, QFont::Normal, AIStatusColours::secondary(), box_);
    empty_->setText(QStringLiteral("No AI changes yet."));
    empty_->setContentsMargins(0, 10, 0, 10);
    inside->addWidget(empty_);
    // Proposals sit outside the scroll area, so they are not bound by its height limit and cannot
    // be scrolled out of sight within the box.
    proposals_ = new QVBoxLayout;
    proposals_->setSpacing(0);
    inside->addLayout(proposals_);

    scroll_ = new QScrollArea(box_);
    scroll_->setObjectName(QStringLiteral("ai.changes.scroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setMaximumHeight(kScrollHeight);
    scroll_->viewport()->setAutoFillBackground(false);
    auto* rows = new QWidget;
    rows->setObjectName(QStringLiteral("ai.changes.rows"));
    rows->setAutoFillBackground(false);
    changesets_ = new QVBoxLayout(rows);
    changesets_->setContentsMargins(0, 0, 0, 0);
    changesets_->setSpacing(0);
    // This stretch stays the last item and keeps the rows at the top; refresh relies on its place
    // when it inserts new rows.
    changesets_->addStretch(1);
    scroll_->setWidget(rows);
    inside->addWidget(scroll_);
    column->addWidget(box_);
    column->addStretch(1);

    // Both sources are needed: proposals and change sets come from the center, while read activity
    // and the busy state of the buttons come from the coordinator.
    connect(&center_, &AIChangeCenter::changed, this, &AIChangesList::refresh);
    connect(&mcp_, &QuorvelMCPAppCoordinator::changed, this, &AIChangesList::refresh);
    // Comes last, because refresh uses the labels, layouts and scroll area created above.
    refresh();
}

// The day starts at local midnight by the center's clock, so at 00:30 only the reads of the last
// half hour count. Rows for writes are left out.
int AIChangesList::readCountToday() const
{
    const QDateTime now = center_.clock().now().toLocalTime();
    const QDateTime startOfDay(now.date(), QTime(0, 0));
    int count = 0;
    for (const QuorvelMCPAppCoordinator::Activity& row : mcp_.activity()) {
        if (!row.isWrite && row.date >= startOfDay)
            ++count;
    }
    return count;
}

// One read gives "Read 1 time today", without the plural s. The plus sign appears only when the
// count reaches the activity limit, which takes a list filled with today's reads.
QString AIChangesList::readCountText() const
{
    const int count = readCountToday();
    if (count <= 0)
        return {};
    // The activity list keeps only the newest rows: a full list of today's
    // reads may stand for more.
    const QString number = count >= QuorvelMCPAppCoordinator::kActivityLimit ? QString::number(count) + u'+' : QString::number(count);
    return QStringLiteral("Read ") + number + QStringLiteral(" time") + (count == 1 ? QString() : QStringLiteral("s"))
           + QStringLiteral(" today");
}

// Takes the front of the center's list in the order it comes; a list shorter than the limit is
// returned whole.
QList<AIChangeSet> AIChangesList::visibleChangesets() const
{
    return center_.changesets().mid(0, kVisibleChangesets);
}

// Joins client, change count, board titles and time of the last update with middle dots. The time
// is that of updatedAt, so it moves when the set is updated.
QString AIChangesList::detail(const AIChangeSet& set) const
{
    QStringList parts;
    parts.append(changesetClient(set));
    parts.append(set.countSummary());
    QStringList titles;
    for (const QUuid& board : set.boardIDs) {
        // The limit counts titles found, not boards tried: if the first of four boards has no
        // title, the second and third are named and the fourth is left out.
        if (titles.size() == 2)
            break;
        if (const std::optional<QString> title = boardTitle_ ? boardTitle_(board) : std::nullopt)
            titles.append(QStringLiteral("\u201C") + *title + QStringLiteral("\u201D"));
    }
    parts.append(titles.join(QStringLiteral(", ")));
    parts.append(clockTimeText(set.updatedAt));
    // A join without titles gives an empty string, which compares equal to a null QString.
    // Removing it here avoids two separators in a row; an empty client name or count goes the same
    // way.
    parts.removeAll(QString());
    return parts.join(QStringLiteral(" · "));
}

// Skips pooled rows that the last refresh left unused. It tests isHidden, so the answer is right
// even before the list is on screen.
QList<AIProposalRow*> AIChangesList::proposalRows() const
{
    QList<AIProposalRow*> shown;
    for (AIProposalRow* row : proposalPool_) {
        if (!row->isHidden())
            shown.append(row);
    }
    return shown;
}

QList<AIChangesetRow*> AIChangesList::changesetRows() const
{
    QList<AIChangesetRow*> shown;
    for (AIChangesetRow* row : changesetPool_) {
        if (!row->isHidden())
            shown.append(row);
    }
    return shown;
}

// Fills the existing rows in place and adds rows only when there are too few. It may be running
// because of a click in one of these rows, so no row is deleted here.
void AIChangesList::refresh()
{
    const QString reads = readCountText();
    readCount_->setVisible(!reads.isEmpty());
    readCount_->setText(reads);

    const QList<AIProposal> pending = center_.pendingProposals();
    // A row and its divider are added as a pair, so the same index finds both in the two lists.
    while (proposalPool_.size() < pending.size()) {
        auto* row = new AIProposalRow(mcp_, box_);
        QWidget* line = divider(box_);
        proposals_->addWidget(row);
        proposals_->addWidget(line);
        proposalPool_.append(row);
        proposalDividers_.append(line);
    }
    // Walks the whole pool, not just the pending proposals: with three rows and two proposals,
    // rows 0 and 1 are filled and row 2 is hidden with its divider.
    for (int i = 0; i < proposalPool_.size(); ++i) {
        const bool used = i < pending.size();
        if (used)
            proposalPool_[i]->setProposal(pending[i]);
        proposalPool_[i]->setVisible(used);
        proposalDividers_[i]->setVisible(used);
    }

    const QList<AIChangeSet> sets = visibleChangesets();
    QWidget* rows = scroll_->widget();
    while (changesetPool_.size() < sets.size()) {
        auto* row = new AIChangesetRow(mcp_, rows);
        QWidget* line = divider(rows);
        // With only the stretch in the layout the count is 1, so the first row goes to 0 and its
        // divider to 1, which moves the stretch to 2. The next pair then starts at 2.
        const int at = changesets_->count() - 1; // before the stretch
        changesets_->insertWidget(at, row);
        changesets_->insertWidget(at + 1, line);
        changesetPool_.append(row);
        changesetDividers_.append(line);
    }
    for (int i = 0; i < changesetPool_.size(); ++i) {
        const bool used = i < sets.size();
        if (used)
            changesetPool_[i]->setChangeset(sets[i], detail(sets[i]));
        changesetPool_[i]->setVisible(used);
        changesetDividers_[i]->setVisible(used);
    }
    empty_->setVisible(pending.isEmpty() && sets.isEmpty());
    // The scroll area is as tall as its rows, up to its limit.
    rows->adjustSize();
    // Rows that need 150 pixels get 150, rows that need 400 get 220 and scroll. Without change
    // sets the height is 0, so that no gap remains under the proposals or the empty text.
    scroll_->setFixedHeight(std::min(kScrollHeight, sets.isEmpty() ? 0 : rows->sizeHint().height()));
}

void AIChangesList::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
}

} // namespace quorvel
