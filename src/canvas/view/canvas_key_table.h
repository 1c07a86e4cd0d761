#pragma once

#include "canvas/view/canvas_tool_selection.h"

#include <QPointF>
#include <QString>
#include <Qt>

#include <optional>

namespace quorvel {

// Commands the canvas sends to a selected video card.
struct CanvasVideoCommand {
    enum class Kind { SeekBy, SeekToEnd, ChangeVolume, TogglePlayback, Pause, ToggleMute, CaptureFrame, Ignore };
    Kind kind = Kind::Ignore;
    double value = 0; // seconds, volume step, or 1 for "to the end"

    friend bool operator==(const CanvasVideoCommand&, const CanvasVideoCommand&) = default;
};

// One key event as the canvas sees it.
struct CanvasKeyInput {
    bool press = true;
    int key = 0; // Qt::Key
    Qt::KeyboardModifiers modifiers;
    bool autoRepeat = false;
    QString text; // the characters the layout gives

    // Ctrl, Alt or Super: the modifiers that leave a key to the menus.
    bool commandModifiers() const { return modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier); }
    bool shift() const { return modifiers & Qt::ShiftModifier; }
};

// The modes the key handler looks at.
struct CanvasKeyContext {
    bool cropActive = false;
    bool noteEditing = false;
    CanvasTool tool = CanvasTool::Select;
    bool annotationPlacing = false;
    bool annotationDraft = false;
    bool draftEditing = false;
    int selectionCount = 0;
    bool singleImageSelected = false;
    bool singleVideoSelected = false;
    bool singleVideoVisible = false;
};

enum class CanvasKeyEffect {
    None,
    CropCommit,
    CropEnd,
    CropNudge,         // delta in image pixels, `resize` for the bottom-right corner
    BeginCrop,
    MovePlacingPoint,  // delta in element units
    PlaceAnnotation,   // `keepPlacing` from Shift
    BeginAnnotation,
    ActivateSelect,
    ActivatePan,
    Command,           // `command`
    RemoveDraftAnnotation,
    CloseAnnotation,
    Video,             // `video`
    DeleteSelection,
    ExitCommand,
};

struct CanvasKeyDecision {
    CanvasKeyEffect effect = CanvasKeyEffect::None;
    bool consumed = false;
    QPointF delta;
    bool resize = false;
    bool keepPlacing = false;
    bool endsNoteEditing = false;
    std::optional<CanvasToolbarCommand> command;
    std::optional<CanvasVideoCommand> video;
};

// The canvas's keyboard: which effect a key has in which mode, and whether
// the canvas takes the key or leaves it to the menus. Pure.
class CanvasKeyTable {
public:
    static CanvasKeyDecision decide(const CanvasKeyContext& context, const CanvasKeyInput& input);
    // The video keys: nothing for a key that is not one.
    static std::optional<CanvasVideoCommand> videoCommand(const CanvasKeyInput& input);
};

} // namespace quorvel
