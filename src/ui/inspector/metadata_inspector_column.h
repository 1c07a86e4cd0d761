#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace quorvel {

class CanvasDocument;
class MetadataInspectorModel;
class MetadataInspectorView;

// The window's inspector column: a 3-point resize handle (a drag to the
// left widens it) and the metadata panel for the shown document, exactly
// the column's width wide. A new panel is made for every document.
class MetadataInspectorColumn final : public QWidget {
    Q_OBJECT

public:
    MetadataInspectorColumn(MetadataInspectorModel* model, QWidget* parent = nullptr);

    // The document the panel inspects (none: no panel).
    void setDocument(const std::shared_ptr<CanvasDocument>& document);
    void setPanelWidth(double width);
    MetadataInspectorView* panel() const;
    QWidget* handle() const { return handle_; }

    // Width changes of a handle drag: (width at the drag's start, horizontal
    // translation), and the end of the drag.
    std::function<void(double start, double translation)> onDrag;
    std::function<void()> onDragEnd;
    std::function<void()> onClose;

private:
    QPointer<MetadataInspectorModel> model_;
    std::weak_ptr<CanvasDocument> document_;
    QWidget* handle_ = nullptr;
    QPointer<MetadataInspectorView> panel_;
    double width_ = 320;
};

} // namespace quorvel
