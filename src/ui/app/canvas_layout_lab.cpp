/*
 * Shows one layout run in a window and turns pointer, button and show events into calls on it. The
 * integrated engine is drawn by the board canvas, which shares the run's document and interaction;
 * the other engines use a small card view that repaints when a node's rectangle changes. A
 * programmatic show starts the replay and a programmatic hide stops it together with its movie, so
 * the recorder is set in the constructor, before the first show can ask for it.
 */
#include "ui/app/canvas_layout_lab.h"

#include "ui/app/canvas_lab_recorder.h"
#include "ui/canvas/canvas_card_painter.h"
#include "ui/canvas/infinite_canvas_view.h"
#include "ui/canvas/card_picture_source.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvel {

namespace {

// The simple engines' cards: each scene element at its node's rectangle
// under a fixed camera; a drag anywhere on a card moves the first card.
class LabCardsView final : public QWidget {
public:
    explicit LabCardsView(CanvasLayoutLabRun* run, QWidget* parent) : QWidget(parent), run_(run)
    {
        // The run keeps the same nodes for its whole life and start() only resets their
        // rectangles, so connecting once is enough. update() merges requests, so several cards
        // moving in one frame cost one repaint.
        for (const auto& node : run_->nodes())
            connect(node.get(), &CanvasGeometryNode::rectChanged, this,
                static_cast<void (QWidget::*)()>(&QWidget::update));
    }

protected:
    // Painting and hit testing both go through this transform, so a press lands on the card drawn
    // under it.
    CoordinateTransform transform() const
    {
        CoordinateTransform t;
        t.camera.position = QPointF(440, 180);
        t.camera.zoom = kZoom;
        t.viewport = QSizeF(size());
        return t;
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setClipRect(rect());
        painter.fillRect(rect(), palette().window());
        const CoordinateTransform t = transform();
        const auto& nodes = run_->nodes();
        for (size_t i = 0; i < nodes.size(); ++i) {
            const CanvasRect r = nodes[i]->rect();
            const QRectF view = t.viewRect(QRectF(r.x, r.y, r.width, r.height));
            if (!view.intersects(QRectF(rect())))
                continue;
            CardPaintInput input;
            // The scene element keeps its starting size, so the node's current size is copied in.
            // Sharing index i works because the simple engines have one node per element.
            input.element = run_->elements()[static_cast<qsizetype>(i)];
            input.element.size = QSizeF(r.width, r.height);
            input.zoom = kZoom;
            input.selected = i == 0;
            CanvasCardPainter::paintCard(painter, view, input, CardPictureSource::shared());
            if (i == 0)
                CanvasCardPainter::paintSelection(painter, view, kZoom);
        }
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        const QPointF canvas = transform().canvasPoint(event->position());
        // A press outside the cards leaves pressed_ empty, and the move and release handlers then
        // do nothing.
        for (const auto& node : run_->nodes()) {
            const CanvasRect r = node->rect();
            if (QRectF(r.x, r.y, r.width, r.height).contains(canvas)) {
                pressed_ = event->position();
                began_ = false;
                return;
            }
        }
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!pressed_)
            return;
        // Only the first move of a press passes beginning as true, which makes the run stop the
        // replay and open a new motion session. A plain click never gets here and leaves the
        // replay running.
        run_->drag(translation(event->position()), !began_, false);
        began_ = true;
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (pressed_ && began_)
            run_->drag(translation(event->position()), false, true);
        pressed_.reset();
        began_ = false;
    }

private:
    // Needs pressed_ to be set. It measures from the press point, not from the previous move: 85
    // view pixels to the right give 85 / 0.85 = 100 canvas units.
    QSizeF translation(QPointF at) const
    {
        const QPointF d = (at - *pressed_) / kZoom;
        return {d.x(), d.y()};
    }

    static constexpr double kZoom = 0.85;
    CanvasLayoutLabRun* run_;
    std::optional<QPointF> pressed_;
    bool began_ = false;
};

} // namespace

CanvasLayoutLab::CanvasLayoutLab(CanvasLayoutLabSettings settings, QWidget* parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Layout motion lab"));
    setMinimumSize(1100, 600);
    run_ = new CanvasLayoutLabRun(std::move(settings), nullptr, this);
    run_->setRecorder([](const QString& directory, const QString& filename) {
        return CanvasLabRecorder::start(directory, filename);
    });
    const bool integrated = run_->mode() == QStringLiteral("integrated");

    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 16, 16, 16);
    auto* title = new QLabel(QStringLiteral("Layout motion lab"), this);
    QFont headline = title->font();
    headline.setBold(true);
    headline.setPointSizeF(headline.pointSizeF() * 1.2);
    title->setFont(headline);
    auto* mode = new QLabel(run_->mode(), this);
    mode->setForegroundRole(QPalette::PlaceholderText);
    header->setSpacing(8);
    header->addWidget(title);
    header->addWidget(mode);
    header->addStretch(1);
    // Manual recording is offered just for the board canvas. It stops the scripted replay and
    // leaves the cards to the pointer.
    if (integrated) {
        auto* manual = new QPushButton(QStringLiteral("Record manual"), this);
        connect(manual, &QPushButton::clicked, run_, &CanvasLayoutLabRun::startManual);
        auto* stop = new QPushButton(QStringLiteral("Stop recording"), this);
        connect(stop, &QPushButton::clicked, run_, &CanvasLayoutLabRun::stopRecording);
        header->addWidget(manual);
        header->addWidget(stop);
    }
    auto* replay = new QPushButton(QStringLiteral("Replay"), this);
    connect(replay, &QPushButton::clicked, run_, &CanvasLayoutLabRun::start);
    header->addWidget(replay);

    QWidget* area = nullptr;
    if (integrated) {
        InfiniteCanvasView::Options options;
        // The view gets the run's own interaction, so the scripted frames move what the canvas
        // shows.
        options.interaction = &run_->integrated();
        options.allowsOverview = !run_->settings().rich;
        canvas_ = new InfiniteCanvasView(&run_->document(), options, this);
        area = canvas_;
    } else {
        area = new LabCardsView(run_, this);
    }

    status_ = new QLabel(run_->status(), this);
    status_->setContentsMargins(12, 12, 12, 12);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The text shrinks to 85% but not below 7 points: 10 becomes 8.5, while 8 would give 6.8 and
    // becomes 7.
    mono.setPointSizeF(std::max(7.0, status_->font().pointSizeF() * 0.85));
    status_->setFont(mono);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    connect(run_, &CanvasLayoutLabRun::statusChanged, status_, &QLabel::setText);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(header);
    column->addWidget(area, 1);
    column->addWidget(status_);
    resize(sizeHint());
}

CanvasLayoutLab::~CanvasLayoutLab() = default;

void CanvasLayoutLab::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, for example when a minimized window is
    // restored; they must not restart a replay.
    if (!event->spontaneous())
        run_->start();
}

void CanvasLayoutLab::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // This also stops the frame clock, so a replay cut short by hiding writes no report, and the
    // next show begins again from time zero.
    if (!event->spontaneous())
        run_->stopRecording();
}

} // namespace quorvel
