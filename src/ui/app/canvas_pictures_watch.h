#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

namespace quorvel {

class InfiniteCanvasView;

// Runs `check` once, from the event loop, after a canvas's pictures change
// or the canvas changes size, however many such changes a turn of the loop
// brings; for as long as the watch lives. What waits for the cards in view
// to show their pictures looks again exactly when that can have changed.
class CanvasPicturesWatch : public QObject {
public:
    CanvasPicturesWatch(InfiniteCanvasView* canvas, std::function<void()> check, QObject* parent);

    InfiniteCanvasView* canvas() const { return canvas_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void queueCheck();

    QPointer<InfiniteCanvasView> canvas_;
    std::function<void()> check_;
    bool queued_ = false;
};

} // namespace quorvel
