/*
 * Keeps one player tile per video element, draws it with the canvas's painter and routes pointer
 * input to controls that exist only as painted rectangles. The canvas asks for a tile with tile()
 * and then calls paint(), which stores the view rectangle and rotation that presses, tooltips and
 * accessible controls are later tested against, so a tile that was not painted yet cannot be hit.
 * A delivered frame just sets a dirty flag; the frame clock turns that flag into a repaint signal,
 * and the clock runs while at least one tile is live. A slider drag is remembered by element id in
 * scrubbing_, which has to be cleared whenever its tile or its playback goes.
 */
#include "ui/canvas/canvas_video_tiles.h"

#include "canvas_engine/canvas_frame_clock.h"
#include "media/canvas_video_playback.h"
#include "platform/media_visibility_watcher.h"
#include "platform/system_sleep_watcher.h"
#include "ui/canvas/card_picture_source.h"
#include "ui/controls/symbol_icons.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>
#include <QTransform>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

// The picture source gets this same size at any zoom, so zooming does not change the request;
// drawImage scales the result to the card.
constexpr int kVideoTilePosterPixels = 640;

// Rounds to whole pixels and never goes below 1, because Qt rejects a pixel size of zero. A
// caption at zoom 0.04 asks for 0.44, which rounds to 0 and is raised to 1; at zoom 1.5 it asks
// for 16.5 and gets 17.
QFont videoTileFont(double size, QFont::Weight weight)
{
    QFont font;
    font.setPixelSize(std::max(1, int(std::lround(size))));
    font.setWeight(weight);
    return font;
}

// The target square is in logical units while the source rectangle is the pixmap's own pixel
// rectangle, so the symbol keeps its size on a high-density screen. A missing symbol draws
// nothing.
void videoTileSymbol(QPainter& painter, const QString& symbol, const QPointF& centre, double side)
{
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QPixmap pixmap = SymbolIcons::pixmap(symbol, Qt::white, side, dpr);
    if (pixmap.isNull())
        return;
    painter.drawPixmap(QRectF(centre.x() - side / 2, centre.y() - side / 2, side, side), pixmap, QRectF(pixmap.rect()));
}

// Scales the picture to fit inside the rectangle with its proportions kept, then centres it. A
// 1920 by 1080 picture in a 400 by 400 rectangle becomes 400 by 225 with 87.5 free above and
// below. An empty size has no proportions to keep, so the full rectangle is returned.
QRectF videoTileFitted(const QRectF& rect, const QSizeF& picture)
{
    if (picture.isEmpty())
        return rect;
    const QSizeF fitted = picture.scaled(rect.size(), Qt::KeepAspectRatio);
    return QRectF(rect.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
}

} // namespace

CanvasVideoTiles::CanvasVideoTiles(QWidget& canvas, CanvasVideoCommands& commands, CardPictureSource& pictures,
                                   VideoTileServices services)
    : QObject(&canvas)
    , canvas_(canvas)
    , commands_(commands)
    , pictures_(pictures)
    , services_(std::move(services))
{
    clock_ = new CanvasFrameClock(this);
    // No player runs while the application is inactive, its window hidden,
    // minimised or unexposed, or the machine goes to sleep.
    visibility_ = new MediaVisibilityWatcher(this);
    // Only the change to false acts here. When media may run again, nothing is restarted from this
    // handler.
    connect(visibility_, &MediaVisibilityWatcher::mediaMayRunChanged, this, [this](bool mayRun) {
        if (!mayRun)
            releaseAll();
    });
    connect(&SystemSleepWatcher::shared(), &SystemSleepWatcher::willSleep, this, &CanvasVideoTiles::releaseAll);
}

// The tiles are created without a QObject parent, so Qt would not delete them; the hash holds the
// owning pointers.
CanvasVideoTiles::~CanvasVideoTiles()
{
    for (Entry& entry : entries_)
        delete entry.tile;
}

// Gives null for an unknown id. The tile lives on the heap, so the pointer survives a rehash, but
// it must not be kept past the retain() call that drops the element.
VideoTile* CanvasVideoTiles::find(const QUuid& id) const
{
    const auto entry = entries_.constFind(id);
    return entry == entries_.constEnd() ? nullptr : entry->tile;
}

// The element must hold a video asset, since the pointer is dereferenced without a test. Existing
// tiles are refreshed with the same inputs as new ones, so this can be called again whenever the
// element, zoom, visibility or selection may have changed.
VideoTile& CanvasVideoTiles::tile(const CanvasElement& element, double zoom, bool mediaVisible, bool selected)
{
    const CanvasVideoAsset& asset = *element.kind.videoAsset();
    watchWindow();
    auto entry = entries_.find(element.id);
    if (entry == entries_.end()) {
        // A board with no video tile never connects to the system bus.
        SystemSleepWatcher::shared().listen();
        auto* tile = new VideoTile(asset, services_);
        // Copied because the handlers below outlive this call, while the element reference may
        // not.
        const QUuid id = element.id;
        tile->setElementID(id);
        tile->setCommands(&commands_);
        // A change can start or end the tile's live state, so the clock is brought up to date
        // before the repaint is asked for.
        connect(tile, &VideoTile::changed, this, [this, id] {
            updateClock();
            Q_EMIT repaint(id);
        });
        // The entry is looked up again for each frame: the hash may move its entries when it
        // grows, and the tile can outlive its entry until its deferred deletion. The repaint
        // itself waits for tick().
        connect(tile, &VideoTile::frameReady, this, [this, id] {
            if (auto found = entries_.find(id); found != entries_.end())
                found->frameDirty = true;
        });
        connect(tile, &VideoTile::frameCaptured, this,
                [this, id](const QByteArray& png, const QSize& size) { Q_EMIT frameCaptured(id, png, size); });
        connect(tile, &VideoTile::errorRaised, this, [this, id](const QString& message) { Q_EMIT errorRaised(id, message); });
        Entry made;
        made.tile = tile;
        entry = entries_.insert(id, made);
    }
    entry->zoom = zoom;
    entry->tile->setAsset(asset);
    entry->tile->setSelected(selected);
    entry->tile->setMediaVisible(mediaVisible);
    return *entry->tile;
}

// Removes the tiles whose id is not in the set; it creates none.
void CanvasVideoTiles::retain(const QSet<QUuid>& onScreen)
{
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (onScreen.contains(it.key())) {
            ++it;
            continue;
        }
        // The pointer hold ends with its tile, so later moves and the release are no longer
        // claimed for it.
        if (scrubbing_ == it.key())
            scrubbing_.reset();
        // The tile is told to disappear while its entry is still in the hash, so signals it raises
        // find a consistent state. Deletion waits for the event loop, which keeps the object alive
        // for code further up the stack.
        it->tile->disappear();
        it->tile->deleteLater();
        // erase() already yields the next entry, which is why the iterator is advanced by hand
        // only for tiles that stay.
        it = entries_.erase(it);
    }
    // The last live tile may just have gone, in which case the clock has to stop.
    updateClock();
}

// Tiles outside the set are deselected, so an empty set clears them all.
void CanvasVideoTiles::setSelection(const QSet<QUuid>& selection)
{
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
        it->tile->setSelected(selection.contains(it.key()));
}

// Entries and their last painted rectangles stay; just playback goes. The drag is dropped first
// because a slider can be moved only while its tile is live.
void CanvasVideoTiles::releaseAll()
{
    scrubbing_.reset();
    for (Entry& entry : entries_)
        entry.tile->releasePlayback();
    updateClock();
}

// Runs with each tile() request, so the comparison keeps an unchanged handle from being set again.
// The handle is null until the native window exists.
void CanvasVideoTiles::watchWindow()
{
    // The window's handle can be made late or replaced: taken at each use.
    if (QWindow* handle = canvas_.window()->windowHandle(); handle != visibility_->window())
        visibility_->setWindow(handle);
}

// Can be called at any time: it starts or stops the clock only when the running state differs from
// what the tiles need. With no entries any_of() yields false, so the clock stops.
void CanvasVideoTiles::updateClock()
{
    const bool live = std::any_of(entries_.cbegin(), entries_.cend(), [](const Entry& e) { return e.tile->isLive(); });
    if (live && !clock_->isRunning())
        clock_->start([this](double) { tick(); });
    else if (!live && clock_->isRunning())
        clock_->stop();
}

void CanvasVideoTiles::tick()
{
    // Each live tile whose player delivered a frame repaints its own
    // rectangle once per display refresh.
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        // Several frames between two beats collapse into one repaint, and a tile without a new
        // frame costs none.
        if (!it->frameDirty)
            continue;
        // Cleared before the signal, so a frame that arrives while it is handled marks the tile
        // again for the next beat. A directly connected slot must not add or remove tiles, because
        // the loop's iterator has to stay valid.
        it->frameDirty = false;
        Q_EMIT repaint(it.key());
    }
}

// The button scales with the card but keeps at least 36 units to press on: zoom 1 gives 52, while
// zoom 0.5 would give 26 and is raised to 36.
QRectF CanvasVideoTiles::centreButtonRect(const QRectF& rect, double zoom)
{
    const double side = std::max(zoom * 52, 36.0);
    return QRectF(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
}

// A fixed square, 8 in from the top and right edges, that does not follow the zoom. For a card at
// the origin, 320 wide, it starts at x 276 and y 8.
QRectF CanvasVideoTiles::captureButtonRect(const QRectF& rect)
{
    return QRectF(rect.right() - 8 - 36, rect.top() + 8, 36, 36);
}

// The layout is computed afresh from the last painted rectangle, the zoom and the time text.
// paintLive() passes the same inputs to make(); the two have to stay alike, or presses would miss
// the controls that are drawn.
VideoControlsLayout CanvasVideoTiles::layoutFor(const Entry& entry) const
{
    const VideoPlaybackController* controller = entry.tile->controller();
    const QString time = controller ? VideoControlsLayout::timeText(*controller, entry.tile->asset().durationLabel()) : QString();
    return VideoControlsLayout::make(entry.viewRect.value_or(QRectF()), entry.zoom, time);
}

// Undoes the card's rotation so that hit tests can use plain upright rectangles. With the centre
// at (100, 100) and a rotation of 90 degrees, a press at (100, 50) maps to (50, 100): what shows
// at the top is the card's left side.
QPointF CanvasVideoTiles::toTile(const Entry& entry, QPointF p)
{
    if (entry.rotation == 0 || !entry.viewRect)
        return p;
    const QPointF c = entry.viewRect->center();
    QTransform back;
    // QTransform applies the latest call to a point first: the centre moves to the origin, the
    // turn follows, then the centre moves back.
    back.translate(c.x(), c.y());
    back.rotate(-entry.rotation);
    back.translate(-c.x(), -c.y());
    return back.map(p);
}

// The result is the upright box around the turned control, not its exact outline. A 40 by 20
// control at 45 degrees yields a box of about 42.4 by 42.4; at 90 degrees it yields 20 by 40.
QRectF CanvasVideoTiles::toView(const Entry& entry, const QRectF& r)
{
    if (entry.rotation == 0 || !entry.viewRect)
        return r;
    const QPointF c = entry.viewRect->center();
    QTransform there;
    there.translate(c.x(), c.y());
    there.rotate(entry.rotation);
    there.translate(-c.x(), -c.y());
    return there.mapRect(r);
}

void CanvasVideoTiles::paint(QPainter& painter, const QRectF& rect, const QUuid& id, double rotation)
{
    auto entry = entries_.find(id);
    if (entry == entries_.end())
        return;
    // Stored before drawing, because presses, tooltips and accessible controls work from the
    // values of the latest paint.
    entry->viewRect = rect;
    entry->rotation = rotation;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Shows as the bars beside or above a picture whose proportions differ from the card's.
    painter.fillRect(rect, Qt::black);
    if (entry->tile->isLive())
        paintLive(painter, rect, *entry);
    else
        paintIdle(painter, rect, *entry);
    // Drawn last so that it lies over the picture and the controls; press() tests it first for the
    // same reason.
    if (entry->tile->selected())
        paintCaptureButton(painter, rect, *entry);
    painter.restore();
}

void CanvasVideoTiles::paintIdle(QPainter& painter, const QRectF& rect, const Entry& entry)
{
    const VideoTile& tile = *entry.tile;
    const double z = entry.zoom;
    const CanvasVideoAsset& asset = tile.asset();
    // A still decoded at the remembered position stands in for the poster.
    std::optional<QImage> poster = tile.poster();
    // The picture source is asked only while the media is visible and the asset names some poster,
    // so hidden cards cause no request.
    if (!poster && tile.mediaVisible() && (asset.posterData || asset.posterFileURL))
        poster = pictures_.picture(CardPictureSource::contentKey(QStringLiteral("video-poster-"), asset.posterData, asset.posterFileURL),
                                   asset.posterData, asset.posterFileURL, kVideoTilePosterPixels);
    if (poster && !poster->isNull())
        painter.drawImage(videoTileFitted(rect, QSizeF(poster->size())), *poster);

    const QRectF button = centreButtonRect(rect, z);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 153));
    painter.drawEllipse(button);
    // The symbol follows the zoom without the button's lower limit: at zoom 0.5 it is 11.5 inside
    // a button of 36.
    const double glyph = z * 23;
    videoTileSymbol(painter, tile.failed() ? QStringLiteral("arrow.clockwise") : QStringLiteral("play.fill"), button.center(), glyph);
    if (tile.failed()) {
        painter.setFont(videoTileFont(z * 12, QFont::Normal));
        painter.setPen(Qt::white);
        const double height = QFontMetricsF(painter.font()).height();
        painter.drawText(QRectF(rect.left(), button.bottom() + z * 8, rect.width(), height), Qt::AlignHCenter | Qt::AlignTop,
                         VideoTile::unavailableText());
    }

    // The caption bar: file name, a flexible gap, the duration.
    const QFont caption = videoTileFont(z * 11, QFont::Medium);
    const QFontMetricsF metrics(caption);
    const double margin = z * 10;
    // The bar is one text line plus a margin above and below, flush with the card's bottom edge.
    // At zoom 1 a line height of 13 gives a bar 33 high.
    const QRectF bar(rect.left(), rect.bottom() - metrics.height() - 2 * margin, rect.width(), metrics.height() + 2 * margin);
    QLinearGradient shade(bar.topLeft(), bar.bottomLeft());
    shade.setColorAt(0, QColor(0, 0, 0, 0));
    shade.setColorAt(1, QColor(0, 0, 0, 204));
    painter.fillRect(bar, shade);
    painter.setFont(caption);
    painter.setPen(Qt::white);
    const QString duration = asset.durationLabel();
    const double durationWidth = metrics.horizontalAdvance(duration);
    const QRectF inner = bar.adjusted(margin, margin, -margin, -margin);
    // The name gets what the duration and the gap leave over. At zoom 1, an inner width of 300 and
    // a duration 30 wide leave 262. On a very narrow card the width stops at zero instead of
    // turning negative.
    const double nameWidth = std::max(0.0, inner.width() - durationWidth - std::max(z * 4, z * 8));
    painter.drawText(QRectF(inner.left(), inner.top(), nameWidth, inner.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(asset.filename, Qt::ElideRight, nameWidth));
    painter.drawText(inner, Qt::AlignRight | Qt::AlignVCenter, duration);
}

// Call it for a live tile only: the player and the controller are dereferenced without a test.
void CanvasVideoTiles::paintLive(QPainter& painter, const QRectF& rect, Entry& entry)
{
    VideoTile& tile = *entry.tile;
    const QSize frameSize = tile.player()->frameSize();
    if (!frameSize.isEmpty()) {
        // Converted once, straight to the pixels it covers.
        const QRectF target = videoTileFitted(rect, QSizeF(frameSize));
        const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        const QTransform& t = painter.worldTransform();
        // The square root of the determinant is the painter's length scale, and rotation leaves it
        // unchanged. A painter scaled by 2 on a screen with ratio 1.5 gives 3, so a target of 200
        // by 112.5 asks for a frame of 600 by 338 pixels.
        const double scale = std::sqrt(std::abs(t.determinant())) * dpr;
        // At least one pixel each way, so a tiny card does not ask for an empty image.
        const QSize pixels = (target.size() * scale).toSize().expandedTo(QSize(1, 1));
        painter.drawImage(target, tile.player()->currentFrame(pixels));
    } else if (tile.poster())
        painter.drawImage(videoTileFitted(rect, QSizeF(tile.poster()->size())), *tile.poster());

    const VideoPlaybackController& controller = *tile.controller();
    const QString time = VideoControlsLayout::timeText(controller, tile.asset().durationLabel());
    const VideoControlsLayout layout = VideoControlsLayout::make(rect, entry.zoom, time);
    const VideoControlSizes& s = layout.sizes;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 184));
    painter.drawRoundedRect(layout.background, s.backgroundRadius, s.backgroundRadius);

    const double icon = s.fontSize * 1.15;
    videoTileSymbol(painter, controller.isPlaying() ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"),
                    layout.playPause.center(), icon);
    videoTileSymbol(painter, controller.isMuted() ? QStringLiteral("speaker.slash.fill") : QStringLiteral("speaker.wave.2.fill"),
                    layout.mute.center(), icon);

    // The track, the played part and the knob.
    const auto [start, end] = layout.knobSpan();
    const double maximum = VideoSeekingSlider::maximumFor(controller.duration());
    // Turned into a share of the track and clamped, so the knob cannot leave it. With 15 shown of
    // a maximum of 60 the share is 0.25, and on a span from 100 to 300 the knob stands at 150.
    const double value = std::clamp(entry.slider.shown(controller) / maximum, 0.0, 1.0);
    const double knobX = start + value * (end - start);
    const double y = layout.slider.center().y();
    // A knob of 12 gives a track 3.6 thick; one of 8 would give 2.4 and is raised to 3.
    const double track = std::max(3.0, s.knob * 0.3);
    painter.setBrush(QColor(255, 255, 255, 90));
    painter.drawRoundedRect(QRectF(start, y - track / 2, end - start, track), track / 2, track / 2);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(start, y - track / 2, knobX - start, track), track / 2, track / 2);
    painter.drawEllipse(QPointF(knobX, y), s.knob / 2, s.knob / 2);

    // Some layouts carry no time rectangle, and the text is then left out.
    if (layout.time) {
        painter.setFont(VideoControlsLayout::timeFont(entry.zoom));
        painter.setPen(Qt::white);
        painter.drawText(*layout.time, Qt::AlignCenter, time);
    }
}

void CanvasVideoTiles::paintCaptureButton(QPainter& painter, const QRectF& rect, const Entry& entry)
{
    const QRectF button = captureButtonRect(rect);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 166));
    painter.drawRoundedRect(button, 10, 10);
    if (entry.tile->capturing()) {
        QPen pen(Qt::white, 2);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree, and negative spans run clockwise: three
        // quarters of a circle from twelve o'clock round to nine. The inset of 11 leaves a circle
        // 14 across.
        painter.drawArc(button.adjusted(11, 11, -11, -11), 90 * 16, -270 * 16);
        return;
    }
    videoTileSymbol(painter, QStringLiteral("camera"), button.center(), 16);
}

// The first painted tile found under the point settles the result, and false leaves the press to
// the caller. The order of the tests matters: capture button, then the live controls, then the
// idle centre button.
bool CanvasVideoTiles::press(QPointF at)
{
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        Entry& entry = *it;
        const QPointF p = toTile(entry, at);
        if (!entry.viewRect || !entry.viewRect->contains(p))
            continue;
        VideoTile& tile = *entry.tile;
        const QRectF rect = *entry.viewRect;
        // Tested ahead of the live state, so a selected tile can capture both while idle and while
        // playing.
        if (tile.selected() && captureButtonRect(rect).contains(p)) {
            tile.captureFrame();
            return true;
        }
        if (tile.isLive()) {
            const VideoControlsLayout layout = layoutFor(entry);
            if (layout.playPause.contains(p)) {
                tile.controller()->togglePlayback();
                return true;
            }
            if (layout.mute.contains(p)) {
                tile.controller()->toggleMute();
                return true;
            }
            if (layout.slider.contains(p)) {
                entry.slider.press(*tile.controller(), layout, p.x());
                // From here move() and release() go to this tile, even when the pointer leaves its
                // rectangle.
                scrubbing_ = it.key();
                return true;
            }
            // The bar's background is a control too; the picture is not.
            return layout.background.contains(p);
        }
        // An idle tile whose media is not visible starts no playback.
        if (!tile.mediaVisible())
            return false;
        if (centreButtonRect(rect, entry.zoom).contains(p)) {
            tile.play();
            return true;
        }
        return false;
    }
    return false;
}

bool CanvasVideoTiles::move(QPointF p)
{
    if (!scrubbing_)
        return false;
    auto entry = entries_.find(*scrubbing_);
    // Playback can end or the element can go in the middle of a drag; the hold is then given up
    // and the move is left to the caller.
    if (entry == entries_.end() || !entry->tile->isLive()) {
        scrubbing_.reset();
        return false;
    }
    // Only the x in the card's upright coordinates counts, so on a turned card the knob follows
    // the pointer along the slanted track.
    entry->slider.drag(layoutFor(*entry), toTile(*entry, p).x());
    Q_EMIT repaint(*scrubbing_);
    return true;
}

bool CanvasVideoTiles::release(QPointF p)
{
    if (!scrubbing_)
        return false;
    // Copied before the reset empties the optional. Clearing it first means that whatever the
    // slider's release sets off already finds no drag in progress.
    const QUuid id = *scrubbing_;
    scrubbing_.reset();
    auto entry = entries_.find(id);
    if (entry != entries_.end() && entry->tile->isLive())
        entry->slider.release(layoutFor(*entry), toTile(*entry, p).x());
    Q_EMIT repaint(id);
    // True even when the tile is gone or no longer live, because the press that began this drag
    // was taken by a control.
    return true;
}

// Tests the controls in the same order as press(), so the tip belongs to the control a press would
// reach. The area is turned back into view coordinates for the caller.
std::optional<CanvasVideoTiles::ControlTip> CanvasVideoTiles::tooltipAt(QPointF at) const
{
    for (const Entry& entry : entries_) {
        const QPointF p = toTile(entry, at);
        if (!entry.viewRect || !entry.viewRect->contains(p))
            continue;
        const VideoTile& tile = *entry.tile;
        const auto tip = [&](const QString& text, const QRectF& area) {
            return std::optional<ControlTip>(ControlTip { text, toView(entry, area) });
        };
        if (const QRectF capture = captureButtonRect(*entry.viewRect); tile.selected() && capture.contains(p))
            return tip(QStringLiteral("Capture frame as image (Alt+Ctrl+C)"), capture);
        if (tile.isLive()) {
            const VideoControlsLayout layout = layoutFor(entry);
            // In the column layout the two buttons give no tip, while the slider still does.
            const bool row = layout.kind != VideoControlsLayout::Kind::Column;
            if (row && layout.playPause.contains(p))
                return tip(VideoControlTexts::playPause(tile.controller()->isPlaying()), layout.playPause);
            if (row && layout.mute.contains(p))
                return tip(VideoControlTexts::mute(tile.controller()->isMuted()), layout.mute);
            if (layout.slider.contains(p))
                return tip(VideoControlTexts::sliderTooltip(), layout.slider);
            return std::nullopt;
        }
        if (const QRectF button = centreButtonRect(*entry.viewRect, entry.zoom); button.contains(p))
            return tip(tile.centreButtonText(), button);
        return std::nullopt;
    }
    return std::nullopt;
}

// Returns an empty list for an unknown id and for a tile that was not painted yet, as there is no
// rectangle to report.
QList<CanvasVideoTiles::AccessibleControl> CanvasVideoTiles::accessibleControls(const QUuid& id) const
{
    QList<AccessibleControl> controls;
    const auto entry = entries_.constFind(id);
    if (entry == entries_.constEnd() || !entry->viewRect)
        return controls;
    const VideoTile& tile = *entry->tile;
    const QRectF rect = *entry->viewRect;
    // Takes areas in the card's upright coordinates and converts them here, so callers must not
    // convert them first.
    const auto add = [&](const QString& key, const QString& parent, QAccessible::Role role, const QString& name,
                         const QString& identifier, const QRectF& area, const QString& value = QString()) {
        controls.append({ key, parent, role, name, identifier, value, toView(*entry, area) });
    };
    if (tile.isLive()) {
        const VideoPlaybackController& controller = *tile.controller();
        const VideoControlsLayout layout = layoutFor(*entry);
        // This key is also the parent of the three controls below, so the bar is added before
        // them.
        const QString bar = QStringLiteral("controls");
        add(QStringLiteral("player"), {}, QAccessible::Grouping, QStringLiteral("Video player"), {}, rect);
        add(bar, {}, QAccessible::Grouping, VideoControlTexts::barLabel(), {}, layout.background);
        add(QStringLiteral("video.togglePlayback"), bar, QAccessible::Button, VideoControlTexts::playPause(controller.isPlaying()),
            QStringLiteral("video.togglePlayback"), layout.playPause);
        // The rows read the position out; the narrow column names it only.
        const QString value = layout.kind == VideoControlsLayout::Kind::Column
            ? QString()
            : VideoControlTexts::sliderValue(controller.elapsed(), controller.duration());
        add(QStringLiteral("video.position"), bar, QAccessible::Slider, VideoControlTexts::sliderLabel(),
            QStringLiteral("video.position"), layout.slider, value);
        add(QStringLiteral("video.toggleMute"), bar, QAccessible::Button, VideoControlTexts::mute(controller.isMuted()),
            QStringLiteral("video.toggleMute"), layout.mute);
    } else {
        add(QStringLiteral("video.play"), {}, QAccessible::Button, tile.centreButtonText(), QStringLiteral("video.play"),
            centreButtonRect(rect, entry->zoom));
    }
    // Matches the painting: the capture button is reported just while the tile is selected, in
    // either state.
    if (tile.selected())
        add(QStringLiteral("video.captureFrame"), {}, QAccessible::Button, QStringLiteral("Capture video frame as image"),
            QStringLiteral("video.captureFrame"), captureButtonRect(rect));
    return controls;
}

} // namespace quorvel
