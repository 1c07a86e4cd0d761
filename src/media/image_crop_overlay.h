#pragma once

#include "values/canvas_image_asset.h"
#include "document/coordinate_transform.h"
#include "media/cancel_flag.h"
#include "media/image_crop_geometry.h"

#include <QImage>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTransform>
#include <optional>

class QPainter;

namespace quorvel {

class CanvasDocument;
class CanvasImageDecoder;
class ImageCropSession;

// The user interface of crop mode, painted inside the canvas widget and fed
// its pointer and key events: the whole image in the element's place,
// dimmed outside the frame, with handles, a rule-of-thirds grid and a size
// label while dragging; the command bar (aspect, size, Reset, Cancel, Done);
// and the refusal notice while crop mode is off. The canvas view owns it,
// shows the aspect menu when asked and sets the cursor it reports.
class ImageCropOverlay : public QObject {
    Q_OBJECT
public:
    enum class BarItem { Aspect, Size, Reset, Cancel, Done };
    static constexpr double kGrab = 14;   // handle reach, view points
    static constexpr double kPad = 20;    // catch margin around the image, view points
    static constexpr double kBarCentreY = 84;
    static constexpr double kNoticeSeconds = 3.5;

    ImageCropOverlay(ImageCropSession& session, CanvasDocument& document, QObject* parent = nullptr);
    ImageCropOverlay(ImageCropSession& session, CanvasDocument& document, CanvasImageDecoder& decoder, QObject* parent = nullptr);
    ~ImageCropOverlay() override;

    // Where the element is now: its live rectangle (canvas points) and
    // rotation, with its image; and the camera and viewport.
    void setElement(const QRectF& canvasRect, double rotation, const CanvasImageAsset& asset);
    void clearElement();
    void setTransform(const CoordinateTransform& transform);
    // Device pixels per view point of the screen it is drawn on (2 unless
    // told): the poster is decoded for the screen's own pixels.
    void setBackingScale(double scale);

    void paint(QPainter& painter) const;

    // Pointer input in view points. press() returns whether the overlay took
    // the event (always while crop mode is on).
    bool press(QPointF point, Qt::KeyboardModifiers modifiers);
    void move(QPointF point, Qt::KeyboardModifiers modifiers);
    void release(QPointF point);
    Qt::CursorShape cursor(QPointF point) const;

    // Keys of crop mode; false for keys the rest of the application handles.
    bool keyPress(int key, Qt::KeyboardModifiers modifiers);

    // Hit areas and texts for the view and tests.
    std::optional<BarItem> barItemAt(QPointF point) const;
    QRectF barItemRect(BarItem item) const;
    bool resetEnabled() const;
    QString sizeText() const;
    QString barItemTooltip(BarItem item) const;
    // The key that does what the item does, in the shortcut glyphs the
    // tooltips show as key caps.
    static std::optional<QString> barItemShortcut(BarItem item);
    QString aspectAccessibilityLabel() const;
    QString frameAccessibilityValue() const;
    bool active() const;
    double scale() const;
    QRectF imageRect() const;   // I, local view points
    QRectF frameRect() const;   // R, local view points
    QPointF toLocal(QPointF viewPoint) const;
    QPointF toImagePixels(QPointF viewPoint) const;
    bool hasPoster() const { return !poster_.isNull(); }
    QSize posterPixelSize() const { return poster_.size(); }
    int pixelLimit() const { return pixelLimit_; }

    // Applies the frame and ends crop mode (Done, Return, a click outside).
    void commit();

Q_SIGNALS:
    void changed();
    // The view shows the aspect menu (CropAspect::offered()) at this point.
    void aspectMenuRequested(QPointF viewPoint);

private:
    struct Drag {
        CropHandle handle;
        QRectF rect;
        bool fresh;
        std::optional<double> ratio;
        QPointF start; // view points
        bool decided = false; // handle and frame chosen on the first move
    };
    QTransform localToView() const;
    QSizeF boxSize() const;
    void requestPoster();
    void noticeShown();

    ImageCropSession& session_;
    CanvasDocument& document_;
    CanvasImageDecoder& decoder_;
    CoordinateTransform transform_;
    std::optional<QRectF> canvasRect_;
    double rotation_ = 0;
    CanvasImageAsset asset_;
    QImage poster_;
    int pixelLimit_ = 0;
    double backingScale_ = 2;
    std::shared_ptr<CancelFlag> posterCancel_;
    std::optional<Drag> drag_;
    bool dragIgnored_ = false;
    std::optional<QString> shownNotice_;
};

} // namespace quorvel
