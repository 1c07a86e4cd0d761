#pragma once

#include "platform/clock.h"

#include <QList>
#include <QObject>

#include <memory>
#include <optional>

namespace quorvel {

enum class CanvasTool { Select, Pan };

// One-shot requests from the keyboard to the tool bar.
enum class CanvasToolbarCommand { Note, Color, Font, Image, Video, Link };

// The canvas's current tool and pending tool bar command. The select and pan
// buttons switch the tool on the raw press; the button's own action that
// follows on release is swallowed by a short-lived pending entry, so the
// tool is not switched twice. Main thread only.
class CanvasToolSelection final : public QObject {
    Q_OBJECT

public:
    explicit CanvasToolSelection(std::shared_ptr<Clock> clock = nullptr, QObject* parent = nullptr);

    CanvasTool tool() const { return tool_; }
    // Every assignment announces itself, also of the current tool.
    void setTool(CanvasTool tool);
    // Makes the tool current; nothing happens when it already is.
    void activate(CanvasTool tool);
    // The select or pan button's own action (on release).
    void activateFromButton(CanvasTool tool);
    // A raw press that landed on the select or pan button.
    void activateOnPress(CanvasTool tool);

    std::optional<CanvasToolbarCommand> command() const { return command_; }
    // The tool bar resets it as soon as it sees it, so the same command can
    // be sent again at once.
    void setCommand(std::optional<CanvasToolbarCommand> command);

    int pendingPointerActions() const { return static_cast<int>(pending_.size()); }
    int toolChangeCount() const { return toolActions_; }

    // How long a press keeps the button's release from acting again.
    static constexpr double pressSwallowSeconds = 0.75;

Q_SIGNALS:
    void toolChanged(quorvel::CanvasTool tool);
    void commandRequested(quorvel::CanvasToolbarCommand command);

private:
    struct Pending {
        CanvasTool tool;
        double expires;
    };
    double now() const;
    void dropExpired(double now);

    std::shared_ptr<Clock> clock_;
    CanvasTool tool_ = CanvasTool::Select;
    std::optional<CanvasToolbarCommand> command_;
    QList<Pending> pending_;
    int toolActions_ = 0;
};

} // namespace quorvel
