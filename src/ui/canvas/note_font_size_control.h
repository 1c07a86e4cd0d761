#pragma once

#include "elements/note_font_size_model.h"

#include <QWidget>

#include <memory>

class QLineEdit;
class QSlider;
class QPushButton;

namespace quorvel {

// A note's text size: a points field, a logarithmic slider from 1 point to
// its upper bound and five quick sizes. The field and the slider follow the
// size the board reports back; a slider drag is one edit.
class NoteFontSizeControl final : public QWidget {
    Q_OBJECT

public:
    static constexpr int sliderSteps = 1000; // slider units per doubling

    NoteFontSizeControl(double size, NoteFontSizeModel::Callbacks callbacks, QWidget* parent = nullptr);
    ~NoteFontSizeControl() override;

    void setSize(double size);
    const NoteFontSizeModel& model() const { return *model_; }
    QLineEdit* field() const { return field_; }
    QSlider* slider() const { return slider_; }
    QList<QPushButton*> quickButtons() const { return quick_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();

    std::unique_ptr<NoteFontSizeModel> model_;
    QLineEdit* field_ = nullptr;
    QSlider* slider_ = nullptr;
    QList<QPushButton*> quick_;
    bool refreshing_ = false;
};

} // namespace quorvel
