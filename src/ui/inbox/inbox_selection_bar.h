#pragma once

#include <QWidget>

class QLabel;

namespace quorvel {

class InboxView;
class QuorvelButton;

// The bar under the grid while items are selected: how many of the shown
// items are selected, "Remove" and "Move to Board…".
class InboxSelectionBar : public QWidget {
    Q_OBJECT

public:
    explicit InboxSelectionBar(InboxView& view);

    QLabel* count() const { return count_; }
    QuorvelButton* removeButton() const { return remove_; }
    QuorvelButton* moveButton() const { return move_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    InboxView& view_;
    QLabel* count_ = nullptr;
    QuorvelButton* remove_ = nullptr;
    QuorvelButton* move_ = nullptr;
};

} // namespace quorvel
