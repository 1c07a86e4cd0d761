/*
 * Edits one font size through a text field, a slider and a row of quick buttons that all feed the
 * same NoteFontSizeModel. refresh goes the other way and copies the model's draft, size and upper
 * limit into the widgets. refreshing_ marks that copying, so the slider's valueChanged is not read
 * as a drag. Slider moves and quick buttons do not refresh by themselves; the widgets follow when
 * the owner calls setSize.
 */
#include "ui/canvas/note_font_size_control.h"

#include "ui/controls/quorvel_tooltip_modifier.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace quorvel {

NoteFontSizeControl::NoteFontSizeControl(double size, NoteFontSizeModel::Callbacks callbacks, QWidget* parent)
    : QWidget(parent)
    , model_(std::make_unique<NoteFontSizeModel>(size, std::move(callbacks)))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Text size"), this));
    row->addStretch(1);
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("noteSizeFieldBox"));
    box->setStyleSheet(QStringLiteral("#noteSizeFieldBox { background: rgba(0,0,0,0.055); border: 1px solid "
                                      "rgba(0,0,0,0.1); border-radius: 7px; }"));
    auto* boxRow = new QHBoxLayout(box);
    boxRow->setContentsMargins(9, 6, 9, 6);
    boxRow->setSpacing(4);
    field_ = new QLineEdit(box);
    field_->setFrame(false);
    field_->setPlaceholderText(QStringLiteral("Size"));
    field_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    field_->setFixedWidth(64);
    field_->setAccessibleName(QStringLiteral("Font size in points"));
    field_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    QFont fieldFont = field_->font();
    fieldFont.setPixelSize(13);
    fieldFont.setWeight(QFont::Medium);
    field_->setFont(fieldFont);
    quorvelHelp(field_, QStringLiteral("Enter any positive font size"));
    // QLineEdit has no signal for gaining the focus, so eventFilter watches for it and tells the
    // model when typing starts and ends.
    field_->installEventFilter(this);
    boxRow->addWidget(field_);
    auto* unit = new QLabel(QStringLiteral("pt"), box);
    unit->setStyleSheet(QStringLiteral("color: rgba(0,0,0,0.5); background: transparent; border: none;"));
    boxRow->addWidget(unit);
    row->addWidget(box);
    column->addLayout(row);

    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setAccessibleName(QStringLiteral("Font size"));
    // Tracking sends valueChanged during the drag and not just at its end, so the model hears of
    // the steps in between.
    slider_->setTracking(true);
    column->addWidget(slider_);
    connect(slider_, &QSlider::sliderPressed, this, [this] { model_->sliderPressed(); });
    // refresh does not move the handle while the model reports a drag, so it runs after the
    // release to put the handle on the model's size.
    connect(slider_, &QSlider::sliderReleased, this, [this] { model_->sliderReleased(); refresh(); });
    connect(slider_, &QSlider::valueChanged, this, [this](int value) {
        if (!refreshing_)
            model_->sliderMoved(double(value) / sliderSteps);
    });

    auto* quickRow = new QHBoxLayout;
    quickRow->setSpacing(4);
    for (double q : NoteFontSizeModel::quickSizes) {
        const QString text = NoteFontSizeModel::formatted(q);
        auto* button = new QPushButton(text, this);
        button->setAccessibleName(QStringLiteral("Set font size to ") + text + QStringLiteral(" points"));
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(button, &QPushButton::clicked, this, [this, q] { model_->quickSize(q); });
        quickRow->addWidget(button);
        quick_.append(button);
    }
    column->addLayout(quickRow);

    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { model_->setDraft(text); });
    connect(field_, &QLineEdit::returnPressed, this, [this] {
        // Committed before the focus goes, because clearFocus raises a FocusOut that eventFilter
        // passes to the model as the end of typing.
        model_->commitDraft();
        field_->clearFocus();
        refresh();
    });
    refresh();
}

NoteFontSizeControl::~NoteFontSizeControl()
{
    model_->dismiss();
}

void NoteFontSizeControl::setSize(double size)
{
    model_->setSize(size);
    refresh();
}

bool NoteFontSizeControl::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == field_) {
        if (event->type() == QEvent::FocusIn)
            model_->setFocused(true);
        else if (event->type() == QEvent::FocusOut) {
            model_->setFocused(false);
            refresh();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void NoteFontSizeControl::refresh()
{
    refreshing_ = true;
    // setText puts the cursor at the end, so equal text is left alone and a refresh during typing
    // does not move the cursor.
    if (field_->text() != model_->draft())
        field_->setText(model_->draft());
    // Positions are base-2 logarithms times sliderSteps: an upper size of 128 ends the range at 7
    // * sliderSteps, and 256 at 8 * sliderSteps. The range comes before the value, since a slider
    // cuts its value to the range it has.
    slider_->setRange(0, int(std::round(std::log2(model_->upper()) * sliderSteps)));
    if (!model_->sliding())
        slider_->setValue(int(std::round(NoteFontSizeModel::sliderValue(model_->size()) * sliderSteps)));
    slider_->setAccessibleDescription(NoteFontSizeModel::formatted(model_->size()) + QStringLiteral(" points"));
    for (int i = 0; i < quick_.size(); ++i) {
        // quick_ was filled in the order of quickSizes, so one index serves both. The comparison
        // is exact, and a size slightly off a quick size marks no button.
        const bool current = NoteFontSizeModel::quickSizes[std::size_t(i)] == model_->size();
        quick_[i]->setDefault(current);
        quick_[i]->setStyleSheet(current ? QStringLiteral("QPushButton { font-weight: 600; background: #4a4f5c; color: "
                                                          "white; border-radius: 6px; padding: 3px; }")
                                         : QStringLiteral("QPushButton { background: rgba(0,0,0,0.06); border-radius: "
                                                          "6px; padding: 3px; }"));
    }
    refreshing_ = false;
}

} // namespace quorvel
