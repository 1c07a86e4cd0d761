/*
 * Edits a note's style through presets, check boxes, colour dialogs and a size control, without
 * applying anything itself. Each control builds a whole new style from style_ and passes it to
 * change, which hands it to onChange. After construction style_ moves only in setStyle, when the
 * owner reports the style now in force. refresh then writes style_ into the controls, with
 * refreshing_ set so that the signals this raises are not taken for edits.
 */
#include "ui/canvas/note_appearance_view.h"

#include "elements/note_appearance_presets.h"
#include "ui/canvas/note_font_size_control.h"
#include "ui/controls/quorvel_style.h"
#include "ui/controls/quorvel_tooltip_modifier.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QColorDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvel {

namespace {

QColor noteAppearanceColour(const NoteColor& c)
{
    return c.color().toQColor();
}

// One preset: "Aa" in its text colour on its background, ringed in the
// accent colour while it is the note's background.
class NotePresetButton final : public QAbstractButton {
public:
    NotePresetButton(const NoteAppearancePreset& preset, QWidget* parent)
        : QAbstractButton(parent)
        , preset_(preset)
    {
        setFixedSize(32, 32);
        setAccessibleName(preset.name + QStringLiteral(" note style"));
        quorvelHelp(this, preset.name);
        setCheckable(true);
        // Reached with the Tab key only, so a click does not take the keyboard focus from another
        // widget.
        setFocusPolicy(Qt::TabFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF r(0.5, 0.5, 31, 31);
        painter.setPen(Qt::NoPen);
        painter.setBrush(noteAppearanceColour(preset_.background));
        painter.drawRoundedRect(r, 8, 8);
        QFont font = this->font();
        font.setPixelSize(13);
        font.setWeight(QFont::Medium);
        painter.setFont(font);
        painter.setPen(noteAppearanceColour(preset_.foreground));
        painter.drawText(r, Qt::AlignCenter, QStringLiteral("Aa"));
        painter.setBrush(Qt::NoBrush);
        if (isChecked())
            painter.setPen(QPen(QuorvelStyle::accent.light.toColor(), 2));
        else
            painter.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.12f), 1));
        // Half of a pen's width falls outside the outline it follows, so the inset is half the
        // pen: 1 for the ring of 2 and 0.5 for the thin line. The ring's outline thus runs from 1
        // to 31 in a button 32 wide.
        const double inset = isChecked() ? 1 : 0.5;
        painter.drawRoundedRect(QRectF(inset, inset, 32 - 2 * inset, 32 - 2 * inset), 8, 8);
    }

private:
    NoteAppearancePreset preset_;
};

void noteAppearanceSwatch(QPushButton* button, const NoteColor& colour)
{
    // The disabled rule changes only the border, so a locked button still shows its colour.
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: 1px solid rgba(0,0,0,0.2); "
                                         "border-radius: 5px; min-width: 44px; min-height: 20px; }"
                                         "QPushButton:disabled { border-color: rgba(0,0,0,0.08); }")
                              .arg(colour.color().hexRGB()));
}

} // namespace

NoteAppearanceView::NoteAppearanceView(const NoteStyle& style, Callbacks callbacks, QWidget* parent)
    : QFrame(parent)
    , style_(style)
    , callbacks_(std::move(callbacks))
{
    setFixedWidth(popoverWidth);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Note appearance"));
    QFont base = font();
    base.setPixelSize(12);
    setFont(base);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto* title = new QLabel(QStringLiteral("Note appearance"), this);
    QFont titleFont = base;
    titleFont.setPixelSize(14);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    column->addWidget(title);

    auto* presetRow = new QHBoxLayout;
    presetRow->setSpacing(10);
    for (const NoteAppearancePreset& preset : NoteAppearancePreset::all()) {
        auto* button = new NotePresetButton(preset, this);
        // The preset is copied into the handler, while style_ is read at the click, so the preset
        // is applied to the style last reported and not to the one the view was built with.
        connect(button, &QAbstractButton::clicked, this, [this, preset] { change(preset.applied(style_)); });
        presetRow->addWidget(button);
        presets_.append(button);
    }
    presetRow->addStretch(1);
    column->addLayout(presetRow);

    transparent_ = new QCheckBox(QStringLiteral("Transparent background"), this);
    connect(transparent_, &QCheckBox::toggled, this, [this](bool on) {
        NoteStyle next = style_;
        next.transparentBackground = on;
        change(next);
    });
    column->addWidget(transparent_);
    noise_ = new QCheckBox(QStringLiteral("Background noise"), this);
    connect(noise_, &QCheckBox::toggled, this, [this](bool on) {
        NoteStyle next = style_;
        next.noiseEnabled = on;
        change(next);
    });
    column->addWidget(noise_);

    // `button` refers to the member itself, so the two calls below fill in background_ and text_,
    // and the flag tells pickColour which colour to edit.
    const auto colourRow = [&](const QString& label, QPushButton*& button, bool background) {
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(label, this));
        row->addStretch(1);
        button = new QPushButton(this);
        button->setAccessibleName(label);
        connect(button, &QPushButton::clicked, this, [this, background] { pickColour(background); });
        row->addWidget(button);
        column->addLayout(row);
    };
    colourRow(QStringLiteral("Background"), background_, true);
    colourRow(QStringLiteral("Text"), text_, false);

    // The size control knows only a number, so the first wrapper puts it into a whole style. The
    // other two pass on the start and end of a size edit and skip a callback that was not set.
    size_ = new NoteFontSizeControl(style_.fontSize,
        NoteFontSizeModel::Callbacks {
            [this](double size) {
                NoteStyle next = style_;
                next.fontSize = size;
                change(next);
            },
            [this] {
                if (callbacks_.onSizeEditStart)
                    callbacks_.onSizeEditStart();
            },
            [this] {
                if (callbacks_.onSizeEditEnd)
                    callbacks_.onSizeEditEnd();
            } },
        this);
    column->addWidget(size_);
    // Touches every control, so it can only run once all of them exist.
    refresh();
    adjustSize();
}

void NoteAppearanceView::setStyle(const NoteStyle& style)
{
    style_ = style;
    refresh();
}

// style_ is left as it is here: the edit counts only when the owner answers with setStyle. Until
// then further edits still start from the last reported style.
void NoteAppearanceView::change(const NoteStyle& style)
{
    if (refreshing_ || style == style_)
        return;
    if (callbacks_.onChange)
        callbacks_.onChange(style);
}

void NoteAppearanceView::pickColour(bool background)
{
    const NoteColor current = background ? style_.background : style_.foreground;
    const QColor picked = QColorDialog::getColor(noteAppearanceColour(current), this,
        background ? QStringLiteral("Background") : QStringLiteral("Text"), QColorDialog::DontUseNativeDialog);
    // A cancelled dialog gives an invalid colour, and the style stays untouched.
    if (!picked.isValid())
        return;
    // Copied after the dialog has closed, because getColor runs its own event loop and setStyle
    // may have replaced style_ in the meantime. Only the picked colour is overwritten.
    NoteStyle next = style_;
    (background ? next.background : next.foreground) = NoteColor::fromColor(Color::fromQColor(picked));
    change(next);
}

void NoteAppearanceView::refresh()
{
    refreshing_ = true;
    const auto current = NoteAppearancePreset::current(style_);
    // presets_ was filled in the order of NoteAppearancePreset::all(), so one index serves both
    // lists and that order must not differ between calls. If the style matches no preset, no
    // button is checked.
    for (int i = 0; i < presets_.size(); ++i)
        presets_[i]->setChecked(current && current->name == NoteAppearancePreset::all()[i].name);
    transparent_->setChecked(style_.transparentBackground);
    noise_->setChecked(style_.noiseEnabled);
    // A transparent background locks its noise and colour controls but leaves their values in the
    // style, so they return when transparency is switched off.
    noise_->setEnabled(!style_.transparentBackground);
    background_->setEnabled(!style_.transparentBackground);
    noteAppearanceSwatch(background_, style_.background);
    noteAppearanceSwatch(text_, style_.foreground);
    size_->setSize(style_.fontSize);
    refreshing_ = false;
}

void NoteAppearanceView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        // The view only announces the wish to close; hiding and deleting it is left to the
        // receiver.
        Q_EMIT dismissed();
        event->accept();
        return;
    }
    QFrame::keyPressEvent(event);
}

void NoteAppearanceView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0, 0, 0, 30), 1));
    painter.setBrush(QColor(250, 250, 251));
    // The half-pixel inset keeps the border, 1 wide, wholly inside the widget and on whole pixels.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

} // namespace quorvel
