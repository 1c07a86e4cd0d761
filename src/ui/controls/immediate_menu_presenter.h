#pragma once

#include <QString>

#include <functional>
#include <variant>
#include <vector>

class QMenu;
class QWidget;

namespace quorvel {

// One line of a menu opened from an immediate control.
struct ImmediateMenuEntry {
    enum class Kind { Heading, Choice, Action, Separator };

    Kind kind = Kind::Separator;
    QString title;
    bool selected = false;   // choice: shows a check mark
    QString symbol;          // action: the symbol's name
    std::function<void()> perform;

    static ImmediateMenuEntry heading(const QString& title) { return { Kind::Heading, title, false, {}, {} }; }
    static ImmediateMenuEntry choice(const QString& title, bool selected, std::function<void()> perform)
    {
        return { Kind::Choice, title, selected, {}, std::move(perform) };
    }
    static ImmediateMenuEntry action(const QString& title, const QString& symbol, std::function<void()> perform)
    {
        return { Kind::Action, title, false, symbol, std::move(perform) };
    }
    static ImmediateMenuEntry separator() { return {}; }
};

// Pops up a native menu of entries just below an immediate control, on the
// next turn of the event loop (after the press that asked for it has been
// handled). Nothing is shown without an anchor, or when the anchor has left
// its window by then.
class ImmediateMenuPresenter {
public:
    ImmediateMenuPresenter() = delete;

    static void show(const std::vector<ImmediateMenuEntry>& entries, QWidget* anchor);

    // The menu for `entries`, as show() builds it (owned by the caller).
    static QMenu* build(const std::vector<ImmediateMenuEntry>& entries);
};

} // namespace quorvel
