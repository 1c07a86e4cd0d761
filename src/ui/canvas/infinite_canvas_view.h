#pragma once

#include "ui/canvas/canvas_card_painter.h"
#include "ui/canvas/canvas_card_shadow.h"
#include "ui/canvas/canvas_face_cache.h"
#include "ui/canvas/canvas_control_regions.h"
#include "ui/canvas/canvas_key_table.h"
#include "ui/canvas/canvas_tool_selection.h"
#include "ui/controls/quorvel_area_tooltip.h"
#include "ui/canvas/canvas_toolbar.h"
#include "ui/canvas/infinite_canvas_view_geometry.h"
#include "document/canvas_document.h"
#include "values/canvas_imported_content.h"
#include "ui/controls/input_event.h"

#include <QHash>
#include <QImage>
#include <QPointer>
#include <QRegion>
#include <QSet>
#include <QUuid>
#include <QWidget>

#include <memory>
#include <optional>
#include <variant>
#include <vector>

class QMenu;

namespace quorvel {

class AnnotationOverlay;
class CanvasArrivalHighlights;
class CanvasCardHover;
class CanvasEventMonitor;
class CanvasInteraction;
class CanvasGeometryNode;
class CanvasMediaImport;
class CanvasOverviewAssets;
class CanvasOverviewLayers;
class CardPictureSource;
class CanvasImageTile;
class CanvasYouTubeTiles;
class CanvasVideoTiles;
class CanvasImagePlayButtons;
class MediaVisibilityWatcher;
class CanvasZoomControls;
class ImageCropOverlay;
class ImageCropSession;
class LinkEntryPopover;
class MetadataSelectionBadge;
class FontCapturePopover;
class NoteTextEditor;
class PaletteAddColorPickerController;
class PaletteTileControls;
class NoteAppearancePopover;

// The on-screen surface of one open board: one widget that paints the grid,
// the cards (from cached images, in the engine's stacking order), the
// overview blocks, the selection, the tool bar and the zoom controls, and
// turns pointer, wheel and key input into document edits. A note's text
// editor is the only child widget, laid over the note while it is edited.
//
// The document is never written while a pan or a drag is under way: a pan
// shifts the picture until it ends and is then folded into the camera once;
// moved cards are animated by the engine and committed as one undo step.
class InfiniteCanvasView final : public QWidget {
    Q_OBJECT

public:
    struct Options {
        // Without an engine the view makes its own over the document.
        CanvasInteraction* interaction = nullptr;
        bool allowsOverview = true;
        CanvasMediaImport* mediaImport = nullptr;
        CardPictureSource* pictures = nullptr;
        std::shared_ptr<Clock> clock;
    };

    explicit InfiniteCanvasView(CanvasDocument* document, QWidget* parent = nullptr);
    InfiniteCanvasView(CanvasDocument* document, Options options, QWidget* parent = nullptr);
    ~InfiniteCanvasView() override;

    CanvasDocument* document() const { return document_; }
    // The video tiles of the cards on screen.
    CanvasVideoTiles& videoTiles() const { return *videoTiles_; }
    CanvasInteraction& interaction() { return *interaction_; }
    CanvasToolSelection& toolSelection() { return *toolSelection_; }

    // Undo routing: the note editor's own history first, then the board's.
    // Answers whether anything was undone or redone.
    bool undo();
    bool redo();

    // Camera moves of the zoom controls and menus.
    void zoomStep(double direction);
    void actualSize();
    void fit(bool selectionOnly);

    // Clipboard, as Ctrl+C and Ctrl+V on the canvas do: false when nothing
    // was taken, so the key goes on.
    bool copySelection();
    bool paste();
    // Copies the selection and then removes it from the board; false when
    // nothing could be copied, and then nothing is removed.
    bool cutSelection();
    void importFiles(const QList<QUrl>& files, QPointF at);
    void commitImport(const QList<CanvasImportedContent>& contents, const QStringList& errors, QPointF at);
    // Adds a link card at the camera centre, or imports a font address.
    void addLink(const QUrl& url);
    // A font file or family address becomes a font element at the camera's
    // position; failures show as import errors.
    void importFontURL(const QUrl& url);
    // The font editor for a font element; a saved draft is one undo step.
    void editFont(const QUuid& id);

    // A card's resize report: only a resize this canvas began may end.
    void reportResize(const QUuid& id, CanvasDocument::ResizeCorner corner, QSizeF translation, bool began,
        bool ended)
    {
        resizeElement(id, corner, translation, began, ended);
    }

    void beginNoteEditing(const QUuid& id);
    void finishNoteEditing();
    std::optional<QUuid> editingNoteID() const { return editingNoteID_; }
    NoteTextEditor* noteEditor() const { return noteEditor_; }

    // State for the host and for tests.
    CanvasViewFrame frame() const;
    bool overviewMode() const { return overviewMode_; }
    const QList<QUuid>& cardIDs() const { return cardIDs_; }
    const QList<QUuid>& compactIDs() const { return compactIDs_; }
    // The overview's store of small pictures.
    const CanvasOverviewAssets& overviewAssets() const;
    QSizeF panPreview() const { return panPreview_; }
    bool isPanning() const { return isPanning_; }
    bool spaceDown() const { return spaceDown_; }
    int focusGeneration() const { return focusGeneration_; }
    const std::optional<QString>& importError() const { return importError_; }
    void clearImportError();
    // A link that no application on the desktop opened (shown in an alert).
    const std::optional<QString>& openError() const { return openError_; }
    void clearOpenError();
    // Opens a link card's address; a desktop that cannot sets the open error.
    void openLink(const QUrl& url);
    int pendingImports() const { return pendingImports_; }
    int pendingCopies() const { return pendingCopies_; }
    int cardRenderCount() const { return faceCache_.renders(); }
    const CanvasFaceCache& faceCache() const { return faceCache_; }
    // How many overview pictures were kept and shifted by a pan, not redrawn.
    int backdropShifts() const { return backdropShifts_; }
    // How many pan steps moved the pixels already on screen instead of
    // painting the whole view again.
    int screenScrolls() const { return screenScrolls_; }
    // How many changes of the visible list the partition followed by a step.
    int partitionSteps() const { return partitionSteps_; }
    // The card under the pointer, whose shadow is emphasised.
    std::optional<QUuid> hoveredCardID() const;
    CanvasToolbarLayout toolbarLayout() const;
    CanvasToolbar* toolbar() const { return toolbar_; }
    // Where a card is on screen (the live rectangle, pan included).
    std::optional<QRectF> cardViewRect(const QUuid& id) const;
    // The tile that draws an image card, once the card has been painted.
    CanvasImageTile* imageTileFor(const QUuid& id) const;
    // The video-site link tiles and their embedded player.
    CanvasYouTubeTiles* videoSiteTiles() const { return videoSiteTiles_; }
    // The GIF play buttons laid over the image tiles, and whether media in
    // this canvas's window may run now (tests).
    CanvasImagePlayButtons* imagePlayButtons() const { return imagePlayButtons_; }
    MediaVisibilityWatcher* mediaVisibility() const { return mediaVisibility_; }
    // What a screen reader hears for the card of `id` (empty when it is not on screen).
    QString cardAccessibilityLabel(const QUuid& id) const;
    // The titles of an element's context menu, in order.
    static QStringList contextMenuTitles(const CanvasElement& element);
    LinkEntryPopover* linkEntry() const { return linkEntry_; }
    // The palette cards' pointer state, editing controls and colour window.
    PaletteTileControls* paletteTiles() const { return paletteTiles_; }
    PaletteAddColorPickerController* toolbarColorPicker() const { return toolbarPicker_; }
    NoteAppearancePopover* noteAppearance() const { return noteAppearance_; }
    // The note bar's appearance button of a selected note, on screen.
    std::optional<QRectF> noteAppearanceButton(const QUuid& id) const;
    // The font capture popover, once first shown (nothing before).
    FontCapturePopover* fontEntry() const { return fontEntry_; }
    CanvasZoomControls* zoomControls() const { return zoomControls_; }
    // Crop mode of one image card, drawn over the canvas.
    bool beginCrop(const QUuid& id);
    ImageCropOverlay* cropOverlay() const { return cropOverlay_; }
    ImageCropSession* cropSession() const { return cropSession_; }
    const CanvasControlRegions& controlRegions() const { return controlRegions_; }
    // The annotation layer (which holds the channels of the board's videos).
    AnnotationOverlay* annotationOverlay() const { return annotations_; }
    // The selection's metadata card, which the host configures and shows.
    MetadataSelectionBadge* metadataBadge() const { return metadataBadge_; }
    // The outlines of cards an AI tool has just added.
    CanvasArrivalHighlights* arrivalHighlights() const { return arrivals_; }

    // Draws the canvas into an image of its size (screenshots, benchmarks).
    QImage render(qreal devicePixelRatio = 1.0);
    // Goes through a frame of the canvas as it stands without drawing it:
    // the cards in view ask for their pictures, so a frame held back for
    // them (a window's first) can show them once decoded.
    void prepareFrame();
    using QWidget::render;

    static constexpr double topBandHeight = 64;
    static constexpr double cardDragThreshold = 2;
    static constexpr double handleDragThreshold = 1;
    static constexpr double backgroundDragThreshold = 3;

Q_SIGNALS:
    void showInfoRequested();
    void findRelatedRequested(const QUuid& id);
    void searchRequested();
    // For the crop overlay and the annotation layer that the host adds.
    void cropRequested(const QUuid& id);
    void annotationRequested(const std::optional<QUuid>& id);
    void videoCommand(const QUuid& id, const quorvel::CanvasVideoCommand& command);
    void importErrorChanged();
    void openErrorChanged();
    // A card's picture arrived or changed (a decoded image, a specimen, the
    // overview's pictures): what the cards in view show may now be whole.
    void picturesChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool event(QEvent* event) override;

private:
    struct CardDrag { QUuid id; };
    struct HandleDrag { QUuid id; CanvasDocument::ResizeCorner corner; };
    struct BackgroundDrag {};
    using PendingDrag = std::variant<CardDrag, HandleDrag, BackgroundDrag>;
    enum class DragAction { Move, Pan, Select };
    enum class CardReport { Move, Pan, Resize, None };

    void wireDocument();
    void elementsDidChange();
    bool repaintsOneCard(const QList<CanvasElement>& now);
    void pictureArrived();
    void hoverCrop(QPointF p);
    void selectionDidChange();
    void viewDidChange();
    void refreshPartition();
    void placeControls();
    void requestFocus();
    void updateCursor();

    // Painting.
    void paintCanvas(QPainter& painter, const QRegion& region);
    void paintCard(QPainter& painter, const CanvasElement& element, const QRectF& viewRect, bool selected,
        const CanvasViewFrame& frame, qreal devicePixelRatio);
    // The outline, handles and floating bar of a selected card; with
    // `controlsOnly`, the handles and the bar alone.
    void paintSelectionDecorations(QPainter& painter, const CanvasElement& element, const QRectF& viewRect,
        bool controlsOnly = false);
    void paintProgressCapsule(QPainter& painter);
    void paintBackdrop(QPainter& painter, const QRegion& region, const CanvasViewFrame& frame, qreal devicePixelRatio);
    void drawBackdrop(QPainter& painter, const QRegion& region) const;
    // A pan step at overview zoom moves the window's pixels and repaints
    // only what it uncovers; false when the whole view must be painted.
    bool scrollPan(const CanvasViewFrame& frame);
    // Whether the canvas paints something that stays put on screen while
    // the board moves under it.
    bool paintsFixedOverlays() const;
    // The part of a child panel that is painted opaque whatever lies under
    // it; empty for a child of unknown shape.
    QRect opaquePanelBody(const QWidget* child) const;
    static QList<QRect> scrolledParts(const QRegion& region, bool columns);
    // The whole view again, unless a pan step is deciding whether it scrolls.
    void updateFrame();
    // Card faces, hover and the overview backdrop (infinite_canvas_view_faces.cpp).
    void installCardHover();
    // The painted control under a view point that explains itself (bar
    // buttons, pins, crop mode's command bar), with its area.
    std::optional<QuorvelAreaTooltip::Tip> paintedControlTip(QPointF p) const;
    void updateCard(const QUuid& id);
    std::optional<QUuid> cardAt(QPointF p) const;
    // The topmost element of any kind under `p`, outside the top band and the tool bar.
    std::optional<QUuid> elementAt(QPointF p) const;
    CardPaintInput cardInput(const CanvasElement& element, QSizeF liveSize, bool selected,
        const CanvasViewFrame& frame) const;
    std::optional<QRectF> liveCanvasRect(const QUuid& id) const;
    // Moves the camera the least that shows the elements whole below the
    // tool bar (their top-left first when they are larger than the view).
    void keepInSight(const QList<QUuid>& ids);
    // The view's rectangle the floating bars leave uncovered, `margin` inside.
    QRectF freeArea(double margin) const;
    CanvasImageTile& imageTile(const CanvasElement& element, QSizeF canvasSize, double zoom, bool mediaVisible);
    CanvasElement liveElement(const CanvasElement& element) const;
    void positionNoteEditor();
    std::optional<QRectF> noteBarButton(const QUuid& id) const;
    std::optional<std::pair<QRectF, QRectF>> imageBarButtons(const QUuid& id) const;
    // Video-site link tiles (infinite_canvas_view_video_site.cpp).
    void syncVideoSiteTiles();
    // The topmost card under `p`, its view rectangle and `p` in its unrotated frame.
    struct VideoSiteHit {
        QUuid id;
        QRectF rect;
        QPointF local;
    };
    std::optional<VideoSiteHit> videoSiteHitAt(QPointF p) const;
    bool pressOnVideoSiteTile(QPointF p);
    QString videoSiteHelpAt(QPointF p) const;

    // Pointer gestures and camera (canvas_view_pointer.cpp).
    void pointerDown(QPointF p, bool command);
    bool pressOnControls(QPointF p);
    void startDrag(QPointF p);
    void continueDrag(QPointF p, bool ended);
    void moveElements(QSizeF translation, const QUuid& id, bool began, bool ended);
    void resizeElement(const QUuid& id, CanvasDocument::ResizeCorner corner, QSizeF translation, bool began,
        bool ended);
    void updatePan(QSizeF translation, bool began, bool ended);
    void commitPan();
    void cancelPan();
    void doubleClick(QPointF p);
    void setCamera(const CanvasCamera& camera);
    void toolbarPress(ToolbarButton button);
    void toolbarRelease(ToolbarButton button);
    void performCommand(CanvasToolbarCommand command);
    void addColorPalette();
    void showLinkEntry();
    void showFontEntry();

    // The raw input of the canvas's window (infinite_canvas_view_input.cpp):
    // the event monitor's callbacks, and what it decided about the press or
    // key that the widget is now receiving.
    void wireEventMonitor();
    // Image tiles play only while they are seen: the window's media rule
    // and the tile inside the viewport.
    void wireImageMedia();
    void refreshImageTileVisibility();
    bool imageTileSeen(bool mediaVisible) const;
    bool pressOnRegisteredControl(const InputEvent& event) const;
    bool monitorSawPress(const QMouseEvent& event) const;
    bool monitorSawKey(const QKeyEvent& event, bool press) const;
    void magnify(QPointF point, double factor);
    void scroll(QPointF point, QSizeF delta, bool command);

    // Keys, context menu, imports (canvas_view_commands.cpp).
    bool handleKey(const CanvasKeyInput& input);
    CanvasKeyContext keyContext() const;
    void chooseFiles(const QString& title, const QString& filter);
    void beginImport(QPointF at, const std::function<void(std::function<void(QList<CanvasImportedContent>,
        QStringList)>)>& start);
    void startLinkPreviews(const QList<QUuid>& ids);
    void decodeImportedPictures(const QList<QUuid>& ids);

    QPointer<CanvasDocument> document_;
    std::unique_ptr<CanvasInteraction> ownedInteraction_;
    CanvasInteraction* interaction_ = nullptr;
    std::unique_ptr<CanvasMediaImport> ownedImport_;
    CanvasMediaImport* mediaImport_ = nullptr;
    CardPictureSource* pictures_ = nullptr;
    bool allowsOverview_ = true;
    CanvasToolSelection* toolSelection_ = nullptr;

    std::optional<QUuid> editingNoteID_;
    NoteTextEditor* noteEditor_ = nullptr;
    std::optional<QUuid> noteEditorSessionID_;
    bool spaceDown_ = false;
    bool isPanning_ = false;
    QSizeF panPreview_ { 0, 0 };
    std::optional<QPointF> dragOrigin_;
    std::optional<DragAction> dragAction_;
    std::optional<QUuid> dragMoveID_;
    int focusGeneration_ = 0;
    std::optional<QString> importError_;
    std::optional<QString> openError_;
    int pendingImports_ = 0;
    int pendingCopies_ = 0;

    // The press that may become a drag, and what it became.
    std::optional<PendingDrag> pendingDrag_;
    QPointF pressPoint_;
    bool dragStarted_ = false;
    CardReport cardReport_ = CardReport::None;
    // The element whose resize this canvas began; ends for any other
    // element are ignored.
    std::optional<QUuid> resizingID_;
    bool middlePanning_ = false;
    QPointF middleOrigin_;

    bool overviewMode_ = false;
    // The document's elements as last shown, to tell a change of one card's
    // face from a change of the board.
    QList<CanvasElement> shownElements_;
    QList<QUuid> cardIDs_;
    QList<QUuid> compactIDs_;
    // What the partition was last drawn up from: a camera step that keeps
    // the visible list, the zoom and the board reuses it as it is.
    struct PartitionKey {
        QList<QUuid> visible;
        double zoom = 1;
        bool overview = false;
        quint64 elements = 0;
        QSet<QUuid> active;
        friend bool operator==(const PartitionKey&, const PartitionKey&) = default;
    };
    std::optional<PartitionKey> partitionKey_;
    // The engine's serial of the visible list the partition was made from.
    quint64 partitionSerial_ = 0;
    // A pan that only added and dropped a few elements of the overview:
    // the partition follows by one walk over it. False when it cannot.
    bool stepPartition(const PartitionKey& key);
    // The cards' geometry nodes, faces, tiles and media follow `cardIDs_`.
    void refreshCards();
    // Counts the engine's element tables; the compact elements below point
    // into the table of `compactGeneration_` and are looked up again once
    // the engine takes a new one.
    quint64 elementsGeneration_ = 0;
    quint64 compactGeneration_ = 0;
    QList<const CanvasElement*> compactElements_;
    // Their rectangles side by side, so a pan step's test of which blocks
    // it uncovers reads one array instead of every element.
    QList<QRectF> compactRects_;
    const QList<const CanvasElement*>& compactElements();
    // The engine's elements by index handle, as of `handleGeneration_`,
    // so a zoomed-out partition reads the visible elements without hashing
    // thousands of ids.
    std::vector<const CanvasElement*> handleElements_;
    std::optional<quint64> handleGeneration_;
    const CanvasElement* visibleElement(const QUuid& id, int handle);
    CanvasOverviewLayers* overviewLayers_ = nullptr;
    QHash<QUuid, std::shared_ptr<CanvasGeometryNode>> nodes_;
    // Card faces at the current level of detail, and the shadow they stand on.
    CanvasFaceCache faceCache_;
    CanvasCardShadow shadows_;
    CanvasCardHover* hover_ = nullptr;
    QuorvelAreaTooltip* barTips_ = nullptr;
    // The grid with the overview's resting blocks, while the overview shows.
    struct BackdropKey {
        quint64 generation = 0;
        int thumbnails = 0;
        QPointF position;
        double zoom = 1;
        QSizeF viewport;
        qreal devicePixelRatio = 1;
        friend bool operator==(const BackdropKey&, const BackdropKey&) = default;
    };
    BackdropKey backdropKeyFor(const CanvasViewFrame& frame, qreal devicePixelRatio) const;
    // The whole device pixels a picture drawn for `from` moves to show `to`,
    // when only the camera's position changed and the grid's dots moved by
    // the same pixels.
    static std::optional<QPoint> backdropShift(const BackdropKey& from, const BackdropKey& to);
    // What a picture moved by `shift` must draw again, in view points.
    static QRegion backdropExposed(QPoint shift, qreal devicePixelRatio, QSize size);
    // The picture wraps around its edges: the view's top left pixel lies at
    // `backdropOrigin_`, so a pan moves the origin instead of the pixels.
    QImage backdrop_;
    QPoint backdropOrigin_;
    std::optional<BackdropKey> backdropKey_;
    quint64 backdropGeneration_ = 0;
    int backdropShifts_ = 0;
    // The backdrop the window's pixels show, painted or scrolled into
    // place; empty when they show none.
    std::optional<BackdropKey> shownBackdrop_;
    bool panStep_ = false;
    int screenScrolls_ = 0;
    int partitionSteps_ = 0;
    struct ImageTileEntry {
        CanvasImageTile* tile = nullptr;
        CanvasImageAsset asset;
    };
    // Posters arrive after the first paint and GIFs animate: a tile's change
    // invalidates its card's face and repaints only that card.
    QHash<QUuid, ImageTileEntry> imageTiles_;
    void followStoredImageFiles();
    CanvasYouTubeTiles* videoSiteTiles_ = nullptr;
    // Video tiles, with their painted controls and live frames.
    CanvasVideoTiles* videoTiles_ = nullptr;
    bool videoPointerDown_ = false; // a press a video control took, until its release
    void addCapturedFrame(const QUuid& videoID, const QByteArray& png);
    CanvasImagePlayButtons* imagePlayButtons_ = nullptr;
    MediaVisibilityWatcher* mediaVisibility_ = nullptr;

    std::optional<QUuid> colorPaletteID_;
    QUuid colorSwatchID_;
    QColor nextColor_ = QColor::fromRgbF(0.35f, 0.48f, 0.88f);
    LinkEntryPopover* linkEntry_ = nullptr;
    PaletteTileControls* paletteTiles_ = nullptr;
    PaletteAddColorPickerController* toolbarPicker_ = nullptr;
    NoteAppearancePopover* noteAppearance_ = nullptr;
    FontCapturePopover* fontEntry_ = nullptr;
    CanvasZoomControls* zoomControls_ = nullptr;
    CanvasToolbar* toolbar_ = nullptr;
    bool cropPointerDown_ = false; // a left press the crop overlay took, until its release
    CanvasControlRegions controlRegions_;
    ImageCropSession* cropSession_ = nullptr;
    ImageCropOverlay* cropOverlay_ = nullptr;
    AnnotationOverlay* annotations_ = nullptr;
    MetadataSelectionBadge* metadataBadge_ = nullptr;
    CanvasArrivalHighlights* arrivals_ = nullptr;
    bool annotationPointerDown_ = false; // a left press the annotation layer took, until its release

    CanvasEventMonitor* eventMonitor_ = nullptr;
    // The left press the monitor saw last, before the widget got it.
    struct MonitoredPress {
        quint64 timestamp = 0;
        bool onControl = false;
        bool doubleClick = false;
        QPointF point;
    };
    std::optional<MonitoredPress> monitoredPress_;
    // The key the monitor offered to the key handler last.
    struct MonitoredKey {
        quint64 timestamp = 0;
        int key = 0;
        bool press = true;
    };
    std::optional<MonitoredKey> monitoredKey_;
};

} // namespace quorvel
