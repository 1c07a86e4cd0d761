#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QMenu;
class QToolButton;

namespace quorvel {

class QuorvelButton;
class AISpinner;

// What one row of the connect window's applications box shows: a title, a
// one-line detail (with a warning triangle), a spinner while busy, at most
// one trailing control and a menu of further actions.
struct AIAppRowContent {
    struct Trailing {
        enum class Kind { none, spinner, label, primaryButton, secondaryButton };
        Kind kind = Kind::none;
        QString text;
        QColor colour;
        bool enabled = true;
        std::function<void()> action;
    };
    struct MenuItem {
        QString text; // empty: a divider
        std::function<void()> action;
    };

    QString title;
    QString detail;
    std::optional<QString> help;
    bool warning = false;
    bool busy = false;
    Trailing trailing;
    QList<MenuItem> menu;

    QString tooltip() const { return help.value_or(detail); }
    QStringList menuTexts() const;
};

// The widget of one row; `setContent` redraws it from a new content.
class AIAppRow : public QWidget {
    Q_OBJECT

public:
    explicit AIAppRow(QWidget* parent = nullptr);

    void setContent(AIAppRowContent content);
    const AIAppRowContent& content() const { return content_; }

    QLabel* detailLabel() const { return detail_; }
    QWidget* trailingWidget() const;
    QuorvelButton* trailingButton() const { return button_; }
    QToolButton* menuButton() const { return more_; }
    // The menu as it is opened, built from the current content.
    QMenu* buildMenu();
    bool spinnerShown() const;

private:
    AIAppRowContent content_;
    QLabel* title_;
    QLabel* triangle_;
    QLabel* detail_;
    AISpinner* busySpinner_;
    AISpinner* trailingSpinner_;
    QLabel* status_;
    QuorvelButton* button_;
    QToolButton* more_;
};

// A small spinning arc shown while work runs.
class AISpinner : public QWidget {
    Q_OBJECT

public:
    explicit AISpinner(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {14, 14}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int angle_ = 0;
    int timer_ = 0;
};

} // namespace quorvel
