#pragma once

#include "search/types/reference_record.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <optional>

class QPainter;

namespace quorvel {

class ReferenceThumbnailLoader;

// The square tile that stands for a reference: its loaded picture, else a
// drawing made from the record alone (a palette's first eight colours, "Aa"
// for a font, the start of a note, or the kind's symbol).
class ReferenceThumbnail : public QWidget {
    Q_OBJECT

public:
    ReferenceThumbnail(ReferenceThumbnailLoader& loader, QWidget* parent = nullptr);

    void setRecord(const ReferenceRecord& record);
    void setSide(double side);
    double side() const { return side_; }

    // Draws a tile of `side` in `tile` (the picture when there is one).
    static void paint(QPainter& painter, const QRectF& tile, const ReferenceRecord& record,
                      const std::optional<QImage>& image);
    // What the drawing shows without a picture, for tests: "image", "palette",
    // "font", "note", or the symbol's name.
    static QString drawing(const ReferenceRecord& record);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ReferenceThumbnailLoader& loader_;
    ReferenceRecord record_;
    double side_ = 64;
};

} // namespace quorvel
