#pragma once

#include <QWidget>

class QLabel;

namespace quorvel {

class InboxView;
class QuorvelButton;

// One of the two banners under the Waiting Room header: the model's error
// (with "Retry Filing" and "Keep in the Waiting Room" while filings wait to
// be resolved) or its message (with "Show Board" and "Undo"). Shown only
// while the model holds the text.
class InboxBanner : public QWidget {
    Q_OBJECT

public:
    enum class Kind { Error, Message };

    InboxBanner(InboxView& view, Kind kind);

    QLabel* text() const { return text_; }
    QuorvelButton* retryButton() const { return retry_; }
    QuorvelButton* keepButton() const { return keep_; }
    QuorvelButton* showBoardButton() const { return showBoard_; }
    QuorvelButton* undoButton() const { return undo_; }
    QuorvelButton* dismissButton() const { return dismiss_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    QuorvelButton* addButton(const QString& title, bool primary);

    InboxView& view_;
    Kind kind_;
    QLabel* text_ = nullptr;
    QuorvelButton* retry_ = nullptr;
    QuorvelButton* keep_ = nullptr;
    QuorvelButton* showBoard_ = nullptr;
    QuorvelButton* undo_ = nullptr;
    QuorvelButton* dismiss_ = nullptr;
};

} // namespace quorvel
