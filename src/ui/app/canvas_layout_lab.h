#pragma once

#include "ui/app/canvas_layout_lab_run.h"

#include <QWidget>

class QLabel;

namespace quorvel {

class InfiniteCanvasView;

// The layout lab's window: a header with the mode and the replay buttons,
// the canvas (the real board canvas for the integrated engine, plain cards
// otherwise) and a status line.
class CanvasLayoutLab final : public QWidget {
    Q_OBJECT
public:
    explicit CanvasLayoutLab(CanvasLayoutLabSettings settings, QWidget* parent = nullptr);
    ~CanvasLayoutLab() override;

    CanvasLayoutLabRun& run() { return *run_; }
    QSize sizeHint() const override { return {1200, 700}; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    CanvasLayoutLabRun* run_ = nullptr;
    QLabel* status_ = nullptr;
    InfiniteCanvasView* canvas_ = nullptr;
};

} // namespace quorvel
