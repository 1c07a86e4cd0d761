#pragma once

#include <QWidget>

#include <functional>
#include <memory>

namespace quorvel {

class CanvasDocument;

// The widget a workspace window shows for an open board. A new one is made
// for every document, so its view state belongs to that document.
using BoardAreaFactory = std::function<QWidget*(const std::shared_ptr<CanvasDocument>& document, QWidget* parent)>;

// The application's board area.
BoardAreaFactory defaultBoardAreaFactory();

// A plain board view used until the full canvas is linked in: it draws the
// elements as cards through the document's camera and adds a note where the
// empty canvas is double-clicked.
class SimpleBoardArea : public QWidget {
    Q_OBJECT

public:
    SimpleBoardArea(std::shared_ptr<CanvasDocument> document, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::shared_ptr<CanvasDocument> document_;
};

} // namespace quorvel
