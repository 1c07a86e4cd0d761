#pragma once

#include <QLabel>

namespace quorvel {

// A one-line label of plain text that shows as much of its text as fits,
// cut with an ellipsis, and lets its layout make it narrower than the whole
// text. Its text (and so what accessibility reads) stays whole.
class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget* parent = nullptr, Qt::TextElideMode mode = Qt::ElideRight);

    // The text as drawn at the label's present width (its lines joined by
    // line breaks).
    QString shownText() const;

    // At most this many lines, wrapped at word boundaries, the last one cut
    // with an ellipsis when the text needs more (1 by default).
    void setLineLimit(int lines);
    int lineLimit() const { return lineLimit_; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return lineLimit_ > 1; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect textArea() const;
    QStringList linesAt(int width) const;

    Qt::TextElideMode mode_;
    int lineLimit_ = 1;
};

} // namespace quorvel
