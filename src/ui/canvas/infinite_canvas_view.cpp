#include "ui/canvas/infinite_canvas_view.h"
#include "ui/canvas/canvas_import_alert.h"

#include "ui/controls/symbol_icons.h"
#include "annotations/annotation_session.h"
#include "ui/canvas/annotation_overlay.h"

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
#include "ui/canvas/canvas_zoom_controls.h"
#include "ui/canvas/grid_background.h"
#include "ui/canvas/link_entry_popover.h"
#include "ui/canvas/note_text_editor.h"
#include "elements/note_text_layout.h"

#include <QAccessible>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace quorvel {

namespace {

const QColor kAccent(10, 132, 255);
// Cards larger than this on screen are drawn straight, not through an image.
constexpr double kLargestCachedCard = 2048.0 * 2048.0;

QRectF toQRect(const CanvasRect& r) { return { r.x, r.y, r.width, r.height }; }

} // namespace

InfiniteCanvasView::InfiniteCanvasView(CanvasDocument* document, QWidget* parent) : InfiniteCanvasView(document, Options {}, parent) {}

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
    connect(&FontSpecimenSource::shared(), &FontSpecimenSource::specimenArrived, this, &InfiniteCanvasView::pictureArrived);
    CanvasAccessible::install();
    toolSelection_ = new CanvasToolSelection(options.clock, this);
    overviewLayers_ = new CanvasOverviewLayers(this);
    connect(overviewLayers_, &CanvasOverviewLayers::changed, this, static_cast<void (QWidget::*)()>(&QWidget::update));

    setFocusPolicy(Qt::StrongFocus);
    new CanvasImportAlert(this);
    setMouseTracking(true);
    setAcceptDrops(true);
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

    cropSession_ = new ImageCropSession(this);
    cropOverlay_ = new ImageCropOverlay(*cropSession_, *document_, this);
    connect(cropOverlay_, &ImageCropOverlay::changed, this, static_cast<void (QWidget::*)()>(&QWidget::update));
    connect(cropSession_, &ImageCropSession::changed, this, [this] {
        if (!cropOverlay_->active()) {
            // Crop mode ended: the canvas's own pointer comes back.
            updateCursor();
            setToolTip(QString());
        }
        update();
    });
    connect(cropOverlay_, &ImageCropOverlay::aspectMenuRequested, this, [this](QPointF at) {
        auto* menu = new QMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        for (const CropAspect& aspect : CropAspect::offered()) {
            QAction* action = menu->addAction(aspect.label());
            connect(action, &QAction::triggered, this, [this, aspect] { cropSession_->setAspect(aspect); });
        }
        menu->popup(mapToGlobal(at.toPoint()));
    });
    connect(this, &InfiniteCanvasView::cropRequested, this, &InfiniteCanvasView::beginCrop);

    annotations_ = new AnnotationOverlay(*document_, *interaction_, controlRegions_, *toolSelection_, nullptr, this);
    connect(annotations_, &AnnotationOverlay::changed, this, [this] {
        toolbar_->setToolState(toolSelection_->tool(), annotations_->session().placing());
        updateCursor();
        update();
    });
    connect(this, &InfiniteCanvasView::annotationRequested, this, [this](const std::optional<QUuid>& id) {
        finishNoteEditing();
        annotations_->session().begin(id);
    });
    // The tool bar and zoom panel stay above the annotation widgets.
    zoomControls_->raise();
    toolbar_->raise();

    linkEntry_ = new LinkEntryPopover(this);
    connect(linkEntry_, &LinkEntryPopover::linkSubmitted, this, &InfiniteCanvasView::addLink);
    fontEntry_ = new FontCapturePopover(this);
    connect(fontEntry_, &FontCapturePopover::filesRequested, this, [this] {
        fontEntry_->hide();
        chooseFiles(QStringLiteral("Add Fonts"), QStringLiteral("Fonts (*.ttf *.otf *.woff *.woff2)"));
    });
    connect(fontEntry_, &FontCapturePopover::urlSubmitted, this, [this](const QUrl& url) {
        fontEntry_->hide();
        importFontURL(url);
    });

    connect(toolSelection_, &CanvasToolSelection::toolChanged, this, [this](CanvasTool tool) {
        toolbar_->setToolState(tool, annotations_->session().placing());
        updateCursor();
        update();
    });
    connect(toolSelection_, &CanvasToolSelection::commandRequested, this, &InfiniteCanvasView::performCommand);
    connect(interaction_, &CanvasInteraction::visibleIDsChanged, this, &InfiniteCanvasView::refreshPartition);
    connect(interaction_, &CanvasInteraction::activeOverviewIDsChanged, this,
        static_cast<void (QWidget::*)()>(&QWidget::update));
    connect(&interaction_->overview(), &CanvasOverviewGeometry::changed, this,
        static_cast<void (QWidget::*)()>(&QWidget::update));
    wireDocument();
    viewDidChange();
}

InfiniteCanvasView::~InfiniteCanvasView()
{
    if (document_)
        finishNoteEditing();
    if (colorPicker_)
        colorPicker_->close();
    if (interaction_)
        interaction_->cancel();
}

void InfiniteCanvasView::wireDocument()
{
    connect(document_, &CanvasDocument::elementsChanged, this, &InfiniteCanvasView::elementsDidChange);
    connect(document_, &CanvasDocument::selectionChanged, this, &InfiniteCanvasView::selectionDidChange);
    connect(document_, &CanvasDocument::cameraChanged, this, &InfiniteCanvasView::viewDidChange);
    connect(document_, &CanvasDocument::boxSelectionChanged, this, static_cast<void (QWidget::*)()>(&QWidget::update));
    connect(document_, &CanvasDocument::metadataHighlightChanged, this,
        static_cast<void (QWidget::*)()>(&QWidget::update));
}

CanvasViewFrame InfiniteCanvasView::frame() const
{
    return { document_->camera(), QSizeF(size()), panPreview_ };
}

// Only cards drawn without a picture they asked for are drawn again.
void InfiniteCanvasView::pictureArrived()
{
    for (auto it = cardCache_.begin(); it != cardCache_.end();) {
        if (it->waitsForPicture)
            it = cardCache_.erase(it);
        else
            ++it;
    }
    update();
}

void InfiniteCanvasView::elementsDidChange()
{
    interaction_->configure(document_->elements());
    if (editingNoteID_) {
        const auto& elements = document_->elements();
        const bool present = std::any_of(elements.begin(), elements.end(),
            [&](const CanvasElement& e) { return e.id == *editingNoteID_ && e.kind.is(CanvasElementKind::Case::Note); });
        if (!present)
            finishNoteEditing();
    }
    refreshPartition();
    positionNoteEditor();
    annotations_->sync(frame().transform());
    update();
}

CanvasToolbarLayout InfiniteCanvasView::toolbarLayout() const
{
    const int m = CanvasToolbar::kShadowMargin;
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
        const QPoint origin(int(std::round(room.left())) - margin, int(std::round(room.top())) - (margin - 1));
        panel->setGeometry(QRect(origin, panel->sizeHint()));
    };
    place(zoomControls_, layout.zoomControls, CanvasZoomControls::kShadowMargin);
    place(toolbar_, layout.toolbar, CanvasToolbar::kShadowMargin);
}

void InfiniteCanvasView::selectionDidChange()
{
    if (editingNoteID_ && !document_->selection().contains(*editingNoteID_))
        finishNoteEditing();
    requestFocus();
    viewDidChange();
}

void InfiniteCanvasView::viewDidChange()
{
    const CanvasViewFrame f = frame();
    if (f.viewport.isEmpty())
        return;
    interaction_->updateViewport(CanvasRect::from(f.cullingRect()), document_->selection(),
        CanvasRect::from(f.visibleRect()));
    refreshPartition();
    positionNoteEditor();
    zoomControls_->setZoom(f.camera.zoom);
    zoomControls_->setHasSelection(!document_->selection().isEmpty());
    annotations_->sync(f.transform());
    update();
}

void InfiniteCanvasView::refreshPartition()
{
    const double z = document_->camera().zoom;
    const auto& elements = interaction_->elements();
    const QList<QUuid>& visible = interaction_->visibleIDs();
    const bool overview = CanvasOverviewRule::active(allowsOverview_, static_cast<int>(visible.size()), z,
        QAccessible::isActive());
    if (overview != overviewMode_) {
        overviewMode_ = overview;
        interaction_->setOverviewEnabled(overview);
    }
    cardIDs_.clear();
    compactIDs_.clear();
    QList<CanvasElement> resting;
    for (const QUuid& id : visible) {
        const auto element = elements.constFind(id);
        if (element == elements.constEnd())
            continue;
        if (overview && CanvasOverviewRule::compact(*element, z)) {
            compactIDs_.push_back(id);
            if (!interaction_->activeOverviewIDs().contains(id))
                resting.push_back(*element);
        } else {
            cardIDs_.push_back(id);
        }
    }
    if (overview)
        overviewLayers_->setStaticElements(resting, elements);
    else
        overviewLayers_->stop();
    // Cards follow their engine nodes, which the engine moves every frame of
    // a drag without touching the document.
    QHash<QUuid, std::shared_ptr<CanvasGeometryNode>> nodes;
    nodes.reserve(cardIDs_.size());
    for (const QUuid& id : std::as_const(cardIDs_)) {
        auto node = nodes_.value(id);
        if (!node) {
            node = interaction_->geometry(elements.value(id));
            connect(node.get(), &CanvasGeometryNode::rectChanged, this,
                static_cast<void (QWidget::*)()>(&QWidget::update), Qt::UniqueConnection);
        }
        nodes.insert(id, node);
    }
    nodes_ = std::move(nodes);
    for (auto it = cardCache_.begin(); it != cardCache_.end();) {
        if (nodes_.contains(it.key()))
            ++it;
        else
            it = cardCache_.erase(it);
    }
    for (auto it = imageTiles_.begin(); it != imageTiles_.end();) {
        if (nodes_.contains(it.key())) {
            ++it;
            continue;
        }
        it->tile->disappear();
        it->tile->deleteLater();
        it = imageTiles_.erase(it);
    }
    update();
}

void InfiniteCanvasView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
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
    for (const ImageTileEntry& entry : std::as_const(imageTiles_))
        entry.tile->setVisible(true);
    viewDidChange();
}

void InfiniteCanvasView::hideEvent(QHideEvent* event)
{
    cancelPan();
    for (const ImageTileEntry& entry : std::as_const(imageTiles_))
        entry.tile->setVisible(false);
    QWidget::hideEvent(event);
}

void InfiniteCanvasView::requestFocus()
{
    ++focusGeneration_;
    if (!editingNoteID_)
        setFocus(Qt::OtherFocusReason);
}

void InfiniteCanvasView::updateCursor()
{
    const bool panArmed = spaceDown_ || toolSelection_->tool() == CanvasTool::Pan;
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
    return frame().transform().viewRect(*r);
}

CanvasElement InfiniteCanvasView::liveElement(const CanvasElement& element) const
{
    CanvasElement live = element;
    if (const auto r = liveCanvasRect(element.id))
        live.size = r->size();
    return live;
}

CardPaintInput InfiniteCanvasView::cardInput(const CanvasElement& element, QSizeF liveSize, bool selected,
    const CanvasViewFrame& f) const
{
    CardPaintInput input;
    input.element = element;
    input.element.size = liveSize;
    if (const QString* text = element.kind.noteText(); text && liveSize != element.size)
        input.element.noteStyle = NoteTextLayout::styleForResizing(*text, element.noteStyle, liveSize);
    input.zoom = f.camera.zoom;
    input.selected = selected;
    input.noteEditing = editingNoteID_ == element.id;
    input.mediaVisible = QRectF(element.position, liveSize).intersects(f.visibleRect());
    input.showsImageActions = document_->selection().size() == 1 && selected
        && toolSelection_->tool() != CanvasTool::Pan;
    return input;
}

// ---- Painting ----

void InfiniteCanvasView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    paintCanvas(painter, event->rect());
}

QImage InfiniteCanvasView::render(qreal devicePixelRatio)
{
    QImage image((QSizeF(size()) * devicePixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    QPainter painter(&image);
    paintCanvas(painter, rect());
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isVisible())
            child->render(&painter, child->pos(), QRegion(), QWidget::DrawChildren);
    }
    painter.end();
    return image;
}

void InfiniteCanvasView::paintCanvas(QPainter& painter, const QRect& clip)
{
    const CanvasViewFrame f = frame();
    const CoordinateTransform t = f.transform();
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    painter.save();
    painter.setClipRect(clip);
    GridBackground::paintGrid(painter, f.viewport, t.camera, dpr, Appearance::Light);
    painter.restore();

    const auto& elements = interaction_->elements();
    const QSet<QUuid>& selection = document_->selection();

    if (const auto& highlight = document_->metadataHighlight()) {
        if (const auto r = liveCanvasRect(highlight->elementID)) {
            const QRectF v = t.viewRect(*r);
            painter.save();
            painter.setPen(QPen(QColor(255, 204, 0), 1.5));
            painter.setBrush(QColor(255, 204, 0, 50));
            for (const QList<double>& box : highlight->boxes) {
                if (box.size() == 4)
                    painter.drawRect(QRectF(v.x() + box[0] * v.width(), v.y() + box[1] * v.height(),
                        box[2] * v.width(), box[3] * v.height()));
            }
            painter.restore();
        }
    }

    QList<const CanvasElement*> resting;
    QList<const CanvasElement*> moving;
    QHash<QUuid, QRectF> movingRects;
    for (const QUuid& id : std::as_const(compactIDs_)) {
        const auto element = elements.constFind(id);
        if (element == elements.constEnd())
            continue;
        if (!interaction_->activeOverviewIDs().contains(id)) {
            resting.push_back(&*element);
            continue;
        }
        moving.push_back(&*element);
        const auto live = interaction_->overview().rectangles.constFind(id);
        if (live != interaction_->overview().rectangles.constEnd())
            movingRects.insert(id, toQRect(*live));
    }
    overviewLayers_->paint(painter, resting, moving, movingRects, t, selection);

    const QRectF clipF(clip);
    for (const QUuid& id : std::as_const(cardIDs_)) {
        const auto element = elements.constFind(id);
        const auto r = liveCanvasRect(id);
        if (element == elements.constEnd() || !r)
            continue;
        const QRectF v = t.viewRect(*r);
        const double slack = CanvasCardPainter::shadowMargin(f.camera.zoom) + CanvasCardPainter::barOffset
            + CanvasCardPainter::handleGrab;
        if (element->rotation == 0 && !v.adjusted(-slack, -slack, slack, slack).intersects(clipF))
            continue;
        const bool selected = selection.contains(id);
        painter.save();
        if (element->rotation != 0) {
            painter.translate(v.center());
            painter.rotate(element->rotation);
            painter.translate(-v.center());
        }
        paintCard(painter, *element, v, selected, f);
        if (selected)
            paintSelectionDecorations(painter, *element, v);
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
        cropOverlay_->setTransform(t);
        cropOverlay_->paint(painter);
    }

    paintProgressCapsule(painter);
}

void InfiniteCanvasView::paintCard(QPainter& painter, const CanvasElement& element, const QRectF& v, bool selected,
    const CanvasViewFrame& f)
{
    const double z = f.camera.zoom;
    const CardPaintInput input = cardInput(element, v.size() / z, selected, f);
    const bool chrome = CanvasCardPainter::hasChrome(element);
    if (element.kind.imageAsset()) {
        CanvasCardPainter::paintShadow(painter, v, z, false, chrome);
        imageTile(element, v.size() / z, z, input.mediaVisible).paint(painter, v);
        return;
    }
    if (v.width() * v.height() > kLargestCachedCard || v.width() < 1 || v.height() < 1) {
        CanvasCardPainter::paintShadow(painter, v, z, false, chrome);
        CanvasCardPainter::paintCard(painter, v, input, *pictures_);
        return;
    }
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    auto cached = cardCache_.find(element.id);
    if (cached == cardCache_.end() || !(cached->input == input) || cached->image.devicePixelRatio() != dpr) {
        const double margin = CanvasCardPainter::shadowMargin(z);
        const QSizeF logical(std::ceil(v.width() + 2 * margin), std::ceil(v.height() + 2 * margin));
        QImage image((logical * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        QPainter p(&image);
        const QRectF local(margin, margin, v.width(), v.height());
        CanvasCardPainter::paintShadow(p, local, z, false, chrome);
        const quint64 missesBefore = pictures_->misses();
        CanvasCardPainter::paintCard(p, local, input, *pictures_);
        p.end();
        ++cardRenders_;
        cached = cardCache_.insert(element.id,
            CachedCard { input, std::move(image), margin, pictures_->misses() != missesBefore });
    }
    painter.drawImage(QPointF(std::round(v.x() - cached->margin), std::round(v.y() - cached->margin)), cached->image);
}

QString InfiniteCanvasView::cardAccessibilityLabel(const QUuid& id) const
{
    const auto& elements = interaction_->elements();
    const auto element = elements.constFind(id);
    if (element == elements.constEnd())
        return {};
    const CanvasImageTile* tile = imageTileFor(id);
    return canvasCardAccessibilityLabel(*element, tile ? tile->accessibilityLabel() : QString());
}

CanvasImageTile& InfiniteCanvasView::imageTile(const CanvasElement& element, QSizeF canvasSize, double zoom,
    bool mediaVisible)
{
    const CanvasImageAsset& asset = *element.kind.imageAsset();
    auto entry = imageTiles_.find(element.id);
    if (entry == imageTiles_.end()) {
        auto* tile = new CanvasImageTile(asset, this);
        connect(tile, &CanvasImageTile::changed, this, static_cast<void (QWidget::*)()>(&QWidget::update));
        tile->setZoom(zoom, canvasSize);
        tile->setMediaVisible(mediaVisible);
        tile->appear();
        tile->setVisible(isVisible());
        entry = imageTiles_.insert(element.id, ImageTileEntry { tile, asset });
    } else {
        if (!(entry->asset == asset)) {
            entry->asset = asset;
            entry->tile->setAsset(asset);
        }
        entry->tile->setZoom(zoom, canvasSize);
        entry->tile->setMediaVisible(mediaVisible);
    }
    return *entry->tile;
}

bool InfiniteCanvasView::beginCrop(const QUuid& id)
{
    const auto element = interaction_->elements().constFind(id);
    if (element == interaction_->elements().constEnd() || !element->kind.imageAsset())
        return false;
    if (!cropSession_->begin(*element))
        return false;
    AnnotationSession& annotations = annotations_->session();
    annotations.setPlacing(false);
    annotations.setRestrictedOwner(std::nullopt);
    annotations.close();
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
    return QRectF(v->x() + 4, v->y() - CanvasCardPainter::barOffset + 4, 28, 28);
}

std::optional<std::pair<QRectF, QRectF>> InfiniteCanvasView::imageBarButtons(const QUuid& id) const
{
    const auto element = interaction_->elements().constFind(id);
    const auto v = cardViewRect(id);
    if (element == interaction_->elements().constEnd() || !v || !element->kind.is(CanvasElementKind::Case::Image))
        return std::nullopt;
    const QRectF crop(v->x() + 4, v->y() - CanvasCardPainter::barOffset + 4, 58, 28);
    const CanvasImageAsset* asset = element->kind.imageAsset();
    const bool cropped = asset && asset->crop && asset->crop->isEffective();
    return std::pair { crop, cropped ? QRectF(crop.right() + 2, crop.y(), 28, 28) : QRectF() };
}

void InfiniteCanvasView::paintSelectionDecorations(QPainter& painter, const CanvasElement& element, const QRectF& v)
{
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
        const QRectF b = button->translated(v.topLeft() - cardViewRect(element.id)->topLeft());
        bar(b);
        // The same pencil and checkmark symbols as everywhere else: a
        // hand-drawn pencil read as a second checkmark.
        const QString symbol = editingNoteID_ == element.id ? QStringLiteral("checkmark") : QStringLiteral("pencil");
        constexpr double side = 14;
        const QPixmap glyph = SymbolIcons::pixmap(symbol, QColor(30, 30, 34), side, painter.device()->devicePixelRatioF());
        painter.drawPixmap(QRectF(b.center() - QPointF(side / 2, side / 2), QSizeF(side, side)), glyph, QRectF(glyph.rect()));
    }
    if (document_->selection().size() == 1 && toolSelection_->tool() != CanvasTool::Pan) {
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
    const QString text = pendingImports_ > 0 ? QStringLiteral("Importing media\u2026") : QStringLiteral("Copying images\u2026");
    QFont font;
    font.setPixelSize(12);
    font.setWeight(QFont::Medium);
    const double textWidth = QFontMetricsF(font).horizontalAdvance(text);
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
    finishNoteEditing();
    const auto element = interaction_->elements().constFind(id);
    if (element == interaction_->elements().constEnd() || !element->kind.is(CanvasElementKind::Case::Note))
        return;
    editingNoteID_ = id;
    noteEditor_ = new NoteTextEditor(this);
    noteEditorSessionID_ = id;
    document_->beginNoteEditing(id);
    noteEditor_->configure(*element->kind.noteText(), element->noteStyle, document_->camera().zoom);
    connect(noteEditor_, &NoteTextEditor::textEdited, this, [this, id](const QString& text) {
        document_->updateNote(id, text, std::nullopt);
    });
    connect(noteEditor_, &NoteTextEditor::done, this, &InfiniteCanvasView::finishNoteEditing);
    positionNoteEditor();
    noteEditor_->show();
    QTextCursor cursor = noteEditor_->textCursor();
    cursor.movePosition(QTextCursor::End);
    noteEditor_->setTextCursor(cursor);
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
    editingNoteID_.reset();
    if (hadFocus)
        setFocus(Qt::OtherFocusReason);
    update();
}

void InfiniteCanvasView::positionNoteEditor()
{
    if (!noteEditor_ || !editingNoteID_)
        return;
    const auto element = interaction_->elements().constFind(*editingNoteID_);
    const auto v = cardViewRect(*editingNoteID_);
    if (element == interaction_->elements().constEnd() || !v)
        return;
    const double z = document_->camera().zoom;
    const double s = element->noteStyle.fontSize / 24;
    noteEditor_->configure(*element->kind.noteText(), element->noteStyle, z);
    const QRectF area = v->adjusted(NoteTextLayout::horizontalInset * s * z, NoteTextLayout::verticalInset * s * z,
        -NoteTextLayout::horizontalInset * s * z, -NoteTextLayout::verticalInset * s * z);
    noteEditor_->setGeometry(area.toAlignedRect());
}

bool InfiniteCanvasView::undo()
{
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

} // namespace quorvel
