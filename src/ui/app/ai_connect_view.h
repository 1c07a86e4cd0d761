#pragma once

#include "ai/connect/quorvel_mcp_client.h"
#include "ui/app/ai_app_row.h"
#include "ui/app/quorvel_mcp_connect_model.h"

#include <QPointer>
#include <QDialog>

class QLabel;

namespace quorvel {

class AIChangesList;
class AISharingCard;
class ElidedLabel;
class QuorvelButton;
class QuorvelMCPAppCoordinator;

// The "Connect AI Tools" window's content: what connected AI applications
// may do, the workspace's AI access card, the AI applications with their
// live status and controls, and a footer with the current notice, a
// copyable example prompt and the connection test. It re-checks every
// application when first shown and when the application becomes active
// again; all work goes through its connect model.
class AIConnectView : public QDialog {
    Q_OBJECT

public:
    static constexpr const char* kExamplePrompt =
        "Find editorial layout references in my Quorvel workspace and summarize what they have in common.";

    AIConnectView(QuorvelMCPAppCoordinator& coordinator, std::unique_ptr<QuorvelMCPConnectModel> model,
                  QString examplePrompt = QString::fromLatin1(kExamplePrompt), QWidget* parent = nullptr);

    // The one window of the process, created on first use and raised.
    static AIConnectView* openWindow();

    QuorvelMCPConnectModel& model() const { return *model_; }
    AISharingCard* sharingCard() const { return card_; }
    AIAppRow* clientRow(QuorvelMCPClient client) const { return client == QuorvelMCPClient::claude ? claudeRow_ : codexRow_; }
    AIAppRow* claudeDesktopRow() const { return desktopRow_; }
    AIAppRow* otherAppsRow() const { return otherRow_; }
    ElidedLabel* footerMessage() const { return message_; }
    QuorvelButton* testButton() const { return test_; }
    QuorvelButton* examplePromptButton() const { return example_; }
    AIChangesList* changesList() const { return changes_; }

    // The content of each row for the model's current state.
    AIAppRowContent clientRowContent(QuorvelMCPClient client);
    AIAppRowContent claudeDesktopRowContent();
    AIAppRowContent otherAppsRowContent();
    static QString detail(const QuorvelMCPConnectModel::Row& row);
    static std::optional<QString> helpText(const QuorvelMCPConnectModel::Row& row);

    void updateFromModel();

protected:
    void showEvent(QShowEvent* event) override;
    // As high as its content: the changes list grows and shrinks with it.
    bool event(QEvent* event) override;

private:
    QuorvelMCPAppCoordinator& coordinator_;
    std::unique_ptr<QuorvelMCPConnectModel> model_;
    QString examplePrompt_;
    bool refreshedOnce_ = false;
    AISharingCard* card_;
    AIChangesList* changes_ = nullptr;
    AIAppRow* claudeRow_;
    AIAppRow* codexRow_;
    AIAppRow* desktopRow_;
    AIAppRow* otherRow_;
    ElidedLabel* message_;
    QuorvelButton* example_;
    QuorvelButton* test_;
};

} // namespace quorvel
