/*
 * Shows a board and keeps three things in step: the CanvasDocument with its elements, selection
 * and camera, the CanvasInteraction with live rectangles and the visible list, and the painted
 * frame. Document changes reach elementsDidChange(), selectionDidChange() or viewDidChange(),
 * which update the engine and call refreshPartition(); that splits the visible elements into full
 * cards and, in overview mode, compact ones. paintCanvas() draws from this partition through
 * caches of faces, tiles and the backdrop. Pointers into the engine's elements are tied to
 * elementsGeneration_, and a plain pan may scroll the window's pixels instead of repainting them.
 */
#include "ui/canvas/ai_arrival_highlight.h"
#include "ui/canvas/canvas_video_tiles.h"
#include "platform/reduced_motion.h"
#include "ui/canvas/infinite_canvas_view.h"
#include "ui/inspector/metadata_region_overlay.h"
#include "ui/inspector/metadata_selection_badge.h"
#include "ui/canvas/canvas_import_alert.h"

#include "ui/controls/symbol_icons.h"
#include "annotations/annotation_session.h"
#include "ui/canvas/annotation_overlay.h"
#include "ui/canvas/canvas_card_hover.h"
#include "ui/canvas/canvas_focus_view.h"

#include <QColorDialog>

#include "canvas_engine/canvas_interaction.h"
#include "ui/canvas/canvas_media_import.h"
#include "ui/canvas/canvas_overview_layers.h"
#include "ui/canvas/canvas_accessibility.h"
#include "ui/canvas/card_picture_source.h"
#include "ui/canvas/font_specimen_source.h"
#include "ui/canvas/font_capture_popover.h"
#include "media/canvas_image_tile.h"
#include "media/image_crop_overlay.h"
#include "media/image_crop_session.h"

#include <QMenu>
#include "ui/canvas/canvas_control_hit_region.h"
#include "ui/canvas/canvas_image_play_buttons.h"
#include "ui/canvas/canvas_zoom_controls.h"
#include "ui/canvas/grid_background.h"
#include "ui/canvas/link_card_painter.h"
#include "ui/canvas/link_entry_popover.h"
#include "ui/canvas/note_text_editor.h"
#include "ui/canvas/palette_add_color_picker_controller.h"
#include "ui/canvas/palette_tile_controls.h"
#include "ui/canvas/note_appearance_popover.h"
#include "elements/note_text_layout.h"

#include <QAccessible>
#include <QPaintEvent>
#include <QPointer>
#include "ui/canvas/canvas_youtube_tiles.h"
#include "ui/canvas/youtube_tile_painter.h"
#include "media/youtube_player_coordinator.h"
#include <QApplication>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>
#include <utility>

namespace quorvel {

namespace {

const QColor kAccent(10, 132, 255);
// Cards larger than this on screen are drawn straight, not through an image.
constexpr double kLargestCachedCard = 2048.0 * 2048.0;
// The room a card's repaint covers beyond its rectangle: its shadow and the
// bar above it.
constexpr double kCardRepaintSlack = CanvasCardPainter::barOffset + CanvasCardPainter::handleGrab;

QRectF toQRect(const CanvasRect& r) { return { r.x, r.y, r.width, r.height }; }

} // namespace

InfiniteCanvasView::InfiniteCanvasView(CanvasDocument* document, QWidget* parent) : InfiniteCanvasView(document, Options {}, parent) {}

// A service passed in the options is used without being owned; otherwise the view makes its own
// interaction and importer, or falls back on the shared picture source. The order below matters,
// because later objects are built from references to earlier ones: the annotation layer needs
// interaction_ and toolSelection_, and the video tiles need the annotation layer and the pictures.
InfiniteCanvasView::InfiniteCanvasView(CanvasDocument* document, Options options, QWidget* parent)
    : QWidget(parent)
    , document_(document)
    , allowsOverview_(options.allowsOverview)
{
    Q_ASSERT(document);
    if (options.interaction) {
        interaction_ = options.interaction;
    } else {
        ownedInteraction_ = std::make_unique<CanvasInteraction>(document->elements());
        interaction_ = ownedInteraction_.get();
    }
    if (options.mediaImport) {
        mediaImport_ = options.mediaImport;
    } else {
        ownedImport_ = std::make_unique<ImporterCanvasMediaImport>();
        mediaImport_ = ownedImport_.get();
    }
    pictures_ = options.pictures ? options.pictures : &CardPictureSource::shared();
    connect(pictures_, &CardPictureSource::pictureArrived, this, &InfiniteCanvasView::pictureArrived);
    // Fonts share the pictures' slot, since a font tile drawn before its face is known waits in
    // the face cache just as a card without its picture does.
    connect(&FontSpecimenSource::shared(), &FontSpecimenSource::specimenArrived, this, &InfiniteCanvasView::pictureArrived);
    CanvasAccessible::install();
    toolSelection_ = new CanvasToolSelection(options.clock, this);
    arrivals_ = new CanvasArrivalHighlights(options.clock, [this](const QRect& area) { update(area); }, this);
    arrivals_->setReduceMotionSource(desktopReducesMotionWhenAsked());
    overviewLayers_ = new CanvasOverviewLayers(this);
    connect(overviewLayers_, &CanvasOverviewLayers::changed, this, static_cast<void (QWidget::*)()>(&QWidget::update));
    connect(overviewLayers_, &CanvasOverviewLayers::changed, this, &InfiniteCanvasView::picturesChanged);

    setFocusPolicy(Qt::StrongFocus);
    wireEventMonitor();
    new CanvasImportAlert(this);
    setMouseTracking(true);
    setAcceptDrops(true);
    // Qt no longer clears the widget before a paint, so paintCanvas() has to cover the exposed
    // region itself, starting with the backdrop.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(200, 160);

    zoomControls_ = new CanvasZoomControls(this);
    zoomControls_->setActions({ [this] { zoomStep(-1); }, [this] { zoomStep(1); }, [this] { actualSize(); },
        [this] { fit(false); }, [this] { fit(true); } });
    new CanvasControlHitRegion(zoomControls_->panel(), &controlRegions_, CanvasControl::zoom());
    toolbar_ = new CanvasToolbar(this);
    connect(toolbar_, &CanvasToolbar::pressed, this, &InfiniteCanvasView::toolbarPress);
    connect(toolbar_, &CanvasToolbar::released, this, &InfiniteCanvasView::toolbarRelease);
    new CanvasControlHitRegion(toolbar_->panel(), &controlRegions_, CanvasControl::toolbar());
    wireImageMedia();

    cropSession_ = new ImageCropSession(this);
    cropOverlay_ = new ImageCropOverlay(*cropSession_, *document_, this);
    connect(cropOverlay_, &ImageCropOverlay::changed, this, static_cast<void (QWidget::*)()>(&QWidget::update));
    // Reads the session's present state instead of tracking starts and ends, so the result is
    // right however often the signal comes.
    connect(cropSession_, &ImageCropSession::changed, this, [this] {
        if (metadataBadge_)
            metadataBadge_->setCropMode(cropSession_->elementID().has_value());
        if (!cropOverlay_->active()) {
            // Crop mode ended: the canvas's own pointer comes back.
            updateCursor();
            setToolTip(QString());
        }
        update();
    });
    connect(cropOverlay_, &ImageCropOverlay::aspectMenuRequested, this, [this](QPointF at) {
        auto* menu = new QMenu(this);
        // popup() returns at once, so the menu has to outlive this lambda; it is deleted when it
        // closes. The actions keep their own copies of the aspect, because the loop's reference is
        // gone by the time one is chosen.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        for (const CropAspect& aspect : CropAspect::offered()) {
            QAction* action = menu->addAction(aspect.label());
            connect(action, &QAction::triggered, this, [this, aspect] { cropSession_->setAspect(aspect); });
        }
        menu->popup(mapToGlobal(at.toPoint()));
    });
    connect(this, &InfiniteCanvasView::cropRequested, this, &InfiniteCanvasView::beginCrop);

    annotations_ = new AnnotationOverlay(*document_, *interaction_, controlRegions_, *toolSelection_, nullptr, this);
    // The video keys reach the tiles through the annotation layer's channels.
    videoTiles_ = new CanvasVideoTiles(*this, annotations_->videoCommands(), *pictures_,
        VideoTileServices::standard(options.clock));
    connect(this, &InfiniteCanvasView::videoCommand, &annotations_->videoCommands(), &CanvasVideoCommands::send);
    connect(videoTiles_, &CanvasVideoTiles::repaint, this, &InfiniteCanvasView::updateCard);
    // A key right after a click must find the tile selected before any repaint.
    connect(document_, &CanvasDocument::selectionChanged, videoTiles_,
        [this] { videoTiles_->setSelection(document_->selection()); });
    connect(videoTiles_, &CanvasVideoTiles::frameCaptured, this,
        [this](const QUuid& id, const QByteArray& png, const QSize&) { addCapturedFrame(id, png); });
    connect(videoTiles_, &CanvasVideoTiles::errorRaised, this, [this](const QUuid& id, const QString& message) {
        // The message belongs at the card's centre, or at the camera's position when the element
        // has no rectangle any more.
        const auto r = liveCanvasRect(id);
        commitImport({}, { message }, r ? r->center() : document_->camera().position);
    });
    metadataBadge_ = new MetadataSelectionBadge(this, document_, &controlRegions_);
    annotations_->setOccupiedAreas([this] {
        const QRectF card = metadataBadge_->currentCardRect();
        return card.isEmpty() ? QList<QRectF>() : QList<QRectF> { card };
    });
    metadataBadge_->setYieldedAreas([this](const QRectF& card) {
        // The selection's own controls under the card, as pressOnControls
        // finds them: the corners a press resizes from and the floating bars.
        QList<QRectF> controls;
        const auto add = [&](const QRectF& area) {
            if (area.intersects(card))
                controls.append(area);
        };
        const QSet<QUuid>& selection = document_->selection();
        for (const QUuid& id : selection) {
            if (const auto v = cardViewRect(id)) {
                for (const auto corner : CanvasCardPainter::corners)
                    add(CanvasCardPainter::handleRect(*v, corner));
            }
            // noteAppearanceButton() is empty only when noteBarButton() is, so it can be
            // dereferenced here. The 4 points around the pair are the capsule that
            // paintSelectionDecorations() draws, which makes the yielded area match the visible
            // bar.
            if (const auto pencil = noteBarButton(id))
                add(pencil->united(*noteAppearanceButton(id)).adjusted(-4, -4, 4, 4));
            // The image bar goes with a single selected element outside the Pan tool, so its area
            // is yielded under the same conditions. A null second rectangle means there is no
            // reset button, and the union then takes the crop button twice.
            if (selection.size() == 1 && toolSelection_->tool() != CanvasTool::Pan) {
                if (const auto buttons = imageBarButtons(id))
                    add(buttons->first.united(buttons->second.isNull() ? buttons->first : buttons->second)
                            .adjusted(-4, -4, 4, 4));
            }
        }
        return controls;
    });
    connect(annotations_, &AnnotationOverlay::changed, this, [this] {
        toolbar_->setToolState(toolSelection_->tool(), annotations_->session().placing());
        updateCursor();
        update();
    });
    connect(this, &InfiniteCanvasView::annotationRequested, this, [this](const std::optional<QUuid>& id) {
        // An open note editor is closed first, so that its session in the document has ended
        // before an annotation begins.
        finishNoteEditing();
        annotations_->session().begin(id);
    });
    // The tool bar and zoom panel stay above the annotation widgets.
    zoomControls_->raise();
    toolbar_->raise();

    linkEntry_ = new LinkEntryPopover(this);
    paletteTiles_ = new PaletteTileControls(this, document_, &controlRegions_,
        PaletteTileControls::Host {
            [this](const QUuid& id) -> std::optional<CanvasElement> {
                // An unknown id gives nothing; a known one gets its size from the engine, so the
                // controls see a palette's live size while it is being resized.
                const auto element = interaction_->elements().constFind(id);
                if (element == interaction_->elements().constEnd())
                    return std::nullopt;
                return liveElement(*element);
            },
            [this](const QUuid& id) { return cardViewRect(id); },
            [this] { return document_->camera().zoom; } },
        options.clock);
    toolbarPicker_ = new PaletteAddColorPickerController(this);
    noteAppearance_ = new NoteAppearancePopover(this, document_, &controlRegions_,
        NoteAppearancePopover::Host { [this](const QUuid& id) { return noteAppearanceButton(id); },
            [this] { return editingNoteID_; } });
    connect(linkEntry_, &LinkEntryPopover::linkSubmitted, this, &InfiniteCanvasView::addLink);

    connect(toolSelection_, &CanvasToolSelection::toolChanged, this, [this](CanvasTool tool) {
        toolbar_->setToolState(tool, annotations_->session().placing());
        updateCursor();
        update();
    });
    connect(toolSelection_, &CanvasToolSelection::commandRequested, this, &InfiniteCanvasView::performCommand);
    // Counts changes to the engine's elements. compactElements_ and handleElements_ hold pointers
    // into that hash, which are good only for the generation they were read in; a missed count
    // would leave them dangling.
    connect(interaction_, &CanvasInteraction::elementsChanged, this, [this] { ++elementsGeneration_; });
    connect(interaction_, &CanvasInteraction::visibleIDsChanged, this, &InfiniteCanvasView::refreshPartition);
    connect(interaction_, &CanvasInteraction::activeOverviewIDsChanged, this, [this] {
        // Elements that start or stop moving leave or join the resting ones in the backdrop, so
        // the backdrop has to count as changed.
        ++backdropGeneration_;
        update();
    });
    connect(&interaction_->overview(), &CanvasOverviewGeometry::changed, this,
        static_cast<void (QWidget::*)()>(&QWidget::update));
    videoSiteTiles_ = new CanvasYouTubeTiles(this, options.clock, YouTubePlayerCoordinator::shared());
    connect(videoSiteTiles_, &CanvasYouTubeTiles::tileChanged, this, [this](const QUuid& id) {
        // The cached face holds the old picture, so it is dropped before the repaint, which would
        // otherwise copy it again.
        faceCache_.invalidate(id);
        updateCard(id);
    });
    connect(qApp, &QGuiApplication::applicationStateChanged, videoSiteTiles_, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive)
            videoSiteTiles_->applicationResignedActive();
    });
    installCardHover();
    wireDocument();
    // Comes last, because it builds the first partition and touches the zoom controls, palette
    // tiles and annotations made above.
    viewDidChange();
}

InfiniteCanvasView::~InfiniteCanvasView()
{
    // QWidget's destructor would still take the keyboard away and close the
    // window, sending focus and hide events after this view's members are
    // gone: let them happen now, and stop the hover watcher.
    if (QWidget* focus = QApplication::focusWidget(); focus && (focus == this || isAncestorOf(focus)))
        focus->clearFocus();
    // While this destructor's body runs, virtual calls still reach this class, so hiding a visible
    // view goes through hideEvent() and lets the pan and the video tiles end while the members
    // they use exist.
    hide();
    if (hover_) {
        removeEventFilter(hover_);
        hover_->disconnect(this);
    }
    if (barTips_)
        removeEventFilter(barTips_);
    // Ends an open note session in the document, which would otherwise stay begun after its editor
    // is gone.
    if (document_)
        finishNoteEditing();
    if (toolbarPicker_)
        toolbarPicker_->finish();
    if (interaction_)
        interaction_->cancel();
}

void InfiniteCanvasView::wireDocument()
{
    // The starting point for repaintsOneCard(), which compares the next list with this one. It is
    // taken before the signal is connected, so the first change is measured from it.
    shownElements_ = document_->elements();
    connect(document_, &CanvasDocument::elementsChanged, this, &InfiniteCanvasView::elementsDidChange);
    connect(document_, &CanvasDocument::selectionChanged, this, &InfiniteCanvasView::selectionDidChange);
    connect(document_, &CanvasDocument::cameraChanged, this, &InfiniteCanvasView::viewDidChange);
    connect(document_, &CanvasDocument::boxSelectionChanged, this, static_cast<void (QWidget::*)()>(&QWidget::update));
    connect(document_, &CanvasDocument::metadataHighlightChanged, this,
        static_cast<void (QWidget::*)()>(&QWidget::update));
}

CanvasViewFrame InfiniteCanvasView::frame() const
{
    // Built afresh on each call from the document's camera and the widget's size. paintCanvas(),
    // cardViewRect() and the annotation layer take their transform from here, which keeps drawing
    // and hit areas on the same spot.
    return { document_->camera(), QSizeF(size()), panPreview_ };
}

// Only cards drawn without a picture they asked for are drawn again.
void InfiniteCanvasView::pictureArrived()
{
    faceCache_.invalidateWaiting();
    update();
    Q_EMIT picturesChanged();
}

namespace {

// The one element whose face alone changed between two arrays: the same ids
// in the same order, every other element untouched, and the changed one in
// the same place, size, turn and stacking with the same annotations, so
// nothing but its card looks different.
std::optional<QUuid> viewOnlyFaceChanged(const QList<CanvasElement>& before, const QList<CanvasElement>& after)
{
    if (before.size() != after.size())
        return std::nullopt;
    std::optional<QUuid> changed;
    for (qsizetype i = 0; i < after.size(); ++i) {
        const CanvasElement& a = before[i];
        const CanvasElement& b = after[i];
        if (a.id != b.id)
            return std::nullopt;
        // Lists that still share their storage have the same address for an element, which spares
        // the full comparison.
        if (&a == &b || a == b)
            continue;
        if (changed)
            return std::nullopt;
        // Puts the old kind and note style back into the new element: if it then equals the old
        // one, the change lay in those two alone. A note with new text passes; one that also moved
        // still differs in its position and gives nothing.
        CanvasElement faceOnly = b;
        faceOnly.kind = a.kind;
        faceOnly.noteStyle = a.noteStyle;
        if (!(faceOnly == a))
            return std::nullopt;
        changed = b.id;
    }
    // Also empty when the lists are equal, in which case the caller takes the full path.
    return changed;
}

} // namespace

// A card whose content changed in place (a palette's colour picked, a
// note's text) is drawn again alone: the partition, the backdrop and the
// rest of the board stay as they are.
bool InfiniteCanvasView::repaintsOneCard(const QList<CanvasElement>& now)
{
    // An element that is not drawn as a card, being compact or off screen, is left to the full
    // path, since the short one repaints a card and nothing else. Returning false here has changed
    // nothing yet.
    const auto changed = viewOnlyFaceChanged(shownElements_, now);
    if (!changed || !cardIDs_.contains(*changed))
        return false;
    // The engine needs the new list even on this short path, because paintCanvas() reads the
    // elements from it and not from the document.
    interaction_->configure(now);
    positionNoteEditor();
    paletteTiles_->elementsChanged();
    noteAppearance_->sync();
    annotations_->sync(frame().transform());
    updateCard(*changed);
    return true;
}

void InfiniteCanvasView::elementsDidChange()
{
    const QList<CanvasElement> now = document_->elements();
    // The comparison needs the previous list, so shownElements_ is replaced after it, and on both
    // paths; otherwise the next change would be measured from an outdated state.
    const bool oneCard = repaintsOneCard(now);
    shownElements_ = now;
    if (oneCard)
        return;
    ++backdropGeneration_;
    // Comes before the calls below, since the partition, the image tiles and the note editor read
    // their elements from the engine.
    interaction_->configure(document_->elements());
    followStoredImageFiles();
    if (editingNoteID_) {
        const auto& elements = document_->elements();
        // The edited note may have been deleted or turned into another kind, for instance by
        // redo(). Its editor is then closed before positionNoteEditor() would try to read its
        // text.
        const bool present = std::any_of(elements.begin(), elements.end(),
            [&](const CanvasElement& e) { return e.id == *editingNoteID_ && e.kind.is(CanvasElementKind::Case::Note); });
        if (!present)
            finishNoteEditing();
    }
    refreshPartition();
    positionNoteEditor();
    paletteTiles_->elementsChanged();
    noteAppearance_->sync();
    annotations_->sync(frame().transform());
    update();
}

CanvasToolbarLayout InfiniteCanvasView::toolbarLayout() const
{
    const int m = CanvasToolbar::kShadowMargin;
    // The size hints include the shadow, two margins across and two margins plus 1 down, while the
    // layout wants the visible panel. With a margin of 10, a hint of 220 by 71 stands for a panel
    // of 200 by 50.
    const QSize toolbar = toolbar_->sizeHint() - QSize(2 * m, 2 * m + 1);
    const QSize zoom = zoomControls_->sizeHint() - QSize(2 * CanvasZoomControls::kShadowMargin,
                                                          2 * CanvasZoomControls::kShadowMargin + 1);
    return CanvasToolbarLayout::make(QSizeF(size()), QSizeF(toolbar), QSizeF(zoom));
}

void InfiniteCanvasView::placeControls()
{
    // Each panel sits where the layout keeps room for it, its shadow margin
    // around it.
    const CanvasToolbarLayout layout = toolbarLayout();
    const auto place = [](QWidget* panel, const QRectF& room, int margin) {
        // The shadow gets more room below than above: with a margin of 10 the widget starts 10
        // left of the room and 9 above it, which leaves 12 beneath the panel. These offsets and
        // the sums in toolbarLayout() have to change together.
        const QPoint origin(int(std::round(room.left())) - margin, int(std::round(room.top())) - (margin - 1));
        panel->setGeometry(QRect(origin, panel->sizeHint()));
    };
    place(zoomControls_, layout.zoomControls, CanvasZoomControls::kShadowMargin);
    place(toolbar_, layout.toolbar, CanvasToolbar::kShadowMargin);
}

void InfiniteCanvasView::selectionDidChange()
{
    ++backdropGeneration_;
    // Deselecting a note ends its editing. This has to come before requestFocus(), which leaves
    // the keyboard alone while a note is being edited.
    if (editingNoteID_ && !document_->selection().contains(*editingNoteID_))
        finishNoteEditing();
    paletteTiles_->selectionChanged(document_->selection());
    requestFocus();
    viewDidChange();
}

void InfiniteCanvasView::viewDidChange()
{
    const CanvasViewFrame f = frame();
    // A view without an area has nothing to cull or paint; showEvent() and resizeEvent() call this
    // again with the new size.
    if (f.viewport.isEmpty())
        return;
    // The partition follows the camera without asking for the whole view:
    // what is painted again is decided once it has.
    panStep_ = true;
    interaction_->updateViewport(CanvasRect::from(f.cullingRect()), document_->selection(),
        CanvasRect::from(f.visibleRect()));
    refreshPartition();
    positionNoteEditor();
    zoomControls_->setZoom(f.camera.zoom);
    zoomControls_->setHasSelection(!document_->selection().isEmpty());
    paletteTiles_->viewChanged();
    noteAppearance_->sync();
    annotations_->sync(f.transform());
    // Cleared before scrollPan(), so that later repaint requests go through again. From here
    // either the window's pixels are moved or the whole view is painted, not both.
    panStep_ = false;
    if (!scrollPan(f))
        update();
}

namespace {

// Swaps the axes, so applying it twice gives the rectangle back: (3, 5, 10, 20) becomes (5, 3, 20,
// 10) and then (3, 5, 10, 20) again.
QRect transposedPart(const QRect& r) { return { r.y(), r.x(), r.height(), r.width() }; }

} // namespace

// A region's rectangles in rows, or in columns when `columns` is set.
QList<QRect> InfiniteCanvasView::scrolledParts(const QRegion& region, bool columns)
{
    if (!columns)
        return { region.begin(), region.end() };
    // QRegion keeps its rectangles in horizontal bands; mirroring the region, reading its bands
    // and mirroring them back gives vertical ones. For a 100 by 100 view with a 20 by 20 hole at
    // (40, 40), the rows begin with (0, 0, 100, 40) and the columns with (0, 0, 40, 100).
    QRegion flipped;
    for (const QRect& r : region)
        flipped += transposedPart(r);
    QList<QRect> parts;
    for (const QRect& r : flipped)
        parts.append(transposedPart(r));
    return parts;
}

QRect InfiniteCanvasView::opaquePanelBody(const QWidget* child) const
{
    // Children other than the two floating panels get an empty body, and scrollPan() then repaints
    // their whole area.
    const QWidget* panel = child == toolbar_ ? toolbar_->panel()
        : child == zoomControls_             ? zoomControls_->panel()
                                             : nullptr;
    if (!panel || !panel->isVisible())
        return {};
    // Both panels are filled opaque inside a rounded rectangle of this
    // radius: a rectangle inset by a little more than the corner's depth
    // along the diagonal is covered whole, antialiasing included.
    static_assert(CanvasToolbar::kCornerRadius == CanvasZoomControls::kCornerRadius);
    // A rounded corner cuts about 0.293 of its radius into each side along the diagonal. A radius
    // of 12 would give 3.51, rounded up to 4, plus 1 for the soft edge: an inset of 5.
    const int inset = int(std::ceil(CanvasToolbar::kCornerRadius * (1 - 1 / std::numbers::sqrt2))) + 1;
    return QRect(panel->mapTo(this, QPoint(0, 0)), panel->size()).adjusted(inset, inset, -inset, -inset);
}

void InfiniteCanvasView::updateFrame()
{
    // refreshPartition() ends here on each of its paths. During viewDidChange() the request is
    // dropped, because that method chooses between scrolling and a full repaint itself; other
    // callers get the full repaint.
    if (!panStep_)
        update();
}

bool InfiniteCanvasView::paintsFixedOverlays() const
{
    // What paintCanvas() draws at a place that does not simply move with the board has to be
    // listed here, because a scroll would carry its pixels along. A new overlay of that sort needs
    // its own condition, or it will leave smears during a pan.
    const AnnotationSession& annotations = annotations_->session();
    return pendingImports_ > 0 || pendingCopies_ > 0 || document_->boxSelection() || document_->metadataHighlight()
        || cropOverlay_->active() || metadataBadge_->hasCard() || !annotations_->pins().isEmpty()
        || annotations.placing() || annotations.draft();
}

// The window keeps the last frame: a pan by whole pixels moves it in place
// and paints only the strip it uncovers, with the band along the seam the
// backdrop draws again. The child widgets stay where they are: the opaque
// bodies of the floating panels keep their pixels, and the rest of each
// child, where its pixels were moved to and the board beside a body are
// painted again. Anything but the camera's position changing, pixels other
// than view points, or something fixed on screen that the canvas paints
// itself, paints the whole view.
bool InfiniteCanvasView::scrollPan(const CanvasViewFrame& f)
{
    // Taken out at once, so that returning false leaves no key behind: the next pan cannot scroll
    // from a frame that is no longer current until paintEvent() has set the key again.
    const std::optional<BackdropKey> shown = std::exchange(shownBackdrop_, std::nullopt);
    const qreal dpr = devicePixelRatioF();
    if (!shown || dpr != 1 || !isVisible() || compactIDs_.isEmpty() || !interaction_->activeOverviewIDs().isEmpty()
        || paintsFixedOverlays())
        return false;
    const BackdropKey key = backdropKeyFor(f, dpr);
    // Without a shift, more than the position changed or the pan was not by whole pixels; a zero
    // shift means there is nothing to move. Both fall back to a full repaint.
    const std::optional<QPoint> shift = backdropShift(*shown, key);
    if (!shift || shift->isNull())
        return false;
    QRegion repaint = backdropExposed(*shift, dpr, size());
    QRegion kept;
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // The keyboard's focus target lies over the whole view and draws nothing.
        if (child->isWindow() || !child->isVisible() || qobject_cast<CanvasFocusView*>(child))
            continue;
        // A child with a system window of its own ends the attempt. This happens before the first
        // scroll() call, so returning false leaves the pixels as they were.
        if (child->internalWinId())
            return false;
        const QRect body = opaquePanelBody(child);
        const QRegion around = QRegion(child->geometry()) - body;
        // With a shift of (-10, 0), a child at x 100 to 200 leaves a moved copy of itself at 90 to
        // 190. Its own area and the copy's are painted again, apart from the opaque body, which
        // the scroll below leaves out.
        repaint += around;
        repaint += around.translated(*shift);
        kept += body;
    }
    // Each part scrolls on its own, and Qt paints what enters a part from
    // outside it: the board beside a body, and along every edge between two
    // parts. The parts are cut across the pan, so those edges run along it
    // and take nothing in.
    for (const QRect& part : scrolledParts(QRegion(rect()) - kept, shift->x() == 0))
        QWidget::scroll(shift->x(), shift->y(), part);
    update(repaint);
    // The window is now taken to show this camera, so a second pan before the next paint can
    // scroll on from here.
    shownBackdrop_ = key;
    ++screenScrolls_;
    return true;
}

void InfiniteCanvasView::refreshPartition()
{
    // Tries the cheap ways first: an unchanged key needs no new lists, stepPartition() patches the
    // last partition, and only then are the lists rebuilt from scratch. The order of the visible
    // list is kept in both the cards and the compact elements, because painting follows it.
    const double z = document_->camera().zoom;
    const auto& elements = interaction_->elements();
    const QList<QUuid>& visible = interaction_->visibleIDs();
    const bool overview = CanvasOverviewRule::active(allowsOverview_, static_cast<int>(visible.size()), z,
        QAccessible::isActive());
    if (overview != overviewMode_) {
        overviewMode_ = overview;
        // Switched before the key is built, because the key includes the active overview ids and
        // should describe the new mode.
        interaction_->setOverviewEnabled(overview);
    }
    // A pan moves the camera on every frame while the visible list changes
    // only now and then.
    PartitionKey key { visible, z, overview, elementsGeneration_, interaction_->activeOverviewIDs() };
    if (partitionKey_ == key) {
        imagePlayButtons_->scheduleSync();
        updateFrame();
        return;
    }
    if (stepPartition(key)) {
        // Replaced only after stepPartition() has run, since that compares the old key and serial
        // with the new ones.
        partitionKey_ = std::move(key);
        partitionSerial_ = interaction_->visibleSerial();
        imagePlayButtons_->scheduleSync();
        updateFrame();
        return;
    }
    partitionKey_ = std::move(key);
    partitionSerial_ = interaction_->visibleSerial();
    cardIDs_.clear();
    compactIDs_.clear();
    compactElements_.clear();
    compactRects_.clear();
    compactGeneration_ = elementsGeneration_;
    // The resting elements are only pointed at: copying thousands of
    // elements on every change of the visible list was most of its cost.
    QList<const CanvasElement*> resting;
    if (overview) {
        resting.reserve(visible.size());
        compactIDs_.reserve(visible.size());
        compactElements_.reserve(visible.size());
        compactRects_.reserve(visible.size());
    }
    const QSet<QUuid>& active = interaction_->activeOverviewIDs();
    const std::vector<int>& handles = interaction_->visibleHandles();
    // Handles are matched to visible ids by position, so they are used only when there is one for
    // each id; otherwise visibleElement() gets -1 and looks the id up.
    const bool byHandle = overview && handles.size() == static_cast<std::size_t>(visible.size());
    // A table from handle to element, rebuilt once per generation, turns a lookup into an array
    // access. A handle whose id has no element keeps a null pointer, and visibleElement() then
    // asks the hash.
    if (byHandle && handleGeneration_ != elementsGeneration_) {
        const CanvasSpatialIndex& index = interaction_->index();
        handleElements_.assign(static_cast<std::size_t>(index.nextHandle()), nullptr);
        for (int h = 0; h < index.nextHandle(); ++h) {
            const auto element = elements.constFind(index.id(h));
            if (element != elements.constEnd())
                handleElements_[static_cast<std::size_t>(h)] = &*element;
        }
        handleGeneration_ = elementsGeneration_;
    }
    for (qsizetype i = 0; i < visible.size(); ++i) {
        const QUuid& id = visible[i];
        const CanvasElement* element = visibleElement(id, byHandle ? handles[static_cast<std::size_t>(i)] : -1);
        if (!element)
            continue;
        // Outside overview mode each element found becomes a card. The three compact lists grow
        // together, because they are read by the same index.
        if (overview && CanvasOverviewRule::compact(*element, z)) {
            compactIDs_.push_back(id);
            compactElements_.push_back(element);
            compactRects_.push_back(element->rect().normalized());
            // An element on the move is left out of the resting layer. paintCanvas() draws it on
            // top at its live rectangle, so adding it here would show it twice.
            if (active.isEmpty() || !active.contains(id))
                resting.push_back(element);
        } else {
            cardIDs_.push_back(id);
        }
    }
    if (overview)
        overviewLayers_->setStaticElements(resting, elementsGeneration_, elements);
    else
        overviewLayers_->stop();
    // Needs the finished cardIDs_, which decides which nodes, faces and tiles are kept.
    refreshCards();
    imagePlayButtons_->scheduleSync();
    updateFrame();
}

bool InfiniteCanvasView::stepPartition(const PartitionKey& key)
{
    // The step is usable only if it starts from the visible list this partition was made from,
    // with the same zoom and elements, and overview mode on in both. Active elements on either
    // side rule it out, because the resting layer is then not simply the compact list.
    const std::optional<CanvasInteraction::VisibleStep>& step = interaction_->visibleStep();
    if (!partitionKey_ || !step || step->from != partitionSerial_ || !key.overview || !partitionKey_->overview
        || key.zoom != partitionKey_->zoom || key.elements != partitionKey_->elements || !key.active.isEmpty()
        || !partitionKey_->active.isEmpty() || compactGeneration_ != elementsGeneration_)
        return false;
    const CanvasSpatialIndex& index = interaction_->index();
    std::vector<QUuid> gone;
    gone.reserve(step->left.size());
    for (int h : step->left)
        gone.push_back(index.id(h));
    std::sort(gone.begin(), gone.end());
    const auto isGone = [&gone](const QUuid& id) { return std::binary_search(gone.begin(), gone.end(), id); };

    // The new visible list is the old one without the elements that went
    // and with those that came, in the same order: one walk beside the old
    // partition keeps each staying element where it was without reading
    // it, and reads only the elements that came.
    const double z = key.zoom;
    const QList<QUuid>& visible = key.visible;
    const std::vector<int>& handles = interaction_->visibleHandles();
    const bool byHandle = handles.size() == static_cast<std::size_t>(visible.size());
    QList<QUuid> compactIDs;
    QList<const CanvasElement*> compactElements;
    QList<QRectF> compactRects;
    QList<QUuid> cardIDs;
    compactIDs.reserve(visible.size());
    compactElements.reserve(visible.size());
    compactRects.reserve(visible.size());
    QList<const CanvasElement*> entered;
    QList<const CanvasElement*> left;
    bool cardsChanged = false;
    qsizetype c = 0;
    qsizetype k = 0;
    for (qsizetype i = 0; i < visible.size(); ++i) {
        // For example, the old compact list is A, B, C with the card D, and A, C, E, D are visible
        // now. A is kept; at C the departed B is skipped and noted in `left`; E matches neither
        // list, so it is read and sorted in; D is kept as a card.
        const QUuid& id = visible[i];
        for (; c < compactIDs_.size() && compactIDs_[c] != id && isGone(compactIDs_[c]); ++c)
            left.push_back(compactElements_[c]);
        for (; k < cardIDs_.size() && cardIDs_[k] != id && isGone(cardIDs_[k]); ++k)
            cardsChanged = true;
        if (c < compactIDs_.size() && compactIDs_[c] == id) {
            compactIDs.push_back(id);
            compactElements.push_back(compactElements_[c]);
            compactRects.push_back(compactRects_[c]);
            ++c;
            continue;
        }
        if (k < cardIDs_.size() && cardIDs_[k] == id) {
            cardIDs.push_back(id);
            ++k;
            continue;
        }
        const CanvasElement* element = visibleElement(id, byHandle ? handles[static_cast<std::size_t>(i)] : -1);
        if (!element)
            continue;
        if (CanvasOverviewRule::compact(*element, z)) {
            compactIDs.push_back(id);
            compactElements.push_back(element);
            compactRects.push_back(element->rect().normalized());
            entered.push_back(element);
        } else {
            cardIDs.push_back(id);
            cardsChanged = true;
        }
    }
    // Whatever of the old partition is left over must have gone.
    for (; c < compactIDs_.size(); ++c) {
        // A leftover entry that has not departed shows that the two orders did not match. The
        // lists built so far are locals, so returning false leaves the members intact for the full
        // rebuild in refreshPartition().
        if (!isGone(compactIDs_[c]))
            return false;
        left.push_back(compactElements_[c]);
    }
    for (; k < cardIDs_.size(); ++k) {
        if (!isGone(cardIDs_[k]))
            return false;
        cardsChanged = true;
    }
    compactIDs_ = std::move(compactIDs);
    compactElements_ = std::move(compactElements);
    compactRects_ = std::move(compactRects);
    cardIDs_ = std::move(cardIDs);
    // A picture that arrives after its element left the screen is kept
    // only where it displaces none on screen.
    const QPointer<CanvasInteraction> interaction(interaction_);
    // The layer may ask later, when a picture arrives, so the interaction is held by a QPointer
    // and a destroyed one answers no.
    const auto stillWanted = [interaction](const QUuid& id) { return interaction && interaction->meetsBounds(id); };
    // If the layer cannot take the step, it gets the whole list. The compact elements are the
    // resting ones here, because a step with active elements was refused above.
    if (!overviewLayers_->stepStaticElements(compactIDs_, entered, left, elementsGeneration_, stillWanted))
        overviewLayers_->setStaticElements(compactElements_, elementsGeneration_, interaction_->elements());
    if (cardsChanged)
        refreshCards();
    ++partitionSteps_;
    return true;
}

void InfiniteCanvasView::refreshCards()
{
    const auto& elements = interaction_->elements();
    // Cards follow their engine nodes, which the engine moves every frame of
    // a drag without touching the document.
    QHash<QUuid, std::shared_ptr<CanvasGeometryNode>> nodes;
    nodes.reserve(cardIDs_.size());
    for (const QUuid& id : std::as_const(cardIDs_)) {
        auto node = nodes_.value(id);
        if (!node) {
            // The engine may hand back a node that was connected before, when its card left the
            // screen and came back; the unique connection keeps one move from asking for several
            // repaints.
            node = interaction_->geometry(elements.value(id));
            connect(node.get(), &CanvasGeometryNode::rectChanged, this,
                static_cast<void (QWidget::*)()>(&QWidget::update), Qt::UniqueConnection);
        }
        nodes.insert(id, node);
    }
    // Swapping in the new table drops this view's hold on the nodes of cards that left. The loop
    // below relies on it to tell which image tiles have lost their card.
    nodes_ = std::move(nodes);
    faceCache_.retain(QSet<QUuid>(cardIDs_.cbegin(), cardIDs_.cend()));
    for (auto it = imageTiles_.begin(); it != imageTiles_.end();) {
        if (nodes_.contains(it.key())) {
            ++it;
            continue;
        }
        // The tile is told to disappear now but destroyed from the event loop, so this also works
        // when one of the tile's own signals led here.
        it->tile->disappear();
        it->tile->deleteLater();
        it = imageTiles_.erase(it);
    }
    videoTiles_->retain(QSet<QUuid>(cardIDs_.cbegin(), cardIDs_.cend()));
}

const CanvasOverviewAssets& InfiniteCanvasView::overviewAssets() const { return overviewLayers_->assets(); }

const CanvasElement* InfiniteCanvasView::visibleElement(const QUuid& id, int handle)
{
    // A handle counts only if the table belongs to the current generation and its entry carries
    // the requested id. A handle of -1, an outdated table or a mismatch falls through to the hash.
    if (handle >= 0 && handleGeneration_ == elementsGeneration_
        && static_cast<std::size_t>(handle) < handleElements_.size()) {
        const CanvasElement* element = handleElements_[static_cast<std::size_t>(handle)];
        if (element && element->id == id)
            return element;
    }
    const auto& elements = interaction_->elements();
    const auto element = elements.constFind(id);
    return element == elements.constEnd() ? nullptr : &*element;
}

const QList<const CanvasElement*>& InfiniteCanvasView::compactElements()
{
    // repaintsOneCard() updates the engine without a new partition, which can leave these pointers
    // out of date, so they are read again here. A vanished element becomes a null pointer with an
    // empty rectangle instead of being skipped, so that the index still matches compactIDs_; users
    // of the list have to expect the null.
    if (compactGeneration_ != elementsGeneration_) {
        const auto& elements = interaction_->elements();
        compactElements_.clear();
        compactRects_.clear();
        compactElements_.reserve(compactIDs_.size());
        compactRects_.reserve(compactIDs_.size());
        for (const QUuid& id : std::as_const(compactIDs_)) {
            const auto element = elements.constFind(id);
            const bool present = element != elements.constEnd();
            compactElements_.push_back(present ? &*element : nullptr);
            compactRects_.push_back(present ? element->rect().normalized() : QRectF());
        }
        compactGeneration_ = elementsGeneration_;
    }
    return compactElements_;
}

void InfiniteCanvasView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The document learns the size before a waiting reveal is completed, because the reveal has to
    // be worked out for the view as it is now. The camera it leaves behind is then picked up by
    // viewDidChange() below.
    document_->setViewportSize(QSizeF(size()));
    document_->completePendingReveal();
    placeControls();
    viewDidChange();
}

void InfiniteCanvasView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    requestFocus();
    document_->setViewportSize(QSizeF(size()));
    document_->completePendingReveal();
    refreshImageTileVisibility();
    viewDidChange();
}

void InfiniteCanvasView::hideEvent(QHideEvent* event)
{
    // A hidden view gives up its pan and its video tiles. The destructor depends on this as well,
    // since its hide() call leads here.
    cancelPan();
    videoTiles_->releaseAll();
    videoSiteTiles_->disappearAll();
    QWidget::hideEvent(event);
    refreshImageTileVisibility();
}

void InfiniteCanvasView::requestFocus()
{
    // Counted even when the note editor keeps the keyboard: the generation records the request,
    // not its outcome.
    ++focusGeneration_;
    if (!editingNoteID_)
        setFocus(Qt::OtherFocusReason);
}

void InfiniteCanvasView::updateCursor()
{
    const bool panArmed = spaceDown_ || toolSelection_->tool() == CanvasTool::Pan;
    // The first match wins: a running pan, then a pan armed by the space bar or the tool, then
    // placing an annotation. Otherwise the widget's own cursor is removed and it inherits its
    // parent's.
    if (isPanning_)
        setCursor(Qt::ClosedHandCursor);
    else if (panArmed)
        setCursor(Qt::OpenHandCursor);
    else if (annotations_ && annotations_->session().placing())
        setCursor(Qt::CrossCursor);
    else
        unsetCursor();
}

std::optional<QRectF> InfiniteCanvasView::liveCanvasRect(const QUuid& id) const
{
    // Asks the liveliest source first: a card's node follows a drag frame by frame, an active
    // overview element has its moving rectangle, and the index answers for the rest. Reading the
    // index first would show a dragged element at its old place. An unknown id gives nothing,
    // which callers must check.
    const auto node = nodes_.constFind(id);
    if (node != nodes_.constEnd())
        return toQRect(node.value()->rect());
    if (interaction_->activeOverviewIDs().contains(id)) {
        const auto moving = interaction_->overview().rectangles.constFind(id);
        if (moving != interaction_->overview().rectangles.constEnd())
            return toQRect(*moving);
    }
    if (const auto r = interaction_->index().rect(id))
        return toQRect(*r);
    return std::nullopt;
}

std::optional<QRectF> InfiniteCanvasView::cardViewRect(const QUuid& id) const
{
    const auto r = liveCanvasRect(id);
    if (!r)
        return std::nullopt;
    // The element's rotation is not applied. Code that draws a turned card has to rotate about
    // this rectangle's centre, as paintCanvas() does.
    return frame().transform().viewRect(*r);
}

CanvasElement InfiniteCanvasView::liveElement(const CanvasElement& element) const
{
    CanvasElement live = element;
    // Only the size is taken over; the position remains the one in the given element, so the
    // result does not tell where the card is during a drag.
    if (const auto r = liveCanvasRect(element.id))
        live.size = r->size();
    return live;
}

CardPaintInput InfiniteCanvasView::cardInput(const CanvasElement& element, QSizeF liveSize, bool selected,
    const CanvasViewFrame& f) const
{
    // Copied, not default-made: a default element draws a fresh random id,
    // a system call per card per frame.
    CardPaintInput input { .element = element };
    input.element.size = liveSize;
    // A note's style is refitted only while its live size differs from the stored one, as during a
    // resize; at rest the stored style is used unchanged.
    if (const QString* text = element.kind.noteText(); text && liveSize != element.size)
        input.element.noteStyle = NoteTextLayout::styleForResizing(*text, element.noteStyle, liveSize);
    input.zoom = f.camera.zoom;
    input.selected = selected;
    input.noteEditing = editingNoteID_ == element.id;
    input.mediaVisible = QRectF(element.position, liveSize).intersects(f.visibleRect());
    input.showsImageActions = document_->selection().size() == 1 && selected
        && toolSelection_->tool() != CanvasTool::Pan;
    input.hovered = hoveredCardID() == element.id;
    return input;
}

// ---- Painting ----

void InfiniteCanvasView::paintEvent(QPaintEvent* event)
{
    // The embedded player follows its tile frame by frame.
    syncVideoSiteTiles();
    QPainter painter(this);
    paintCanvas(painter, event->region());
    // Whatever this paint left alone shows the same frame, as every other
    // change of the camera repaints the whole view or scrolls it.
    shownBackdrop_ = compactIDs_.isEmpty() ? std::nullopt : backdropKey_;
}

QImage InfiniteCanvasView::render(qreal devicePixelRatio)
{
    // A view of 800 by 600 at a ratio of 2 gives an image of 1600 by 1200 pixels. Setting the
    // ratio on the image lets the painting code go on using view points.
    QImage image((QSizeF(size()) * devicePixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    QPainter painter(&image);
    paintCanvas(painter, QRegion(rect()));
    // paintCanvas() draws the board but not the child widgets, so the visible ones are added on
    // top at their positions. Leaving out the window background flag keeps a panel's transparent
    // margin from being filled.
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isVisible())
            child->render(&painter, child->pos(), QRegion(), QWidget::DrawChildren);
    }
    painter.end();
    return image;
}

void InfiniteCanvasView::prepareFrame()
{
    // A one-pixel target: the frame's work runs, its drawing is clipped away.
    QImage target(1, 1, QImage::Format_ARGB32_Premultiplied);
    // The window's own ratio here, and the whole view as the region below, make the card faces
    // prepared now the same as those the next paint will ask for.
    target.setDevicePixelRatio(devicePixelRatioF());
    QPainter painter(&target);
    paintCanvas(painter, QRegion(rect()));
}

void InfiniteCanvasView::paintCanvas(QPainter& painter, const QRegion& region)
{
    // Cards are tested against the bounding box, which may draw a few more than the region needs
    // but leaves out none; the backdrop gets the exact region.
    const QRect clip = region.boundingRect();
    const CanvasViewFrame f = frame();
    const CoordinateTransform t = f.transform();
    // Taken from the target and not from the widget, because render() and prepareFrame() paint
    // into images with a ratio of their own.
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    faceCache_.beginFrame();
    arrivals_->beginFrame();
    const auto& elements = interaction_->elements();
    const QSet<QUuid>& selection = document_->selection();
    // The layers go from bottom to top: backdrop, moving overview elements, cards, selection box,
    // annotations, crop, recognised text, badge, the controls above the badge, and progress.
    // Moving a call changes what covers what, and presses are expected to reach what is seen on
    // top.
    paintBackdrop(painter, region, f, dpr);

    // The overview's moving elements, above its resting ones in the backdrop.
    QList<const CanvasElement*> moving;
    QHash<QUuid, QRectF> movingRects;
    const QSet<QUuid>& active = interaction_->activeOverviewIDs();
    // Walks compactIDs_ and not the active set, because a QSet has no fixed order and overlapping
    // elements could swap places. With nothing active, the empty list spares the walk.
    for (const QUuid& id : active.isEmpty() ? QList<QUuid>() : compactIDs_) {
        const auto element = elements.constFind(id);
        if (element == elements.constEnd() || !active.contains(id))
            continue;
        moving.push_back(&*element);
        const auto live = interaction_->overview().rectangles.constFind(id);
        if (live != interaction_->overview().rectangles.constEnd())
            movingRects.insert(id, toQRect(*live));
    }
    if (!moving.isEmpty())
        overviewLayers_->paint(painter, {}, moving, movingRects, t, selection);

    const QRectF clipF(clip);
    for (const QUuid& id : std::as_const(cardIDs_)) {
        const auto element = elements.constFind(id);
        const auto r = liveCanvasRect(id);
        if (element == elements.constEnd() || !r)
            continue;
        const QRectF v = t.viewRect(*r);
        const double slack = CanvasCardShadow::margin(f.camera.zoom) + kCardRepaintSlack;
        // The slack covers the shadow, bar and handles outside the rectangle. A turned card is
        // drawn without this test, since its corners can reach beyond the unturned rectangle.
        if (element->rotation == 0 && !v.adjusted(-slack, -slack, slack, slack).intersects(clipF))
            continue;
        const bool selected = selection.contains(id);
        // Saving the painter's state costs more than copying a small card:
        // only a rotated card changes it.
        const bool rotated = element->rotation != 0;
        if (rotated) {
            painter.save();
            // Turns about the card's centre: the origin is moved there, rotated, and moved back,
            // so `v` can be used unchanged below.
            painter.translate(v.center());
            painter.rotate(element->rotation);
            painter.translate(-v.center());
        }
        paintCard(painter, *element, v, selected, f, dpr);
        // The arrival highlight goes over the card but under the selection's handles, so the
        // handles stay readable.
        if (const double arrival = arrivals_->opacityFor(*element, v); arrival > 0)
            arrivals_->paint(painter, v, f.camera.zoom, arrival);
        if (selected) {
            painter.save();
            paintSelectionDecorations(painter, *element, v);
            painter.restore();
        }
        if (rotated)
            painter.restore();
    }

    if (const auto& box = document_->boxSelection()) {
        painter.save();
        painter.setBrush(QColor(kAccent.red(), kAccent.green(), kAccent.blue(), 31));
        QPen pen(QColor(kAccent.red(), kAccent.green(), kAccent.blue(), 204), 1);
        pen.setDashPattern({ 4, 3 });
        pen.setCapStyle(Qt::FlatCap);
        painter.setPen(pen);
        painter.drawRect(*box);
        painter.restore();
    }

    annotations_->paint(painter, t, spaceDown_);
    // A note follows its element while it is dragged or resized.
    if (annotations_->session().draft())
        annotations_->sync(t);

    if (cropOverlay_->active()) {
        // Set again on each paint, because the camera or the screen's ratio may have changed since
        // beginCrop().
        cropOverlay_->setBackingScale(devicePixelRatioF());
        cropOverlay_->setTransform(t);
        cropOverlay_->paint(painter);
    }

    // Recognised-text regions lie above every layer; the selection badge
    // above them.
    if (const auto& highlight = document_->metadataHighlight()) {
        if (const auto found = elements.constFind(highlight->elementID); found != elements.constEnd()) {
            // The copy takes the live rectangle, so the regions stay on a picture while it is
            // dragged or resized.
            CanvasElement live = *found;
            if (const auto r = liveCanvasRect(live.id)) {
                live.position = r->topLeft();
                live.size = r->size();
            }
            MetadataRegionOverlay::paint(painter, live, highlight->boxes, t);
        }
    }
    metadataBadge_->paint(painter);
    // The selection's handles and bars stay above the card, where presses
    // reach them (the card yields those areas).
    if (metadataBadge_->hasCard()) {
        painter.save();
        // Clipped to the badge's card, so only the part of the controls it covered is drawn a
        // second time. Elsewhere the translucent bars and soft edges would be painted twice and
        // look heavier.
        painter.setClipRect(metadataBadge_->cardRect(), Qt::IntersectClip);
        for (const QUuid& id : selection) {
            const auto element = elements.constFind(id);
            const auto r = liveCanvasRect(id);
            if (element == elements.constEnd() || !r)
                continue;
            const QRectF v = t.viewRect(*r);
            painter.save();
            if (element->rotation != 0) {
                painter.translate(v.center());
                painter.rotate(element->rotation);
                painter.translate(-v.center());
            }
            paintSelectionDecorations(painter, *element, v, true);
            painter.restore();
        }
        painter.restore();
    }

    paintProgressCapsule(painter);
}

void InfiniteCanvasView::paintCard(QPainter& painter, const CanvasElement& element, const QRectF& v, bool selected,
    const CanvasViewFrame& f, qreal dpr)
{
    // There are four ways through: a palette under the pointer, a video, a card too large or too
    // small to cache, and the cached face for the rest. The first three draw straight into the
    // painter.
    const double z = f.camera.zoom;
    const CardPaintInput input = cardInput(element, v.size() / z, selected, f);
    if (element.kind.paletteData() && paletteTiles_->paintsLive(element.id)) {
        // A palette under the pointer follows it swatch by swatch: drawn live.
        paletteTiles_->paint(painter, input.element, v, z, selected);
        return;
    }
    // Tiles that are objects of their own draw the content; every other kind
    // is drawn by its row of the card painter.
    CanvasCardPainter::Content content;
    if (element.kind.imageAsset()) {
        // imageTile() makes the tile on first use and brings it up to date, so it runs even when
        // the face comes from the cache: asset, zoom and visibility reach the tile through this
        // call.
        CanvasImageTile* tile = &imageTile(element, v.size() / z, z, input.mediaVisible);
        content = [tile, z, name = element.originalFilename.value_or(QString()).trimmed()](QPainter& p, const QRectF& r) {
            // A picture that cannot be read (gone from the board's files)
            // says so and names itself, like a video that cannot play.
            if (tile->failed())
                CanvasCardPainter::paintMissingPicture(p, r, z, name);
            else
                tile->paint(p, r);
        };
    } else if (YouTubeTileView* tile = videoSiteTiles_->tile(element, v.size() / z, z, input.mediaVisible)) {
        content = [tile](QPainter& p, const QRectF& r) { YouTubeTilePainter::paint(p, r, *tile); };
    }
    const bool chrome = CanvasCardPainter::hasChrome(element);
    if (element.kind.videoAsset()) {
        // A video's picture changes with every frame: drawn straight, never cached.
        videoTiles_->tile(element, z, input.mediaVisible, selected);
        content = [this, id = element.id, rotation = element.rotation](QPainter& p, const QRectF& r) {
            videoTiles_->paint(p, r, id, rotation);
        };
        if (chrome)
            shadows_.paint(painter, v, z, input.hovered);
        CanvasCardPainter::paintCard(painter, v, input, *pictures_, content);
        return;
    }
    // The limit is 2048 times 2048, or 4,194,304 square view points: a card of 2000 by 2000 is
    // cached, while one of 3000 by 1500, at 4,500,000, is drawn straight. Below 1 in either
    // direction there would not be a whole point to hold in an image.
    if (v.width() * v.height() > kLargestCachedCard || v.width() < 1 || v.height() < 1) {
        if (chrome)
            shadows_.paint(painter, v, z, input.hovered);
        CanvasCardPainter::paintCard(painter, v, input, *pictures_, content);
        return;
    }
    // The face holds the card with its shadow, so a frame copies one image
    // per card.
    const double margin = chrome ? CanvasCardShadow::margin(z) : 0;
    // Both miss counts are read before the face is drawn and compared afterwards. If one has
    // grown, a picture or specimen was missing, and the face is reported as waiting so that
    // pictureArrived() can have it drawn again.
    const quint64 missesBefore = pictures_->misses();
    // A font tile drawn before its specimen is resolved waits for it too.
    const quint64 specimenMissesBefore = FontSpecimenSource::shared().misses();
    const QImage& face = faceCache_.face(element.id, input, dpr, v.size(), margin,
        [&](QPainter& p, const QRectF& local) {
            if (chrome)
                shadows_.paint(p, local, z, input.hovered);
            CanvasCardPainter::paintCard(p, local, input, *pictures_, content);
        },
        [&] {
            return pictures_->misses() != missesBefore
                || FontSpecimenSource::shared().misses() != specimenMissesBefore;
        });
    // Rounding puts the face on whole view points, so at a device ratio of 1 it is copied without
    // resampling. The margin is subtracted because the image begins with the shadow: x 100.4 with
    // a margin of 12 draws at 88.
    painter.drawImage(QPointF(std::round(v.x() - margin), std::round(v.y() - margin)), face);
}

QString InfiniteCanvasView::cardAccessibilityLabel(const QUuid& id) const
{
    const auto& elements = interaction_->elements();
    const auto element = elements.constFind(id);
    if (element == elements.constEnd())
        return {};
    // The tile is made when its card is first painted; until then the label is built from the
    // element and an empty tile label.
    const CanvasImageTile* tile = imageTileFor(id);
    return canvasCardAccessibilityLabel(*element, tile ? tile->accessibilityLabel() : QString());
}

// A picture whose bytes the store wrote as a file: the tiles of cards not
// painted now hold the file too, not the bytes.
void InfiniteCanvasView::followStoredImageFiles()
{
    const QHash<QUuid, CanvasElement>& elements = interaction_->elements();
    for (auto it = imageTiles_.begin(); it != imageTiles_.end(); ++it) {
        const auto element = elements.constFind(it.key());
        const CanvasImageAsset* asset = element == elements.cend() ? nullptr : element->kind.imageAsset();
        // Only an asset that has let go of its bytes and names a different file is handed on. An
        // element that is gone or is no image gives a null asset and is passed over.
        if (asset && asset->fileURL != it->asset.fileURL && !asset->data) {
            it->asset = *asset;
            it->tile->setAsset(*asset);
        }
    }
}

CanvasImageTile& InfiniteCanvasView::imageTile(const CanvasElement& element, QSizeF canvasSize, double zoom,
    bool mediaVisible)
{
    // The element must be an image, as the asset is dereferenced unchecked; paintCard() tests for
    // it first. The returned reference is good until refreshCards() drops the tile of a card that
    // left the partition.
    const CanvasImageAsset& asset = *element.kind.imageAsset();
    auto entry = imageTiles_.find(element.id);
    if (entry == imageTiles_.end()) {
        auto* tile = new CanvasImageTile(asset, this);
        const QUuid id = element.id;
        connect(tile, &CanvasImageTile::changed, this, [this, id] {
            // The face is dropped before updateCard(), so the repaint draws the tile's new picture
            // instead of the cached one.
            faceCache_.invalidate(id);
            updateCard(id);
            Q_EMIT picturesChanged();
        });
        // Scale, zoom and visibility are set before appear(), so the tile knows the size it is
        // shown at when it starts.
        tile->setBackingScale(devicePixelRatioF());
        tile->setZoom(zoom, canvasSize);
        tile->setMediaVisible(mediaVisible);
        tile->setDrawsPlayButton(false); // a real button lies over it
        tile->appear();
        tile->setVisible(imageTileSeen(mediaVisible));
        entry = imageTiles_.insert(element.id, ImageTileEntry { tile, asset });
    } else {
        // Equal assets may still differ in where the bytes are (in memory,
        // or written as the stored file): the tile follows, so it lets the
        // bytes go with the document.
        if (!(entry->asset == asset) || entry->asset.fileURL != asset.fileURL) {
            entry->asset = asset;
            entry->tile->setAsset(asset);
        }
        entry->tile->setBackingScale(devicePixelRatioF());
        entry->tile->setZoom(zoom, canvasSize);
        entry->tile->setMediaVisible(mediaVisible);
        entry->tile->setVisible(imageTileSeen(mediaVisible));
    }
    imagePlayButtons_->scheduleSync();
    return *entry->tile;
}

bool InfiniteCanvasView::beginCrop(const QUuid& id)
{
    const auto element = interaction_->elements().constFind(id);
    if (element == interaction_->elements().constEnd() || !element->kind.imageAsset())
        return false;
    // The session may refuse, and until it accepts nothing else has been touched. After that the
    // annotation layer stops placing and closes its note, because crop mode takes the presses.
    if (!cropSession_->begin(*element))
        return false;
    AnnotationSession& annotations = annotations_->session();
    annotations.setPlacing(false);
    annotations.setRestrictedOwner(std::nullopt);
    annotations.close();
    cropOverlay_->setBackingScale(devicePixelRatioF());
    cropOverlay_->setTransform(frame().transform());
    cropOverlay_->setElement(element->rect(), element->rotation, *element->kind.imageAsset());
    update();
    return true;
}

CanvasImageTile* InfiniteCanvasView::imageTileFor(const QUuid& id) const
{
    const auto entry = imageTiles_.constFind(id);
    return entry == imageTiles_.constEnd() ? nullptr : entry->tile;
}

std::optional<QRectF> InfiniteCanvasView::noteBarButton(const QUuid& id) const
{
    const auto element = interaction_->elements().constFind(id);
    const auto v = cardViewRect(id);
    if (element == interaction_->elements().constEnd() || !v || !element->kind.is(CanvasElementKind::Case::Note))
        return std::nullopt;
    // These are view points, not canvas units, so the button stays 28 by 28 whatever the zoom.
    // Drawing and the areas yielded by the badge both start from this rectangle.
    return QRectF(v->x() + 4, v->y() - CanvasCardPainter::barOffset + 4, 28, 28);
}

std::optional<QRectF> InfiniteCanvasView::noteAppearanceButton(const QUuid& id) const
{
    const auto pencil = noteBarButton(id);
    if (!pencil)
        return std::nullopt;
    // One button width plus 4 to the right: a pencil at x 104 puts this button at 136. It is empty
    // in the same cases as noteBarButton(), which other code relies on when it dereferences the
    // result.
    return pencil->translated(pencil->width() + 4, 0);
}

std::optional<std::pair<QRectF, QRectF>> InfiniteCanvasView::imageBarButtons(const QUuid& id) const
{
    const auto element = interaction_->elements().constFind(id);
    const auto v = cardViewRect(id);
    if (element == interaction_->elements().constEnd() || !v || !element->kind.is(CanvasElementKind::Case::Image))
        return std::nullopt;
    const QRectF crop(v->x() + 4, v->y() - CanvasCardPainter::barOffset + 4, 58, 28);
    const CanvasImageAsset* asset = element->kind.imageAsset();
    // The second rectangle is null unless the image has an effective crop to reset. With the card
    // at x 100, Crop spans 104 to 162 and the reset button 164 to 192.
    const bool cropped = asset && asset->crop && asset->crop->isEffective();
    return std::pair { crop, cropped ? QRectF(crop.right() + 2, crop.y(), 28, 28) : QRectF() };
}

void InfiniteCanvasView::paintSelectionDecorations(QPainter& painter, const CanvasElement& element, const QRectF& v,
    bool controlsOnly)
{
    // For the second pass over the badge card the handles are drawn without the rest of the
    // selection marking; the bars below are drawn in both passes.
    if (controlsOnly)
        CanvasCardPainter::paintHandles(painter, v);
    else
        CanvasCardPainter::paintSelection(painter, v, document_->camera().zoom);
    auto bar = [&](const QRectF& content) {
        const QRectF capsule = content.adjusted(-4, -4, 4, 4);
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(0, 0, 0, 26), 1));
        painter.setBrush(QColor(250, 250, 252, 245));
        painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
        painter.restore();
    };
    auto glyphPen = [&] {
        QPen pen(QColor(30, 30, 34), 1.6);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
    };
    if (const auto button = noteBarButton(element.id)) {
        // The button was placed for the card's present view rectangle; the difference to `v`
        // carries it along if the caller draws the card elsewhere. noteBarButton() already needed
        // cardViewRect() to succeed, so the result can be dereferenced.
        const QRectF b = button->translated(v.topLeft() - cardViewRect(element.id)->topLeft());
        const QRectF appearance = b.translated(b.width() + 4, 0);
        bar(b.united(appearance));
        {
            constexpr double side = 14;
            const QPixmap sliders = SymbolIcons::pixmap(QStringLiteral("slider.horizontal.3"), QColor(30, 30, 34), side,
                painter.device()->devicePixelRatioF());
            painter.drawPixmap(QRectF(appearance.center() - QPointF(side / 2, side / 2), QSizeF(side, side)), sliders,
                QRectF(sliders.rect()));
        }
        // The same pencil and checkmark symbols as everywhere else: a
        // hand-drawn pencil read as a second checkmark.
        const QString symbol = editingNoteID_ == element.id ? QStringLiteral("checkmark") : QStringLiteral("pencil");
        constexpr double side = 14;
        const QPixmap glyph = SymbolIcons::pixmap(symbol, QColor(30, 30, 34), side, painter.device()->devicePixelRatioF());
        painter.drawPixmap(QRectF(b.center() - QPointF(side / 2, side / 2), QSizeF(side, side)), glyph, QRectF(glyph.rect()));
    }
    // Crop mode takes every press: the bar's Crop button would do nothing.
    if (document_->selection().size() == 1 && toolSelection_->tool() != CanvasTool::Pan && !cropSession_->elementID()) {
        if (const auto buttons = imageBarButtons(element.id)) {
            const QPointF shift = v.topLeft() - cardViewRect(element.id)->topLeft();
            const QRectF crop = buttons->first.translated(shift);
            const QRectF reset = buttons->second.isNull() ? QRectF() : buttons->second.translated(shift);
            bar(reset.isNull() ? crop : crop.united(reset));
            painter.save();
            painter.setPen(QColor(30, 30, 34));
            QFont font;
            font.setPixelSize(12);
            font.setWeight(QFont::Medium);
            painter.setFont(font);
            painter.drawText(crop, Qt::AlignCenter, QStringLiteral("Crop"));
            if (!reset.isNull()) {
                painter.setRenderHint(QPainter::Antialiasing);
                glyphPen();
                const QPointF c = reset.center();
                // Qt counts arcs in sixteenths of a degree, with negative spans running clockwise:
                // this one starts at the top and sweeps 200 degrees. The two lines after it form
                // the arrowhead at its start.
                painter.drawArc(QRectF(c + QPointF(-5, -4), QSizeF(10, 9)), 90 * 16, -200 * 16);
                painter.drawLine(c + QPointF(0, -4), c + QPointF(-3, -6.5));
                painter.drawLine(c + QPointF(0, -4), c + QPointF(-3, -1.5));
            }
            painter.restore();
        }
    }
}

void InfiniteCanvasView::paintProgressCapsule(QPainter& painter)
{
    if (pendingImports_ < 1 && pendingCopies_ < 1)
        return;
    // When imports and copies run together, the import text is shown, so the capsule holds a
    // single line.
    const QString text = pendingImports_ > 0 ? QStringLiteral("Importing media\u2026") : QStringLiteral("Copying images\u2026");
    QFont font;
    font.setPixelSize(12);
    font.setWeight(QFont::Medium);
    const double textWidth = QFontMetricsF(font).horizontalAdvance(text);
    // The 50 points beside the text are 36 before it, for the ring and its gaps, and 14 after. A
    // text 110 wide in a view 800 wide gives a capsule of 160 that starts at x 320. The insets
    // used for drawText() below add up to the same 50.
    const QRectF capsule(width() / 2.0 - (textWidth + 28 + 22) / 2, 16, textWidth + 28 + 22, 34);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0, 0, 0, 20), 1));
    painter.setBrush(QColor(255, 255, 255, 235));
    painter.drawRoundedRect(capsule, 17, 17);
    painter.setPen(QPen(QColor(0, 0, 0, 120), 2));
    painter.drawArc(QRectF(capsule.x() + 14, capsule.center().y() - 7, 14, 14), 90 * 16, 270 * 16);
    painter.setFont(font);
    painter.setPen(QColor(30, 30, 34));
    painter.drawText(capsule.adjusted(36, 0, -14, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
    painter.restore();
}

// ---- Note editing ----

void InfiniteCanvasView::beginNoteEditing(const QUuid& id)
{
    if (editingNoteID_ == id)
        return;
    // Runs before the element is looked up, so asking for one that is missing or is no note still
    // closes the open editor.
    finishNoteEditing();
    const auto element = interaction_->elements().constFind(id);
    if (element == interaction_->elements().constEnd() || !element->kind.is(CanvasElementKind::Case::Note))
        return;
    // Set before the document is told, so that a signal raised by beginNoteEditing() finds the
    // view already in its editing state.
    editingNoteID_ = id;
    noteEditor_ = new NoteTextEditor(this);
    noteEditorSessionID_ = id;
    document_->beginNoteEditing(id);
    noteEditor_->configure(*element->kind.noteText(), element->noteStyle, document_->camera().zoom,
        element->size.width());
    connect(noteEditor_, &NoteTextEditor::textEdited, this, [this, id](const QString& text) {
        // The id is captured by value, so typed text goes to the note this editor was opened for,
        // not to whichever note editingNoteID_ names at that moment.
        document_->updateNote(id, text, std::nullopt);
    });
    connect(noteEditor_, &NoteTextEditor::done, this, &InfiniteCanvasView::finishNoteEditing);
    positionNoteEditor();
    noteEditor_->show();
    QTextCursor cursor = noteEditor_->textCursor();
    cursor.movePosition(QTextCursor::End);
    noteEditor_->setTextCursor(cursor);
    // Focus is given from the event loop, after the event that opened the editor has finished and
    // can no longer take it away. The QPointer covers an editor that was closed in between.
    QMetaObject::invokeMethod(this, [editor = QPointer<NoteTextEditor>(noteEditor_)] {
        if (editor && editor->window())
            editor->setFocus(Qt::OtherFocusReason);
    }, Qt::QueuedConnection);
    update();
}

void InfiniteCanvasView::finishNoteEditing()
{
    if (noteEditor_) {
        NoteTextEditor* editor = noteEditor_;
        // The members are cleared before the calls that follow, because hiding the editor or
        // ending the session can lead back here, and a second run must find nothing left to end.
        // deleteLater() is needed because the editor's own done signal may be the caller.
        noteEditor_ = nullptr;
        editor->hide();
        editor->deleteLater();
    }
    if (noteEditorSessionID_) {
        const QUuid id = *noteEditorSessionID_;
        noteEditorSessionID_.reset();
        if (document_)
            document_->endNoteEditing(id);
    }
    const bool hadFocus = editingNoteID_.has_value();
    // Reset before setFocus(), so focus handlers see that editing is over. The view takes the
    // keyboard back only if a note was being edited; calling this at other times leaves the focus
    // where it is.
    editingNoteID_.reset();
    if (hadFocus)
        setFocus(Qt::OtherFocusReason);
    update();
}

void InfiniteCanvasView::positionNoteEditor()
{
    // Called after camera, size and element changes. Without an editor there is nothing to place,
    // and for an element that vanished the editor stays put until elementsDidChange() closes it.
    if (!noteEditor_ || !editingNoteID_)
        return;
    const auto element = interaction_->elements().constFind(*editingNoteID_);
    const auto v = cardViewRect(*editingNoteID_);
    if (element == interaction_->elements().constEnd() || !v)
        return;
    // The editor covers the whole card: the note's layout holds the insets.
    noteEditor_->configure(*element->kind.noteText(), element->noteStyle, document_->camera().zoom,
        element->size.width());
    // Cards are drawn at whole pixels; the editor's text goes where the
    // card's text was.
    const QRect area = v->toAlignedRect();
    noteEditor_->setGeometry(area);
    // toAlignedRect() rounds the left edge down, while the card is drawn at the nearest whole
    // point: at x 10.6 the editor starts at 10 and the card at 11, so the origin is moved by 1.
    // Without this the text would jump when editing starts.
    noteEditor_->setCardOrigin(QPointF(std::round(v->x()), std::round(v->y())) - QPointF(area.topLeft()));
}

bool InfiniteCanvasView::undo()
{
    // While the editor has typing to take back, the step goes to it alone. Otherwise editing ends
    // first and the document takes the step; the result says whether there was anything to undo.
    if (noteEditor_ && noteEditor_->document()->isUndoAvailable()) {
        noteEditor_->undo();
        return true;
    }
    finishNoteEditing();
    if (!document_->canUndo())
        return false;
    document_->undo();
    return true;
}

bool InfiniteCanvasView::redo()
{
    // As in undo(), the editor's own history comes before the document's, so one call makes one
    // step in one of them.
    if (noteEditor_ && noteEditor_->document()->isRedoAvailable()) {
        noteEditor_->redo();
        return true;
    }
    if (!document_->canRedo())
        return false;
    document_->redo();
    return true;
}

void InfiniteCanvasView::clearImportError()
{
    importError_.reset();
    Q_EMIT importErrorChanged();
}

void InfiniteCanvasView::clearOpenError()
{
    openError_.reset();
    Q_EMIT openErrorChanged();
}

void InfiniteCanvasView::openLink(const QUrl& url)
{
    // The failure handler may run after the view is gone, so it goes through a QPointer instead of
    // `this`. It keeps its own copy of the URL for the message.
    QPointer<InfiniteCanvasView> self(this);
    openWebLink(url, this, [self, url] {
        if (!self)
            return;
        self->openError_ = webLinkFailureMessage(url);
        Q_EMIT self->openErrorChanged();
    });
}

} // namespace quorvel
