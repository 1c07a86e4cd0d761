#pragma once

#include "ai/access/ai_access_level.h"
#include "ai/changes/ai_change_records.h"
#include "ai/quorvel_mcp_app_coordinator.h"
#include "ui/controls/elided_label.h"

#include <QFrame>
#include <QPointer>
#include <QWidget>

class QComboBox;
class QLabel;
class QVBoxLayout;

namespace quorvel {

class QuorvelButton;

// The panel at the top of the connect window where the user chooses what
// connected AI applications may do: the workspace's level with its
// description and the latest AI activity, and, while AI access is on, the
// boards button that opens the per-board access popover. Holds no state but
// the popover; everything is read from and written to the coordinator.
class AISharingCard : public QWidget {
    Q_OBJECT

public:
    explicit AISharingCard(QuorvelMCPAppCoordinator& coordinator, QWidget* parent = nullptr);

    static QString statusLine(const QuorvelMCPAppCoordinator& coordinator);
    // A write of this session's activity, else the latest stored AI change
    // (the activity starts empty at each launch), else the last read.
    static QString statusLine(bool enabled, const QList<QuorvelMCPAppCoordinator::Activity>& activity,
                              const QList<AIChangeSet>& changes = {});
    static QString boardSummary(const QuorvelMCPAppCoordinator& coordinator);
    static QString levelDescription(AIAccessLevel level);

    ElidedLabel* statusLabel() const { return status_; }
    QLabel* descriptionLabel() const { return description_; }
    QuorvelButton* boardsButton() const { return boards_; }
    QComboBox* levelPicker() const { return picker_; }
    // The open boards popover, or none.
    QFrame* boardsPopover() const { return popover_; }
    bool showBoards() const { return popover_ && popover_->isVisible(); }
    void setShowBoards(bool show);

    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFrame* buildPopover();

    QPointer<QuorvelMCPAppCoordinator> coordinator_;
    ElidedLabel* status_;
    QLabel* description_;
    QuorvelButton* boards_;
    QComboBox* picker_;
    QPointer<QFrame> popover_;
};

} // namespace quorvel
