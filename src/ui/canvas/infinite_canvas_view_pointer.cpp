/*
 * Turns pointer, wheel and tool bar input into changes of the document. A left press is offered in
 * a fixed order to the crop overlay, the registered controls, the video tiles, the annotations and
 * last the cards; a taker that needs the rest of the press sets a flag that routes moves and
 * release to it. A press on the board leaves a pendingDrag_, which startDrag turns into a move,
 * resize, pan or box selection once it has travelled far enough, and continueDrag carries that to
 * the release. Card layouts go through interaction_, which gets a commit callback, while a pan
 * stays in panPreview_ until commitPan.
 */
#include "ui/canvas/canvas_video_tiles.h"
#include "ui/canvas/infinite_canvas_view.h"
#include "ui/canvas/canvas_card_hover.h"
#include "ui/canvas/font_capture_popover.h"
#include "ui/canvas/font_tile.h"

#include "annotations/annotation_session.h"
#include "ui/canvas/annotation_overlay.h"

#include <QHelpEvent>
#include <QToolTip>

#include "media/image_crop_overlay.h"
#include "media/image_crop_session.h"

#include "canvas_engine/canvas_grid.h"
#include "canvas_engine/canvas_interaction.h"
#include "canvas_engine/canvas_layout.h"
#include "ui/canvas/link_card_painter.h"
#include "ui/canvas/link_entry_popover.h"
#include "ui/canvas/note_text_editor.h"
#include "ui/canvas/palette_add_color_picker_controller.h"
#include "ui/canvas/palette_tile_controls.h"
#include "ui/canvas/note_appearance_popover.h"
#include "values/youtube_video.h"
#include "platform/logging.h"

#include <QColorDialog>
#include <QMouseEvent>
#include <QWheelEvent>

#include <cmath>

namespace quorvel {

namespace {

using Case = CanvasElementKind::Case;

CanvasRect canvasRect(const QRectF& r) { return CanvasRect::from(r); }

double length(QPointF d) { return std::hypot(d.x(), d.y()); }

} // namespace

void InfiniteCanvasView::setCamera(const CanvasCamera& camera)
{
    document_->setCamera(camera);
}

// ---- Raw presses ----

void InfiniteCanvasView::mousePressEvent(QMouseEvent* event)
{
    const QPointF p = event->position();
    // What the event monitor decided about this press before any widget
    // saw it: a press on a registered control never acts on the board.
    const bool monitored = event->button() == Qt::LeftButton && monitorSawPress(*event);
    // monitoredPress_ is read only behind monitored. For another button, or a press the monitor
    // did not see, both values are false and the press is handled as a plain single one.
    const bool onControl = monitored && monitoredPress_->onControl;
    const bool doubleClicked = monitored && monitoredPress_->doubleClick;
    if (event->button() == Qt::LeftButton && cropOverlay_->active() && cropOverlay_->press(p, event->modifiers())) {
        // The overlay decides on the first moves whether this press drags
        // the frame: every move until the release is its own.
        cropPointerDown_ = cropOverlay_->active();
        return;
    }
    if (onControl)
        return;
    // The video tiles' painted buttons act on the press.
    if (event->button() == Qt::LeftButton && videoTiles_->press(p)) {
        videoPointerDown_ = true;
        return;
    }
    if (event->button() == Qt::LeftButton
        && annotations_->press(p, event->modifiers(), toolbarLayout().contains(p), spaceDown_)) {
        annotationPointerDown_ = true;
        // This branch returns before the double click at the end of the method, so it runs its
        // own. annotationPointerDown_ is already set by now, which keeps doubleClick from creating
        // an annotation on top of the one just pressed.
        if (doubleClicked)
            doubleClick(p);
        return;
    }
    if (event->button() == Qt::MiddleButton) {
        // A middle pan begins at once, with no threshold, and measures from its own middleOrigin_;
        // pressPoint_ belongs to the left button's drags.
        middlePanning_ = true;
        middleOrigin_ = p;
        updatePan(QSizeF(0, 0), true, false);
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    // Cleared before pointerDown, which leaves pendingDrag_ empty when a control takes the press.
    // A drag left over from an earlier press would otherwise go on with the next move.
    pendingDrag_.reset();
    dragStarted_ = false;
    pressPoint_ = p;
    // On Linux Shift+click extends the selection just as Ctrl+click does.
    pointerDown(p, event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier));
    // Runs after pointerDown, so the card is already selected and pending as a drag; doubleClick
    // drops that drag where it opens an editor.
    if (doubleClicked)
        doubleClick(p);
}

// Returns true when the press is spent, so that pointerDown leaves the selection alone. The
// handles and bar buttons of selected cards come first and are tested without asking what covers
// them, so they work even where another card lies in front.
bool InfiniteCanvasView::pressOnControls(QPointF p)
{
    if (toolbarLayout().contains(p) || (linkEntry_->isVisible() && linkEntry_->geometry().contains(p.toPoint())))
        return true;

    const QSet<QUuid>& selection = document_->selection();
    for (auto it = cardIDs_.crbegin(); it != cardIDs_.crend(); ++it) {
        const QUuid& id = *it;
        if (!selection.contains(id))
            continue;
        const auto v = cardViewRect(id);
        if (!v)
            continue;
        for (const auto corner : CanvasCardPainter::corners) {
            if (CanvasCardPainter::handleRect(*v, corner).contains(p)) {
                // This control starts a drag instead of acting at once. pointerDown returns on
                // true without touching pendingDrag_, so the handle survives until startDrag reads
                // it.
                pendingDrag_ = HandleDrag { id, corner };
                return true;
            }
        }
        // The hit area grows by 4 at the top, right and bottom but not at the left: a button from
        // (100, 50) to (120, 70) takes presses from (100, 46) to (124, 74). It is tested before
        // the note bar button and so wins where the two enlarged areas overlap.
        if (const auto appearance = noteAppearanceButton(id); appearance && appearance->adjusted(0, -4, 4, 4).contains(p)) {
            noteAppearance_->toggle(id);
            return true;
        }
        if (const auto button = noteBarButton(id); button && button->adjusted(-4, -4, 4, 4).contains(p)) {
            if (editingNoteID_ == id)
                finishNoteEditing();
            else
                beginNoteEditing(id);
            return true;
        }
        // The image bar counts only for a lone selected card and not with the Pan tool, where a
        // press there is left to start a pan.
        if (selection.size() == 1 && toolSelection_->tool() != CanvasTool::Pan) {
            if (const auto buttons = imageBarButtons(id)) {
                if (buttons->first.contains(p)) {
                    Q_EMIT cropRequested(id);
                    return true;
                }
                if (!buttons->second.isNull() && buttons->second.contains(p)) {
                    document_->setImageCrop(id, std::nullopt);
                    return true;
                }
            }
        }
    }
    if (pressOnVideoSiteTile(p))
        return true;
    // The link card's Open and Retry buttons act on the press.
    const auto& elements = interaction_->elements();
    // Goes from the front card to the back and stops at the first one that contains p, whatever
    // the answer. A button on a covered card can therefore not be pressed through the card above
    // it.
    for (auto it = cardIDs_.crbegin(); it != cardIDs_.crend(); ++it) {
        const auto element = elements.constFind(*it);
        const auto v = cardViewRect(*it);
        if (element == elements.constEnd() || !v || !v->contains(p))
            continue;
        if (element->kind.fontData() && element->rotation == 0) {
            // The font tile's Explore button opens the editor on the press.
            if (!FontTile::exploreRect(QRectF(QPointF(0, 0), v->size()), document_->camera().zoom).contains(p - v->topLeft()))
                return false;
            editFont(element->id);
            return true;
        }
        const LinkCardData* link = element->kind.linkData();
        // The layout is made for an upright card, so a rotated one has no buttons to press here.
        // Video links were already offered to pressOnVideoSiteTile above.
        if (!link || YouTubeVideo::fromURL(link->url) || element->rotation != 0)
            return false;
        const LinkCardLayout l = LinkCardLayout::make(*link, v->size(), document_->camera().zoom);
        const QPointF local = p - v->topLeft();
        if (l.openButton.contains(local)) {
            openLink(link->url);
            return true;
        }
        if (l.retryButton && l.retryButton->contains(local)) {
            // A board's own link previews come from its metadata: Retry runs
            // the board's page fetch again; a document without a board fetches
            // the preview itself.
            const QUuid id = element->id;
            // Like the id, the address is copied first: element and link point into interaction_'s
            // elements, and the calls below change the document.
            const QUrl url = link->url;
            document_->setLinkPreviewState(id, url, LinkPreviewState::Loading);
            if (!document_->retryBoardLinkPreview(id))
                startLinkPreviews({ id });
            return true;
        }
        return false;
    }
    return false;
}

void InfiniteCanvasView::pointerDown(QPointF p, bool command)
{
    paletteTiles_->pressed(std::nullopt);
    if (pressOnControls(p))
        return;
    // Tested after the controls, so a handle or bar button that reaches into the top band still
    // works, while the cards and the background there do not react.
    if (p.y() < topBandHeight)
        return;
    const CoordinateTransform t = frame().transform();
    const auto hit = interaction_->hit(CanvasPoint::from(t.canvasPoint(p)));
    if (!hit) {
        pendingDrag_ = BackgroundDrag {};
        finishNoteEditing();
        requestFocus();
        if (!document_->selection().isEmpty()) {
            document_->clearSelection();
            qCDebug(lcPointsOfInterest, "SelectionChanged");
        }
        return;
    }
    // Stored before the early returns below, because a pan that starts on a card needs it too:
    // startDrag reads the CardDrag and reports it as a pan. The selection is left alone in that
    // case.
    pendingDrag_ = CardDrag { hit->id };
    if (spaceDown_ || toolSelection_->tool() == CanvasTool::Pan)
        return;
    // A press inside the note being edited must not end the editing or change the selection. The
    // CardDrag stored above is dropped by startDrag if the pointer travels.
    if (editingNoteID_ == hit->id)
        return;
    finishNoteEditing();
    const QSet<QUuid> before = document_->selection();
    document_->select(hit->id, command);
    if (document_->selection() == before)
        requestFocus();
    if (!document_->selection().isEmpty())
        qCDebug(lcPointsOfInterest, "SelectionChanged");
}

// ---- Drags ----

// In crop mode the pointer shows what a press would do there (a handle's
// resize, the frame's move, a bar button); the bar's buttons explain
// themselves through paintedControlTip.
void InfiniteCanvasView::hoverCrop(QPointF p)
{
    setCursor(cropOverlay_->cursor(p));
}

void InfiniteCanvasView::mouseMoveEvent(QMouseEvent* event)
{
    // The flags are tried in the same order as in mousePressEvent. Each is tested together with
    // the held button, so a flag whose release never arrived does not take over plain hover moves.
    if (cropPointerDown_ && (event->buttons() & Qt::LeftButton)) {
        // The overlay may close while the button is down. The move is still consumed, so the rest
        // of that press cannot start to drag a card.
        if (cropOverlay_->active())
            cropOverlay_->move(event->position(), event->modifiers());
        return;
    }
    if (cropOverlay_->active() && !(event->buttons() & Qt::LeftButton)) {
        hoverCrop(event->position());
        return;
    }
    const QPointF p = event->position();
    if (videoPointerDown_ && (event->buttons() & Qt::LeftButton)) {
        videoTiles_->move(p);
        return;
    }
    if (annotationPointerDown_ && (event->buttons() & Qt::LeftButton)) {
        annotations_->move(p);
        return;
    }
    if (middlePanning_) {
        const QPointF d = p - middleOrigin_;
        updatePan(QSizeF(d.x(), d.y()), false, false);
        return;
    }
    if (!(event->buttons() & Qt::LeftButton)) {
        // The hover watcher saw this move first and usually hit-tested it already.
        const auto known = hover_ ? hover_->takeMoveHit(p) : std::nullopt;
        paletteTiles_->hover(known ? *known : elementAt(p), p);
        return;
    }
    if (!pendingDrag_)
        return;
    if (!dragStarted_) {
        const double threshold = std::holds_alternative<HandleDrag>(*pendingDrag_) ? handleDragThreshold
            : std::holds_alternative<CardDrag>(*pendingDrag_)                      ? cardDragThreshold
                                                                                   : backgroundDragThreshold;
        // The straight distance counts: a travel of (3, 4) is 5, and a threshold of exactly 5
        // would start the drag.
        if (length(p - pressPoint_) < threshold)
            return;
        // startDrag measures from pressPoint_ and not from here, so the travel used up by the
        // threshold is not lost and the card catches up with the pointer.
        startDrag(p);
        return;
    }
    continueDrag(p, false);
}

void InfiniteCanvasView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && cropPointerDown_) {
        // Cleared even when the overlay has closed meanwhile: the release still belongs to the
        // crop press and ends with it.
        cropPointerDown_ = false;
        if (cropOverlay_->active())
            cropOverlay_->release(event->position());
        return;
    }
    const QPointF p = event->position();
    if (event->button() == Qt::LeftButton && videoPointerDown_) {
        videoPointerDown_ = false;
        videoTiles_->release(p);
        return;
    }
    if (event->button() == Qt::LeftButton && annotationPointerDown_) {
        annotationPointerDown_ = false;
        annotations_->release(p, event->modifiers());
        return;
    }
    if (event->button() == Qt::MiddleButton && middlePanning_) {
        middlePanning_ = false;
        const QPointF d = p - middleOrigin_;
        updatePan(QSizeF(d.x(), d.y()), false, true);
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    // A card press that never passed the threshold is a click and goes to the palette tiles. When
    // a double click has opened an editor, pendingDrag_ is already empty and neither branch runs.
    if (pendingDrag_ && dragStarted_)
        continueDrag(p, true);
    else if (const auto* card = pendingDrag_ ? std::get_if<CardDrag>(&*pendingDrag_) : nullptr)
        paletteTiles_->click(card->id, p);
    pendingDrag_.reset();
    dragStarted_ = false;
}

void InfiniteCanvasView::startDrag(QPointF p)
{
    dragStarted_ = true;
    // Read when the drag starts and not at the press, so holding space between the two still turns
    // the drag into a pan.
    const bool panEnabled = spaceDown_ || toolSelection_->tool() == CanvasTool::Pan;
    if (const auto* card = std::get_if<CardDrag>(&*pendingDrag_)) {
        if (editingNoteID_ == card->id) {
            // The press belongs to the note's text editor.
            pendingDrag_.reset();
            return;
        }
        // cardReport_ is fixed here for the whole drag. continueDrag goes by it alone, so a change
        // of tool or space key midway does not turn a move into a pan.
        cardReport_ = panEnabled ? CardReport::Pan : CardReport::Move;
    } else if (std::holds_alternative<HandleDrag>(*pendingDrag_)) {
        cardReport_ = panEnabled ? CardReport::Pan : CardReport::Resize;
    } else {
        // None marks a background drag, whose kind is held in dragAction_ instead.
        cardReport_ = CardReport::None;
        dragOrigin_ = pressPoint_;
        // A background drag that starts on an overview block moves it.
        DragAction action = DragAction::Select;
        if (panEnabled) {
            action = DragAction::Pan;
        } else if (const auto hit = interaction_->hit(CanvasPoint::from(frame().transform().canvasPoint(pressPoint_)));
                   hit && compactIDs_.contains(hit->id)) {
            action = DragAction::Move;
            // dragMoveID_ has to be set whenever dragAction_ is Move, since it is dereferenced
            // without a test from here to the release.
            dragMoveID_ = hit->id;
        }
        dragAction_ = action;
        isPanning_ = action == DragAction::Pan;
        updateCursor();
    }
    const QPointF d = p - pressPoint_;
    const QSizeF translation(d.x(), d.y());
    switch (cardReport_) {
    case CardReport::Move: moveElements(translation, std::get<CardDrag>(*pendingDrag_).id, true, false); break;
    case CardReport::Pan: updatePan(translation, true, false); break;
    case CardReport::Resize: {
        const auto& h = std::get<HandleDrag>(*pendingDrag_);
        resizeElement(h.id, h.corner, translation, true, false);
        break;
    }
    case CardReport::None:
        // Only a move needs a step with began set, as that is where interaction_ takes the
        // original positions. A pan or a box selection has nothing to prepare and goes straight to
        // continueDrag.
        if (dragAction_ == DragAction::Move)
            moveElements(translation, *dragMoveID_, true, false);
        else
            continueDrag(p, false);
        break;
    }
}

// Each call passes the whole distance from pressPoint_, not the step since the last move, so
// skipped or repeated moves add no error. Card drags hand ended on and return; only background
// drags reach the lower half, which clears their state on release.
void InfiniteCanvasView::continueDrag(QPointF p, bool ended)
{
    const QPointF d = p - pressPoint_;
    const QSizeF translation(d.x(), d.y());
    switch (cardReport_) {
    case CardReport::Move: moveElements(translation, std::get<CardDrag>(*pendingDrag_).id, false, ended); return;
    case CardReport::Pan: updatePan(translation, false, ended); return;
    case CardReport::Resize: {
        const auto& h = std::get<HandleDrag>(*pendingDrag_);
        resizeElement(h.id, h.corner, translation, false, ended);
        return;
    }
    case CardReport::None: break;
    }
    // Empty when cancelPan ran while the button was still down. The background drag stays pending
    // then, and this makes its remaining moves and its release do nothing.
    if (!dragAction_)
        return;
    const CoordinateTransform t = frame().transform();
    if (!ended) {
        switch (*dragAction_) {
        case DragAction::Pan:
            panPreview_ = translation;
            document_->setBoxSelection(std::nullopt);
            viewDidChange();
            break;
        case DragAction::Move: moveElements(translation, *dragMoveID_, false, false); break;
        case DragAction::Select: {
            const QPointF origin = dragOrigin_.value_or(pressPoint_);
            // The pointer may go to any side of the origin, so the corner is the smaller
            // coordinate of each pair: from (200, 150) to (120, 180) the box starts at (120, 150)
            // and measures 80 by 30.
            const QRectF box(std::min(p.x(), origin.x()), std::min(p.y(), origin.y()), std::abs(p.x() - origin.x()),
                std::abs(p.y() - origin.y()));
            document_->setBoxSelection(box);
            document_->select(box, t);
            break;
        }
        }
        return;
    }
    // A box selection needs no step of its own here: what the last move selected stands. Only a
    // background drag that left no box clears the selection.
    if (dragAction_ == DragAction::Move)
        moveElements(translation, *dragMoveID_, false, true);
    else if (isPanning_) {
        panPreview_ = translation;
        commitPan();
    } else if (!document_->boxSelection())
        document_->clearSelection();
    document_->setBoxSelection(std::nullopt);
    dragOrigin_.reset();
    isPanning_ = false;
    dragAction_.reset();
    dragMoveID_.reset();
    updateCursor();
}

// Builds every position from the originals taken when began was set, so each call replaces the one
// before instead of adding to it. One call with began has to come first, and one with ended lets
// the result be committed.
void InfiniteCanvasView::moveElements(QSizeF t, const QUuid& id, bool began, bool ended)
{
    // t is in view units and the elements are in canvas units: at zoom 2, a drag of 30 moves a
    // card by 15.
    const double z = document_->camera().zoom;
    if (began) {
        // Dragging a selected card takes the whole selection along; a card outside it becomes the
        // selection first, so that it is among the elements that move.
        if (!document_->selection().contains(id))
            document_->setSelection({ id });
        interaction_->begin(document_->elements(), document_->selection());
    }
    QPointF offset(t.width() / z, t.height() / z);
    const auto& originals = interaction_->originals();
    // Only the release asks for a settling offset, so the cards follow the pointer freely until
    // then. It is worked out once, with the dragged card's new position as the anchor and the
    // cards that stay put as the others.
    if (ended) {
        const auto dragged = originals.constFind(id);
        if (dragged != originals.constEnd()) {
            std::vector<CanvasRect> moving;
            for (const CanvasElement& o : originals)
                moving.push_back(canvasRect(o.rect().translated(offset)));
            std::vector<CanvasRect> others;
            for (const CanvasElement& e : document_->elements()) {
                if (!originals.contains(e.id))
                    others.push_back(canvasRect(e.rect()));
            }
            const QPointF anchor = dragged->position + offset;
            const CanvasSize extra = CanvasLayout::releaseOffset(moving, CanvasPoint::from(anchor), others,
                CanvasGrid::spacing / 2);
            offset += QPointF(extra.width, extra.height);
        }
    }
    CanvasInteraction::Layout targets;
    // Every card gets the same offset, settling included, so a group keeps its arrangement.
    for (auto it = originals.constBegin(); it != originals.constEnd(); ++it) {
        CanvasElement target = *it;
        target.position += offset;
        targets.insert(it.key(), target);
    }
    // The callback must not rely on the document still being there when it runs; a QPointer turns
    // null once its object is destroyed.
    QPointer<CanvasDocument> document = document_;
    interaction_->update(targets, ended, [document](const CanvasInteraction::Layout& layout) {
        if (document)
            document->commitLayout(layout, {});
    }, true);
    positionNoteEditor();
}

void InfiniteCanvasView::resizeElement(const QUuid& id, CanvasDocument::ResizeCorner corner, QSizeF t, bool began, bool ended)
{
    const double z = document_->camera().zoom;
    if (began) {
        // Editing ends before the originals are taken, so that they hold the note's finished text.
        // Only this one card is resized, even when more are selected.
        finishNoteEditing();
        interaction_->begin(document_->elements(), { id });
        resizingID_ = id;
    }
    // Only a resize this canvas began may end: an end without its begin
    // would commit from a stale original.
    if (resizingID_ != id)
        return;
    const auto original = interaction_->originals().constFind(id);
    if (original == interaction_->originals().constEnd()) {
        // The element is gone from the originals, so the resize is given up; the test above then
        // turns away the rest of this drag.
        resizingID_.reset();
        return;
    }
    // Computed from the original and the total travel each time, with the travel divided by the
    // zoom as in moveElements.
    CanvasElement resized = CanvasDocument::resizedElement(*original, QSizeF(t.width() / z, t.height() / z), corner);
    if (ended) {
        // Settled only on release, so the size follows the pointer until then. Clearing
        // resizingID_ makes a second end for the same drag do nothing.
        resized = CanvasDocument::settledResize(resized, *original);
        resizingID_.reset();
    }
    CanvasInteraction::Layout targets;
    targets.insert(id, resized);
    QPointer<CanvasDocument> document = document_;
    // Copied so the callback holds its own values after this call returns. For a note the style of
    // the resized element is committed together with the new size; other kinds send an empty set.
    const NoteStyle style = resized.noteStyle;
    const bool note = resized.kind.is(Case::Note);
    interaction_->update(targets, ended, [document, id, style, note](const CanvasInteraction::Layout& layout) {
        if (!document)
            return;
        QHash<QUuid, NoteStyle> styles;
        if (note)
            styles.insert(id, style);
        document->commitLayout(layout, styles);
    }, true);
}

// ---- Pan ----

void InfiniteCanvasView::updatePan(QSizeF translation, bool began, bool ended)
{
    if (began) {
        dragAction_ = DragAction::Pan;
        isPanning_ = true;
        updateCursor();
    }
    // translation is the whole pan so far and replaces the last preview. The document's camera
    // stays untouched until commitPan, which is what lets cancelPan undo the pan by dropping the
    // preview.
    panPreview_ = translation;
    if (ended) {
        commitPan();
        dragAction_.reset();
        isPanning_ = false;
        updateCursor();
    }
    viewDidChange();
}

void InfiniteCanvasView::commitPan()
{
    // A middle click that did not travel ends here and writes no camera.
    if (panPreview_.width() == 0 && panPreview_.height() == 0)
        return;
    const CanvasCamera camera = CanvasCameraMoves::panned(document_->camera(), panPreview_);
    // The new camera is computed before the preview is cleared, and the preview is cleared before
    // the camera is set. Whatever setCamera sets off then does not meet the same pan in both,
    // which would show a pan of 40 as 80.
    panPreview_ = QSizeF(0, 0);
    setCamera(camera);
}

void InfiniteCanvasView::cancelPan()
{
    panPreview_ = QSizeF(0, 0);
    dragAction_.reset();
    isPanning_ = false;
    dragOrigin_.reset();
    // Once the window is inactive, the release of the space key may go elsewhere, and a flag left
    // set would make every later drag a pan.
    spaceDown_ = false;
    middlePanning_ = false;
    // Only a card drag that pans is dropped. A card being moved or resized stays pending and can
    // go on.
    if (pendingDrag_ && cardReport_ == CardReport::Pan)
        pendingDrag_.reset();
    updateCursor();
    viewDidChange();
}

void InfiniteCanvasView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange && !isActiveWindow())
        cancelPan();
    QWidget::changeEvent(event);
}

bool InfiniteCanvasView::event(QEvent* event)
{
    if (event->type() == QEvent::Leave)
        paletteTiles_->hover(std::nullopt, QPointF());
    // A pan whose window stops being active springs back.
    if (event->type() == QEvent::WindowDeactivate)
        cancelPan();
    // Video-site tiles explain themselves here; the painted video controls,
    // bar buttons and pins do so through the application's tooltip
    // (paintedControlTip).
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        if (const QString tip = videoSiteHelpAt(help->pos()); !tip.isEmpty()) {
            QToolTip::showText(help->globalPos(), tip, this);
            return true;
        }
    }
    return QWidget::event(event);
}

// ---- Double click ----

void InfiniteCanvasView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Widgets get the second press of a double click as this event. It acts
    // as a press first; a press the event monitor saw runs the double click
    // the monitor reported from there.
    const bool monitored = monitorSawPress(*event);
    mousePressEvent(event);
    // mousePressEvent has already run the double click for a monitored press that was one; a
    // second run here would, for example, open a link twice.
    if (!monitored)
        doubleClick(event->position());
}

void InfiniteCanvasView::doubleClick(QPointF p)
{
    if (p.y() < topBandHeight || toolbarLayout().contains(p))
        return;
    const auto hit = interaction_->hit(CanvasPoint::from(frame().transform().canvasPoint(p)));
    if (!hit)
        return;
    switch (hit->kind.kindCase()) {
    case Case::Note:
        beginNoteEditing(hit->id);
        // The press half of the double click left a CardDrag. Without this, a small slip of the
        // hand would drag the note just opened for typing.
        pendingDrag_.reset();
        return;
    case Case::Link:
        // An ordinary link is opened. One that reads as a YouTube video falls through and gets an
        // annotation, like a palette, an image or a video.
        if (!YouTubeVideo::fromURL(hit->kind.linkData()->url)) {
            openLink(hit->kind.linkData()->url);
            return;
        }
        [[fallthrough]];
    case Case::Palette:
    case Case::Image:
    case Case::Video:
        // A note at once where the card was double-clicked.
        if (!annotations_->session().placing() && !cropOverlay_->active() && !annotationPointerDown_)
            annotations_->createAt(hit->id, p);
        return;
    case Case::Font:
        editFont(hit->id);
        pendingDrag_.reset();
        return;
    }
}

// ---- Wheel and zoom ----

void InfiniteCanvasView::wheelEvent(QWheelEvent* event)
{
    QPointF delta = event->pixelDelta();
    // Devices that report no pixels give angles, where 120 is one notch of a usual wheel: one
    // notch scrolls one line step and a reading of 60 scrolls half of one.
    if (delta.isNull())
        delta = QPointF(event->angleDelta()) / 120.0 * CanvasCameraMoves::wheelLineStep;
    const bool zoom = event->modifiers() & Qt::ControlModifier;
    setCamera(CanvasCameraMoves::scrolled(document_->camera(), event->position(), QSizeF(delta.x(), delta.y()), zoom,
        QSizeF(size())));
    event->accept();
}

void InfiniteCanvasView::zoomStep(double direction)
{
    // Changes a copy and hands it over whole, so the document sees a single camera change. The
    // anchor is the middle of the view, (400, 300) in a view of 800 by 600.
    CanvasCamera camera = document_->camera();
    camera.stepZoom(direction, QPointF(width() / 2.0, height() / 2.0), QSizeF(size()));
    setCamera(camera);
}

void InfiniteCanvasView::actualSize()
{
    CanvasCamera camera = document_->camera();
    camera.setZoom(1, QPointF(width() / 2.0, height() / 2.0), QSizeF(size()));
    setCamera(camera);
}

void InfiniteCanvasView::fit(bool selectionOnly)
{
    QList<CanvasElement> elements;
    if (selectionOnly) {
        for (const CanvasElement& e : document_->elements()) {
            if (document_->selection().contains(e.id))
                elements.push_back(e);
        }
        // With nothing selected the camera stays where it is.
        if (elements.isEmpty())
            return;
    } else {
        elements = document_->elements();
    }
    // Fit into what the bars leave free, so no row ends under them.
    const QRectF area = freeArea(0);
    CanvasCamera camera = document_->camera();
    camera.fit(elements, area.size(), CanvasCameraMoves::fitMargin);
    // fit() learns only the size of the free area, not where it lies, so the camera is moved by
    // the distance between the two centres in canvas units. In a view of 1000 by 800 with the free
    // area's centre at (500, 380), the difference is (0, -20), and at zoom 2 the camera's y grows
    // by 10.
    if (!elements.isEmpty())
        camera.position -= (area.center() - QRectF(rect()).center()) / camera.zoom;
    setCamera(camera);
}

// ---- Tool bar ----

void InfiniteCanvasView::toolbarPress(ToolbarButton button)
{
    switch (button) {
    case ToolbarButton::Select:
    case ToolbarButton::Pan: {
        // Choosing a tool ends placing; an error shown stays.
        AnnotationSession& annotations = annotations_->session();
        annotations.setPlacing(false);
        annotations.setRepositioning(false);
        annotations.setRestrictedOwner(std::nullopt);
        toolSelection_->activateOnPress(button == ToolbarButton::Select ? CanvasTool::Select : CanvasTool::Pan);
        return;
    }
    case ToolbarButton::Annotate: return; // acts on release
    case ToolbarButton::Search: Q_EMIT searchRequested(); return;
    case ToolbarButton::Note: performCommand(CanvasToolbarCommand::Note); return;
    case ToolbarButton::Color: performCommand(CanvasToolbarCommand::Color); return;
    case ToolbarButton::Font: performCommand(CanvasToolbarCommand::Font); return;
    case ToolbarButton::Image: performCommand(CanvasToolbarCommand::Image); return;
    case ToolbarButton::Video: performCommand(CanvasToolbarCommand::Video); return;
    case ToolbarButton::Link: performCommand(CanvasToolbarCommand::Link); return;
    }
}

// Select and Pan are reported to toolSelection_ twice, at the press and again here, while Annotate
// acts only now. The buttons under default did their work in toolbarPress.
void InfiniteCanvasView::toolbarRelease(ToolbarButton button)
{
    switch (button) {
    case ToolbarButton::Select: toolSelection_->activateFromButton(CanvasTool::Select); return;
    case ToolbarButton::Pan: toolSelection_->activateFromButton(CanvasTool::Pan); return;
    case ToolbarButton::Annotate:
        Q_EMIT annotationRequested(std::nullopt);
        toolSelection_->activate(CanvasTool::Select);
        return;
    default: return;
    }
}

void InfiniteCanvasView::performCommand(CanvasToolbarCommand command)
{
    switch (command) {
    case CanvasToolbarCommand::Note: {
        finishNoteEditing();
        const QUuid id = document_->add(CanvasElementKind::note(QString()));
        // Placed clear of what is there, it may land outside the view:
        // the person types into a note they can see.
        keepInSight({ id });
        beginNoteEditing(id);
        return;
    }
    case CanvasToolbarCommand::Color: addColorPalette(); return;
    case CanvasToolbarCommand::Font: showFontEntry(); return;
    case CanvasToolbarCommand::Image:
        chooseFiles(QString(), QStringLiteral("Images (*.png *.jpg *.jpeg *.gif *.webp *.heic *.tif *.tiff *.bmp)"));
        return;
    case CanvasToolbarCommand::Video:
        chooseFiles(QStringLiteral("Add Videos"), QStringLiteral("Videos (*.mp4 *.mov *.m4v *.webm *.mkv)"));
        return;
    case CanvasToolbarCommand::Link: showLinkEntry(); return;
    }
}

void InfiniteCanvasView::showLinkEntry()
{
    const std::optional<QRectF> button = toolbar_->isVisible()
        ? std::optional<QRectF>(toolbar_->buttonRect(ToolbarButton::Link, this))
        : std::nullopt;
    // Opened before its size hint is read, so that the hint is that of the popover as it is shown.
    linkEntry_->open();
    const QSize s = linkEntry_->sizeHint();
    // Centred over the Link button, or in the middle of the view when the tool bar is hidden. The
    // popover's lower edge then lies 10 above the button or the view's bottom edge.
    const double x = button ? button->center().x() - s.width() / 2.0 : (width() - s.width()) / 2.0;
    const double y = (button ? button->top() : height()) - 10 - s.height();
    // Keeps 8 free at the sides: in a view 600 wide, a popover of 300 over a button centred at 560
    // wants x 410 and gets 292. The inner max keeps the upper limit from falling below 8 in a
    // narrow view, since std::clamp needs its limits in order.
    linkEntry_->setGeometry(QRect(QPoint(static_cast<int>(std::clamp(x, 8.0, std::max(8.0, width() - s.width() - 8.0))),
                                      static_cast<int>(std::max(8.0, y))),
        s));
}

void InfiniteCanvasView::showFontEntry()
{
    // Made when first asked for: its styled fields would cost every canvas
    // (and a restored board's first frame) their set-up for a rare command.
    if (!fontEntry_) {
        fontEntry_ = new FontCapturePopover(this);
        // Connected once, together with the making of the popover; connecting at every opening
        // would import the same address several times.
        connect(fontEntry_, &FontCapturePopover::filesRequested, this, [this] {
            fontEntry_->hide();
            chooseFiles(QStringLiteral("Add Fonts"), QStringLiteral("Fonts (*.ttf *.otf *.woff *.woff2)"));
        });
        connect(fontEntry_, &FontCapturePopover::urlSubmitted, this, [this](const QUrl& url) {
            fontEntry_->hide();
            importFontURL(url);
        });
    }
    const std::optional<QRectF> button = toolbar_->isVisible()
        ? std::optional<QRectF>(toolbar_->buttonRect(ToolbarButton::Font, this))
        : std::nullopt;
    // Opened, measured and placed by the same steps as the link popover, only over the Font
    // button.
    fontEntry_->open();
    const QSize s = fontEntry_->sizeHint();
    const double x = button ? button->center().x() - s.width() / 2.0 : (width() - s.width()) / 2.0;
    const double y = (button ? button->top() : height()) - 10 - s.height();
    fontEntry_->setGeometry(QRect(QPoint(static_cast<int>(std::clamp(x, 8.0, std::max(8.0, width() - s.width() - 8.0))),
                                      static_cast<int>(std::max(8.0, y))),
        s));
}

void InfiniteCanvasView::addColorPalette()
{
    // The palette and every colour chosen while the colour window stays
    // open form one undo step, however many colours the user drags through.
    toolbarPicker_->finish();
    // The ids change only after finish() above. The callbacks of an earlier opening act only while
    // colorPaletteID_ still names their palette, so with the new id stored first that palette's
    // editing could not be ended by them.
    colorSwatchID_ = QUuid::createUuid();
    PaletteData palette;
    palette.name = QStringLiteral("Color");
    palette.swatches = { PaletteSwatch { colorSwatchID_, Color::fromQColor(nextColor_) } };
    const QUuid id = document_->addPaletteForEditing(palette);
    colorPaletteID_ = id;
    keepInSight({ id });

    const QRectF button = toolbar_->isVisible() ? QRectF(toolbar_->buttonRect(ToolbarButton::Color, this)) : QRectF();
    // Captured by value, so the callback keeps recolouring this swatch even if colorSwatchID_ has
    // moved on to another palette.
    const QUuid swatchID = colorSwatchID_;
    QPointer<InfiniteCanvasView> self(this);
    toolbarPicker_->open(Color::fromQColor(nextColor_), PanelAnchor { this, button, QStringLiteral("toolbar") },
        [self, id] {
            // Ends the editing begun by addPaletteForEditing, and with it the undo step. The id
            // test lets it run once for this palette and not at all when another has taken its
            // place.
            if (!self || self->colorPaletteID_ != id)
                return;
            self->colorPaletteID_.reset();
            if (self->document_)
                self->document_->endPaletteEditing(id);
        },
        [self, id, swatchID](const Color& colour) {
            if (!self || self->colorPaletteID_ != id || !self->document_)
                return;
            // Remembered so that the next palette starts from the last colour chosen. The swatch
            // keeps its id below, so each choice recolours the one swatch instead of adding
            // another.
            self->nextColor_ = colour.toQColor();
            self->document_->updatePalette(id, std::nullopt, QList<PaletteSwatch> { PaletteSwatch { swatchID, colour } });
        });
}

} // namespace quorvel
