/*
 * Opens, places and closes the appearance editor for one note at a time. open builds a new view
 * whose callbacks write to the document, and sync brings the document's style and the button's
 * position back to that view. open and close keep note_ and view_ in step, and close does no harm
 * when nothing is open.
 */
#include "ui/canvas/note_appearance_popover.h"

#include "document/canvas_document.h"
#include "ui/canvas/canvas_control_hit_region.h"
#include "ui/canvas/note_appearance_view.h"

#include <algorithm>

namespace quorvel {

namespace {

// Null both for an unknown id and for an element without note text, so callers need a single test.
const CanvasElement* noteAppearanceElement(const CanvasDocument& document, const QUuid& id)
{
    for (const CanvasElement& element : document.elements()) {
        if (element.id == id)
            return element.kind.noteText() ? &element : nullptr;
    }
    return nullptr;
}

} // namespace

NoteAppearancePopover::NoteAppearancePopover(QWidget* canvas, CanvasDocument* document,
    CanvasControlRegions* regions, Host host)
    : QObject(canvas)
    , canvas_(canvas)
    , document_(document)
    , regions_(regions)
    , host_(std::move(host))
{
}

void NoteAppearancePopover::toggle(const QUuid& note)
{
    if (note_ == note && view_) {
        close();
        return;
    }
    open(note);
}

void NoteAppearancePopover::open(const QUuid& note)
{
    close();
    if (!document_)
        return;
    const CanvasElement* element = noteAppearanceElement(*document_, note);
    if (!element)
        return;
    // The callbacks hold a guarded pointer, which becomes null if the document is destroyed before
    // the view.
    QPointer<CanvasDocument> document = document_;
    auto* view = new NoteAppearanceView(element->noteStyle,
        NoteAppearanceView::Callbacks {
            [document, note](const NoteStyle& style) {
                if (document)
                    document->updateNote(note, std::nullopt, style);
            },
            [document, note] {
                if (document)
                    document->beginNoteEditing(note);
            },
            [this, document, note] {
                // While the text is edited, its editor ends the note edit.
                if (document && host_.editingNote() != note)
                    document->endNoteEditing(note);
            } },
        canvas_);
    connect(view, &NoteAppearanceView::dismissed, this, &NoteAppearancePopover::close);
    view_ = view;
    note_ = note;
    new CanvasControlHitRegion(view, regions_, CanvasControl::media(note));
    place();
    view->show();
    view->raise();
}

void NoteAppearancePopover::close()
{
    if (view_) {
        NoteAppearanceView* view = view_;
        // Cleared before hiding, so a nested call of close finds no view. Deletion is put off
        // because close also runs from the view's dismissed signal, inside its key handler.
        view_ = nullptr;
        view->hide();
        view->deleteLater();
    }
    note_.reset();
}

void NoteAppearancePopover::sync()
{
    if (!view_ || !note_)
        return;
    const CanvasElement* element = document_ ? noteAppearanceElement(*document_, *note_) : nullptr;
    if (!element || !document_->selection().contains(*note_)) {
        close();
        return;
    }
    view_->setStyle(element->noteStyle);
    place();
}

void NoteAppearancePopover::place()
{
    if (!view_ || !note_)
        return;
    const std::optional<QRectF> button = host_.button(*note_);
    if (!button) {
        close();
        return;
    }
    view_->adjustSize();
    const QSize s = view_->size();
    // Beside the button's trailing edge, kept inside the canvas.
    const int x = std::clamp(int(button->right()) + 8, 4, std::max(4, canvas_->width() - s.width() - 4));
    // std::clamp needs an upper bound no smaller than the lower, hence the std::max; a view taller
    // than the canvas starts at 4. With a canvas 600 high, a view 400 high and a button centred at
    // 300, the wanted 276 becomes 196.
    const int y = std::clamp(int(button->center().y()) - 24, 4, std::max(4, canvas_->height() - s.height() - 4));
    view_->move(x, y);
}

} // namespace quorvel
