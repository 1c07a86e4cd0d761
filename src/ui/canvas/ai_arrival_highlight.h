#pragma once

#include "values/canvas_element.h"

#include <QHash>
#include <QObject>
#include <QPixmap>
#include <QRectF>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class QPainter;

namespace quorvel {

class CanvasFrameClock;
class Clock;

// The mark of a card that an AI tool has just added: an accent outline and
// an "AI" badge across the top-right corner for the first five seconds of
// the element's life, fading in when the card first shows and out at the
// end (at once with reduced motion).
class AIArrivalHighlight {
public:
    AIArrivalHighlight() = delete;

    static constexpr qint64 kLifetimeMs = 5000;
    static constexpr qint64 kFadeInMs = 350;
    static constexpr qint64 kFadeOutMs = 600;
    static constexpr double kCornerRadius = 11;
    static constexpr double kOutlineWidth = 2;
    static constexpr double kOutlineOpacity = 0.85;
    static constexpr double kBadgeOffset = 6;

    // Made by an AI tool and not adopted by the user.
    static bool applies(const CanvasElement& element);
    // The outline's opacity at `nowMs` for an element made at `createdMs`
    // and first shown at `shownMs` (milliseconds since the epoch); 0 when
    // nothing is drawn.
    static double opacity(qint64 createdMs, qint64 shownMs, qint64 nowMs, bool reduceMotion);
    // Outline and badge over the card at `cardRect` (view points).
    static void paint(QPainter& painter, const QRectF& cardRect, double zoom, double opacity);
    // The badge's rectangle for the card at `cardRect`.
    static QRectF badgeRect(const QRectF& cardRect);
    // "Added by " and the client's shown name.
    static QString accessibilityLabel(const ElementProvenance& provenance);
};

// Every arrival highlight of one canvas. The canvas asks it, card by card
// while it paints, how strongly to draw each one; between paints one frame
// clock runs while any highlight lives and asks for a repaint of the
// highlighted cards only while something changes (a fade, an end). No timer
// or widget per card.
class CanvasArrivalHighlights final : public QObject {
    Q_OBJECT

public:
    using Repaint = std::function<void(const QRect&)>;

    CanvasArrivalHighlights(std::shared_ptr<Clock> clock, Repaint repaint, QObject* parent = nullptr);
    ~CanvasArrivalHighlights() override;

    void setReduceMotion(bool reduce)
    {
        reduceMotionSource_ = nullptr;
        reduceMotion_ = reduce;
    }
    // Where the setting comes from when it is first needed (a card with an
    // arrival to draw), not before.
    void setReduceMotionSource(std::function<bool()> source) { reduceMotionSource_ = std::move(source); }
    bool reduceMotion() const;

    // Starts a painted frame: reads the clock once.
    void beginFrame();
    // The opacity to draw the card of `element` with in this frame, its
    // view rectangle kept for the repaints; 0 for none.
    double opacityFor(const CanvasElement& element, const QRectF& viewRect);
    // Draws the highlight of a card from a picture made once per card size,
    // zoom and pixel ratio (200 new cards of one size share one).
    void paint(QPainter& painter, const QRectF& cardRect, double zoom, double opacity);
    // What the last frame drew (tests, accessibility).
    const QHash<QUuid, double>& drawn() const { return drawn_; }
    // Whether the repaint schedule runs.
    bool scheduled() const;
    // One step of the schedule (the frame clock's tick).
    void tick();

private:
    struct Track {
        qint64 createdMs = 0;
        qint64 shownMs = 0;
        QRectF viewRect;
        double lastOpacity = -1;
    };

    void ensureRunning();

    std::shared_ptr<Clock> clock_;
    Repaint repaint_;
    std::unique_ptr<CanvasFrameClock> frames_;
    mutable std::function<bool()> reduceMotionSource_;
    mutable bool reduceMotion_ = false;
    qint64 frameMs_ = 0;
    QHash<QUuid, Track> tracks_;
    QHash<QUuid, double> drawn_;
    QHash<QString, QPixmap> pictures_;
    // The picture drawn last and what it was made for: the cards of one
    // board mostly share a size, so most cards skip making a key.
    struct LastPicture {
        double width = -1, height = -1, zoom = -1, dpr = -1;
        QPixmap picture;
    } last_;
};

} // namespace quorvel
