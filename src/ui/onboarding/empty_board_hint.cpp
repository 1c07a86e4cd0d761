/*
 * Paints a centred text block and a hand-drawn arrow over a canvas, and shows them while the
 * document has no elements. Coming into view resets the start time and starts a timer; each tick
 * asks for a repaint, and paintEvent works out from the clock how much of the arrow to draw, so a
 * late tick skips ahead and does not slow the arrow. The text block and the arrow's curve are kept
 * as pictures and drawn afresh only when size, pixel ratio, font or style call for it, which
 * leaves little work for a frame.
 */
#include "ui/onboarding/empty_board_hint.h"

#include "document/canvas_document.h"
#include "platform/clock.h"
#include "ui/controls/quorvel_style.h"
#include "ui/controls/symbol_icons.h"
#include "ui/onboarding/onboarding_style.h"
#include "ui/onboarding/parent_fill.h"

#include <QEasingCurve>
#include <QFontMetricsF>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

constexpr double kHintBlockSpacing = 10;
constexpr double kHintVerbSpacing = 14;
constexpr double kHintVerbExtraTop = 2;
constexpr double kHintVerbIconHeight = 20;
constexpr double kHintVerbIconSide = 15;
constexpr double kHintVerbGap = 4;

const QString kHintTitle = QStringLiteral("A clear space for your ideas");
const QString kHintSubtitle = QStringLiteral("Add something from the toolbar below");
const QString kHintPasteLine = QStringLiteral("or paste (Ctrl+V), or drop files, links and text here");


} // namespace

const QList<EmptyBoardHint::Verb>& EmptyBoardHint::defaultVerbs()
{
    static const QList<Verb> verbs {
        {QStringLiteral("note.text"), QStringLiteral("Note")},   {QStringLiteral("paintpalette"), QStringLiteral("Color")},
        {QStringLiteral("textformat"), QStringLiteral("Font")},  {QStringLiteral("photo"), QStringLiteral("Image")},
        {QStringLiteral("video"), QStringLiteral("Video")},      {QStringLiteral("link"), QStringLiteral("Link")},
    };
    return verbs;
}

const QString& EmptyBoardHint::accessibleLabel()
{
    static const QString label = QStringLiteral(
        "Empty board. Add a note, color, font, image, video or link from the toolbar, or paste or drop content.");
    return label;
}

QPointF EmptyBoardHint::arrowStart(QSizeF size)
{
    // Measured from the view's centre, below the text: a 1000 by 700 view gives (430, 462).
    return QPointF(size.width() / 2 - 70, size.height() / 2 + 112);
}

QPointF EmptyBoardHint::arrowEnd(QSizeF size)
{
    // The height is fixed from the bottom edge, while the distance from the left follows the width
    // within 150 to 260: at 1000 by 700, 0.28 of the width is 280, held to 260, so the end is
    // (260, 616).
    return QPointF(std::clamp(0.28 * size.width(), 150.0, 260.0), size.height() - 84);
}

QPainterPath EmptyBoardHint::arrowPath(QPointF from, QPointF to)
{
    QPainterPath path(from);
    // The control points lie at 0.45 and 0.65 of the way from start to end in height. Their
    // heights stay in order, so the curve never turns back vertically, and paintArrow depends on
    // that when it reveals the curve row by row. Going from (430, 462) to (260, 616) they are
    // about (385.5, 531.3) and (300, 562.1).
    const QPointF c1(from.x() + 0.05 * (to.x() - from.x()) - 36, from.y() + 0.45 * (to.y() - from.y()));
    const QPointF c2(to.x() + 40, to.y() - 0.35 * (to.y() - from.y()));
    path.cubicTo(c1, c2, to);
    // The curve arrives along the line from c2 to its end; adding half a turn points back along
    // it, so both head strokes trail behind the tip. Their unequal angles and lengths (17 and
    // 15.3) make the head lopsided.
    const double theta = std::atan2(to.y() - c2.y(), to.x() - c2.x()) + M_PI;
    // Each moveTo opens a new subpath. arrowDrawing takes the first subpath as the curve and the
    // rest as the head, so this order has to stay.
    path.moveTo(to);
    path.lineTo(to + 17 * 1.0 * QPointF(std::cos(theta - 0.5), std::sin(theta - 0.5)));
    path.moveTo(to);
    path.lineTo(to + 17 * 0.9 * QPointF(std::cos(theta + 0.55), std::sin(theta + 0.55)));
    return path;
}

// Flattens the path, adds up its length and spends the wanted share from the start, one subpath
// after another. Two strokes of 10 at 0.75 leave 15 to spend: the first is drawn whole, the second
// half way.
QPainterPath EmptyBoardHint::trimmed(const QPainterPath& path, double fraction)
{
    if (fraction >= 1)
        return path;
    QPainterPath result;
    if (fraction <= 0)
        return result;
    const QList<QPolygonF> parts = path.toSubpathPolygons();
    double total = 0;
    for (const QPolygonF& part : parts) {
        for (qsizetype i = 1; i < part.size(); ++i)
            total += QLineF(part[i - 1], part[i]).length();
    }
    double left = fraction * total;
    for (const QPolygonF& part : parts) {
        if (part.isEmpty() || left <= 0)
            break;
        result.moveTo(part.first());
        for (qsizetype i = 1; i < part.size() && left > 0; ++i) {
            const QLineF segment(part[i - 1], part[i]);
            if (segment.length() <= left) {
                result.lineTo(part[i]);
                left -= segment.length();
            } else {
                // The segment is longer than what is left, and what is left is above zero, so the
                // division is sound.
                result.lineTo(segment.pointAt(left / segment.length()));
                left = 0;
            }
        }
    }
    return result;
}

double EmptyBoardHint::arrowProgressAt(double elapsed)
{
    // Zero until 0.25 s and one from 1.15 s on. At 0.7 s the time share is 0.5, which the easing
    // turns into 0.875: a fast start and a slow finish.
    const double t = std::clamp((elapsed - kArrowDelay) / kArrowDuration, 0.0, 1.0);
    return QEasingCurve(QEasingCurve::OutCubic).valueForProgress(t);
}

EmptyBoardHint::EmptyBoardHint(QWidget* parent, std::shared_ptr<Clock> clock)
    : QWidget(parent)
    , clock_(clock ? std::move(clock) : Clock::system())
{
    setObjectName(QStringLiteral("canvas.emptyHint"));
    // Everything under the hint stays usable.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(accessibleLabel());
    frames_ = new QTimer(this);
    frames_->setInterval(16);
    // The repaint is asked for before the end is tested, so the tick that stops the timer still
    // leads to a frame with the whole arrow.
    connect(frames_, &QTimer::timeout, this, [this] {
        update();
        if (arrowProgress() >= 1)
            frames_->stop();
    });
    // Gives arrowProgress() a start to count from before the first show event.
    shownAt_ = clock_->monotonicSeconds();
}

EmptyBoardHint* EmptyBoardHint::install(QWidget* canvas, CanvasDocument* document, std::shared_ptr<Clock> clock)
{
    // The canvas is the parent and so owns the hint.
    auto* hint = new EmptyBoardHint(canvas, std::move(clock));
    new ParentFill(hint);
    // Beneath the canvas's own floating controls.
    hint->lower();
    const auto follow = [hint, document] { hint->setVisible(document->elements().isEmpty()); };
    // With the hint as context the connection ends when the hint is destroyed, so the lambda never
    // runs on a deleted one.
    connect(document, &CanvasDocument::elementsChanged, hint, follow);
    // The signal tells of later changes only; this call sets the visibility for the document as it
    // is now.
    follow();
    return hint;
}

double EmptyBoardHint::arrowProgress() const
{
    return arrowProgressAt(clock_->monotonicSeconds() - shownAt_);
}

void EmptyBoardHint::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Every time it comes into view the arrow draws itself again.
    shownAt_ = clock_->monotonicSeconds();
    frames_->start();
}

// Adds up the same steps that paintTextBlock walks, so a size or gap changed in one must change in
// the other, or the block sits off centre and its picture may cut the last line. The fixed parts
// come to 94 (28 for the mark, four gaps of 10, 26 in the verbs), plus four line heights.
double EmptyBoardHint::textBlockHeight() const
{
    if (textBlockHeight_)
        return *textBlockHeight_;
    const double verbs = kHintVerbExtraTop + kHintVerbIconHeight + kHintVerbGap + QFontMetricsF(OnboardingStyle::font(10.5)).height();
    textBlockHeight_ = 28 + kHintBlockSpacing + QFontMetricsF(OnboardingStyle::font(16, QFont::Medium)).height() + kHintBlockSpacing
        + QFontMetricsF(OnboardingStyle::font(12)).height() + kHintBlockSpacing + verbs + kHintBlockSpacing
        + QFontMetricsF(OnboardingStyle::font(11.5)).height();
    return *textBlockHeight_;
}

void EmptyBoardHint::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The height is measured from fonts, and the arrow's picture has the accent colour drawn into
    // it, so all three go. An empty pixmap cannot match the wanted size, which makes the next
    // paint draw the text again.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        textBlockHeight_.reset();
        textBlock_ = QPixmap();
        arrow_.reset();
    }
}

void EmptyBoardHint::paintEvent(QPaintEvent*)
{
    const double dpr = devicePixelRatioF();
    const double blockHeight = textBlockHeight();
    // The picture starts on a whole pixel with one to spare above the text, and the 2 added to its
    // height cover the bottom. A block 180.4 high in a view of 701 has its text at 260.3 to 440.7
    // and its picture at 259 to 442.
    const double top = std::floor((height() - blockHeight) / 2) - 1;
    // Only the columns the text can reach: the widest line, with a margin.
    const double textWidth = std::min<double>(width(), 720);
    const double left = std::floor((width() - textWidth) / 2);
    const QSize pixels = (QSizeF(textWidth, std::ceil(blockHeight) + 2) * dpr).toSize();
    if (textBlock_.size() != pixels || textBlock_.devicePixelRatio() != dpr || textBlockTop_ != top || textBlockLeft_ != left) {
        textBlock_ = QPixmap(pixels);
        textBlock_.setDevicePixelRatio(dpr);
        textBlock_.fill(Qt::transparent);
        textBlockTop_ = top;
        textBlockLeft_ = left;
        QPainter block(&textBlock_);
        block.setRenderHint(QPainter::Antialiasing);
        block.setRenderHint(QPainter::TextAntialiasing);
        // Lets paintTextBlock work in the view's own coordinates although it draws into a smaller
        // picture.
        block.translate(-left, -top);
        paintTextBlock(block);
    }
    QPainter painter(this);
    painter.drawPixmap(QPointF(left, top), textBlock_);
    const double progress = arrowProgress();
    // During the delay the arrow is not drawn, nor its picture built.
    if (progress <= 0)
        return;
    paintArrow(painter, progress);
}

namespace {

QPen hintArrowPen()
{
    QPen pen(QuorvelStyle::withAlpha(OnboardingStyle::accent(), 0.75), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setMiterLimit(10);
    return pen;
}

} // namespace

// Returns the stored arrow while size and pixel ratio still match, else builds it anew. The
// reference points into arrow_, so it holds only until arrow_ is next reset or replaced.
const EmptyBoardHint::ArrowDrawing& EmptyBoardHint::arrowDrawing()
{
    const double dpr = devicePixelRatioF();
    if (arrow_ && arrow_->size == size() && arrow_->dpr == dpr)
        return *arrow_;
    ArrowDrawing drawing;
    drawing.size = size();
    drawing.dpr = dpr;
    const QSizeF area = size();
    const QPainterPath path = arrowPath(arrowStart(area), arrowEnd(area));
    const QList<QPolygonF> parts = path.toSubpathPolygons();
    if (!parts.isEmpty()) {
        drawing.points = parts.first();
        drawing.lengths.reserve(size_t(drawing.points.size()));
        double along = 0;
        for (qsizetype i = 0; i < drawing.points.size(); ++i) {
            if (i > 0)
                along += QLineF(drawing.points[i - 1], drawing.points[i]).length();
            // One entry for each point, starting at 0 and never falling, so paintArrow can search
            // it by length; the last entry is the length of the whole curve.
            drawing.lengths.push_back(along);
        }
        // The start is at half the height plus 112 and the end at the height less 84, so below 392
        // the curve runs upwards: a view 300 high starts at 262 and ends at 216.
        drawing.downwards = drawing.points.last().y() >= drawing.points.first().y();
    }
    for (qsizetype i = 1; i < parts.size(); ++i) {
        drawing.head.addPolygon(parts[i]);
        for (qsizetype k = 1; k < parts[i].size(); ++k)
            drawing.headLength += QLineF(parts[i][k - 1], parts[i][k]).length();
    }
    // The curve drawn whole, once.
    const QPen pen = hintArrowPen();
    // The pen reaches 1.1 to each side of the line; 3 leaves room for its round ends and soft
    // edges.
    const QRectF bounds = drawing.points.boundingRect().adjusted(-3, -3, 3, 3);
    drawing.curveOrigin = bounds.topLeft();
    drawing.curve = QPixmap((bounds.size() * dpr).toSize().expandedTo(QSize(1, 1)));
    drawing.curve.setDevicePixelRatio(dpr);
    drawing.curve.fill(Qt::transparent);
    QPainter curve(&drawing.curve);
    curve.setRenderHint(QPainter::Antialiasing);
    curve.translate(-drawing.curveOrigin);
    curve.setPen(pen);
    curve.setBrush(Qt::NoBrush);
    curve.drawPolyline(drawing.points);
    // The painter holds a pointer to the pixmap, so it has to finish before the drawing is moved
    // into arrow_.
    curve.end();
    arrow_ = std::move(drawing);
    return *arrow_;
}

void EmptyBoardHint::paintArrow(QPainter& painter, double progress)
{
    const ArrowDrawing& drawing = arrowDrawing();
    // Without a curve there is nothing to draw, and lengths may be empty, which back() below must
    // not meet.
    if (drawing.points.size() < 2)
        return;
    const double curveLength = drawing.lengths.back();
    // Curve and head share one length, so the pen seems to move on at an even pace: with a curve
    // of 290.7 and a head of 32.3 the head begins at progress 0.9.
    const double drawn = std::clamp(progress, 0.0, 1.0) * (curveLength + drawing.headLength);
    const QPen pen = hintArrowPen();
    painter.setRenderHint(QPainter::Antialiasing);
    if (drawn < curveLength) {
        // The curve up to the point `drawn` along it: the rows of its
        // picture from its start to that point's, and a round end there.
        const auto after = std::upper_bound(drawing.lengths.begin(), drawing.lengths.end(), drawn);
        // The first point beyond the drawn length closes the segment the tip lies on. With lengths
        // 0, 10, 25 and 12 drawn, i is 2 and the tip is 2/15 along the second segment.
        const qsizetype i = std::clamp<qsizetype>(after - drawing.lengths.begin(), 1, drawing.points.size() - 1);
        const double segment = drawing.lengths[size_t(i)] - drawing.lengths[size_t(i - 1)];
        const QPointF end = segment > 0
            ? QLineF(drawing.points[i - 1], drawing.points[i]).pointAt((drawn - drawing.lengths[size_t(i - 1)]) / segment)
            : drawing.points[i];
        const double height = drawing.curve.height() / drawing.dpr;
        const double width = drawing.curve.width() / drawing.dpr;
        const double cut = end.y() - drawing.curveOrigin.y();
        // A falling curve keeps the rows above the tip and a rising one those below it. With a
        // picture 160 high and the tip 60 down, that is rows 0 to 60 or 60 to 160.
        const QRectF shown = drawing.downwards ? QRectF(0, 0, width, std::clamp(cut, 0.0, height))
                                               : QRectF(0, std::clamp(cut, 0.0, height), width, height - std::clamp(cut, 0.0, height));
        if (!shown.isEmpty()) {
            // The target is in view units and the source in the picture's own pixels, hence the
            // pixel ratio on the source alone.
            painter.drawPixmap(QRectF(drawing.curveOrigin + shown.topLeft(), shown.size()), drawing.curve,
                               QRectF(shown.topLeft() * drawing.dpr, shown.size() * drawing.dpr));
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(pen.color());
        // Cutting by rows leaves a flat edge; a dot as wide as the pen gives the tip its round
        // end.
        painter.drawEllipse(end, pen.widthF() / 2, pen.widthF() / 2);
        return;
    }
    painter.drawPixmap(drawing.curveOrigin, drawing.curve);
    if (drawing.headLength <= 0)
        return;
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The head's strokes are drawn one after the other, from what remains once the curve is
    // complete.
    painter.drawPath(trimmed(drawing.head, (drawn - curveLength) / drawing.headLength));
}

void EmptyBoardHint::paintTextBlock(QPainter& painter)
{
    const double width = this->width();
    // Starts at the unrounded centre and then moves down item by item, in the order
    // textBlockHeight adds them up.
    double y = (height() - textBlockHeight()) / 2;
    const double dpr = devicePixelRatioF();
    // The mark over the title.
    const QPixmap mark = SymbolIcons::pixmap(QStringLiteral("scribble.variable"), QuorvelStyle::withAlpha(OnboardingStyle::accent(), 0.65), 28, dpr);
    if (!mark.isNull())
        painter.drawPixmap(QPointF((width - 28) / 2, y), mark);
    // The room is taken even when the symbol has no picture, so the text keeps its place.
    y += 28 + kHintBlockSpacing;

    // Draws one centred line and moves y past it and the gap, so the order of the calls is the
    // order on screen.
    const auto line = [&](const QString& text, const QFont& f, const QColor& colour) {
        painter.setFont(f);
        painter.setPen(colour);
        const double h = QFontMetricsF(f).height();
        painter.drawText(QRectF(0, y, width, h), Qt::AlignHCenter | Qt::AlignTop, text);
        y += h + kHintBlockSpacing;
    };
    line(kHintTitle, OnboardingStyle::font(16, QFont::Medium), QColor::fromRgbF(0.1f, 0.1f, 0.12f, 0.88f));
    line(kHintSubtitle, OnboardingStyle::font(12), OnboardingStyle::secondaryText());

    // The verbs: icon over caption, side by side.
    y += kHintVerbExtraTop;
    const QFont caption = OnboardingStyle::font(10.5);
    const QFontMetricsF captionMetrics(caption);
    QList<double> widths;
    double rowWidth = 0;
    for (const Verb& verb : defaultVerbs()) {
        // A column is as wide as its icon or its caption, whichever is wider, so neighbouring
        // captions do not overlap.
        widths.append(std::max(kHintVerbIconSide, captionMetrics.horizontalAdvance(verb.label)));
        rowWidth += widths.last();
    }
    // Gaps lie between columns only: six verbs have five, 70 in all.
    rowWidth += kHintVerbSpacing * (defaultVerbs().size() - 1);
    double x = (width - rowWidth) / 2;
    painter.setFont(caption);
    painter.setPen(OnboardingStyle::secondaryText());
    for (qsizetype i = 0; i < defaultVerbs().size(); ++i) {
        const Verb& verb = defaultVerbs()[i];
        const QPixmap icon = SymbolIcons::pixmap(verb.symbol, OnboardingStyle::secondaryText(), kHintVerbIconSide, dpr);
        if (!icon.isNull())
            painter.drawPixmap(QPointF(x + (widths[i] - kHintVerbIconSide) / 2, y + (kHintVerbIconHeight - kHintVerbIconSide) / 2), icon);
        painter.drawText(QRectF(x, y + kHintVerbIconHeight + kHintVerbGap, widths[i], captionMetrics.height()), Qt::AlignHCenter | Qt::AlignTop,
                         verb.label);
        x += widths[i] + kHintVerbSpacing;
    }
    y += kHintVerbIconHeight + kHintVerbGap + captionMetrics.height() + kHintBlockSpacing;
    line(kHintPasteLine, OnboardingStyle::font(11.5), OnboardingStyle::tertiaryText());
}

} // namespace quorvel
