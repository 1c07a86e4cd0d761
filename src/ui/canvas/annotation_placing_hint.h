#pragma once

#include <QList>
#include <QRectF>
#include <QWidget>

class QLabel;
class QPushButton;

namespace quorvel {

// The capsule near the top of the canvas while placing: the instructions or
// the session's error text, and Cancel. Only the capsule is a control; the
// canvas around it keeps taking clicks.
class AnnotationPlacingHint final : public QWidget {
    Q_OBJECT

public:
    explicit AnnotationPlacingHint(QWidget* canvas);

    static inline const QString kInstructions
        = QStringLiteral("Click or drag on an element \u00B7 Arrows + Return on selection");

    // Shows `text` with its centre at (centreX, 84).
    // Centred on `centreX` near the canvas top, moved aside (or below) so
    // that it covers none of `keepClear` (panels drawn over the canvas).
    void showText(const QString& text, double centreX, const QList<QRectF>& keepClear = {});
    // Where a hint of `size` goes: see showText.
    static QPoint placement(QSize size, double centreX, const QList<QRectF>& keepClear);
    QString text() const;
    QPushButton* cancelButton() const { return cancel_; }

Q_SIGNALS:
    void cancelled();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* label_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

} // namespace quorvel
