/*
 * Modal sheet that edits a private copy of a font element, draft_, and hands it to the save
 * callback only when Save is pressed; Cancel drops it. Controls write into draft_ and then call
 * draftChanged(), which refreshes the header, the Save button, the size warning and the preview. A
 * change that alters which controls exist, or the values they show, goes through rebuild(), which
 * recreates the whole control column and ends in draftChanged(). Controls in that column queue
 * their rebuild, since it deletes them. An import finishes in a callback, and loading_ holds Save
 * back until then.
 */
#include "ui/fonts/font_editor_sheet.h"

#include "elements/font_export_policy.h"
#include "elements/font_importer.h"
#include "media/canvas_image_importer.h"
#include "ui/canvas/palette_color_window.h"
#include "ui/controls/quorvel_button.h"
#include "ui/controls/scroll_wheel_guard.h"
#include "ui/fonts/font_preview_pane.h"
#include "values/canonical_text.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDesktopServices>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace quorvel {

namespace {

// A slider holds whole numbers only, so metric() maps its range onto this many steps. For Size, 8
// to 240, one step is 232 / 1000 = 0.232 px.
constexpr int kEditorSliderSteps = 1000;
// Compared with the text's UTF-8 length, not its character count, so "é" uses two of these. Text
// of exactly 8192 bytes still shows no warning.
constexpr qsizetype kEditorMaxTextBytes = 8192;

// The button comes without a parent; the caller has to put it in a layout, which gives it one.
QuorvelButton* editorButton(const QString& text, QuorvelButtonKind kind, QuorvelButtonSize size)
{
    auto* button = new QuorvelButton;
    button->setText(text);
    button->setStyle(QuorvelButtonStyle{kind, size, QuorvelButtonTone::OnDark});
    return button;
}

QLabel* editorSectionTitle(const QString& text)
{
    auto* label = new QLabel(text);
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(9);
    font.setWeight(QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.6);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: rgba(224, 227, 230, 128);"));
    return label;
}

// An empty colour sets no style on the label, which then takes the QLabel colour from the sheet's
// own style.
QLabel* editorCaption(const QString& text, const QString& colour = QString())
{
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(11);
    label->setFont(font);
    if (!colour.isEmpty())
        label->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
    return label;
}

// The style of a text box on the dark sheet. The column's transparent
// background reaches the box's scroll bar too, and a scroll bar given a
// background is drawn from style rules alone: without rules of its own it
// shows bare squares for its arrows. It gets a thin rounded handle on a clear
// track and no arrows.
QString darkTextBoxStyle(int backgroundAlpha, int borderAlpha, int radius, int padding)
{
    // Each arg() fills the lowest-numbered placeholder left, so the calls must stay in the order
    // of the parameters. Alphas run from 0 to 255; the other two values are pixels.
    return QStringLiteral("QPlainTextEdit { background: rgba(255,255,255,%1); color: #e0e3e6; "
                          "border: 1px solid rgba(255,255,255,%2); border-radius: %3px; padding: %4px; }"
                          "QScrollBar:vertical { background: transparent; width: 8px; margin: 2px 1px 2px 0; border: none; }"
                          "QScrollBar::handle:vertical { background: rgba(255,255,255,70); border-radius: 3px; min-height: 18px; }"
                          "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; border: none; background: none; }"
                          "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
        .arg(backgroundAlpha)
        .arg(borderAlpha)
        .arg(radius)
        .arg(padding);
}

} // namespace

FontEditorSheet::FontEditorSheet(const FontElementData& font, SaveAction onSave, QWidget* parent)
    : QDialog(parent)
    , draft_(font)
    , onSave_(std::move(onSave))
{
    setModal(true);
    setFixedSize(1000, 720);
    setWindowTitle(font.family);
    setAutoFillBackground(true);
    QPalette dark = palette();
    dark.setColor(QPalette::Window, QColor(42, 45, 51));
    setPalette(dark);
    setStyleSheet(QStringLiteral("QLabel { color: #e0e3e6; } QComboBox { background: rgba(255,255,255,18); color: #e0e3e6; "
                                 "border: 1px solid rgba(255,255,255,30); border-radius: 6px; padding: 4px 8px; } "
                                 "QComboBox QAbstractItemView { background: #2a2d33; color: #e0e3e6; } "
                                 "QDoubleSpinBox { background: transparent; color: #e0e3e6; border: none; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(24, 24, 24, 24);
    header->setSpacing(16);
    auto* badge = new QLabel(QStringLiteral("Aa"));
    badge->setFixedSize(48, 48);
    badge->setAlignment(Qt::AlignCenter);
    badge->setStyleSheet(QStringLiteral("background: rgba(255,255,255,18); border-radius: 12px; font: 300 28px serif;"));
    header->addWidget(badge);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(5);
    family_ = new QLabel;
    family_->setObjectName(QStringLiteral("family"));
    family_->setStyleSheet(QStringLiteral("font-size: 24px; font-weight: 600;"));
    caption_ = new QLabel;
    caption_->setObjectName(QStringLiteral("caption"));
    caption_->setStyleSheet(QStringLiteral("font: 500 9px 'DejaVu Sans Mono'; letter-spacing: 1.7px; color: rgba(224,227,230,140);"));
    titles->addWidget(family_);
    titles->addWidget(caption_);
    header->addLayout(titles);
    header->addStretch();
    auto* cancel = editorButton(QStringLiteral("Cancel"), QuorvelButtonKind::Secondary, QuorvelButtonSize::Regular);
    cancel->setObjectName(QStringLiteral("cancel"));
    connect(cancel, &QuorvelButton::clicked, this, &QDialog::reject);
    save_ = editorButton(QStringLiteral("Save specimen"), QuorvelButtonKind::Primary, QuorvelButtonSize::Regular);
    save_->setObjectName(QStringLiteral("save"));
    connect(save_, &QuorvelButton::clicked, this, [this] {
        // Asked again at the press, so that saving does not rest on the button's enabled state
        // alone. The callback gets the draft before accept() closes the sheet.
        if (!canSave())
            return;
        if (onSave_)
            onSave_(draft_);
        accept();
    });
    header->addWidget(cancel);
    header->addWidget(save_);
    layout->addLayout(header);

    auto* main = new QHBoxLayout;
    main->setSpacing(0);
    auto* scroll = new QScrollArea;
    // Of the sheet's fixed 1000 pixels this leaves 712 to the preview. Less the 24 pixel margin on
    // either side, the controls get at most 240, which is why captions wrap.
    scroll->setFixedWidth(288);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; border: none; }"));
    controls_ = new QWidget;
    controls_->setStyleSheet(QStringLiteral("background: transparent;"));
    controlsLayout_ = new QVBoxLayout(controls_);
    controlsLayout_->setContentsMargins(24, 24, 24, 24);
    controlsLayout_->setSpacing(12);
    scroll->setWidget(controls_);
    main->addWidget(scroll);
    preview_ = new FontPreviewPane;
    // The pane is light although the sheet around it is dark.
    preview_->setStyleSheet(QStringLiteral("QLabel { color: rgb(51, 56, 64); } QPushButton { color: rgb(51, 56, 64); }"));
    main->addWidget(preview_, 1);
    layout->addLayout(main, 1);
    // Has to come last: it fills controlsLayout_, and the draftChanged() at its end uses the
    // header labels, the Save button and the preview made above.
    rebuild();
}

bool FontEditorSheet::canSave() const
{
    // While an import runs, its callback may still replace the draft, so saving waits for it.
    return draft_.valid() && !loading_;
}

std::optional<QUrl> FontEditorSheet::openableSource(const std::optional<QString>& sourceURL)
{
    if (!sourceURL)
        return std::nullopt;
    const QUrl url(*sourceURL, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty())
        return std::nullopt;
    return url;
}

QString FontEditorSheet::captionFor(const FontElementData& font)
{
    return font.isVariable() ? QStringLiteral("VARIABLE TYPEFACE / LIVE SPECIMEN") : QStringLiteral("TYPEFACE / LIVE SPECIMEN");
}

QString FontEditorSheet::evidenceLine(const FontElementData& font)
{
    return font.evidenceLevel == u"cssDeclared" ? QStringLiteral("Declared in CSS \u00b7 rendered usage unverified")
                                                : QStringLiteral("Verified font file metadata");
}

// The first source that has a value wins: the specimen size for an automatic optical size, then a
// value set by hand, then the selected face's named instance, then the axis default. The value is
// only worked out for display; nothing is stored in the draft.
double FontEditorSheet::axisValue(const FontElementData& font, const FontAxis& axis)
{
    const FontSpecimenSettings& settings = font.settings;
    // An optical axis from 9 to 40 gives 40 at size 64 and 9 at size 6. Unlike std::clamp, this
    // form stays defined when a font record has its minimum above its maximum.
    if (axis.tag == u"opsz" && settings.opticalSizing)
        return std::min(std::max(axis.minimum, settings.size), axis.maximum);
    if (settings.axes.contains(axis.tag))
        return settings.axes.value(axis.tag);
    const std::optional<FontFace> face = font.selectedFace();
    if (face && face->instanceValues && face->instanceValues->contains(axis.tag))
        return face->instanceValues->value(axis.tag);
    return axis.defaultValue;
}

// Like applyDark() and applyReset(), this only changes values; the button handler that calls it
// queues the rebuild that shows them.
void FontEditorSheet::applyLight(FontSpecimenSettings& settings)
{
    settings.foreground = {0.19, 0.21, 0.24};
    settings.background = {0.98, 0.976, 0.965};
}

void FontEditorSheet::applyDark(FontSpecimenSettings& settings)
{
    settings.background = {0.12, 0.13, 0.16};
    settings.foreground = {0.94, 0.93, 0.90};
}

// Everything in the settings returns to the family's defaults, the words and axis values included.
// Only the chosen face is carried over, so a reset does not switch style.
void FontEditorSheet::applyReset(FontElementData& font)
{
    const QString faceID = font.settings.faceID;
    font.settings = FontSpecimenSettings::defaults(font.family);
    font.settings.faceID = faceID;
}

// Rebuilds at once rather than queued, so a signal handler of a control in the column must not
// call it: the control would be deleted while still emitting.
void FontEditorSheet::setDraft(const FontElementData& draft)
{
    draft_ = draft;
    rebuild();
}

// The light refresh after an edit. It leaves the controls in place, so a slider being dragged or a
// text box being typed in keeps its focus and cursor, which rebuild() would lose.
void FontEditorSheet::draftChanged()
{
    family_->setText(draft_.family);
    caption_->setText(captionFor(draft_));
    save_->setEnabled(canSave());
    if (textWarning_)
        textWarning_->setVisible(utf8Length(draft_.settings.text) > kEditorMaxTextBytes);
    preview_->setDraft(draft_);
}

// Builds a captioned row with a number field and a slider for the same value. The field leads: a
// slider move goes into the field, and only the field's handler calls write and refreshes the
// sheet. The title doubles as the row's object name.
QWidget* FontEditorSheet::metric(const QString& title, double value, double minimum, double maximum,
                                 const QString& suffix, std::function<void(double)> write, bool enabled)
{
    auto* row = new QWidget;
    row->setObjectName(title);
    auto* layout = new QVBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* top = new QHBoxLayout;
    top->addWidget(editorCaption(title));
    top->addStretch();
    auto* field = new QDoubleSpinBox;
    field->setObjectName(QStringLiteral("field"));
    ScrollWheelGuard::install(field);
    field->setDecimals(2);
    // Decimals and range must be set before the value, because setValue() rounds and clamps to
    // them: with the default upper limit of 99.99 a size of 120 would be cut. A stored value
    // outside the range is shown clamped, but the draft keeps it until the user edits, as the
    // signals are connected only further down.
    field->setRange(minimum, maximum);
    field->setButtonSymbols(QAbstractSpinBox::NoButtons);
    field->setFixedWidth(55);
    field->setAlignment(Qt::AlignRight);
    field->setValue(value);
    top->addWidget(field);
    top->addWidget(editorCaption(suffix));
    layout->addLayout(top);
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setObjectName(QStringLiteral("slider"));
    ScrollWheelGuard::install(slider);
    slider->setRange(0, kEditorSliderSteps);
    const double span = maximum - minimum;
    // For Size, 120 becomes (120 - 8) / 232 * 1000 = 482.8, so step 483. An axis whose ends are
    // equal has no span; it stays at step 0 instead of dividing by zero.
    auto toStep = [=](double v) { return span > 0 ? int(std::lround((v - minimum) / span * kEditorSliderSteps)) : 0; };
    slider->setValue(toStep(value));
    layout->addWidget(slider);
    row->setEnabled(enabled);
    // The field is set only if it does not already stand at this step, so a typed value is not
    // replaced by the step's rounded one. The field keeps two decimals, so a small move may change
    // nothing: on Letter spacing one step is just 0.0006.
    connect(slider, &QSlider::valueChanged, field, [=](int step) {
        const double v = minimum + span * step / kEditorSliderSteps;
        if (toStep(field->value()) != step)
            field->setValue(v);
    });
    connect(field, &QDoubleSpinBox::valueChanged, this, [this, slider, toStep, write](double v) {
        // The slider follows the field without answering back. A typed 120 sits at step 483, which
        // converts back to 120.06, and that must not overwrite what was typed.
        const QSignalBlocker block(slider);
        slider->setValue(toStep(v));
        write(v);
        draftChanged();
    });
    return row;
}

namespace {

// Empties a layout, deleting its widgets and those of the rows nested in it
// (a row's buttons would otherwise stay behind, unseen by the layout).
void editorClearLayout(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget())
            delete widget;
        else if (QLayout* nested = item->layout())
            editorClearLayout(nested);
        // For a nested row the item is the layout itself, so it can go only after its own items
        // have been taken out. Spacers and stretches have neither widget nor layout and are freed
        // here alone.
        delete item;
    }
}

} // namespace

// Deletes the controls and makes them anew from draft_, so focus, text cursor and undo history are
// lost. Plain edits therefore use draftChanged() alone. Handlers of controls in this column must
// queue the call, never make it directly.
void FontEditorSheet::rebuild()
{
    editorClearLayout(controlsLayout_);
    // The old label went with the layout. Null keeps draftChanged() away from it until the new one
    // is made below.
    textWarning_ = nullptr;
    FontSpecimenSettings& settings = draft_.settings;

    controlsLayout_->addWidget(editorSectionTitle(QStringLiteral("YOUR WORDS")));
    auto* text = new QPlainTextEdit(settings.text);
    text->setObjectName(QStringLiteral("words"));
    text->setFixedHeight(112);
    text->setStyleSheet(darkTextBoxStyle(12, 23, 10, 8));
    // Connected after the text box has its text, so filling it does not count as an edit. Typing
    // does not rebuild, which would delete this box under the cursor.
    connect(text, &QPlainTextEdit::textChanged, this, [this, text] {
        draft_.settings.text = text->toPlainText();
        draftChanged();
    });
    controlsLayout_->addWidget(text);
    textWarning_ = editorCaption(QStringLiteral("Keep the specimen under 8 KB."), QStringLiteral("orange"));
    controlsLayout_->addWidget(textWarning_);
    auto* presets = new QHBoxLayout;
    const QList<std::pair<QString, QString>> presetTexts{
        {QStringLiteral("Title"), QStringLiteral("Build something\nworth keeping.")},
        {QStringLiteral("Alphabet"), QStringLiteral("Aa Bb Cc Dd Ee Ff Gg\n0123456789 & @ ! ?")},
        {QStringLiteral("Body"), QStringLiteral("Good typography makes room for the words. Every letter, every line, every "
                                                "detail has a part to play.")}};
    // A preset only replaces the box's text; the textChanged handler above then updates the draft,
    // the warning and the preview as it does for typing.
    for (const auto& [title, words] : presetTexts) {
        auto* button = editorButton(title, QuorvelButtonKind::Secondary, QuorvelButtonSize::Compact);
        connect(button, &QuorvelButton::clicked, text, [text, words = words] { text->setPlainText(words); });
        presets->addWidget(button);
    }
    controlsLayout_->addLayout(presets);

    controlsLayout_->addSpacing(12);
    controlsLayout_->addWidget(editorSectionTitle(QStringLiteral("STYLE & SIZE")));
    if (!draft_.faces.isEmpty()) {
        auto* styles = new QComboBox;
        styles->setObjectName(QStringLiteral("style"));
        ScrollWheelGuard::install(styles);
        // A face without a style name is listed by its PostScript name. Its id travels as item
        // data, so two faces with the same label still select correctly.
        for (const FontFace& face : draft_.faces)
            styles->addItem(face.style.isEmpty() ? face.postScriptName : face.style, face.id());
        // findData() gives -1 for a face id not in the list, which becomes the first entry. This
        // happens before the signal is connected, so merely showing the sheet leaves the draft's
        // face id as it was.
        styles->setCurrentIndex(std::max(0, styles->findData(settings.faceID)));
        connect(styles, &QComboBox::currentIndexChanged, this, [this, styles](int index) {
            draft_.settings.faceID = styles->itemData(index).toString();
            // Axis values belong to the face they were set for. Once cleared, axisValue() falls
            // back to the new face's instance values or its defaults.
            draft_.settings.axes.clear();
            // Queued because the rebuild deletes the combo box whose signal is being handled. With
            // the sheet as its context, the call is dropped if the sheet is gone first.
            QMetaObject::invokeMethod(this, [this] { rebuild(); }, Qt::QueuedConnection);
        });
        controlsLayout_->addWidget(styles);
    }
    controlsLayout_->addWidget(metric(QStringLiteral("Size"), settings.size, 8, 240, QStringLiteral("px"),
                                      [this](double v) { draft_.settings.size = v; }));

    const std::optional<FontFace> face = draft_.selectedFace();
    if (face && !face->axes.isEmpty()) {
        controlsLayout_->addSpacing(12);
        controlsLayout_->addWidget(editorSectionTitle(QStringLiteral("VARIABLE AXES")));
        for (const FontAxis& axis : face->axes) {
            const bool optical = axis.tag == u"opsz";
            if (optical) {
                auto* automatic = new QCheckBox(QStringLiteral("Automatic optical size"));
                automatic->setStyleSheet(QStringLiteral("color: #e0e3e6;"));
                automatic->setChecked(settings.opticalSizing);
                // Only the switch changes: an optical size set by hand stays among the axis values
                // and shows again once the automatic one is turned off. The rebuild is what
                // enables or disables the axis row below.
                connect(automatic, &QCheckBox::toggled, this, [this](bool on) {
                    draft_.settings.opticalSizing = on;
                    QMetaObject::invokeMethod(this, [this] { rebuild(); }, Qt::QueuedConnection);
                });
                controlsLayout_->addWidget(automatic);
            }
            // The ends are put in order because the field's range and the slider's span both need
            // the lower one first, whichever way round the font gives them.
            const double low = std::min(axis.minimum, axis.maximum);
            const double high = std::max(axis.minimum, axis.maximum);
            // The optical size row is disabled while that size is automatic, since axisValue()
            // then ignores any value set by hand. The handler copies the tag, because the face it
            // comes from is local to this function.
            controlsLayout_->addWidget(metric(axis.name, axisValue(draft_, axis), low, high, axis.tag,
                                              [this, tag = axis.tag](double v) { draft_.settings.axes.insert(tag, v); },
                                              !(optical && settings.opticalSizing)));
        }
    }

    controlsLayout_->addSpacing(12);
    controlsLayout_->addWidget(editorSectionTitle(QStringLiteral("LAYOUT")));
    controlsLayout_->addWidget(metric(QStringLiteral("Line height"), settings.lineHeight, 0.8, 3, QStringLiteral("\u00d7"),
                                      [this](double v) { draft_.settings.lineHeight = v; }));
    controlsLayout_->addWidget(metric(QStringLiteral("Letter spacing"), settings.tracking, -0.1, 0.5, QStringLiteral("em"),
                                      [this](double v) { draft_.settings.tracking = v; }));
    auto* alignment = new QComboBox;
    alignment->setObjectName(QStringLiteral("alignment"));
    ScrollWheelGuard::install(alignment);
    // The label is for display and the lower-case word is what the draft stores. A stored word not
    // in the list shows as Left, but the draft keeps it until the user picks another.
    for (const auto& [label, value] : {std::pair{"Left", "left"}, std::pair{"Center", "center"}, std::pair{"Right", "right"}})
        alignment->addItem(QString::fromLatin1(label), QString::fromLatin1(value));
    alignment->setCurrentIndex(std::max(0, alignment->findData(settings.alignment)));
    connect(alignment, &QComboBox::currentIndexChanged, this, [this, alignment](int index) {
        draft_.settings.alignment = alignment->itemData(index).toString();
        draftChanged();
    });
    controlsLayout_->addWidget(alignment);

    controlsLayout_->addSpacing(12);
    controlsLayout_->addWidget(editorSectionTitle(QStringLiteral("INK & PAPER")));
    auto* wells = new QHBoxLayout;
    wells->addWidget(colourWell(QStringLiteral("Ink"), settings.foreground,
                                [this](const NoteColor& colour) { draft_.settings.foreground = colour; }));
    wells->addWidget(colourWell(QStringLiteral("Paper"), settings.background,
                                [this](const NoteColor& colour) { draft_.settings.background = colour; }));
    wells->addStretch();
    controlsLayout_->addLayout(wells);
    auto* colours = new QHBoxLayout;
    // These change several values shown elsewhere in the column, so a rebuild follows each press
    // to bring the fields and colour wells up to date.
    const QList<std::pair<QString, std::function<void()>>> colourButtons{
        {QStringLiteral("Light"), [this] { applyLight(draft_.settings); }},
        {QStringLiteral("Dark"), [this] { applyDark(draft_.settings); }},
        {QStringLiteral("Reset"), [this] { applyReset(draft_); }}};
    for (const auto& [title, change] : colourButtons) {
        auto* button = editorButton(title, QuorvelButtonKind::Secondary, QuorvelButtonSize::Compact);
        connect(button, &QuorvelButton::clicked, this, [this, change = change] {
            change();
            QMetaObject::invokeMethod(this, [this] { rebuild(); }, Qt::QueuedConnection);
        });
        // The stretch goes in before Reset alone, which sets it at the right edge, apart from
        // Light and Dark.
        if (title == u"Reset")
            colours->addStretch();
        colours->addWidget(button);
    }
    controlsLayout_->addLayout(colours);

    controlsLayout_->addSpacing(12);
    controlsLayout_->addWidget(editorSectionTitle(QStringLiteral("SOURCE & DETAILS")));
    controlsLayout_->addWidget(editorCaption(evidenceLine(draft_), QStringLiteral("rgba(224,227,230,150)")));
    if (face) {
        auto* postScript = editorCaption(face->postScriptName);
        postScript->setTextInteractionFlags(Qt::TextSelectableByMouse);
        controlsLayout_->addWidget(postScript);
        if (!face->designer.isEmpty())
            controlsLayout_->addWidget(editorCaption(face->designer));
        if (!face->version.isEmpty())
            controlsLayout_->addWidget(editorCaption(face->version, QStringLiteral("rgba(224,227,230,150)")));
        controlsLayout_->addWidget(licenceGroup(*face));
    }
    // The button exists only for an address that may be opened; other sources get no button at
    // all.
    if (openableSource(draft_.sourceURL)) {
        auto* open = editorButton(QStringLiteral("Open source \u2197"), QuorvelButtonKind::Ghost, QuorvelButtonSize::Compact);
        open->setObjectName(QStringLiteral("openSource"));
        connect(open, &QuorvelButton::clicked, this, [this] {
            // Checked again at the moment of opening: the address comes
            // from a record that may have arrived in a shared board.
            if (const std::optional<QUrl> url = openableSource(draft_.sourceURL))
                QDesktopServices::openUrl(*url);
        });
        controlsLayout_->addWidget(open);
    }
    auto* import = editorButton(QStringLiteral("Import font files\u2026"), QuorvelButtonKind::Secondary, QuorvelButtonSize::Compact);
    import->setObjectName(QStringLiteral("importFiles"));
    connect(import, &QuorvelButton::clicked, this, &FontEditorSheet::importFiles);
    controlsLayout_->addWidget(import);
    // The message from the latest import outlasts later rebuilds, until the callback of another
    // import replaces or clears it.
    if (!error_.isEmpty())
        controlsLayout_->addWidget(editorCaption(error_, QStringLiteral("orange")));
    // Takes up the spare height, so a short column stays packed at the top instead of spreading
    // out.
    controlsLayout_->addStretch();
    // Brings the header, Save and the preview in line with the draft, and hides the new size
    // warning, which would otherwise show for text of any length.
    draftChanged();
}

// The swatch's colour is fixed when the well is built, and the dialog starts from that same
// colour. Choosing another one therefore needs a rebuild, which makes a new well.
QWidget* FontEditorSheet::colourWell(const QString& title, const NoteColor& colour,
                                     std::function<void(const NoteColor&)> write)
{
    auto* well = new QWidget;
    auto* layout = new QHBoxLayout(well);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(editorCaption(title));
    auto* button = new QPushButton;
    button->setObjectName(title);
    button->setAccessibleName(title);
    button->setFixedSize(40, 22);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: 1px solid rgba(255,255,255,60); "
                                         "border-radius: 5px; }")
                              .arg(colour.color().toQColor().name(QColor::HexRgb)));
    connect(button, &QPushButton::clicked, this, [this, title, colour, write = std::move(write)] {
        QColorDialog dialog(colour.color().toQColor(), this);
        dialog.setObjectName(QStringLiteral("colourDialog"));
        dialog.setWindowTitle(title);
        dialog.setOption(QColorDialog::DontUseNativeDialog);
        PaletteColorWindow::hideUnusedCustomColors(dialog);
        // exec() returns only once the dialog is closed. Cancelling it leaves both the draft and
        // the column untouched.
        if (dialog.exec() != QDialog::Accepted)
            return;
        write(NoteColor::fromColor(Color::fromQColor(dialog.selectedColor())));
        QMetaObject::invokeMethod(this, [this] { rebuild(); }, Qt::QueuedConnection);
    });
    layout->addWidget(button);
    return well;
}

QWidget* FontEditorSheet::licenceGroup(const FontFace& face)
{
    auto* group = new QWidget;
    group->setObjectName(QStringLiteral("licenceGroup"));
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* disclosure = new QToolButton;
    disclosure->setObjectName(QStringLiteral("licenceDisclosure"));
    // "&&": a single ampersand would mark a shortcut letter instead.
    disclosure->setText(QStringLiteral("License && sharing"));
    disclosure->setAccessibleName(QStringLiteral("License & sharing"));
    disclosure->setCheckable(true);
    // The open state lives in the sheet, not in the button, so a rebuild for a new style or colour
    // does not fold the group again.
    disclosure->setChecked(licenceExpanded_);
    disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosure->setArrowType(licenceExpanded_ ? Qt::DownArrow : Qt::RightArrow);
    disclosure->setAutoRaise(true);
    disclosure->setStyleSheet(QStringLiteral("QToolButton { color: #e0e3e6; border: none; font-size: 11px; padding: 0; }"));
    layout->addWidget(disclosure);

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("licenceContent"));
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(14, 0, 0, 0);
    contentLayout->setSpacing(8);
    if (!face.license.isEmpty()) {
        // Licences run to pages: the text scrolls in a box of its own
        // rather than stretching the column.
        auto* licence = new QPlainTextEdit(face.license);
        licence->setObjectName(QStringLiteral("licence"));
        licence->setReadOnly(true);
        licence->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        licence->setFixedHeight(96);
        QFont caption = licence->font();
        caption.setPixelSize(11);
        licence->setFont(caption);
        licence->setStyleSheet(darkTextBoxStyle(8, 18, 6, 4));
        contentLayout->addWidget(licence);
    }
    // The box's words wrap in the narrow column: they are a label beside
    // it that toggles it like the box's own text would.
    const QString permission = QStringLiteral("I have permission to share these font files");
    auto* shareRow = new QHBoxLayout;
    shareRow->setSpacing(6);
    auto* share = new QCheckBox;
    share->setObjectName(QStringLiteral("sharePermission"));
    share->setAccessibleName(permission);
    // An unanswered permission shows as unchecked but stays unanswered in the draft: the value is
    // set before the handler is connected, so only a real toggle stores true or false.
    share->setChecked(draft_.redistributionPermission.value_or(false));
    // The column's transparent background leaves the style's box without
    // its fill, a dark outline on the dark sheet: the box draws its own edge.
    share->setStyleSheet(QStringLiteral(
        "QCheckBox::indicator { width: 13px; height: 13px; border: 1px solid rgba(224,227,230,170); border-radius: 3px; "
        "background: rgba(255,255,255,16); } "
        "QCheckBox::indicator:checked { background: #e0e3e6; border-color: #e0e3e6; image: url(:/symbols/checkmark.svg); } "
        "QCheckBox::indicator:focus { border-color: #ffffff; }"));
    auto* shareText = editorCaption(permission);
    shareText->setObjectName(QStringLiteral("sharePermissionText"));
    shareText->setCursor(Qt::PointingHandCursor);
    shareText->installEventFilter(this);
    // Tells eventFilter() which box this label belongs to. Both sit in the same group and are
    // deleted with it, so the plain pointer is not left behind by a rebuild.
    shareText->setProperty("toggles", QVariant::fromValue<QObject*>(share));
    shareRow->addWidget(share, 0, Qt::AlignTop);
    shareRow->addWidget(shareText, 1);
    auto* rule = editorCaption(QString(), QStringLiteral("rgba(224,227,230,150)"));
    rule->setObjectName(QStringLiteral("shareRule"));
    QFont small = rule->font();
    small.setPixelSize(10);
    rule->setFont(small);
    auto explain = [this, rule] { rule->setText(sharingLine(draft_)); };
    explain();
    connect(share, &QCheckBox::toggled, this, [this, explain](bool on) {
        // The permission has to be stored before explain() runs, since the sentence is worked out
        // from the draft.
        draft_.redistributionPermission = on;
        explain();
        draftChanged();
    });
    contentLayout->addLayout(shareRow);
    contentLayout->addWidget(rule);
    content->setVisible(licenceExpanded_);
    layout->addWidget(content);
    // Opening and closing only shows or hides the content that is already built, so no rebuild is
    // needed and the licence keeps its scroll position.
    connect(disclosure, &QToolButton::toggled, this, [this, disclosure, content](bool open) {
        licenceExpanded_ = open;
        disclosure->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        content->setVisible(open);
    });
    return group;
}

bool FontEditorSheet::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        // An object without the "toggles" property gives a null pointer here, and its event goes
        // on to QDialog. For the label, toggle() emits the same signal as a click on the box, so
        // the draft is updated the same way.
        if (auto* box = qobject_cast<QCheckBox*>(watched->property("toggles").value<QObject*>())) {
            box->toggle();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

QString FontEditorSheet::sharingLine(const FontElementData& font)
{
    // Asks the export policy rather than looking at the checkbox, so the sentence follows the
    // policy's answer for the whole draft and not the permission alone.
    return FontExportPolicy::canShareFiles(font)
        ? QStringLiteral("Font files will be included in shared boards.")
        : QStringLiteral("Shared boards keep the specimen settings and font identity. Font files are omitted.");
}

void FontEditorSheet::importFiles()
{
    const QStringList files = QFileDialog::getOpenFileNames(nullptr, QStringLiteral("Add Fonts"), QString(),
                                                            QStringLiteral("Fonts (*.ttf *.otf *.woff *.woff2)"));
    if (files.isEmpty())
        return;
    QList<QUrl> urls;
    for (const QString& file : files)
        urls.append(QUrl::fromLocalFile(file));
    // Set before the importer starts, so that a callback clears it whenever it comes;
    // draftChanged() then disables Save for the wait.
    loading_ = true;
    draftChanged();
    // The sheet may be closed and deleted before the import ends. The pointer then reads null, and
    // the callback leaves without touching it.
    QPointer<FontEditorSheet> self(this);
    CanvasImageImporter::importFiles(urls, [self](QList<CanvasImportedContent> contents, QStringList errors) {
        if (!self)
            return;
        self->loading_ = false;
        // Only the first error is shown. An import without errors clears the message of an earlier
        // one.
        self->error_ = errors.isEmpty() ? QString() : errors.first();
        const QList<CanvasImportedContent> families = FontImporter::grouped(contents);
        // Files are grouped into families and only the first is used. If there is none, or it is
        // not a font, the draft stays as it was.
        if (!families.isEmpty()) {
            if (const auto* font = std::get_if<FontElementData>(&families.first().content().payload())) {
                FontElementData draft = *font;
                // The imported font replaces the draft, size and colours included. The words and
                // the source reference are carried over as they are now, so text typed during the
                // import is kept.
                draft.settings.text = self->draft_.settings.text;
                draft.sourceReferenceID = self->draft_.sourceReferenceID;
                self->draft_ = draft;
            }
        }
        // Runs after a failed import too: it shows the error, and its draftChanged() enables Save
        // again if the draft is valid.
        self->rebuild();
    });
}

} // namespace quorvel
