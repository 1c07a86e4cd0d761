#pragma once

#include "ui/canvas/note_appearance_view.h"

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QUuid>

#include <functional>
#include <optional>

namespace quorvel {

class CanvasControlRegions;
class CanvasDocument;

// The note appearance editor of one canvas, shown beside the note bar's
// appearance button while it is used. Its changes go to the note's style in
// the document; a text-size drag is one note edit, whose end is left to the
// text editor while the note's text is being edited.
class NoteAppearancePopover final : public QObject {
    Q_OBJECT

public:
    struct Host {
        std::function<std::optional<QRectF>(const QUuid&)> button; // the appearance button on screen
        std::function<std::optional<QUuid>()> editingNote;
    };

    NoteAppearancePopover(QWidget* canvas, CanvasDocument* document, CanvasControlRegions* regions, Host host);

    void toggle(const QUuid& note);
    void open(const QUuid& note);
    void close();
    bool isOpen() const { return view_ != nullptr; }
    std::optional<QUuid> note() const { return note_; }
    NoteAppearanceView* view() const { return view_; }

    // The document or the camera changed: follow the note, or close when
    // it is gone or no longer selected.
    void sync();

private:
    void place();

    QWidget* canvas_;
    QPointer<CanvasDocument> document_;
    CanvasControlRegions* regions_;
    Host host_;
    QPointer<NoteAppearanceView> view_;
    std::optional<QUuid> note_;
};

} // namespace quorvel
