/*
 * Turns one key event and the canvas state into a single decision: which effect to run and whether
 * the key is used up. The entry point tries its rules in a fixed order: crop mode, plain presses
 * for annotations and tools, the selected video, then delete and exit. The first rule that answers
 * wins, so moving a rule changes what a shared key such as Escape or L means. Nothing is stored
 * between calls, and carrying the decision out is left to the caller.
 */
#include "ui/canvas/canvas_key_table.h"

namespace quorvel {

namespace {

using Effect = CanvasKeyEffect;

CanvasKeyDecision consumed(Effect effect)
{
    CanvasKeyDecision d;
    d.effect = effect;
    d.consumed = true;
    return d;
}

bool isReturn(int key) { return key == Qt::Key_Return; }
bool isReturnOrEnter(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }
bool isArrow(int key) { return key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down; }

// The y axis grows downwards, so Up is negative: Up with step 10 gives (0, -10). A key that is no
// arrow gives a zero delta.
QPointF arrowDelta(int key, double step)
{
    switch (key) {
    case Qt::Key_Left: return { -step, 0 };
    case Qt::Key_Right: return { step, 0 };
    case Qt::Key_Down: return { 0, step };
    case Qt::Key_Up: return { 0, -step };
    default: return {};
    }
}

// Every path returns a value, which decide relies on when it dereferences the result unchecked.
// Return, Enter, Escape and the arrows are taken here whatever modifiers are held.
std::optional<CanvasKeyDecision> cropKeys(const CanvasKeyInput& in)
{
    if (isReturnOrEnter(in.key))
        return consumed(Effect::CropCommit);
    if (in.key == Qt::Key_Escape)
        return consumed(Effect::CropEnd);
    if (isArrow(in.key)) {
        CanvasKeyDecision d = consumed(Effect::CropNudge);
        d.delta = arrowDelta(in.key, in.shift() ? 10 : 1);
        d.resize = in.modifiers & Qt::AltModifier;
        return d;
    }
    // Other keys do nothing in crop mode, but menu shortcuts still work.
    CanvasKeyDecision d;
    d.consumed = !in.commandModifiers();
    return d;
}

// A tool comes back through `tool` and a command through the return value, so V returns nothing
// yet sets Select. With Shift held only V has a meaning. Letters are compared in lower case, so
// the caller must lower the text first.
std::optional<CanvasToolbarCommand> letterCommand(const QString& letter, bool shift, std::optional<CanvasTool>& tool,
    bool& endsNoteEditing)
{
    if (shift)
        return letter == QLatin1String("v") ? std::optional(CanvasToolbarCommand::Video) : std::nullopt;
    if (letter == QLatin1String("v"))
        tool = CanvasTool::Select;
    else if (letter == QLatin1String("h"))
        tool = CanvasTool::Pan;
    else if (letter == QLatin1String("n")) {
        endsNoteEditing = true;
        return CanvasToolbarCommand::Note;
    } else if (letter == QLatin1String("c"))
        return CanvasToolbarCommand::Color;
    else if (letter == QLatin1String("f"))
        return CanvasToolbarCommand::Font;
    else if (letter == QLatin1String("i"))
        return CanvasToolbarCommand::Image;
    else if (letter == QLatin1String("l"))
        return CanvasToolbarCommand::Link;
    return std::nullopt;
}

// An empty result hands the key on to the later rules of decide; it does not mean that the key
// goes unused.
std::optional<CanvasKeyDecision> plainPressKeys(const CanvasKeyContext& c, const CanvasKeyInput& in)
{
    const bool annotationIdle = !c.annotationPlacing && !c.annotationDraft;
    // Auto-repeat is excluded so that a held key starts one crop at most. When the one selected
    // element is not an image, the key falls through to the rules below.
    if (isReturnOrEnter(in.key) && !in.autoRepeat && !c.noteEditing && c.tool == CanvasTool::Select && annotationIdle
        && c.selectionCount == 1) {
        if (c.singleImageSelected)
            return consumed(Effect::BeginCrop);
    }
    if (c.annotationPlacing) {
        if (isArrow(in.key)) {
            CanvasKeyDecision d = consumed(Effect::MovePlacingPoint);
            d.delta = arrowDelta(in.key, in.shift() ? 0.1 : 0.01);
            return d;
        }
        if (isReturn(in.key)) {
            CanvasKeyDecision d = consumed(Effect::PlaceAnnotation);
            d.keepPlacing = in.shift();
            return d;
        }
    }
    if (in.key == Qt::Key_A) {
        CanvasKeyDecision d = consumed(Effect::BeginAnnotation);
        d.endsNoteEditing = true;
        return d;
    }
    // L is both the Link letter and a video seek. With one video selected the letter rule stands
    // back, so decide can turn L into a seek by 10 instead of a Link command.
    const bool videoKey = c.selectionCount == 1 && c.singleVideoSelected && CanvasKeyTable::videoCommand(in);
    if (!in.autoRepeat && !videoKey && annotationIdle && !in.text.isEmpty()) {
        std::optional<CanvasTool> tool;
        bool endsNoteEditing = false;
        const auto command = letterCommand(in.text.toLower(), in.shift(), tool, endsNoteEditing);
        if (tool)
            return consumed(*tool == CanvasTool::Select ? Effect::ActivateSelect : Effect::ActivatePan);
        if (command) {
            CanvasKeyDecision d = consumed(Effect::Command);
            d.command = command;
            d.endsNoteEditing = endsNoteEditing;
            return d;
        }
    }
    if ((in.key == Qt::Key_Backspace || in.key == Qt::Key_Delete) && c.annotationDraft && !c.draftEditing)
        return consumed(Effect::RemoveDraftAnnotation);
    // Comes before the exit rule in decide: while an annotation is open, Escape closes it and does
    // not leave the canvas.
    if (in.key == Qt::Key_Escape && (c.annotationPlacing || c.annotationDraft))
        return consumed(Effect::CloseAnnotation);
    return std::nullopt;
}

} // namespace

// Also called by plainPressKeys just to ask whether a key belongs to the video. Ignore is an
// answer too: decide consumes such a key, so it reaches no later rule, whereas an empty result
// lets it go on.
std::optional<CanvasVideoCommand> CanvasKeyTable::videoCommand(const CanvasKeyInput& in)
{
    using Kind = CanvasVideoCommand::Kind;
    // Only these four modifiers count, so an arrow that carries the keypad modifier is still
    // plain.
    const bool plain = !(in.modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    // The release of Space is claimed to match its press; other releases are not the video's.
    if (!in.press)
        return plain && in.key == Qt::Key_Space ? std::optional(CanvasVideoCommand { Kind::Ignore }) : std::nullopt;
    if (plain) {
        switch (in.key) {
        // Repeats of a held Space are swallowed, or playback would flip on and off. Seeks and
        // volume steps do repeat: J held for three events seeks by -10 three times.
        case Qt::Key_Space: return CanvasVideoCommand { in.autoRepeat ? Kind::Ignore : Kind::TogglePlayback };
        case Qt::Key_K: return CanvasVideoCommand { Kind::Pause };
        case Qt::Key_M: return CanvasVideoCommand { in.autoRepeat ? Kind::Ignore : Kind::ToggleMute };
        case Qt::Key_J: return CanvasVideoCommand { Kind::SeekBy, -10 };
        case Qt::Key_L: return CanvasVideoCommand { Kind::SeekBy, 10 };
        case Qt::Key_Left: return CanvasVideoCommand { Kind::SeekBy, -5 };
        case Qt::Key_Right: return CanvasVideoCommand { Kind::SeekBy, 5 };
        case Qt::Key_Down: return CanvasVideoCommand { Kind::ChangeVolume, -0.1 };
        case Qt::Key_Up: return CanvasVideoCommand { Kind::ChangeVolume, 0.1 };
        // The number picks the end: 0 is the start of the video, 1 its finish.
        case Qt::Key_Home: return CanvasVideoCommand { Kind::SeekToEnd, 0 };
        case Qt::Key_End: return CanvasVideoCommand { Kind::SeekToEnd, 1 };
        default: return std::nullopt;
        }
    }
    const Qt::KeyboardModifiers captureMods = Qt::ControlModifier | Qt::AltModifier;
    // The masked comparison demands exactly Ctrl+Alt; adding Shift or Meta makes it no match.
    if (in.key == Qt::Key_C && (in.modifiers & (captureMods | Qt::ShiftModifier | Qt::MetaModifier)) == captureMods)
        return CanvasVideoCommand { in.autoRepeat ? Kind::Ignore : Kind::CaptureFrame };
    return std::nullopt;
}

CanvasKeyDecision CanvasKeyTable::decide(const CanvasKeyContext& c, const CanvasKeyInput& in)
{
    if (in.press && c.cropActive)
        return *cropKeys(in);
    if (in.press && !in.commandModifiers()) {
        if (auto d = plainPressKeys(c, in))
            return *d;
    }
    // Not limited to presses or to keys without command modifiers, because the release of Space
    // and Ctrl+Alt+C must get through to videoCommand.
    if (c.tool == CanvasTool::Select && !c.noteEditing && c.selectionCount == 1 && c.singleVideoSelected
        && c.singleVideoVisible) {
        if (auto video = videoCommand(in)) {
            CanvasKeyDecision d = consumed(Effect::Video);
            d.video = video;
            return d;
        }
    }
    // The platform's delete and exit commands reach the canvas last.
    if (in.press && !in.commandModifiers()) {
        // While a note is being edited a default decision is returned, so that Backspace in its
        // text does not delete the selection.
        if (in.key == Qt::Key_Backspace || in.key == Qt::Key_Delete)
            return c.noteEditing ? CanvasKeyDecision {} : consumed(Effect::DeleteSelection);
        if (in.key == Qt::Key_Escape)
            return consumed(Effect::ExitCommand);
    }
    return {};
}

} // namespace quorvel
