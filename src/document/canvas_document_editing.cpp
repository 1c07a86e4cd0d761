// The editing operations of CanvasDocument: adding, duplicating, deleting,
#include "document/exact_geometry.h"
// selecting, resizing, committing layouts, inserting imported content and the
// content edits of notes, palettes, fonts, crops and link cards. Each call
// that changes elements assigns the array once, inside the edit bracket, so
// one call is one commit and one undo step.

#include "document/canvas_document.h"

#include "canvas_engine/canvas_element_rect.h"
#include "canvas_engine/canvas_grid.h"
#include "canvas_engine/canvas_insertion_placement.h"
#include "canvas_engine/canvas_layout_session.h"
#include "document/content_edits.h"
#include "document/coordinate_transform.h"
#include "document/document_insertion.h"
#include "elements/font_importer.h"
#include "elements/note_text_layout.h"
#include "values/canvas_imported_content.h"
#include "values/link_preview_result.h"
#include "values/youtube_video.h"
#include "platform/uuid_text.h"

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

// Starting shift of a duplicate, right and down; CanvasInsertionPlacement then decides where the
// copy ends up.
constexpr double duplicateOffset = 32;
// Bounds the box a note's text is fitted into, not the note itself, whose final size is whatever
// NoteTextLayout measures.
constexpr double minimumNoteExtent = 8;
constexpr double minimumMediaSide = 80;
constexpr double minimumPaletteOrFontSide = 80;
constexpr double minimumLinkWidth = 240;
constexpr double minimumLinkHeight = 220;
// Applied after grid rounding, so a side that rounds down to nothing still settles at 16.
constexpr double minimumSettledSide = 16;

// Linear search for the first match. It gives -1 for an unknown id, so test the result before
// using it as an index.
qsizetype indexOf(const QList<CanvasElement>& elements, const QUuid& id)
{
    for (qsizetype i = 0; i < elements.size(); ++i) {
        if (elements[i].id == id)
            return i;
    }
    return -1;
}

QPointF snappedToGrid(QPointF point)
{
    return {CanvasGrid::roundSnap(point.x()), CanvasGrid::roundSnap(point.y())};
}

bool isMedia(const CanvasElementKind& kind)
{
    return kind.is(CanvasElementKind::Case::Image) || kind.is(CanvasElementKind::Case::Video);
}

// None for a video whose pixel size gives no finite extent (no pixels,
// a negative or an infinite side).
std::optional<QSizeF> defaultExtent(const CanvasElementKind& kind)
{
    switch (kind.kindCase()) {
    case CanvasElementKind::Case::Note:
        return NoteTextLayout::size(*kind.noteText(), NoteStyle());
    case CanvasElementKind::Case::Palette:
        return QSizeF(208, 176);
    case CanvasElementKind::Case::Font:
        return QSizeF(360, 260);
    case CanvasElementKind::Case::Image:
        return QSizeF(256, 192);
    case CanvasElementKind::Case::Video: {
        const QSizeF pixels = kind.videoAsset()->pixelSize;
        const double longer = std::max(pixels.width(), pixels.height());
        // Written as a negated condition so that a NaN height fails it too, since comparisons with
        // NaN are false. Zero by zero pixels fail on longer > 0, which also keeps the division
        // below from dividing by zero.
        if (!(pixels.width() >= 0 && pixels.height() >= 0 && longer > 0))
            return std::nullopt;
        // The longer side becomes longestVideoSide whatever the pixel size: a video twice that
        // long is scaled by 0.5, one half that long by 2. The floor of 1 keeps a very narrow video
        // from collapsing to a sliver.
        const double scale = DocumentInsertion::longestVideoSide / longer;
        const QSizeF extent(std::max(pixels.width() * scale, 1.0), std::max(pixels.height() * scale, 1.0));
        // An infinite side passes the first test but makes the scale 0, and infinity times 0 is
        // NaN. std::max hands that NaN through, because NaN < 1.0 is false, so it is caught here.
        if (!std::isfinite(extent.width()) || !std::isfinite(extent.height()))
            return std::nullopt;
        return extent;
    }
    case CanvasElementKind::Case::Link:
        // A link that YouTubeVideo recognises gets a larger card than an ordinary link.
        return YouTubeVideo::fromURL(kind.linkData()->url) ? QSizeF(480, 326) : QSizeF(320, 224);
    }
    return QSizeF(256, 192);
}

// The note re-measured for a style that fits its text into `target`.
CanvasElement refittedNote(CanvasElement note, const NoteStyle& style, QSizeF target)
{
    // The target steers the choice of style; the size is then measured from the text in that style
    // and may differ from the target. Callers must read the size from the returned note.
    const QString& text = *note.kind.noteText();
    note.noteStyle = NoteTextLayout::styleForResizing(text, style, target);
    note.size = NoteTextLayout::size(text, note.noteStyle);
    return note;
}

} // namespace

// ---- Adding, duplicating and deleting ----

QUuid CanvasDocument::add(const CanvasElementKind& kind)
{
    const std::optional<QUuid> id = placeNew(kind);
    // No step was opened in this case, so finishCheckpoint must not run: it could close an edit
    // that was already open.
    if (!id)
        return makeUuid();
    finishCheckpoint();
    return *id;
}

// Opens an undo step and places `kind` at the view's centre, selected; none
// (and no step) for an invalid value. The caller closes the step.
std::optional<QUuid> CanvasDocument::placeNew(const CanvasElementKind& kind)
{
    const std::optional<QSizeF> extent = defaultExtent(kind);
    // An invalid value adds nothing; like addLink, the id names no element.
    if (!extent)
        return std::nullopt;
    // The step has to open before assignElements, so that the state from before the insertion is
    // what undo returns to.
    checkpoint();
    CanvasElement element;
    // The top-left corner, not the centre, starts at the view's centre.
    element.position = snappedToGrid(camera_.position);
    element.size = *extent;
    element.zIndex = nextZ_++;
    element.kind = kind;

    // Placement is given the elements without the new one, so the new element is not treated as an
    // obstacle to itself. One element goes in, and the first of the result is taken as its placed
    // version.
    const CanvasElement placed = CanvasInsertionPlacement::place({element}, elements_).constFirst();
    QList<CanvasElement> next = elements_;
    next.append(placed);
    assignElements(std::move(next));
    setSelection({placed.id});
    return placed.id;
}

// Adds the palette but leaves its undo step open. updatePalette calls with the returned id join
// that step, so adding, naming and recolouring are undone together. The caller must finish with
// endPaletteEditing.
QUuid CanvasDocument::addPaletteForEditing(const PaletteData& palette)
{
    const std::optional<QUuid> id = placeNew(CanvasElementKind::palette(palette));
    if (!id)
        return makeUuid();
    // The step stays open until endPaletteEditing.
    paletteEditID_ = *id;
    return *id;
}

void CanvasDocument::duplicateSelection()
{
    // Copies are collected first, in array order, because elements_ is replaced further down. A
    // selection whose ids match no element ends here, before any step is opened.
    QList<CanvasElement> copies;
    for (const CanvasElement& element : std::as_const(elements_)) {
        if (selection_.contains(element.id))
            copies.append(element);
    }
    if (copies.isEmpty())
        return;

    checkpoint();
    for (CanvasElement& copy : copies) {
        // A copy needs its own ids, for itself and its annotations. With a shared id, indexOf
        // would find the original first and selecting the copy would select both.
        copy.id = makeUuid();
        for (ElementAnnotation& annotation : copy.annotations)
            annotation.id = makeUuid();
        // An original at (100, 40) proposes (132, 72) for its copy. The copies go to placement in
        // one call, together with the elements already on the board.
        copy.position += QPointF(duplicateOffset, duplicateOffset);
        copy.zIndex = nextZ_++;
    }
    const QList<CanvasElement> placed = CanvasInsertionPlacement::place(copies, elements_);
    QList<CanvasElement> next = elements_;
    next.append(placed);
    assignElements(std::move(next));
    const QList<QUuid> ids = elementIDs(placed);
    setSelection(QSet<QUuid>(ids.cbegin(), ids.cend()));
    finishCheckpoint();
}

void CanvasDocument::deleteSelection()
{
    if (selection_.isEmpty())
        return;
    checkpoint();
    QList<CanvasElement> next;
    next.reserve(elements_.size());
    for (const CanvasElement& element : std::as_const(elements_)) {
        if (!selection_.contains(element.id))
            next.append(element);
    }
    // If the selected ids name no element, the filtered list has the same length and the array is
    // left alone. The selection is cleared either way.
    if (next.size() != elements_.size())
        assignElements(std::move(next));
    setSelection({});
    finishCheckpoint();
}

// ---- Selection ----

void CanvasDocument::select(const QUuid& id, bool command)
{
    if (command) {
        // QSet::remove reports whether the id was present, which decides the toggle. With A and B
        // selected, toggling B leaves A, and toggling C selects all three.
        QSet<QUuid> toggled = selection_;
        if (!toggled.remove(id))
            toggled.insert(id);
        setSelection(std::move(toggled));
        return;
    }
    // A click on one element of a multiple selection keeps the selection.
    if (!selection_.contains(id))
        setSelection({id});
}

void CanvasDocument::clearSelection()
{
    if (!selection_.isEmpty())
        setSelection({});
}

void CanvasDocument::select(const QRectF& viewRect, const CoordinateTransform& transform)
{
    // A drag up or to the left gives a negative width or height. A drag from (300, 200) to (100,
    // 50) has size (-200, -150) and is normalised to start at (100, 50) with size (200, 150).
    const QRectF view = viewRect.normalized();
    const QPointF a = transform.canvasPoint(view.topLeft());
    const QPointF b = transform.canvasPoint(QPointF(view.x() + view.width(), view.y() + view.height()));
    // The two converted corners are put in order again, so the rectangle keeps non-negative sides
    // whichever way the transform maps the axes.
    const CanvasRect area(std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::abs(b.x() - a.x()),
                          std::abs(b.y() - a.y()));
    // The result replaces the old selection instead of adding to it. An element has to intersect
    // the area, not lie inside it, and an area that hits nothing clears the selection.
    QSet<QUuid> hit;
    for (const CanvasElement& element : std::as_const(elements_)) {
        if (canvasRectOf(element).intersects(area))
            hit.insert(element.id);
    }
    setSelection(std::move(hit));
}

// ---- Resizing and layouts ----

CanvasElement CanvasDocument::resizedElement(const CanvasElement& element, QSizeF delta, ResizeCorner corner)
{
    // The corner sets the sign of the growth on each axis. Moving TopLeft by (-20, -10) grows the
    // element by 20 and 10; the same movement of BottomRight shrinks it by as much.
    const bool left = corner == ResizeCorner::TopLeft || corner == ResizeCorner::BottomLeft;
    const bool top = corner == ResizeCorner::TopLeft || corner == ResizeCorner::TopRight;
    // Dragging a handle outwards grows the element.
    const double growX = left ? -delta.width() : delta.width();
    const double growY = top ? -delta.height() : delta.height();
    const double w = element.size.width();
    const double h = element.size.height();

    CanvasElement result = element;
    switch (element.kind.kindCase()) {
    case CanvasElementKind::Case::Note:
        // The note's size comes back from text measurement, not from the box asked for. The
        // position code below therefore works from result.size and not from growX and growY.
        result = refittedNote(element, element.noteStyle,
                              QSizeF(std::max(w + growX, minimumNoteExtent), std::max(h + growY, minimumNoteExtent)));
        break;
    case CanvasElementKind::Case::Image:
    case CanvasElementKind::Case::Video: {
        // Media keeps its proportions, and the axis with the larger relative change sets the
        // scale. For 400 by 200 grown by 40 on both axes, rx is 0.1 and ry is 0.2, so the scale is
        // 1.2 and the result 480 by 240.
        const double rx = growX / w;
        const double ry = growY / h;
        double scale = std::abs(ry) <= std::abs(rx) ? 1 + rx : 1 + ry;
        // The larger of the two ratios keeps both sides at 80 or more. For 400 by 200 they are 0.2
        // and 0.4, so the smallest result is 160 by 80. This also stops a drag past the opposite
        // corner from giving a negative scale.
        scale = std::max(scale, std::max(minimumMediaSide / w, minimumMediaSide / h));
        result.size = QSizeF(w * scale, h * scale);
        break;
    }
    case CanvasElementKind::Case::Link:
        result.size = QSizeF(std::max(w + growX, minimumLinkWidth), std::max(h + growY, minimumLinkHeight));
        break;
    case CanvasElementKind::Case::Palette:
    case CanvasElementKind::Case::Font:
        result.size = QSizeF(std::max(w + growX, minimumPaletteOrFontSide), std::max(h + growY, minimumPaletteOrFontSide));
        break;
    }

    // The edges opposite the handle stay where they were.
    double x = element.position.x();
    double y = element.position.y();
    // Uses the size after clamping, so reaching a minimum does not push the element along. With x
    // 100 and width 200, a left handle that yields width 240 moves x to 60, and the right edge
    // stays at 300.
    if (left)
        x = x + w - result.size.width();
    if (top)
        y = y + h - result.size.height();
    result.position = QPointF(x, y);
    return result;
}

CanvasElement CanvasDocument::settledResize(const CanvasElement& resized, const CanvasElement& start)
{
    CanvasElement result = resized;
    // The top-left corner is what snaps. The right and bottom edges follow from the size chosen
    // below, so they can shift even when a left or top handle was dragged.
    result.position = snappedToGrid(resized.position);
    const double w = resized.size.width();
    const double h = resized.size.height();
    if (resized.kind.is(CanvasElementKind::Case::Note)) {
        // From the style the drag began with, so repeated settling cannot drift.
        const CanvasElement fitted = refittedNote(resized, start.noteStyle, resized.size);
        // Style and size are taken over one by one, because the fitted note still carries the
        // unsnapped position.
        result.noteStyle = fitted.noteStyle;
        result.size = fitted.size;
    } else if (isMedia(resized.kind)) {
        // The width snaps and the height follows in proportion, so the height may lie off the
        // grid. If 250 by 125 snaps to a width of 256, the height becomes 125 * 256 / 250 = 128.
        const double snappedWidth = CanvasGrid::roundSnap(w);
        result.size = QSizeF(snappedWidth, h * (snappedWidth / w));
    } else {
        result.size = QSizeF(std::max(CanvasGrid::roundSnap(w), minimumSettledSide),
                             std::max(CanvasGrid::roundSnap(h), minimumSettledSide));
    }
    return result;
}

void CanvasDocument::commitLayout(const QHash<QUuid, CanvasElement>& layout, const QHash<QUuid, NoteStyle>& noteStyles)
{
    // The layout supplies position and size; all other fields stay as they are in the document, so
    // a layout built from older copies does not undo content edits. Elements without an entry are
    // left alone.
    QList<CanvasElement> next = elements_;
    for (CanvasElement& element : next) {
        const auto entry = layout.constFind(element.id);
        if (entry == layout.cend() || sameGeometry(*entry, element))
            continue;
        const bool resized = !sameSize(entry->size, element.size);
        element.position = entry->position;
        element.size = entry->size;
        if (resized && element.kind.is(CanvasElementKind::Case::Note)) {
            const QString& text = *element.kind.noteText();
            const auto style = noteStyles.constFind(element.id);
            // A style passed in for this note wins; otherwise one is derived from the new size.
            // Either way the note is measured again below, so its stored size can differ from the
            // layout's.
            element.noteStyle = style != noteStyles.cend()
                ? *style
                : NoteTextLayout::styleForResizing(text, element.noteStyle, element.size);
            element.size = NoteTextLayout::size(text, element.noteStyle);
        }
    }
    // Tested before checkpoint, so a drag that ends where it began adds no undo step.
    if (next == elements_)
        return;
    checkpoint();
    assignElements(std::move(next));
    finishCheckpoint();
}

// ---- Inserting imported content ----

QList<QUuid> CanvasDocument::insertImported(const QList<CanvasImportedContent>& contents, QPointF centeredAt,
                                            const std::optional<QUuid>& beside)
{
    // A NaN or infinite centre would spread into the position of each new element, so the call is
    // refused before anything changes.
    if (!std::isfinite(centeredAt.x()) || !std::isfinite(centeredAt.y()))
        return {};

    // One family becomes one element.
    QList<CanvasElement> fresh;
    for (const CanvasImportedContent& content : FontImporter::grouped(contents)) {
        // Content that yields no element is skipped and the rest is still inserted. The call gives
        // up only when nothing is left.
        if (auto element = DocumentInsertion::elementFor(content)) {
            element->zIndex = nextZ_++;
            fresh.append(std::move(*element));
        }
    }
    if (fresh.isEmpty())
        return {};

    // Two stages: the new elements are first arranged around the point, then placement fits them
    // in among the existing ones.
    DocumentInsertion::layOutAround(fresh, centeredAt);
    std::optional<CanvasElement> besideElement;
    if (beside) {
        // An unknown id is not an error here: placement simply runs without a neighbour to start
        // from.
        const qsizetype index = indexOf(elements_, *beside);
        if (index >= 0)
            besideElement = elements_[index];
    }
    const QList<CanvasElement> placed = CanvasInsertionPlacement::place(fresh, elements_, besideElement);
    const QList<QUuid> newIDs = elementIDs(placed);

    // These values describe the board before the insertion, so they must be read before
    // assignElements. The order is left empty when an edit is open, since finishCheckpoint then
    // closes the step and this list goes unused.
    const bool editOpen = pendingBefore_.has_value();
    const qsizetype countBefore = elements_.size();
    const QList<QUuid> beforeOrder = editOpen ? QList<QUuid>() : orderOf(elements_);
    QList<CanvasElement> next = elements_;
    next.append(placed);
    assignElements(std::move(next));
    setSelection(QSet<QUuid>(newIDs.cbegin(), newIDs.cend()));

    if (editOpen) {
        // The insertion joins the open edit's step and closes it.
        finishCheckpoint();
        return newIDs;
    }
    // A lease reverted the insertion: a step naming absent elements would
    // only make the next undo do nothing.
    if (elements_.size() != countBefore + placed.size())
        return newIDs;

    // Recorded from the new elements alone, so a paste into a large board
    // costs no comparison of the board.
    UndoEntry entry;
    // The new elements were appended, so they sit from countBefore to the end. They are read back
    // from elements_ so that the entry holds what was stored, with its real index.
    for (qsizetype i = countBefore; i < elements_.size(); ++i)
        entry.change.added.append({i, elements_[i]});
    entry.beforeOrder = beforeOrder;
    entry.afterOrder = orderOf(elements_);
    // This path bypasses checkpoint and finishCheckpoint, so it applies the history rules itself:
    // the oldest step goes when the stack is full, and a new edit drops what could be redone.
    if (undoStack_.size() >= maximumUndoSteps)
        undoStack_.removeFirst();
    undoStack_.append(std::move(entry));
    redoStack_.clear();
    return newIDs;
}

QUuid CanvasDocument::addLink(const QUrl& url, QPointF centeredAt)
{
    const QList<QUuid> ids = insertImported({CanvasImportedContent::link(url)}, centeredAt);
    // If nothing was inserted, the caller gets a fresh id that matches no element, so a returned
    // id does not prove that a link was added.
    return ids.isEmpty() ? makeUuid() : ids.constFirst();
}

std::optional<QUuid> CanvasDocument::addPalette(const QList<Color>& colors, const QUuid& beside)
{
    // Checked here because insertImported accepts an unknown neighbour and would put the palette
    // near the origin.
    if (indexOf(elements_, beside) < 0)
        return std::nullopt;
    // The point does not matter: placement starts beside the element.
    const QList<QUuid> ids = insertImported({CanvasImportedContent::palette(colors)}, QPointF(0, 0), beside);
    if (ids.isEmpty())
        return std::nullopt;
    return ids.constFirst();
}

std::optional<QUuid> CanvasDocument::addCapturedFrame(const QByteArray& imageData, QSizeF pixelSize,
                                                      const QUuid& videoID, const std::optional<QRectF>& visibleBounds)
{
    // Both sides must be above zero as well as finite, because the larger one is a divisor below.
    const auto positiveFinite = [](double v) { return std::isfinite(v) && v > 0; };
    if (imageData.isEmpty() || !positiveFinite(pixelSize.width()) || !positiveFinite(pixelSize.height()))
        return std::nullopt;
    const qsizetype videoIndex = indexOf(elements_, videoID);
    if (videoIndex < 0 || !elements_[videoIndex].kind.is(CanvasElementKind::Case::Video))
        return std::nullopt;

    // The cap of 1 means a frame is shrunk but not enlarged: one twice as long as longestImageSide
    // is halved, a smaller one keeps its pixel size.
    const double scale = std::min(DocumentInsertion::longestImageSide / std::max(pixelSize.width(), pixelSize.height()), 1.0);
    const QSizeF frame(pixelSize.width() * scale, pixelSize.height() * scale);
    std::optional<CanvasRect> visible;
    if (visibleBounds)
        visible = CanvasRect::from(*visibleBounds);
    // The search for a free cell uses the scaled size and, if given, the visible area. Without a
    // cell nothing is inserted and no step is opened.
    const auto cell = DocumentInsertion::capturedFrameCell(elements_, elements_[videoIndex], frame, visible);
    if (!cell)
        return std::nullopt;

    // Centred on the cell, the frame's layout lands exactly on it.
    const QList<QUuid> ids = insertImported({CanvasImportedContent::image(imageData, pixelSize)},
                                            QPointF(cell->midX(), cell->midY()));
    if (ids.isEmpty())
        return std::nullopt;
    return ids.constFirst();
}

// ---- Notes ----

void CanvasDocument::beginNoteEditing(const QUuid& id)
{
    // A repeated call for the same note changes nothing, so its typing stays in one step.
    if (noteEditID_ == id)
        return;
    // The other note's typing becomes its own step.
    if (noteEditID_)
        finishCheckpoint();
    noteEditID_ = id;
    checkpoint();
}

void CanvasDocument::updateNote(const QUuid& id, const std::optional<QString>& text, const std::optional<NoteStyle>& style)
{
    const qsizetype index = indexOf(elements_, id);
    if (index < 0 || !elements_[index].kind.is(CanvasElementKind::Case::Note))
        return;
    // An invalid style rejects the whole call, including any text passed with it.
    if (style && !style->isValid())
        return;

    const CanvasElement& current = elements_[index];
    CanvasElement edited = current;
    if (text) {
        // Rebasing needs both the old and the new text to carry the annotations over, so the old
        // text is read from the current element, which is still unchanged.
        edited.annotations = ElementAnnotation::rebased(current.annotations, *current.kind.noteText(), *text);
        edited.kind = CanvasElementKind::note(*text);
    }
    if (style)
        edited.noteStyle = ContentEdits::editedNoteStyle(current.noteStyle, *style);
    edited.size = NoteTextLayout::size(*edited.kind.noteText(), edited.noteStyle);
    // The comparison comes after measuring and before checkpoint, so an update that changes
    // nothing leaves no step behind.
    if (edited == current)
        return;

    // Within this note's edit the typing joins its step; when another edit
    // closed that step meanwhile, a new one opens and stays open until the
    // note edit ends, so no typing is left outside the history.
    const bool joinsNoteEdit = noteEditID_ == id;
    if (!joinsNoteEdit || !pendingBefore_)
        checkpoint();

    QList<CanvasElement> next = elements_;
    // The edited note must be in the list before the session is built from it, so that neighbours
    // are resolved against its new rectangle.
    next[index] = edited;
    // The note keeps its new rectangle; neighbours it now crowds move aside.
    CanvasLayoutSession session(next);
    const QHash<QUuid, CanvasElement> resolved = session.resolve({id}, {{id, edited}}, false);
    for (CanvasElement& element : next) {
        const auto it = resolved.constFind(element.id);
        if (it != resolved.cend())
            element = *it;
    }
    assignElements(std::move(next));

    // Outside a note edit the call is a complete step of its own. Inside one, endNoteEditing
    // closes it.
    if (!joinsNoteEdit)
        finishCheckpoint();
}

void CanvasDocument::endNoteEditing(const QUuid& id)
{
    // A late end for a note that is no longer being edited is ignored, so it cannot close the step
    // of the note edited now.
    if (noteEditID_ != id)
        return;
    noteEditID_.reset();
    finishCheckpoint();
}

// ---- Palettes ----

void CanvasDocument::beginPaletteEditing(const QUuid& id)
{
    // An edit already open absorbs the palette's changes.
    paletteEditID_ = id;
    checkpoint();
}

void CanvasDocument::updatePalette(const QUuid& id, const std::optional<QString>& name,
                                   const std::optional<QList<PaletteSwatch>>& swatches)
{
    const qsizetype index = indexOf(elements_, id);
    if (index < 0)
        return;
    const PaletteData* current = elements_[index].kind.paletteData();
    if (!current)
        return;

    PaletteData edited = *current;
    if (name)
        edited.name = *name;
    // An empty list keeps the swatches: a palette cannot be emptied this way.
    if (swatches && !swatches->isEmpty()) {
        // Swatches keep their ids, while colours are stored in the form opaqueSRGB gives. The
        // comparison below sees the converted colours, so a difference that conversion removes
        // makes no step.
        edited.swatches.clear();
        for (const PaletteSwatch& swatch : *swatches)
            edited.swatches.append({swatch.id, swatch.color.opaqueSRGB()});
    }
    if (edited == *current)
        return;

    // As for notes: a closed step of an open palette edit is reopened.
    const bool joinsPaletteEdit = paletteEditID_ == id;
    if (!joinsPaletteEdit || !pendingBefore_)
        checkpoint();
    QList<CanvasElement> next = elements_;
    next[index].kind = CanvasElementKind::palette(edited);
    assignElements(std::move(next));
    if (!joinsPaletteEdit)
        finishCheckpoint();
}

void CanvasDocument::endPaletteEditing(const QUuid& id)
{
    const qsizetype index = indexOf(elements_, id);
    if (index >= 0) {
        if (const PaletteData* palette = elements_[index].kind.paletteData()) {
            // The name is tidied when editing ends, not while typing: "  Sea " becomes "Sea", and
            // a blank name gets the default. updatePalette must run before paletteEditID_ is
            // reset, or the rename would open and close a step of its own.
            QString name = palette->name.trimmed();
            if (name.isEmpty())
                name = QStringLiteral("Untitled palette");
            updatePalette(id, name, std::nullopt);
        }
    }
    // Ending any palette's edit ends whichever one is open.
    paletteEditID_.reset();
    finishCheckpoint();
}

// ---- Fonts and crops ----

void CanvasDocument::updateFont(const QUuid& id, const FontElementData& data)
{
    if (!data.valid())
        return;
    const qsizetype index = indexOf(elements_, id);
    if (index < 0 || !elements_[index].kind.is(CanvasElementKind::Case::Font))
        return;
    const CanvasElementKind kind = CanvasElementKind::font(data);
    // Setting the same font data again is recognised here and adds no undo step.
    if (kind == elements_[index].kind)
        return;
    checkpoint();
    QList<CanvasElement> next = elements_;
    next[index].kind = kind;
    assignElements(std::move(next));
    finishCheckpoint();
}

bool CanvasDocument::setImageCrop(const QUuid& id, const std::optional<ImageCrop>& crop)
{
    const qsizetype index = indexOf(elements_, id);
    if (index < 0)
        return false;
    // No result means the crop cannot apply, and an equal element means it is already in place.
    // Both return false without a step, so true means the document was given a new crop.
    const std::optional<CanvasElement> cropped = croppedElement(elements_[index], crop);
    if (!cropped || *cropped == elements_[index])
        return false;
    checkpoint();
    QList<CanvasElement> next = elements_;
    next[index] = *cropped;
    assignElements(std::move(next));
    finishCheckpoint();
    return true;
}

// Computes the result without touching the document; setImageCrop uses the same rule before
// committing.
std::optional<CanvasElement> CanvasDocument::croppedElement(const CanvasElement& element,
                                                            const std::optional<ImageCrop>& crop)
{
    return ContentEdits::cropped(element, crop);
}

// ---- Link previews ----
// A fetched preview is no edit of the user's: it is written without a step
// and then into the history, so undo and redo never bring back "loading".

void CanvasDocument::replaceFetchedLinkCard(const QUuid& id, const QUrl& url,
                                            const std::function<void(LinkCardData&)>& change)
{
    // The element may have been deleted while the preview was being fetched, in which case the
    // result is dropped.
    const qsizetype index = indexOf(elements_, id);
    if (index < 0)
        return;
    const LinkCardData* card = elements_[index].kind.linkData();
    // A card changed while its preview was fetched keeps its new address.
    if (!card || card->url != url)
        return;
    LinkCardData updated = *card;
    change(updated);
    QList<CanvasElement> next = elements_;
    next[index].kind = CanvasElementKind::link(updated);
    assignElements(std::move(next));
    // This call gets just the id, so the new card must already be in elements_.
    refreshDerivedLinkInHistory(id);
}

bool CanvasDocument::retryBoardLinkPreview(const QUuid& id)
{
    // False means that no retry was requested, because the document has no board or no registry.
    // True means the request was passed on, not that a preview arrived.
    if (!boardID_ || !collaborators_.registry)
        return false;
    collaborators_.registry->retryLinkPreview(*boardID_, id);
    return true;
}

void CanvasDocument::setLinkPreviewState(const QUuid& id, const QUrl& url, LinkPreviewState state)
{
    // Changes the state alone; title, images and other card fields stay.
    replaceFetchedLinkCard(id, url, [state](LinkCardData& card) { card.state = state; });
}

void CanvasDocument::updateLink(const QUuid& id, const QUrl& url, const std::optional<LinkPreviewResult>& preview,
                                bool failed)
{
    // The lambda may capture by reference because replaceFetchedLinkCard runs it before returning.
    // A preview takes precedence over the failed flag. Without either, the card becomes Ready and
    // keeps the fields it had.
    replaceFetchedLinkCard(id, url, [&](LinkCardData& updated) {
        if (preview) {
            updated.title = preview->title;
            updated.subtitle = preview->subtitle;
            updated.siteName = preview->siteName;
            updated.faviconData = preview->faviconData;
            updated.imageData = preview->imageData;
            updated.imageAlt = preview->imageAlt;
            updated.state = LinkPreviewState::Ready;
        } else {
            updated.state = failed ? LinkPreviewState::Failed : LinkPreviewState::Ready;
        }
    });
}

} // namespace quorvel
