#pragma once

#include "ai/changes/ai_change_records.h"
#include "platform/clock.h"
#include "workspace/board_info.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QAction;
class QLabel;
class QMenu;
class QVBoxLayout;

namespace quorvel {

class AIApprovalBanner;
class AIChangeCenter;
class AIProposalReviewPopover;
class AIStatusCard;
class CanvasDocument;
class QuorvelButton;
class QuorvelMCPAppCoordinator;
class UserDefaults;

// What AI tools are doing to the board on screen, laid over the top of the
// canvas, with the user's answers on the spot. Top to bottom: the live chip
// while an AI write runs on the board, the notice of an AI client's first
// write, one approval banner per proposal of this board that waits for the
// user (newest first), and the transient message line. It keeps only view
// state: everything it shows comes from the coordinator and the change
// center, and every action goes to them.
//
// Banners leave once their proposal expires: the overlay keeps one timer on
// the clock for the earliest expiry it shows, however many banners there
// are. The message line clears itself 4 seconds after a text first shows
// (setting the same text again does not restart the wait) or on a click.
class AICanvasStatus : public QWidget {
    Q_OBJECT

public:
    static constexpr int kTopPadding = 52;
    static constexpr int kMaximumWidth = 520;
    static constexpr int kSpacing = 8;
    static constexpr double kMessageSeconds = 4;
    static const QString kFollowKey;

    AICanvasStatus(QuorvelMCPAppCoordinator& mcp, AIChangeCenter& center, UserDefaults& defaults, QWidget* parent = nullptr);
    ~AICanvasStatus() override;

    // The board the window shows (none: no chip and no banners) and its
    // document.
    void setBoard(const std::optional<BoardInfo>& board, const std::shared_ptr<CanvasDocument>& document = {});
    const std::optional<BoardInfo>& board() const { return board_; }
    // The rectangle (in the parent's coordinates) the stack is centred in,
    // below its top padding.
    void setArea(const QRect& area);
    // Keeps the area on `sibling`'s rectangle (a widget of the same parent),
    // less `horizontalPadding` on each side, as it moves and resizes.
    void followArea(QWidget* sibling, int horizontalPadding);
    // A control at the top of the canvas the stack must leave readable (the
    // selection's metadata badge): while it shows, the stack moves left of
    // it, or below it when the room on its left is too narrow. Replaces the
    // one given before; none clears it.
    void keepClearOf(QWidget* widget);
    static constexpr int kClearGap = 12;
    static constexpr int kMinimumBesideWidth = 360;

    // The proposals shown as banners: pending, unexpired, naming this board.
    QList<AIProposal> proposals() const;
    bool follow() const;

    // ---- What is on screen ----
    AIStatusCard* liveChip() const { return chip_; }
    QLabel* liveChipText() const { return chipText_; }
    QuorvelButton* chipMenuButton() const { return chipMenuButton_; }
    QMenu* chipMenu() const { return chipMenu_; }
    QAction* followAction() const { return followAction_; }
    QAction* undoLastAction() const { return undoLastAction_; }
    QAction* pauseAction() const { return pauseAction_; }
    AIStatusCard* notice() const { return notice_; }
    QLabel* noticeText() const { return noticeText_; }
    QLabel* noticeInfo() const { return noticeInfo_; }
    QuorvelButton* noticeShowButton() const { return noticeShow_; }
    QuorvelButton* noticeUndoButton() const { return noticeUndo_; }
    QuorvelButton* noticeSettingsButton() const { return noticeSettings_; }
    QuorvelButton* noticeDismissButton() const { return noticeDismiss_; }
    // The visible banners, top to bottom.
    QList<AIApprovalBanner*> banners() const;
    QLabel* messageLine() const { return message_; }
    std::optional<QString> reviewing() const { return reviewing_; }
    AIProposalReviewPopover* reviewPopover() const;

public Q_SLOTS:
    void refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildChip();
    void buildNotice();
    void refreshChip();
    void refreshNotice();
    void refreshBanners(const QList<AIProposal>& shown);
    void refreshMessage();
    void scheduleExpiry(const QList<AIProposal>& shown);
    void openReview(const QString& proposalID);
    void closeReview();
    void place();
    void pauseBoard();

    QuorvelMCPAppCoordinator& mcp_;
    AIChangeCenter& center_;
    UserDefaults& defaults_;
    std::optional<BoardInfo> board_;
    std::weak_ptr<CanvasDocument> document_;
    QRect area_;
    QPointer<QWidget> areaSibling_;
    QPointer<QWidget> keepClear_;
    int areaPadding_ = 0;

    QVBoxLayout* stack_ = nullptr;
    AIStatusCard* chip_ = nullptr;
    QLabel* chipText_ = nullptr;
    QWidget* spinner_ = nullptr;
    QuorvelButton* chipMenuButton_ = nullptr;
    QMenu* chipMenu_ = nullptr;
    QAction* followAction_ = nullptr;
    QAction* undoLastAction_ = nullptr;
    QAction* pauseAction_ = nullptr;
    AIStatusCard* notice_ = nullptr;
    QLabel* noticeText_ = nullptr;
    QLabel* noticeInfo_ = nullptr;
    QuorvelButton* noticeShow_ = nullptr;
    QuorvelButton* noticeUndo_ = nullptr;
    QuorvelButton* noticeSettings_ = nullptr;
    QuorvelButton* noticeDismiss_ = nullptr;
    QWidget* bannerBox_ = nullptr;
    QVBoxLayout* bannerStack_ = nullptr;
    // Banners are reused, never deleted while shown: an approval that runs
    // from a banner's button reloads the proposals under that button.
    QList<AIApprovalBanner*> bannerPool_;
    QLabel* message_ = nullptr;

    std::optional<QString> timedMessage_;
    Clock::TimerId messageTimer_ = 0;
    std::optional<QDateTime> expiryDue_;
    Clock::TimerId expiryTimer_ = 0;
    std::optional<QString> reviewing_;
    QPointer<AIProposalReviewPopover> popover_;
};

} // namespace quorvel
