#pragma once

#include "values/image_crop.h"
#include "media/image_crop_geometry.h"

#include <QObject>
#include <QRectF>
#include <QSizeF>
#include <QUuid>
#include <optional>

namespace quorvel {

struct CanvasElement;
class CanvasDocument;

// The state of crop mode of one board document (main thread). The frame is
// in oriented image pixels.
class ImageCropSession : public QObject {
    Q_OBJECT
public:
    static constexpr double kMinEdge = 8;

    explicit ImageCropSession(QObject* parent = nullptr);

    static QString animatedRefusalMessage();

    std::optional<QUuid> elementID() const { return elementID_; }
    QRectF rect() const { return rect_; }
    CropAspect aspect() const { return aspect_; }
    bool dragging() const { return dragging_; }
    std::optional<QString> notice() const { return notice_; }
    QSizeF sourceSize() const { return sourceSize_; }
    QRectF initialRect() const { return initialRect_; }
    std::optional<ImageCrop> baseCrop() const { return baseCrop_; }
    QRectF wholeImage() const { return QRectF(QPointF(0, 0), sourceSize_); }

    // Starts crop mode on an image element; false (and no change) for
    // another kind or an image under one pixel; false with the notice for an
    // animated image.
    bool begin(const CanvasElement& element);
    void end();
    void reset();
    void setAspect(const CropAspect& aspect);
    void nudge(double dx, double dy, bool resize);
    void setRect(const QRectF& rect);
    void setDragging(bool dragging);
    void clearNotice();

    // The frame as a normalised crop; none without a positive source size.
    std::optional<ImageCrop> draftCrop() const;

    // Applies the frame to the element (only when it moved since crop mode
    // began) and ends crop mode. When the document refuses a changed frame,
    // crop mode stays open so the drawn crop is not silently lost; returns
    // whether crop mode ended.
    static bool commit(ImageCropSession& session, CanvasDocument& document);

Q_SIGNALS:
    void changed();

private:
    std::optional<QUuid> elementID_;
    QRectF rect_;
    CropAspect aspect_;
    bool dragging_ = false;
    std::optional<QString> notice_;
    QSizeF sourceSize_;
    QRectF initialRect_;
    std::optional<ImageCrop> baseCrop_;
};

} // namespace quorvel
