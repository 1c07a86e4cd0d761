#pragma once

#include <QWidget>

#include <functional>
#include <memory>

namespace quorvel {

class CanvasDocument;
class InfiniteCanvasView;

// The widget a workspace window shows for an open board. A new one is made
// for every document, so its view state belongs to that document.
using BoardAreaFactory = std::function<QWidget*(const std::shared_ptr<CanvasDocument>& document, QWidget* parent)>;

// The application's board area: the canvas view over the document.
BoardAreaFactory defaultBoardAreaFactory();

// Holds the document for as long as its canvas is on screen (the canvas
// itself only points at it).
class BoardArea : public QWidget {
    Q_OBJECT

public:
    BoardArea(std::shared_ptr<CanvasDocument> document, QWidget* parent = nullptr);
    ~BoardArea() override;

    InfiniteCanvasView* canvas() const { return canvas_; }
    const std::shared_ptr<CanvasDocument>& document() const { return document_; }

private:
    std::shared_ptr<CanvasDocument> document_;
    InfiniteCanvasView* canvas_ = nullptr;
};

} // namespace quorvel
