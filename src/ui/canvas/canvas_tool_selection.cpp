/*
 * Holds the current tool and turns button presses, button releases and keyboard commands into
 * signals. A press switches the tool and leaves a pending entry, and the matching release uses
 * that entry up instead of switching again.
 */
#include "ui/canvas/canvas_tool_selection.h"

#include "platform/logging.h"

namespace quorvel {

namespace {

const char* toolName(CanvasTool tool) { return tool == CanvasTool::Select ? "Select" : "Pan"; }

} // namespace

CanvasToolSelection::CanvasToolSelection(std::shared_ptr<Clock> clock, QObject* parent)
    : QObject(parent), clock_(clock ? std::move(clock) : Clock::system())
{
}

double CanvasToolSelection::now() const { return clock_->monotonicSeconds(); }

void CanvasToolSelection::setTool(CanvasTool tool)
{
    tool_ = tool;
    qCDebug(lcPointsOfInterest, "ToolStateChanged");
    Q_EMIT toolChanged(tool);
}

void CanvasToolSelection::activate(CanvasTool tool)
{
    if (tool == tool_)
        return;
    ++toolActions_;
    qCDebug(lcPointsOfInterest, "ToolAction %s", toolName(tool));
    setTool(tool);
}

void CanvasToolSelection::dropExpired(double at)
{
    // An entry still counts at the exact moment it expires.
    pending_.removeIf([at](const Pending& p) { return p.expires < at; });
}

void CanvasToolSelection::activateFromButton(CanvasTool tool)
{
    // Expired entries go first, so a stale press cannot swallow this action. After a press at 10.0
    // the entry lasts until 10.75: a release at 10.5 is swallowed, while one at 11.0 goes on to
    // activate().
    dropExpired(now());
    for (qsizetype i = 0; i < pending_.size(); ++i) {
        if (pending_[i].tool == tool) {
            pending_.removeAt(i);
            return;
        }
    }
    activate(tool);
}

void CanvasToolSelection::activateOnPress(CanvasTool tool)
{
    const double at = now();
    dropExpired(at);
    // The entry is added even when the tool is already current, because the release will follow in
    // either case.
    pending_.push_back({ tool, at + pressSwallowSeconds });
    activate(tool);
}

void CanvasToolSelection::setCommand(std::optional<CanvasToolbarCommand> command)
{
    command_ = command;
    if (!command)
        return;
    // The tool bar takes the command at once and performs it on the next
    // turn of the event loop, after the key event that sent it has finished.
    command_.reset();
    // The queued call needs its own copy, as command_ is already cleared when it runs. With this
    // object as context, Qt drops the call if the object is destroyed first.
    const CanvasToolbarCommand sent = *command;
    QMetaObject::invokeMethod(this, [this, sent] { Q_EMIT commandRequested(sent); }, Qt::QueuedConnection);
}

} // namespace quorvel
