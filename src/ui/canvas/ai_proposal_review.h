#pragma once

#include "ai/changes/ai_change_records.h"

#include <QFrame>
#include <QStringList>
#include <QWidget>

class QLabel;

namespace quorvel {

// The read-only card that explains one AI proposal before the user decides
// on it: who asks, what would change, what it affects, when it was asked and
// until when it stands, and where it can be approved. It shows the proposal
// as it was when the card was made.
class AIProposalReview : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 300;

    explicit AIProposalReview(const AIProposal& proposal, QWidget* parent = nullptr);

    const AIProposal& proposal() const { return proposal_; }
    // The card's lines, top to bottom, as shown.
    QStringList lines() const;

    // The card's line texts for a proposal (four, or five with "Affects: ").
    static QStringList linesFor(const AIProposal& proposal);

private:
    AIProposal proposal_;
    QList<QLabel*> labels_;
};

// The popover that holds a review card; it closes on a click outside it.
class AIProposalReviewPopover : public QFrame {
    Q_OBJECT

public:
    AIProposalReviewPopover(const AIProposal& proposal, QWidget* parent);

    AIProposalReview* review() const { return review_; }
    // Shows the popover below `anchor` (its arrow side is the platform's).
    void showAt(QWidget* anchor);

Q_SIGNALS:
    void closed();

protected:
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    AIProposalReview* review_;
};

} // namespace quorvel
