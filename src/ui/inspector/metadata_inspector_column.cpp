/*
 * Lays a drag handle and the metadata panel side by side and keeps their widths in step. The
 * handle measures a drag and reports it through onDrag and onDragEnd; it doesn't resize anything
 * itself, so the owner has to answer with setPanelWidth(). setDocument() replaces the panel when
 * the document changes.
 */
#include "ui/inspector/metadata_inspector_column.h"

#include "document/canvas_document.h"
#include "ui/inspector/metadata_inspector_view.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>

namespace quorvel {

namespace {

class ColumnResizeHandle final : public QWidget {
public:
    explicit ColumnResizeHandle(MetadataInspectorColumn* column)
        : QWidget(column)
        , column_(column)
    {
        setObjectName(QStringLiteral("inspector.handle"));
        setFixedWidth(3);
        setCursor(Qt::SizeHorCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0, 0, 0, 20));
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        pressX_ = event->globalPosition().x();
        start_.reset();
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!pressX_)
            return;
        // Measured on the screen: the handle itself moves as the column
        // widens.
        const double translation = event->globalPosition().x() - *pressX_;
        if (!start_ && std::abs(translation) < 1)
            return;
        // The width at the start is the panel's alone: a column 323 wide gives 320. It is taken
        // once, when the pointer has moved at least 1 point, so later translations refer to the
        // same start.
        if (!start_)
            start_ = column_->width() - 3;
        if (column_->onDrag)
            column_->onDrag(*start_, translation);
    }
    void mouseReleaseEvent(QMouseEvent*) override
    {
        // A click that never became a drag has no start_, so no end is reported.
        if (start_ && column_->onDragEnd)
            column_->onDragEnd();
        pressX_.reset();
        start_.reset();
    }

private:
    MetadataInspectorColumn* column_;
    std::optional<double> pressX_;
    std::optional<double> start_;
};

} // namespace

MetadataInspectorColumn::MetadataInspectorColumn(MetadataInspectorModel* model, QWidget* parent)
    : QWidget(parent)
    , model_(model)
{
    setObjectName(QStringLiteral("inspector.column"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    handle_ = new ColumnResizeHandle(this);
    layout->addWidget(handle_);
    setPanelWidth(width_);
}

void MetadataInspectorColumn::setDocument(const std::shared_ptr<CanvasDocument>& document)
{
    if (document_.lock() == document && (panel_ || !document))
        return;
    document_ = document;
    if (panel_) {
        // Hidden at once, while deletion waits for the event loop because the call may come from
        // one of the panel's own handlers.
        panel_->hide();
        panel_->deleteLater();
    }
    if (!document)
        return;
    // onClose is read when the panel asks to close, so it can be set after the panel exists.
    panel_ = new MetadataInspectorView(model_, document.get(), [this] { if (onClose) onClose(); }, true, {}, this);
    panel_->setFixedWidth(int(width_));
    layout()->addWidget(panel_);
}

MetadataInspectorView* MetadataInspectorColumn::panel() const
{
    return panel_;
}

void MetadataInspectorColumn::setPanelWidth(double width)
{
    width_ = width;
    setFixedWidth(int(width_) + 3);
    if (panel_)
        panel_->setFixedWidth(int(width_));
}

} // namespace quorvel
