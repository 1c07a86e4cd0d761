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

    // The text as drawn at the label's present width.
    QString shownText() const;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect textArea() const;

    Qt::TextElideMode mode_;
};

} // namespace quorvel
