#pragma once

#include <QList>
#include <QPainterPath>
#include <QPixmap>
#include <QPointF>
#include <QPolygonF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QTimer;

namespace quorvel {

class CanvasDocument;
class Clock;

// The quiet placeholder over the canvas of a board without elements: a
// centred block naming what the tool bar adds, and an accent arrow, drawn as
// if by hand, that sweeps from below the text towards the tool bar and draws
// itself in when the hint comes into view. It never takes a click.
class EmptyBoardHint : public QWidget {
    Q_OBJECT

public:
    struct Verb {
        QString symbol;
        QString label;
    };

    // Note, Color, Font, Image, Video, Link.
    static const QList<Verb>& defaultVerbs();
    static const QString& accessibleLabel();

    // The arrow's two ends in a view of `size` (origin top-left, y down).
    static QPointF arrowStart(QSizeF size);
    static QPointF arrowEnd(QSizeF size);
    // The curve, then the two strokes of the lopsided head.
    static QPainterPath arrowPath(QPointF from, QPointF to);
    // The part of `path` from its start to `fraction` of its length.
    static QPainterPath trimmed(const QPainterPath& path, double fraction);

    // The arrow waits this long after coming into view, then eases in.
    static constexpr double kArrowDelay = 0.25;
    static constexpr double kArrowDuration = 0.9;
    // How much of the arrow is drawn `elapsed` seconds after the hint came
    // into view.
    static double arrowProgressAt(double elapsed);

    explicit EmptyBoardHint(QWidget* parent = nullptr, std::shared_ptr<Clock> clock = nullptr);

    // Lays a hint over `canvas`, filling it, shown exactly while the
    // document has no elements; it goes with the canvas.
    static EmptyBoardHint* install(QWidget* canvas, CanvasDocument* document, std::shared_ptr<Clock> clock = nullptr);

    double arrowProgress() const;
    // The height of the text block at the view's centre.
    double textBlockHeight() const;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

    void changeEvent(QEvent* event) override;

private:
    // The arrow of one view size, drawn once: its curve as a picture whose
    // rows are revealed in the curve's direction (the curve runs steadily
    // down, or steadily up, the view), the flattened curve with the length
    // along it at each point, and the head's two strokes.
    struct ArrowDrawing {
        QSize size;
        double dpr = 0;
        QPixmap curve;
        QPointF curveOrigin;
        QPolygonF points;
        std::vector<double> lengths; // along the curve, at each point
        QPainterPath head;
        double headLength = 0;
        bool downwards = true;
    };

    void paintTextBlock(QPainter& painter);
    void paintArrow(QPainter& painter, double progress);
    const ArrowDrawing& arrowDrawing();

    std::shared_ptr<Clock> clock_;
    double shownAt_ = 0;
    // The text block drawn once per size: frames of the arrow only blit it.
    QPixmap textBlock_;
    double textBlockTop_ = 0;
    double textBlockLeft_ = 0;
    // Measured once per font.
    mutable std::optional<double> textBlockHeight_;
    std::optional<ArrowDrawing> arrow_;
    QTimer* frames_ = nullptr;
};

} // namespace quorvel
