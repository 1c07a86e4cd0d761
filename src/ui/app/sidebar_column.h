#pragma once

#include <QWidget>

#include <optional>

namespace quorvel {

class UserDefaults;
class WorkspaceSidebar;

// The sidebar at its width with a thin handle on its trailing edge. The
// width starts from "quorvel.sidebarWidth" (as stored, unclamped); a drag
// keeps it within 220 … 340 and stores it when it ends.
class SidebarColumn : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* widthKey = "quorvel.sidebarWidth";

    SidebarColumn(WorkspaceSidebar* sidebar, UserDefaults& defaults, QWidget* parent = nullptr);

    WorkspaceSidebar* sidebar() const { return sidebar_; }
    double sidebarWidth() const { return width_; }

    // The drag of the handle, by its horizontal translation since the press.
    void dragChanged(double translation);
    void dragEnded();

private:
    void applyWidth();

    WorkspaceSidebar* sidebar_;
    UserDefaults& defaults_;
    double width_;
    std::optional<double> dragStart_;
};

} // namespace quorvel
