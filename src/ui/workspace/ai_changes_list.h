#pragma once

#include "ai/changes/ai_change_records.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace quorvel {

class AIChangeCenter;
class QuorvelButton;
class QuorvelMCPAppCoordinator;

// One pending proposal in the changes list.
class AIProposalRow : public QWidget {
    Q_OBJECT

public:
    AIProposalRow(QuorvelMCPAppCoordinator& mcp, QWidget* parent = nullptr);
    void setProposal(const AIProposal& proposal);
    const AIProposal& proposal() const { return proposal_; }
    void refreshEnabled();

    QString symbol() const { return symbol_; }
    QLabel* summaryLabel() const { return summary_; }
    QLabel* waitingLabel() const { return waiting_; }
    QuorvelButton* declineButton() const { return decline_; }
    QuorvelButton* approveButton() const { return approve_; }

private:
    QuorvelMCPAppCoordinator& mcp_;
    AIProposal proposal_;
    QString symbol_;
    QLabel* icon_ = nullptr;
    QLabel* summary_ = nullptr;
    QLabel* waiting_ = nullptr;
    QuorvelButton* decline_ = nullptr;
    QuorvelButton* approve_ = nullptr;
};

// One AI change set in the changes list, with the actions its state allows.
class AIChangesetRow : public QWidget {
    Q_OBJECT

public:
    AIChangesetRow(QuorvelMCPAppCoordinator& mcp, QWidget* parent = nullptr);
    void setChangeset(const AIChangeSet& set, const QString& detail);
    const AIChangeSet& changeset() const { return set_; }
    void refreshEnabled();

    QLabel* titleLabel() const { return title_; }
    QLabel* detailLabel() const { return detail_; }
    QLabel* skippedLabel() const { return skipped_; }
    QLabel* statusLabel() const { return status_; }
    QuorvelButton* showButton() const { return show_; }
    QuorvelButton* undoButton() const { return undo_; }
    QuorvelButton* keepButton() const { return keep_; }
    // The visible trailing controls, left to right ("Undone" for a text).
    QStringList trailing() const;

private:
    QuorvelMCPAppCoordinator& mcp_;
    AIChangeSet set_;
    QLabel* title_ = nullptr;
    QLabel* detail_ = nullptr;
    QLabel* skipped_ = nullptr;
    QLabel* status_ = nullptr;
    QuorvelButton* show_ = nullptr;
    QuorvelButton* undo_ = nullptr;
    QuorvelButton* keep_ = nullptr;
};

// The compact review list of what AI applications did, and want to do, in
// the workspace: under the caption "AI CHANGES" (with today's read count),
// the proposals that wait for the user's approval, then the 30 most recently
// updated change sets with Show, Undo and Keep as their state allows. It
// keeps no state of its own and delegates every action; outcomes reach the
// user through the change center's message line.
class AIChangesList : public QWidget {
    Q_OBJECT

public:
    using BoardTitle = std::function<std::optional<QString>(const QUuid&)>;

    static constexpr int kVisibleChangesets = 30;
    static constexpr int kScrollHeight = 220;

    AIChangesList(AIChangeCenter& center, QuorvelMCPAppCoordinator& mcp, BoardTitle boardTitle, QWidget* parent = nullptr);

    // Today's read calls, counted in the coordinator's activity rows.
    int readCountToday() const;
    // The caption's count text ("Read 4 times today"; "Read 40+ times
    // today" once the activity list is full of them); empty without reads.
    QString readCountText() const;
    QList<AIChangeSet> visibleChangesets() const;
    QString detail(const AIChangeSet& set) const;

    QLabel* caption() const { return caption_; }
    QLabel* readCount() const { return readCount_; }
    QLabel* emptyLabel() const { return empty_; }
    QList<AIProposalRow*> proposalRows() const;
    QList<AIChangesetRow*> changesetRows() const;
    QScrollArea* scrollArea() const { return scroll_; }

public Q_SLOTS:
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AIChangeCenter& center_;
    QuorvelMCPAppCoordinator& mcp_;
    BoardTitle boardTitle_;
    QLabel* caption_ = nullptr;
    QLabel* readCount_ = nullptr;
    QWidget* box_ = nullptr;
    QLabel* empty_ = nullptr;
    QVBoxLayout* proposals_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* changesets_ = nullptr;
    // Rows are reused, never deleted while shown: an action that runs from
    // a row's button reloads the list under that button.
    QList<AIProposalRow*> proposalPool_;
    QList<QWidget*> proposalDividers_;
    QList<AIChangesetRow*> changesetPool_;
    QList<QWidget*> changesetDividers_;
};

} // namespace quorvel
