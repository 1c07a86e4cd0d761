/*
 * Marks cards that an AI added with an outline and an "AI" badge that go away after a while.
 * AIArrivalHighlight is the stateless part: which cards qualify, how opaque the mark is at a given
 * time, and how it is drawn. CanvasArrivalHighlights remembers the marked cards between frames. In
 * a frame, beginFrame fixes the time, opacityFor starts or updates a card's track, and paint draws
 * with the opacity it is given. Between frames, tick asks for repaints where an opacity has
 * changed and drops finished tracks.
 */
#include "ui/canvas/ai_arrival_highlight.h"

#include "ai/write/ai_client_name.h"
#include "canvas_engine/canvas_frame_clock.h"
#include "canvas_engine/canvas_frame_tick_source.h"
#include "platform/clock.h"
#include "ui/controls/quorvel_style.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <utility>

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

constexpr double kOutlineMargin = 2;

// The system accent, as the canvas's selection draws it.
const QColor kSystemAccent(10, 132, 255);

const QFont& badgeFont()
{
    static const QFont font = [] {
        QFont made;
        made.setPointSizeF(9);
        made.setBold(true);
        return made;
    }();
    return font;
}

double clamp01(double value)
{
    return std::clamp(value, 0.0, 1.0);
}

} // namespace

// An element without provenance, one by another author, and one the user has already adopted all
// get no mark.
bool AIArrivalHighlight::applies(const CanvasElement& element)
{
    return element.provenance && element.provenance->author == ElementProvenance::Author::AI && !element.provenance->adoptedAt;
}

// Fade-in counts from when the card was first shown, fade-out from when it was created, and the
// two factors multiply if they overlap. Halfway through the fade-in the value is 1 - 0.5 * 0.5 =
// 0.75; halfway through the fade-out it is again 1 - 0.25 = 0.75. With reduced motion the mark is
// simply on, then off at the end of its lifetime.
double AIArrivalHighlight::opacity(qint64 createdMs, qint64 shownMs, qint64 nowMs, bool reduceMotion)
{
    // A creation time ahead of the clock counts as age 0 instead of a negative age.
    const qint64 age = std::max<qint64>(0, nowMs - createdMs);
    if (reduceMotion)
        return age < kLifetimeMs ? 1.0 : 0.0;
    if (age >= kLifetimeMs + kFadeOutMs)
        return 0;
    // Ease out while it comes in, ease in while it goes.
    const double in = clamp01(double(nowMs - shownMs) / double(kFadeInMs));
    double value = 1 - (1 - in) * (1 - in);
    if (age >= kLifetimeMs) {
        const double out = clamp01(double(age - kLifetimeMs) / double(kFadeOutMs));
        value *= 1 - out * out;
    }
    return value;
}

// The size comes from the font alone, so the badge stays equally large at every zoom. It is
// measured once and reused.
QRectF AIArrivalHighlight::badgeRect(const QRectF& cardRect)
{
    static const QSizeF size = [] {
        const QFontMetricsF metrics(badgeFont());
        return QSizeF(metrics.horizontalAdvance(QStringLiteral("AI")) + 10, metrics.height() + 4);
    }();
    return QRectF(QPointF(cardRect.right() + kBadgeOffset - size.width(), cardRect.top() - kBadgeOffset), size);
}

void AIArrivalHighlight::paint(QPainter& painter, const QRectF& cardRect, double zoom, double opacity)
{
    if (opacity <= 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(painter.opacity() * opacity);
    QPen pen(QuorvelStyle::withAlpha(kSystemAccent, kOutlineOpacity), kOutlineWidth);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(QuorvelStyle::roundedPath(cardRect, kCornerRadius * zoom));

    const QRectF badge = badgeRect(cardRect);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kSystemAccent);
    painter.drawRoundedRect(badge, badge.height() / 2, badge.height() / 2);
    painter.setPen(Qt::white);
    painter.setFont(badgeFont());
    painter.drawText(badge, Qt::AlignCenter, QStringLiteral("AI"));
    painter.restore();
}

QString AIArrivalHighlight::accessibilityLabel(const ElementProvenance& provenance)
{
    return QStringLiteral("Added by ") + aiClientDisplayName(provenance.client);
}

CanvasArrivalHighlights::CanvasArrivalHighlights(std::shared_ptr<Clock> clock, Repaint repaint, QObject* parent)
    : QObject(parent)
    , clock_(clock ? std::move(clock) : Clock::system())
    , repaint_(std::move(repaint))
    , frames_(std::make_unique<CanvasFrameClock>(
          std::make_unique<ClockFrameTickSource>(clock_, ClockFrameTickSource::screenRefreshRate()), this))
{
}

CanvasArrivalHighlights::~CanvasArrivalHighlights() = default;

bool CanvasArrivalHighlights::reduceMotion() const
{
    // The exchange empties the source as it is read, so it is asked once and later calls return
    // the stored answer.
    if (const std::function<bool()> source = std::exchange(reduceMotionSource_, nullptr))
        reduceMotion_ = source();
    return reduceMotion_;
}

void CanvasArrivalHighlights::beginFrame()
{
    // One time for the whole frame, so cards drawn together fade in step; opacityFor relies on it
    // being set first.
    frameMs_ = clock_->now().toMSecsSinceEpoch();
    drawn_.clear();
}

double CanvasArrivalHighlights::opacityFor(const CanvasElement& element, const QRectF& viewRect)
{
    if (!AIArrivalHighlight::applies(element))
        return 0;
    const qint64 created = element.provenance->createdAt.toMSecsSinceEpoch();
    auto track = tracks_.find(element.id);
    if (track == tracks_.end()) {
        // A card first seen after its five seconds shows nothing.
        if (frameMs_ - created >= AIArrivalHighlight::kLifetimeMs)
            return 0;
        track = tracks_.insert(element.id, Track{created, frameMs_, viewRect, -1});
        ensureRunning();
    }
    // Refreshed in every frame, because tick uses this rectangle to work out what to repaint after
    // the card has moved or been zoomed.
    track->createdMs = created;
    track->viewRect = viewRect;
    const double value = AIArrivalHighlight::opacity(created, track->shownMs, frameMs_, reduceMotion());
    track->lastOpacity = value;
    if (value > 0)
        drawn_.insert(element.id, value);
    return value;
}

void CanvasArrivalHighlights::paint(QPainter& painter, const QRectF& cardRect, double zoom, double opacity)
{
    if (opacity <= 0)
        return;
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QRectF local(QPointF(0, 0), cardRect.size());
    const QRectF area = local.united(AIArrivalHighlight::badgeRect(local)).adjusted(-kOutlineMargin, -kOutlineMargin, kOutlineMargin, kOutlineMargin);
    // Compares with the picture drawn last, which spares building a key and looking it up when
    // neighbouring cards have the same size.
    const bool same = last_.width == cardRect.width() && last_.height == cardRect.height() && last_.zoom == zoom && last_.dpr == dpr;
    if (!same) {
        // Sizes are rounded in the key, so widths of 200.001 and 200.004 share one picture.
        const QString key = QString::asprintf("%.2f:%.2f:%.4f:%.2f", cardRect.width(), cardRect.height(), zoom, dpr);
        auto picture = pictures_.find(key);
        if (picture == pictures_.end()) {
            // Zooming makes a new key at each step; emptying the whole cache keeps it to 65
            // pictures at most.
            if (pictures_.size() > 64)
                pictures_.clear();
            // The extra pixel covers the fraction that toSize may round away, which would
            // otherwise cut the far edges.
            QPixmap made((area.size() * dpr).toSize() + QSize(1, 1));
            made.setDevicePixelRatio(dpr);
            made.fill(Qt::transparent);
            QPainter into(&made);
            // The area starts above and left of the card, at negative coordinates; the shift
            // brings that corner to the pixmap's origin.
            into.translate(-area.topLeft());
            AIArrivalHighlight::paint(into, local, zoom, 1);
            into.end();
            picture = pictures_.insert(key, made);
        }
        last_ = LastPicture{cardRect.width(), cardRect.height(), zoom, dpr, *picture};
    }
    const double before = painter.opacity();
    if (opacity < 1)
        painter.setOpacity(before * opacity);
    // On whole device pixels: a plain copy instead of a resampled one.
    const QPointF at = cardRect.topLeft() + area.topLeft();
    // At a ratio of 2, x = 10.3 becomes round(20.6) / 2 = 10.5, which is device pixel 21.
    painter.drawPixmap(QPointF(std::round(at.x() * dpr) / dpr, std::round(at.y() * dpr) / dpr), last_.picture);
    if (opacity < 1)
        painter.setOpacity(before);
}

bool CanvasArrivalHighlights::scheduled() const
{
    return frames_->isRunning();
}

void CanvasArrivalHighlights::ensureRunning()
{
    if (!frames_->isRunning())
        frames_->start([this](double) { tick(); });
}

void CanvasArrivalHighlights::tick()
{
    const qint64 now = clock_->now().toMSecsSinceEpoch();
    QRectF dirty;
    for (auto it = tracks_.begin(); it != tracks_.end();) {
        const double value = AIArrivalHighlight::opacity(it->createdMs, it->shownMs, now, reduceMotion());
        // Only opacityFor updates lastOpacity, so a change is reported again on each tick until
        // the card has been drawn with it. A fully shown mark stays at 1 and causes no repaints.
        if (value != it->lastOpacity) {
            // The badge sits across the corner, outside the card.
            const QRectF area = it->viewRect.united(AIArrivalHighlight::badgeRect(it->viewRect)).adjusted(-2, -2, 2, 2);
            dirty = dirty.isEmpty() ? area : dirty.united(area);
        }
        const bool over = now - it->createdMs >= AIArrivalHighlight::kLifetimeMs
            + (reduceMotion() ? 0 : AIArrivalHighlight::kFadeOutMs);
        // Both tests are needed: a card just tracked still has opacity 0 but must stay to fade in.
        // Its area has joined the dirty region by now, so erasing the track still clears the last
        // trace.
        if (over && value <= 0)
            it = tracks_.erase(it);
        else
            ++it;
    }
    if (!dirty.isEmpty() && repaint_)
        repaint_(dirty.toAlignedRect());
    // With nothing left to animate the clock rests; the next new track starts it again through
    // ensureRunning.
    if (tracks_.isEmpty())
        frames_->stop();
}

} // namespace quorvel
