#pragma once

#include "workspace/board_info.h"

#include <QWidget>

#include <optional>

class QHBoxLayout;
class QLabel;
class QToolButton;

namespace quorvel {

// What the pill shows; a new value whenever the window's state changes.
struct CanvasPillState {
    bool sidebarVisible = true;
    bool showFind = true;       // no document, or the Waiting Room
    bool showReturn = false;    // a search checkpoint exists
    std::optional<BoardInfo> board;
    std::optional<QString> projectName; // the board's project, when listed
    bool busy = false;
    std::optional<QString> saveFailure;

    bool operator==(const CanvasPillState&) const = default;
};

// The capsule over the top of a window's detail panel: sidebar toggle, find,
// return, the board's path (double-click renames), close, and the warning
// of a failed save.
class CanvasPill : public QWidget {
    Q_OBJECT

public:
    explicit CanvasPill(QWidget* parent = nullptr);

    void setState(const CanvasPillState& state);
    const CanvasPillState& state() const { return state_; }

    static QString sidebarToggleTitle(bool sidebarVisible)
    {
        return sidebarVisible ? QStringLiteral("Hide Sidebar") : QStringLiteral("Show Sidebar");
    }

Q_SIGNALS:
    void sidebarToggleRequested();
    void findRequested();
    void returnRequested();
    void closeRequested();
    void saveFailureRequested();
    void renameBoardRequested();
    void renameProjectRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    QToolButton* makeButton(const QString& symbol, const QColor& colour, const QString& help, const QString& name);
    QWidget* makeDivider();

    CanvasPillState state_;
    QHBoxLayout* layout_ = nullptr;
    QLabel* projectLabel_ = nullptr;
    QLabel* titleLabel_ = nullptr;
};

} // namespace quorvel
