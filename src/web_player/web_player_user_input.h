#pragma once

#include "platform/clock.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

class QWidget;

namespace quorvel {

// Watches a web view and its inner widgets for real input (a press or a
// key from the window system) and hands out one permission per such input
// for a short while after it: what the page asks to open in the browser
// goes there only with a permission, so a script that clicks links or
// dispatches clicks on its own opens nothing.
class WebPlayerUserInput final : public QObject {
public:
    // How long after the input its permission lasts.
    static constexpr double kWindowSeconds = 1.0;

    explicit WebPlayerUserInput(std::shared_ptr<Clock> clock, QObject* parent = nullptr);

    // Watches `view` and every widget placed inside it, now or later.
    void watch(QWidget* view);
    // True once for each recent input: the permission is used up.
    bool take();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchTree(QWidget* widget);

    std::shared_ptr<Clock> clock_;
    std::optional<double> inputAt_;
};

} // namespace quorvel
