/*
 * Shows AI activity over a canvas as one stack of cards: a chip while a tool is writing to the
 * board, a notice, approval banners for waiting proposals, and a passing message. Its state lives
 * in the change center, the MCP coordinator and the user defaults; their change signals lead to
 * refresh(), which sets each part from that state and then calls place() to size and position the
 * overlay. Clicks mostly write back to those objects instead of changing widgets directly. Two
 * timers on the center's clock end the message and follow the earliest proposal expiry. The center
 * and coordinator must outlive the overlay, whose destructor still uses the center's clock.
 */
#include "ui/canvas/ai_canvas_status.h"

#include "ai/changes/ai_change_center.h"
#include "ai/write/ai_client_name.h"
#include "ai/quorvel_mcp_app_coordinator.h"
#include "platform/notification_hub.h"
#include "platform/user_defaults.h"
#include "ui/canvas/ai_approval_banner.h"
#include "ui/canvas/ai_proposal_review.h"
#include "ui/canvas/ai_status_card.h"
#include "ui/controls/quorvel_button.h"
#include "ui/controls/quorvel_style.h"
#include "ui/controls/symbol_icons.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <functional>

namespace quorvel {

const QString AICanvasStatus::kFollowKey = QStringLiteral("quorvel.ai.follow");

namespace {

// A small indeterminate progress indicator: an arc that turns while shown
// (still when motion is reduced).
class AIActivitySpinner : public QWidget {
public:
    explicit AIActivitySpinner(QWidget* parent)
        : QWidget(parent)
    {
        setFixedSize(12, 12);
        turn_.setStartValue(0.0);
        turn_.setEndValue(360.0);
        turn_.setDuration(900);
        turn_.setLoopCount(-1);
        // Each animation step only asks for a repaint; paintEvent reads the current angle itself.
        QObject::connect(&turn_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }

protected:
    // The motion setting is read at each show, so a change made while the spinner is visible takes
    // effect the next time it appears.
    void showEvent(QShowEvent*) override
    {
        if (!QuorvelButton::reduceMotion())
            turn_.start();
    }
    // Without this the endless loop would keep ticking behind a hidden chip.
    void hideEvent(QHideEvent*) override { turn_.stop(); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
        painter.setPen(QPen(AIStatusColours::secondary(), 1.6, Qt::SolidLine, Qt::RoundCap));
        const double start = turn_.currentValue().isValid() ? turn_.currentValue().toDouble() : 0;
        // Qt measures arcs in sixteenths of a degree, counter-clockwise, so the negated start
        // makes the arc turn clockwise. At 90 degrees it starts at -1440 and spans 4320, which is
        // 270 degrees and leaves a quarter open.
        painter.drawArc(box, int(-start * 16), 270 * 16);
    }

private:
    QVariantAnimation turn_;
};

// The message line: a capsule of the material without border or shadow; a
// click clears the message. It asks for the width of its text on one line,
// so the stack gives it that or all it has, and then the height its text
// takes at the width it got: a long text wraps onto lines the card grows to
// hold.
class AIMessageCard : public AIStatusCard {
public:
    AIMessageCard(std::function<void()> onClick, QWidget* parent)
        : AIStatusCard(Shape::Capsule, false, parent)
        , onClick_(std::move(onClick))
    {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    // Must be called once the label exists; until then sizeHint() falls back to the base card's
    // size.
    void setLabel(QLabel* label) { label_ = label; }

    QSize sizeHint() const override
    {
        if (!label_ || !layout())
            return AIStatusCard::sizeHint();
        const QMargins margins = layout()->contentsMargins();
        // A word-wrapping label would propose a narrower, wrapped width of its own, so the width
        // is measured from the font. Text 200 pixels wide with side margins of 12 gives 200 + 1 +
        // 24 = 225.
        const int oneLine = label_->fontMetrics().horizontalAdvance(label_->text()) + 1 + margins.left() + margins.right();
        return QSize(oneLine, heightForWidth(oneLine));
    }

    // Lets the layout squeeze the card down to 48 pixels wide; without it a long message would
    // insist on its full one-line width and could not wrap.
    QSize minimumSizeHint() const override
    {
        const QSize hint = sizeHint();
        return QSize(std::min(hint.width(), 48), hint.height());
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton)
            onClick_();
    }

private:
    std::function<void()> onClick_;
    QLabel* label_ = nullptr;
};

QuorvelButton* compactButton(const QString& name, const QString& title, QWidget* parent)
{
    auto* button = new QuorvelButton(parent);
    button->setObjectName(name);
    button->setText(title);
    button->setStyle(QuorvelButtonStyle{QuorvelButtonKind::Secondary, QuorvelButtonSize::Compact, QuorvelButtonTone::Automatic});
    return button;
}

// Seconds from one time to the other, never negative: 1500 ms ahead gives 1.5, and a time already
// past gives 0, so a timer set with it is due at once.
double secondsUntil(const QDateTime& from, const QDateTime& to)
{
    return std::max(0.0, double(from.msecsTo(to)) / 1000.0);
}

} // namespace

// Builds every card once; later changes only show, hide and refill them. The refresh at the end
// needs all of them to exist, because it touches each one.
AICanvasStatus::AICanvasStatus(QuorvelMCPAppCoordinator& mcp, AIChangeCenter& center, UserDefaults& defaults, QWidget* parent)
    : QWidget(parent)
    , mcp_(mcp)
    , center_(center)
    , defaults_(defaults)
{
    setObjectName(QStringLiteral("ai.status"));
    setAttribute(Qt::WA_TranslucentBackground);
    stack_ = new QVBoxLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    // Cards with a shadow keep room for it inside their own rectangle. Taking both shadow margins
    // off the spacing leaves kSpacing between the visible edges of two such cards.
    stack_->setSpacing(kSpacing - AIStatusCard::kShadow.bottom() - AIStatusCard::kShadow.top());
    // place() sets this widget's geometry by hand, so the layout must not impose a minimum size of
    // its own.
    stack_->setSizeConstraint(QLayout::SetNoConstraint);

    // Each part appends itself to the stack, so the order of these calls is the order on screen:
    // chip, notice, banners, message.
    buildChip();
    buildNotice();

    bannerBox_ = new QWidget(this);
    bannerBox_->setObjectName(QStringLiteral("ai.banners"));
    bannerStack_ = new QVBoxLayout(bannerBox_);
    bannerStack_->setContentsMargins(0, 0, 0, 0);
    bannerStack_->setSpacing(stack_->spacing());
    stack_->addWidget(bannerBox_);

    auto* messageCard = new AIMessageCard([this] { center_.setMessage(std::nullopt); }, this);
    messageCard->setObjectName(QStringLiteral("ai.message.card"));
    auto* messageRow = new QHBoxLayout(messageCard);
    messageRow->setContentsMargins(12, 7, 12, 7);
    message_ = aiPlainLabel(QStringLiteral("ai.message"), 12, QFont::Normal, AIStatusColours::primary(), messageCard);
    message_->setWordWrap(true);
    // Presses on the text pass through to the card, whose handler clears the message.
    message_->setAttribute(Qt::WA_TransparentForMouseEvents);
    messageRow->addWidget(message_);
    messageCard->setLabel(message_);
    stack_->addWidget(messageCard, 0, Qt::AlignHCenter);
    // Takes up spare height so the cards stay packed at the top.
    stack_->addStretch(1);

    connect(&center_, &AIChangeCenter::changed, this, &AICanvasStatus::refresh);
    connect(&mcp_, &QuorvelMCPAppCoordinator::changed, this, &AICanvasStatus::refresh);
    connect(&mcp_.liveWrites(), &QuorvelLiveWrites::changed, this, &AICanvasStatus::refresh);
    refresh();
}

AICanvasStatus::~AICanvasStatus()
{
    // The timer callbacks capture this object, so pending ones are cancelled before its members
    // go.
    Clock& clock = center_.clock();
    if (messageTimer_)
        clock.cancel(messageTimer_);
    if (expiryTimer_)
        clock.cancel(expiryTimer_);
    // A popover that closes during teardown must not run the closed handler, which uses members of
    // this object.
    if (popover_)
        popover_->disconnect(this);
}

void AICanvasStatus::buildChip()
{
    chip_ = new AIStatusCard(AIStatusCard::Shape::Capsule, true, this);
    chip_->setObjectName(QStringLiteral("ai.chip"));
    auto* row = new QHBoxLayout(chip_);
    row->setContentsMargins(QMargins(12, 6, 12, 6) + AIStatusCard::kShadow);
    row->setSpacing(8);
    spinner_ = new AIActivitySpinner(chip_);
    row->addWidget(spinner_, 0, Qt::AlignVCenter);
    chipText_ = aiPlainLabel(QStringLiteral("ai.chip.text"), 12, QFont::Medium, AIStatusColours::primary(), chip_);
    row->addWidget(chipText_, 0, Qt::AlignVCenter);

    chipMenuButton_ = new QuorvelButton(chip_);
    chipMenuButton_->setObjectName(QStringLiteral("ai.chip.menu"));
    chipMenuButton_->setStyle(QuorvelIconButtonStyle{QuorvelButtonKind::Ghost, QuorvelButtonSize::Compact, QuorvelButtonTone::Automatic});
    chipMenuButton_->setSymbol(QStringLiteral("ellipsis.circle"));
    chipMenuButton_->setAccessibleName(QStringLiteral("AI change options"));
    row->addWidget(chipMenuButton_, 0, Qt::AlignVCenter);

    chipMenu_ = new QMenu(chipMenuButton_);
    chipMenu_->setObjectName(QStringLiteral("ai.chip.options"));
    followAction_ = chipMenu_->addAction(QStringLiteral("Follow AI"));
    followAction_->setCheckable(true);
    undoLastAction_ = chipMenu_->addAction(QStringLiteral("Undo Last AI Change"));
    chipMenu_->addSeparator();
    pauseAction_ = chipMenu_->addAction(QStringLiteral("Pause AI Changes on This Board"));
    // Connected to triggered, which setChecked() does not emit, so refreshChip() can update the
    // tick without writing the setting back.
    connect(followAction_, &QAction::triggered, this, [this](bool on) { defaults_.setValue(kFollowKey, on); });
    connect(undoLastAction_, &QAction::triggered, this, [this] {
        // Undoing waits on the boards: it starts once the menu has closed.
        QTimer::singleShot(0, &mcp_, [mcp = QPointer<QuorvelMCPAppCoordinator>(&mcp_)] {
            if (mcp)
                mcp->undoLastChangeset();
        });
    });
    connect(pauseAction_, &QAction::triggered, this, &AICanvasStatus::pauseBoard);
    // The actions' states are read again just before the menu opens, since the follow setting can
    // change without any of the signals that lead to refresh().
    connect(chipMenu_, &QMenu::aboutToShow, this, &AICanvasStatus::refreshChip);
    connect(chipMenuButton_, &QAbstractButton::clicked, this, [this] {
        refreshChip();
        chipMenu_->popup(chipMenuButton_->mapToGlobal(QPoint(0, chipMenuButton_->height())));
    });
    stack_->addWidget(chip_, 0, Qt::AlignHCenter);
}

void AICanvasStatus::buildNotice()
{
    notice_ = new AIStatusCard(AIStatusCard::Shape::Rounded, true, this);
    notice_->setObjectName(QStringLiteral("ai.notice"));
    auto* row = new QHBoxLayout(notice_);
    row->setContentsMargins(QMargins(12, 12, 12, 12) + AIStatusCard::kShadow);
    row->setSpacing(10);
    auto* symbol = new QLabel(notice_);
    symbol->setObjectName(QStringLiteral("ai.notice.symbol"));
    symbol->setPixmap(SymbolIcons::pixmap(QStringLiteral("sparkles"),
                                          QuorvelStyle::accent.resolve(QuorvelStyle::appearanceOf(this)).toColor(), 14,
                                          devicePixelRatioF()));
    row->addWidget(symbol, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    noticeText_ = aiPlainLabel(QStringLiteral("ai.notice.text"), 12, QFont::DemiBold, AIStatusColours::primary(), notice_);
    noticeText_->setWordWrap(true);
    noticeInfo_ = aiPlainLabel(QStringLiteral("ai.notice.info"), 11, QFont::Normal, AIStatusColours::secondary(), notice_);
    noticeInfo_->setWordWrap(true);
    noticeInfo_->setText(QStringLiteral("Connected AI tools can edit your boards. You can undo any AI change."));
    column->addWidget(noticeText_);
    column->addWidget(noticeInfo_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->setContentsMargins(0, 3, 0, 0);
    noticeShow_ = compactButton(QStringLiteral("ai.notice.Show"), QStringLiteral("Show"), notice_);
    noticeUndo_ = compactButton(QStringLiteral("ai.notice.Undo"), QStringLiteral("Undo"), notice_);
    noticeSettings_ = compactButton(QStringLiteral("ai.notice.Settings"), QStringLiteral("AI Settings\u2026"), notice_);
    for (QuorvelButton* button : {noticeShow_, noticeUndo_, noticeSettings_})
        buttons->addWidget(button);
    buttons->addStretch(1);
    column->addLayout(buttons);
    row->addLayout(column, 1);

    noticeDismiss_ = new QuorvelButton(notice_);
    noticeDismiss_->setObjectName(QStringLiteral("ai.notice.dismiss"));
    noticeDismiss_->setStyle(QuorvelIconButtonStyle{QuorvelButtonKind::Ghost, QuorvelButtonSize::Compact, QuorvelButtonTone::Automatic});
    noticeDismiss_->setSymbol(QStringLiteral("xmark"));
    noticeDismiss_->setAccessibleName(QStringLiteral("Dismiss"));
    row->addWidget(noticeDismiss_, 0, Qt::AlignTop);

    // Works on a copy of the notice, which is cleared only after the request to show its board is
    // posted. A notice without a board does nothing here, and refreshNotice() hides the button for
    // it.
    connect(noticeShow_, &QAbstractButton::clicked, this, [this] {
        const auto notice = center_.notice();
        if (!notice || !notice->boardID)
            return;
        NotificationHub::instance().post(QStringLiteral("quorvel.showBoard"),
                                         {{QStringLiteral("board"), *notice->boardID}, {QStringLiteral("elements"), QVariantList{}}});
        center_.setNotice(std::nullopt);
    });
    connect(noticeUndo_, &QAbstractButton::clicked, this, [this] {
        const auto notice = center_.notice();
        if (!notice)
            return;
        // The id is copied out because the notice is cleared below, before the delayed undo runs.
        // The coordinator is the timer's context, so the undo still happens if this overlay is
        // gone by then.
        const QUuid changeset = notice->changesetID;
        QTimer::singleShot(0, &mcp_, [mcp = QPointer<QuorvelMCPAppCoordinator>(&mcp_), changeset] {
            if (mcp)
                mcp->undoChangeset(changeset);
        });
        center_.setNotice(std::nullopt);
    });
    connect(noticeSettings_, &QAbstractButton::clicked, this, [this] {
        NotificationHub::instance().post(QStringLiteral("quorvel.openAIConnect"));
        center_.setNotice(std::nullopt);
    });
    connect(noticeDismiss_, &QAbstractButton::clicked, this, [this] { center_.setNotice(std::nullopt); });
    stack_->addWidget(notice_);
}

// The document is replaced even when the board compares equal, so a new document for the same
// board is kept; only a changed board needs a refresh.
void AICanvasStatus::setBoard(const std::optional<BoardInfo>& board, const std::shared_ptr<CanvasDocument>& document)
{
    document_ = document;
    if (board == board_)
        return;
    board_ = board;
    refresh();
}

// `area` is in the coordinates of this overlay's parent, as place() passes positions derived from
// it to setGeometry(). A full refresh is needed because the chip's text is shortened to the area's
// width.
void AICanvasStatus::setArea(const QRect& area)
{
    if (area == area_)
        return;
    area_ = area;
    refresh();
}

// Keeps the area equal to the sibling's geometry, less the padding on both sides: a sibling at x
// 200, 900 wide, with padding 20 gives x 220 and width 860. `sibling` must not be null and should
// share this overlay's parent, since its geometry is used without mapping.
void AICanvasStatus::followArea(QWidget* sibling, int horizontalPadding)
{
    if (areaSibling_)
        areaSibling_->removeEventFilter(this);
    areaSibling_ = sibling;
    areaPadding_ = horizontalPadding;
    sibling->installEventFilter(this);
    setArea(sibling->geometry().adjusted(horizontalPadding, 0, -horizontalPadding, 0));
}

// Null is allowed and ends the avoidance. Only the placement depends on this widget, so place() is
// enough and no card is refilled.
void AICanvasStatus::keepClearOf(QWidget* widget)
{
    if (keepClear_ == widget)
        return;
    if (keepClear_)
        keepClear_->removeEventFilter(this);
    keepClear_ = widget;
    if (widget)
        widget->installEventFilter(this);
    place();
}

bool AICanvasStatus::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == areaSibling_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        setArea(areaSibling_->geometry().adjusted(areaPadding_, 0, -areaPadding_, 0));
    // Show and Hide matter as well as moves, because place() ignores the control while it is not
    // visible. The events are only observed and go on to the watched widget.
    if (watched == keepClear_ && keepClear_
        && (event->type() == QEvent::Resize || event->type() == QEvent::Move || event->type() == QEvent::Show
            || event->type() == QEvent::Hide))
        place();
    return QWidget::eventFilter(watched, event);
}

AIProposalReviewPopover* AICanvasStatus::reviewPopover() const
{
    return popover_;
}

// Off until the user has chosen, as a missing value reads as false.
bool AICanvasStatus::follow() const
{
    return defaults_.boolean(kFollowKey).value_or(false);
}

// The pending proposals that touch the current board, in the center's order; none without a board.
// A proposal for several boards shows up on each of them.
QList<AIProposal> AICanvasStatus::proposals() const
{
    QList<AIProposal> shown;
    if (!board_)
        return shown;
    for (const AIProposal& proposal : center_.pendingProposals()) {
        if (proposal.boardIDs.contains(board_->id))
            shown.append(proposal);
    }
    return shown;
}

QList<AIApprovalBanner*> AICanvasStatus::banners() const
{
    QList<AIApprovalBanner*> shown;
    for (int i = 0; i < bannerStack_->count(); ++i) {
        auto* banner = qobject_cast<AIApprovalBanner*>(bannerStack_->itemAt(i)->widget());
        // Pooled banners that are not in use are hidden explicitly. isHidden() tests just that, so
        // banners in use still count while the overlay itself is not on screen.
        if (banner && !banner->isHidden())
            shown.append(banner);
    }
    return shown;
}

// One list of proposals serves both the banners and the expiry timer, so they cannot disagree.
// place() comes last because it reads which cards are hidden and how high their new contents are.
void AICanvasStatus::refresh()
{
    refreshChip();
    refreshNotice();
    const QList<AIProposal> shown = proposals();
    refreshBanners(shown);
    scheduleExpiry(shown);
    refreshMessage();
    place();
}

void AICanvasStatus::refreshChip()
{
    const auto& marks = mcp_.liveWrites().marks();
    const auto mark = board_ ? marks.constFind(board_->id) : marks.constEnd();
    // The mark may be read only when this is true; otherwise the iterator is the end of the table.
    const bool live = board_ && mark != marks.constEnd();
    chip_->setVisible(live);
    if (live) {
        const QString text = aiClientDisplayName(mark->client) + QStringLiteral(" is ") + mark->summary + QStringLiteral("\u2026");
        // One line: what does not fit the stack ends in an ellipsis.
        const int room = std::min(kMaximumWidth, area_.width() > 0 ? area_.width() : kMaximumWidth) - 90;
        // The room is the stack's width less 90, but at least 40: an area 300 wide, if below
        // kMaximumWidth, leaves 210, and one 100 wide leaves 40. An area not set yet counts as
        // kMaximumWidth. The accessible name keeps the full text.
        chipText_->setText(QFontMetrics(chipText_->font()).elidedText(text, Qt::ElideRight, std::max(room, 40)));
        chip_->setAccessibleName(text);
    }
    followAction_->setChecked(follow());
    undoLastAction_->setEnabled(!mcp_.isUndoingLast());
    // Pausing only ever narrows access: a hidden board stays hidden.
    pauseAction_->setEnabled(board_ && mcp_.access(board_->id) == BoardAIAccess::ReadWrite);
}

void AICanvasStatus::pauseBoard()
{
    // The coordinator pauses only from read and write, never widening access.
    if (!board_ || !mcp_.pauseBoardChanges(board_->id))
        return;
    const BoardInfo board = *board_;
    center_.setMessage(QStringLiteral("\u201C") + board.title
                       + QStringLiteral("\u201D is now read only for AI tools. Change it in AI > Connect AI Tools."));
}

void AICanvasStatus::refreshNotice()
{
    const auto& notice = center_.notice();
    notice_->setVisible(notice.has_value());
    if (!notice)
        return;
    noticeText_->setText(notice->text);
    noticeShow_->setVisible(notice->boardID.has_value());
}

// Banners are matched to proposals by position and reused, never deleted here. With A and B
// pending, losing A gives the first banner B's proposal and hides the second.
void AICanvasStatus::refreshBanners(const QList<AIProposal>& shown)
{
    while (bannerPool_.size() < shown.size()) {
        auto* banner = new AIApprovalBanner(mcp_, bannerBox_);
        connect(banner, &AIApprovalBanner::reviewRequested, this, &AICanvasStatus::openReview);
        bannerStack_->addWidget(banner);
        bannerPool_.append(banner);
    }
    for (int i = 0; i < bannerPool_.size(); ++i) {
        AIApprovalBanner* banner = bannerPool_[i];
        if (i < shown.size()) {
            // Refilled only when the id, summary or destructive flag differs, so frequent
            // refreshes leave an unchanged banner alone; its enabled state is still updated every
            // time.
            if (!(banner->proposal().id == shown[i].id && banner->proposal().summary == shown[i].summary
                  && banner->proposal().destructive == shown[i].destructive))
                banner->setProposal(shown[i]);
            banner->refreshEnabled();
            banner->show();
        } else {
            banner->hide();
        }
    }
    bannerBox_->setVisible(!shown.isEmpty());
    // A proposal that is no longer pending for this board must not stay open for review, whether
    // it was settled or the board changed.
    if (reviewing_) {
        bool stillShown = false;
        for (const AIProposal& proposal : shown)
            stillShown = stillShown || proposal.id == *reviewing_;
        if (!stillShown)
            closeReview();
    }
}

// Keeps a single timer, set for the earliest expiry: proposals due in 10 and 25 seconds give one
// wait of 10. When it fires, refresh() picks the next from what is then pending.
void AICanvasStatus::scheduleExpiry(const QList<AIProposal>& shown)
{
    std::optional<QDateTime> due;
    for (const AIProposal& proposal : shown) {
        if (!due || proposal.expiresAt < *due)
            due = proposal.expiresAt;
    }
    // Refreshes are frequent, so a timer already set for the same moment is left running.
    if (due == expiryDue_ && (expiryTimer_ || !due))
        return;
    Clock& clock = center_.clock();
    if (expiryTimer_)
        clock.cancel(expiryTimer_);
    expiryTimer_ = 0;
    expiryDue_ = due;
    if (!due)
        return;
    expiryTimer_ = clock.schedule(secondsUntil(clock.now(), *due), this, [this] {
        // Both fields are cleared before refresh(); otherwise the check above could take the
        // finished timer for a running one and set no new one.
        expiryTimer_ = 0;
        expiryDue_.reset();
        refresh();
    });
}

void AICanvasStatus::refreshMessage()
{
    const std::optional<QString>& text = center_.message();
    QWidget* card = message_->parentWidget();
    card->setVisible(text.has_value());
    Clock& clock = center_.clock();
    if (!text) {
        if (messageTimer_)
            clock.cancel(messageTimer_);
        messageTimer_ = 0;
        // Forgetting the text lets the same message, set again later, start a full wait of its
        // own.
        timedMessage_.reset();
        return;
    }
    message_->setText(*text);
    // The card's size hint depends on the text, so the layout has to ask for it again before
    // place() measures the stack.
    card->updateGeometry();
    if (timedMessage_ == text)
        return; // the same text again: the wait that runs goes on
    if (messageTimer_)
        clock.cancel(messageTimer_);
    timedMessage_ = text;
    // The message is cleared only if it is still the one this wait began with, so a newer message
    // is not cut short.
    messageTimer_ = clock.schedule(kMessageSeconds, this, [this, shown = *text] {
        messageTimer_ = 0;
        if (center_.message() == shown)
            center_.setMessage(std::nullopt);
    });
}

// Opens the review beside the banner that shows this proposal, closing any earlier one first. If
// no banner in use has the id, nothing opens.
void AICanvasStatus::openReview(const QString& proposalID)
{
    closeReview();
    for (AIApprovalBanner* banner : banners()) {
        if (banner->proposal().id != proposalID)
            continue;
        reviewing_ = proposalID;
        popover_ = new AIProposalReviewPopover(banner->proposal(), banner->reviewButton());
        // The captured pointer tells this popover from a later one, so a late signal from an old
        // popover cannot clear the new state. Deletion is deferred because the popover is still
        // emitting its own signal here.
        connect(popover_, &AIProposalReviewPopover::closed, this, [this, popover = popover_.data()] {
            if (popover_ == popover) {
                reviewing_.reset();
                popover_->deleteLater();
                popover_.clear();
            }
        });
        popover_->showAt(banner->reviewButton());
        return;
    }
}

void AICanvasStatus::closeReview()
{
    if (popover_)
        popover_->close(); // its hiding clears `reviewing_`
    // Also covers the case where no popover is left to report its closing.
    reviewing_.reset();
}

// Centres the stack at the top of the area, then moves it clear of the kept control if they
// overlap: beside it on the left when there is room, otherwise below. An area starting at 100 and
// 800 wide puts a 400 wide stack at x 300.
void AICanvasStatus::place()
{
    const int width = std::max(0, std::min(kMaximumWidth, area_.width()));
    // Only the items take room: an empty overlay leaves the canvas free.
    const bool any = !chip_->isHidden() || !notice_->isHidden() || !bannerBox_->isHidden() || !message_->parentWidget()->isHidden();
    // The test above uses isHidden(), which looks at each card's own flag. isVisible() would be
    // false for all of them while this overlay is hidden, and it could never come back.
    setVisible(any && width > 0);
    if (!any || width <= 0)
        return;
    // Wrapped text makes the height depend on the width, so it is asked for at the width actually
    // used.
    const int height = std::max(1, stack_->hasHeightForWidth() ? stack_->heightForWidth(width) : stack_->sizeHint().height());
    QRect placed(area_.left() + (area_.width() - width) / 2, area_.top() + kTopPadding, width, height);
    // The control to keep readable, in this overlay's parent's coordinates.
    if (keepClear_ && keepClear_->isVisible() && parentWidget() && parentWidget()->isAncestorOf(keepClear_)) {
        const QRect clear(keepClear_->mapTo(parentWidget(), QPoint(0, 0)), keepClear_->size());
        if (placed.intersects(clear)) {
            const int room = clear.left() - kClearGap - area_.left();
            // A stack already narrower than kMinimumBesideWidth needs only its own width here, so
            // it is not sent below without need.
            if (room >= std::min(width, kMinimumBesideWidth)) {
                const int narrowed = std::min(width, room);
                // Shifts left only as far as needed. With a stack 400 wide at x 200, a control at
                // x 500 and a gap of 10, the room from x 0 is 490: the width stays 400 and x
                // becomes 90, ending 10 pixels before the control.
                placed = QRect(std::min(placed.left(), clear.left() - kClearGap - narrowed), placed.top(), narrowed, 0);
                // The height is worked out again, as narrower cards may wrap onto more lines.
                placed.setHeight(std::max(1, stack_->hasHeightForWidth() ? stack_->heightForWidth(narrowed) : height));
            } else {
                // QRect::bottom() is the last row inside the rectangle, hence the 1: a control at
                // y 12, 30 high, has its bottom at 41, and a gap of 10 puts the stack at 52.
                placed.moveTop(clear.bottom() + 1 + kClearGap);
            }
        }
    }
    setGeometry(placed);
    raise();
}

} // namespace quorvel
