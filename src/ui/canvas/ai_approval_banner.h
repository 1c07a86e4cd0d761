#pragma once

#include "ai/changes/ai_change_records.h"
#include "ui/canvas/ai_status_card.h"

class QLabel;

namespace quorvel {

class QuorvelButton;
class QuorvelMCPAppCoordinator;

// One proposal that waits for the user's approval on the shown board: its
// symbol (an orange warning when it deletes the user's content, a raised
// hand otherwise), its summary and what approving means, and the buttons
// "Review", "Decline" and "Approve". Decline and Approve go to the
// coordinator; Approve is disabled while that proposal's approval runs.
class AIApprovalBanner : public AIStatusCard {
    Q_OBJECT

public:
    AIApprovalBanner(QuorvelMCPAppCoordinator& mcp, QWidget* parent = nullptr);

    // Shows `proposal` (a banner is reused for another proposal).
    void setProposal(const AIProposal& proposal);
    const AIProposal& proposal() const { return proposal_; }
    // Follows the coordinator's running approvals.
    void refreshEnabled();

    QString symbol() const { return symbol_; }
    QLabel* summaryLabel() const { return summary_; }
    QLabel* sublineLabel() const { return subline_; }
    QuorvelButton* reviewButton() const { return review_; }
    QuorvelButton* declineButton() const { return decline_; }
    QuorvelButton* approveButton() const { return approve_; }

    static QString sublineFor(bool destructive);

Q_SIGNALS:
    void reviewRequested(const QString& proposalID);

private:
    QuorvelMCPAppCoordinator& mcp_;
    AIProposal proposal_;
    QString symbol_;
    QLabel* icon_ = nullptr;
    QLabel* summary_ = nullptr;
    QLabel* subline_ = nullptr;
    QuorvelButton* review_ = nullptr;
    QuorvelButton* decline_ = nullptr;
    QuorvelButton* approve_ = nullptr;
};

} // namespace quorvel
