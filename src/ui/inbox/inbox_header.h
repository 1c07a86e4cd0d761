#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QMenu;

namespace quorvel {

class InboxView;
class QuorvelButton;

// A small turning arc: something is being worked on.
class InboxSpinner : public QWidget {
    Q_OBJECT
public:
    InboxSpinner(double side, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    double side_;
    int timer_ = 0;
    int angle_ = 0;
};

// The row at the top of the Waiting Room screen: the search field, the
// saving indicator, the filter-and-sort menu and the add menu. It keeps no
// state: it shows the screen's and changes it through the screen.
class InboxHeader : public QWidget {
    Q_OBJECT

public:
    explicit InboxHeader(InboxView& view);

    QLineEdit* searchField() const { return searchField_; }
    QWidget* searchSpinner() const { return searchSpinner_; }
    QuorvelButton* clearButton() const { return clearButton_; }
    QWidget* savingSpinner() const { return savingSpinner_; }
    QuorvelButton* filterButton() const { return filterButton_; }
    QuorvelButton* addButton() const { return addButton_; }
    // The filter button's symbol as shown now.
    QString filterSymbol() const;
    // The menus as they would open now.
    QMenu* filterMenu();
    QMenu* addMenu();

private:
    void refresh();

    InboxView& view_;
    QLineEdit* searchField_ = nullptr;
    InboxSpinner* searchSpinner_ = nullptr;
    QuorvelButton* clearButton_ = nullptr;
    InboxSpinner* savingSpinner_ = nullptr;
    QuorvelButton* filterButton_ = nullptr;
    QuorvelButton* addButton_ = nullptr;
    QPointer<QMenu> filterMenu_;
    QPointer<QMenu> addMenu_;
};

} // namespace quorvel
