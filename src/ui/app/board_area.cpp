/*
 * Puts a canvas view in a widget that shares ownership of the document, and supplies the factory
 * that makes one.
 */
#include "ui/app/board_area.h"

#include "ui/canvas/infinite_canvas_view.h"
#include "document/canvas_document.h"

#include <QVBoxLayout>

namespace quorvel {

BoardAreaFactory defaultBoardAreaFactory()
{
    return [](const std::shared_ptr<CanvasDocument>& document, QWidget* parent) -> QWidget* {
        return new BoardArea(document, parent);
    };
}

BoardArea::BoardArea(std::shared_ptr<CanvasDocument> document, QWidget* parent)
    : QWidget(parent)
    , document_(std::move(document))
{
    setObjectName(QStringLiteral("board.area"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    canvas_ = new InfiniteCanvasView(document_.get(), this);
    layout->addWidget(canvas_);
    // Focus given to the area goes to the canvas.
    setFocusProxy(canvas_);
}

// Members are destroyed before QWidget deletes its children, so otherwise document_ could be
// released first.
BoardArea::~BoardArea()
{
    // The canvas goes before the document it points at.
    delete canvas_;
}

} // namespace quorvel
