#pragma once

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QStringList>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QPainter;

namespace quorvel {

class FlowLayout;

// One label as a chip: its text in a faint capsule, with a remove button
// where removing is offered.
class LabelChip final : public QWidget {
    Q_OBJECT

public:
    static constexpr double kHorizontalInset = 7;
    static constexpr double kVerticalInset = 3;
    static constexpr double kButtonGap = 3;
    static constexpr double kFillOpacity = 0.07;

    LabelChip(const QString& label, std::function<void(const QString&)> onRemove, QWidget* parent = nullptr);

    const QString& label() const { return label_; }
    // The remove button, or null when removing is not offered.
    QAbstractButton* removeButton() const { return removeButton_; }

    static QFont textFont();
    // The chip's size; `removable` adds the button.
    static QSizeF chipSize(const QString& label, bool removable);
    // The capsule and the text into `rect` (hosts that paint their chips).
    static void paintChip(QPainter& painter, const QRectF& rect, const QString& label, const QColor& primary);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The text as drawn at the chip's width: the label, or its start and an
    // ellipsis when the chip is narrower than the whole label.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString label_;
    QAbstractButton* removeButton_ = nullptr;
};

// A wrapping row of label chips, in the order given. With `onRemove` each
// chip has a button that hands its label over; without it the chips only
// show.
class LabelChips final : public QWidget {
    Q_OBJECT

public:
    static constexpr double kSpacing = 4;

    explicit LabelChips(const QStringList& labels, std::function<void(const QString&)> onRemove = {},
                        QWidget* parent = nullptr);

    void setLabels(const QStringList& labels);
    const QStringList& labels() const { return labels_; }
    QList<LabelChip*> chips() const;

private:
    void rebuild();

    QStringList labels_;
    std::function<void(const QString&)> onRemove_;
    FlowLayout* flow_ = nullptr;
};

} // namespace quorvel
