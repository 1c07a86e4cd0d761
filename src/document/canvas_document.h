#pragma once

#include "document/board_collaborators.h"
#include "document/canvas_camera.h"
#include "values/canvas_element.h"
#include "document/element_diff.h"
#include "document/stored_image_files.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QRectF>
#include <QSet>
#include <QSizeF>
#include <QUuid>

#include <functional>
#include <optional>

namespace quorvel {

// The text-recognition boxes of one element that the canvas highlights.
struct MetadataHighlight {
    QUuid elementID;
    QList<QList<double>> boxes;

    friend bool operator==(const MetadataHighlight& a, const MetadataHighlight& b) = default;
};

// The latest AI change set written to a board while its document was open,
// with the ids of its operations; Undo asks the AI coordinator to undo these
// before it touches the document's own history.
struct AIChangeReference {
    QUuid changeset;
    QList<QUuid> ops;

    friend bool operator==(const AIChangeReference& a, const AIChangeReference& b) = default;
};

// ---- Editing operations (canvas_document_editing.cpp): types they take ----
class CanvasImportedContent;
struct CoordinateTransform;
struct LinkPreviewResult;
// ---- end of editing operations' types ----

// The model of one open board as one window shows it: elements, selection,
// camera, rubber band, highlight, save status and lease flag, and a snapshot
// undo history. Lives on the main thread. Every real change of `elements`
// of an attached document is handed to the registry to be committed; changes
// from other documents and writers come back through applySharedElements()
// without a commit or an undo step.
//
// Editors bracket each change with checkpoint() / finishCheckpoint(), so one
// edit is one undo step however many assignments it makes.
class CanvasDocument : public QObject {
    Q_OBJECT

public:
    static constexpr int maximumUndoSteps = 100;

    explicit CanvasDocument(QList<CanvasElement> elements = {}, BoardCollaborators collaborators = {},
        QObject* parent = nullptr);
    ~CanvasDocument() override;

    // Board elements in document order (drawing order comes from zIndex).
    const QList<CanvasElement>& elements() const { return elements_; }
    // Assigns the whole array; an attached document commits a real change.
    void setElements(QList<CanvasElement> elements);

    const QSet<QUuid>& selection() const { return selection_; }
    void setSelection(QSet<QUuid> selection);

    const std::optional<MetadataHighlight>& metadataHighlight() const { return metadataHighlight_; }
    void setMetadataHighlight(std::optional<MetadataHighlight> highlight);

    // Every write is remembered per board at once (when attached).
    const CanvasCamera& camera() const { return camera_; }
    void setCamera(const CanvasCamera& camera);

    // The canvas view writes its size and then calls completePendingReveal().
    QSizeF viewportSize() const { return viewportSize_; }
    void setViewportSize(QSizeF size) { viewportSize_ = size; }

    // The rubber band in view coordinates while the user drags one.
    const std::optional<QRectF>& boxSelection() const { return boxSelection_; }
    void setBoxSelection(std::optional<QRectF> rect);

    const BoardSaveStatus& saveStatus() const { return saveStatus_; }
    void setSaveStatus(BoardSaveStatus status);

    // True while another writer holds the board's reference-mutation lease:
    // user edits are reverted at once, shared elements still arrive.
    bool referenceMutationLocked() const { return referenceMutationLocked_; }
    void setReferenceMutationLocked(bool locked);

    const std::optional<AIChangeReference>& lastAIChange() const { return lastAIChange_; }
    void setLastAIChange(std::optional<AIChangeReference> change) { lastAIChange_ = std::move(change); }

    const std::optional<QUuid>& boardID() const { return boardID_; }
    // Attaches the document to its board (once) and restores the board's
    // remembered camera. Until then nothing is committed or remembered.
    void attach(const QUuid& boardID);

    // The edit bracket. checkpoint() opens an edit unless one is open;
    // finishCheckpoint() closes it, recording one undo step when anything
    // changed (and clearing redo).
    void checkpoint();
    void finishCheckpoint();

    // Both end note and palette editing and close an open edit first.
    void undo();
    void redo();
    // Stacking index the next new element gets.
    qint64 nextZ() const { return nextZ_; }

    bool canUndo() const { return !undoStack_.isEmpty(); }
    bool canRedo() const { return !redoStack_.isEmpty(); }
    // Every element an undo or redo step (or the open edit, when abandoned)
    // may bring back onto the board.
    QSet<QUuid> historyElementIDs() const;

    // Forgets the elements in every step (dropping emptied steps) and
    // abandons an open edit.
    void invalidateHistory(const QSet<QUuid>& ids);

    // Takes over elements committed elsewhere: no commit, no undo step, no
    // adoption; their history is pruned and an open edit abandoned.
    void applySharedElements(QList<CanvasElement> elements);

    // Image bytes the board's store has written as files: the elements, the
    // open edit and every undo and redo step refer to the files instead and
    // let the bytes go. No edit, no commit and no undo step; the elements
    // stay equal, and `elementsChanged` lets the views drop their copies.
    void adoptStoredImageFiles(const StoredImageFiles& stored);

    // Selects the element alone and brings it into view; the fit waits for a
    // known viewport size.
    void revealElement(const QUuid& id);
    void completePendingReveal();

    // After a link card took in its fetched preview: redo brings the preview
    // back rather than the loading state.
    void refreshDerivedLinkInHistory(const QUuid& id);
    // Applies a fetched preview's `change` to the link card `id` while it
    // still shows `url`, outside the undo steps.
    void replaceFetchedLinkCard(const QUuid& id, const QUrl& url, const std::function<void(LinkCardData&)>& change);

    // True when the change only brings fetched link-preview data: same ids in
    // the same order, differences only in link payloads.
    static bool isDerivedRefresh(const QList<CanvasElement>& old, const QList<CanvasElement>& now);
    static bool isDerivedRefresh(const ElementDiff& change);

    // The diff of the latest assignment of elements when it started from the
    // array `from` and nothing was assigned since; null otherwise. Lets the
    // registry hand the store the edit without comparing the board again.
    const ElementDiff* changeFrom(const QList<CanvasElement>& from) const;

    // ---- Editing operations, defined in canvas_document_editing.cpp ----
    // Each call that changes elements is one undo step (or joins the open
    // note or palette edit); a call that would change nothing, or names no
    // element of the right kind, changes nothing and makes no step.

    // The handle a resize drag holds.
    enum class ResizeCorner { TopLeft, TopRight, BottomLeft, BottomRight };

    // A new element of `kind` at the camera's centre, placed clear of the
    // others and selected alone. Returns its id even when a lease reverted it.
    QUuid add(const CanvasElementKind& kind);
    // Adds a palette with its editing already open, so that the new palette
    // and the colours chosen for it until the edit ends are one undo step.
    QUuid addPaletteForEditing(const PaletteData& palette);
    void duplicateSelection();
    void deleteSelection();

    // With `command` the id is toggled; without, it becomes the selection
    // unless it is part of it already.
    void select(const QUuid& id, bool command);
    void clearSelection();
    // Selects the elements whose rectangles meet the view rectangle.
    void select(const QRectF& viewRect, const CoordinateTransform& transform);

    // Live resize from the element as the drag began and the drag's offset in
    // canvas points (width = horizontal); pure.
    static CanvasElement resizedElement(const CanvasElement& element, QSizeF delta, ResizeCorner corner);
    // The resized element snapped for the end of the drag; pure.
    static CanvasElement settledResize(const CanvasElement& resized, const CanvasElement& start);
    // The rectangles of a gesture (other fields of the entries are ignored);
    // a resized note takes its style from `noteStyles` when given.
    void commitLayout(const QHash<QUuid, CanvasElement>& layout, const QHash<QUuid, NoteStyle>& noteStyles);

    // New elements from imported contents, laid out around `centeredAt`,
    // placed clear of the board (beside the element `beside` when it exists)
    // and selected. Returns their ids in layout order.
    QList<QUuid> insertImported(const QList<CanvasImportedContent>& contents, QPointF centeredAt,
                                const std::optional<QUuid>& beside = std::nullopt);
    // The new card's id, or an id naming no element when nothing was added.
    QUuid addLink(const QUrl& url, QPointF centeredAt);
    std::optional<QUuid> addPalette(const QList<Color>& colors, const QUuid& beside);
    std::optional<QUuid> addCapturedFrame(const QByteArray& imageData, QSizeF pixelSize, const QUuid& videoID,
                                          const std::optional<QRectF>& visibleBounds);

    // Typing into a note between begin and end is one undo step.
    void beginNoteEditing(const QUuid& id);
    void updateNote(const QUuid& id, const std::optional<QString>& text, const std::optional<NoteStyle>& style);
    void endNoteEditing(const QUuid& id);
    // Editing a palette's name and colours between begin and end is one step.
    void beginPaletteEditing(const QUuid& id);
    void updatePalette(const QUuid& id, const std::optional<QString>& name,
                       const std::optional<QList<PaletteSwatch>>& swatches);
    void endPaletteEditing(const QUuid& id);
    void updateFont(const QUuid& id, const FontElementData& data);
    // True when the element changed. No crop resets it.
    bool setImageCrop(const QUuid& id, const std::optional<ImageCrop>& crop);
    static std::optional<CanvasElement> croppedElement(const CanvasElement& element,
                                                       const std::optional<ImageCrop>& crop);
    // Fetched previews: no undo step, and written into the history. Only a
    // card whose address is still `url` is touched.
    void setLinkPreviewState(const QUuid& id, const QUrl& url, LinkPreviewState state);
    // A board's link card asks its board's metadata engine to fetch again;
    // false for a document without a board or without a registry.
    bool retryBoardLinkPreview(const QUuid& id);
    void updateLink(const QUuid& id, const QUrl& url, const std::optional<LinkPreviewResult>& preview, bool failed);
    // ---- end of editing operations ----

Q_SIGNALS:
    void elementsChanged();
    void selectionChanged();
    void metadataHighlightChanged();
    void cameraChanged();
    void boxSelectionChanged();
    void saveStatusChanged();
    void referenceMutationLockedChanged();

private:
    std::optional<QUuid> placeNew(const CanvasElementKind& kind);
    // One undo step: what the edit did, and the document order before and
    // after it. Steps that keep the order share one order array.
    struct UndoEntry {
        ElementDiff change;
        QList<QUuid> beforeOrder;
        QList<QUuid> afterOrder;
    };

    // Every assignment of elements goes through here, so that the observer
    // sees each one with the array it replaced.
    void assignElements(QList<CanvasElement> elements);
    void elementsDidChange(const QList<CanvasElement>& previous);
    void adoptEditedAIElements(const ElementDiff& change);
    void undoOrRedo(bool undo);
    void apply(const UndoEntry& entry, bool inverse);
    void dropMissingFromSelection();
    // The ids of `elements` in order, shared while the array is the one the
    // last answer was for.
    const QList<QUuid>& orderOf(const QList<CanvasElement>& elements);
    void recomputeNextZ();

    void cameraDidChange();
    void rememberCamera() const;
    void restoreCamera();
    UserDefaults& userDefaults() const;

    // Shared by the document's own operations and the editing operations:
    // applies a new element array as one undo step (unless an edit is open
    // already, which then absorbs it). Nothing happens when it equals the
    // current array.
    void replaceElementsAsOneStep(QList<CanvasElement> elements);

    BoardCollaborators collaborators_;

    QList<CanvasElement> elements_;
    bool correctingElements_ = false;
    QSet<QUuid> selection_;
    std::optional<MetadataHighlight> metadataHighlight_;
    CanvasCamera camera_;
    QSizeF viewportSize_ { 0, 0 };
    std::optional<QUuid> pendingRevealID_;
    std::optional<QRectF> boxSelection_;
    BoardSaveStatus saveStatus_;
    std::optional<QUuid> boardID_;
    bool applyingSharedChange_ = false;
    bool referenceMutationLocked_ = false;
    std::optional<AIChangeReference> lastAIChange_;
    QList<UndoEntry> undoStack_;
    QList<UndoEntry> redoStack_;
    // The open edit: the whole array (and so every element and the order) as
    // it was when the edit began. Copying the array is cheap, its storage is
    // shared until the next assignment.
    std::optional<QList<CanvasElement>> pendingBefore_;
    // The array `order_` lists the ids of (kept so that its storage cannot
    // be reused by another array).
    QList<CanvasElement> orderSource_;
    // The latest assignment: the arrays it went from and to (kept, so that
    // their storage names them) and its diff.
    QList<CanvasElement> lastChangeFrom_;
    QList<CanvasElement> lastChangeTo_;
    ElementDiff lastChange_;
    QList<QUuid> order_;
    qint64 nextZ_ = 1;
    std::optional<QUuid> noteEditID_;
    std::optional<QUuid> paletteEditID_;

    // The editing operations (add, duplicate, delete, import, content edits,
    // selection) join this class as members defined in
    // canvas_document_editing.cpp: each builds the new array and hands it to
    // replaceElementsAsOneStep(), taking stacking indexes from nextZ_ and
    // marking note and palette edits in noteEditID_ and paletteEditID_.
};

} // namespace quorvel
