/*
 * Builds the content sections of an item's records, the colour grid within them, and the picker
 * for recognition languages. section is the entry for a record: it adds the title row and then
 * colours, typography and a text preview, depending on what the output holds, and calls
 * colorSection for the colours. The widgets hold copies of what they need and report back through
 * setSelectedColor, setShowRegions, promote, openReader and act. selectedColor_, showRegions_ and
 * languages_ live in the view, so they carry over when these widgets are built anew.
 */
#include "ui/inspector/metadata_inspector_view.h"

#include "document/canvas_document.h"
#include "inspector/metadata_font_promotion.h"
#include "inspector/metadata_info_presentation.h"
#include "ui/controls/immediate_button.h"
#include "ui/controls/quorvel_toggle_button.h"
#include "ui/controls/symbol_icons.h"
#include "ui/controls/quorvel_tooltip_modifier.h"
#include "ui/inspector/metadata_copy_button.h"
#include "ui/inspector/metadata_inspector_style.h"
#include "ui/inspector/metadata_text_reader.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace quorvel {

using namespace MetadataInspectorStyle;

namespace {

// The order of the tests sets the priority: an output with both typography and colours is titled
// "Typography". A record without output falls back to "Text", and that test has to come before the
// colours are read.
QString sectionTitle(const MetadataRecord& record)
{
    if (record.output && (record.output->typography || record.output->font))
        return QStringLiteral("Typography");
    if (!record.output)
        return QStringLiteral("Text");
    if (!record.output->colors.empty())
        return QStringLiteral("Colors");
    return QStringLiteral("Text");
}

// One colour of a swatch grid: a rounded face that fires on press.
class SectionSwatch final : public ImmediateButton {
public:
    // Parses the hex text once and keeps the resulting colour for painting. The selection is fixed
    // for the swatch's lifetime; a new selection needs a new swatch.
    SectionSwatch(const MetadataColor& colour, bool selected, QWidget* parent)
        : ImmediateButton(PointerActivationPhase::MouseDown, parent)
        , fill_(colorFromMetadataHex(colour.hex).toQColor())
        , selected_(selected)
    {
        setStyle(QuorvelRowButtonStyle { QuorvelButtonTone::Automatic, 4 });
        setMinimumWidth(10);
        setFixedHeight(32);
        // Swatches share the width of their row and may shrink to 10 pixels, while the height
        // stays at 32.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        const int percent = MetadataInfoPresentation::coveragePercent(colour.coverage);
        quorvelHelp(this, QStringLiteral("%1, %2% sampled coverage").arg(colour.hex).arg(percent));
        setAccessibleName(QStringLiteral("%1, %2 percent sampled coverage").arg(colour.hex).arg(percent));
        setObjectName(QStringLiteral("swatch:") + colour.hex);
    }
    bool isSelectedSwatch() const { return selected_; }
    QSize sizeHint() const override { return QSize(32, 32); }
    QSize minimumSizeHint() const override { return QSize(10, 32); }

protected:
    // Draws the whole face itself and doesn't call the base class.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The inset leaves room for the outline, which is centred on the path. At a height of 32
        // the face spans 1 to 31, so the 2 pixel pen covers 0 to 32 and isn't clipped at the
        // edges.
        const QRectF face = QRectF(rect()).adjusted(1, 1, -1, -1);
        QPainterPath path;
        path.addRoundedRect(face, 4, 4);
        // Filled before the outline is drawn, otherwise the fill would cover the inner half of the
        // line.
        painter.fillPath(path, fill_);
        if (selected_)
            painter.setPen(QPen(QColor(0x5c, 0x63, 0x73), 2));
        else
            painter.setPen(QPen(QColor(0, 0, 0, 64), 1));
        painter.drawPath(path);
    }

private:
    QColor fill_;
    bool selected_;
};

} // namespace

// Returns the section for one record. The title row is always there, while the copy, read and
// region buttons depend on the text, and everything below the row needs an output.
QWidget* MetadataInspectorView::section(const MetadataRecord& record, const MetadataItem& item)
{
    auto* box = new QWidget(content_);
    box->setObjectName(QStringLiteral("section:") + record.processor);
    auto* layout = column(8);
    box->setLayout(layout);
    layout->addWidget(divider(box));

    auto* header = row(4);
    auto* title = label(sectionTitle(record), TextRole::Subheadline, box, false, false, 0, QFont::DemiBold);
    title->setObjectName(QStringLiteral("section.title"));
    header->addWidget(title);
    header->addStretch(1);
    // The output counts as outdated when it carries no result signature or one that differs from
    // the record's current signature. Without an output there is nothing to mark.
    if (record.output && (!record.resultSignature || *record.resultSignature != record.signature)) {
        auto* outdated = new QLabel(box);
        outdated->setObjectName(QStringLiteral("section.outdated"));
        outdated->setPixmap(SymbolIcons::pixmap(QStringLiteral("clock"), secondaryColour(), 14, devicePixelRatioF()));
        outdated->setAccessibleName(QStringLiteral("Content may be outdated"));
        quorvelHelp(outdated, QStringLiteral("Content may be outdated"));
        header->addWidget(outdated);
    }
    // This test also guards the call to front() further down, which needs at least one text.
    if (record.output && !record.output->text.empty()) {
        header->addWidget(new MetadataCopyButton(metadataJoinedText(*record.output), QStringLiteral("Copy Text"), clock_, box));
        auto* read = iconButton(QStringLiteral("arrow.up.left.and.arrow.down.right"), QStringLiteral("Read Text"), box);
        read->setObjectName(QStringLiteral("section.read"));
        // Holds a copy of the record, because the button outlives the reference passed in.
        read->setAction([this, record] { openReader(record); });
        header->addWidget(read);
        // The toggle is offered only for recognised text whose first entry has a box; the other
        // entries aren't checked.
        if (record.processor == QLatin1String("image.ocr") && record.output->text.front().box) {
            auto* regions = new QuorvelToggleButton(QuorvelToggleButtonStyle { QuorvelButtonSize::Compact }, box);
            regions->setObjectName(QStringLiteral("section.regions"));
            regions->setSymbol(QStringLiteral("eye"));
            regions->setCheckable(true);
            // Set before the signal is connected, so restoring the stored state doesn't call
            // setShowRegions.
            regions->setChecked(showRegions_);
            regions->setAccessibleName(QStringLiteral("Show Text Regions"));
            quorvelHelp(regions, QStringLiteral("Show Text Regions"));
            const QUuid id = item.id;
            // The change is queued, so setShowRegions runs from the event loop once the button has
            // finished emitting its signal. With the view as context, the call is dropped if the
            // view is destroyed first.
            connect(regions, &QAbstractButton::toggled, this, [this, record, id](bool on) {
                QMetaObject::invokeMethod(this, [this, on, record, id] { setShowRegions(on, record, id); }, Qt::QueuedConnection);
            });
            header->addWidget(regions);
        }
    }
    layout->addLayout(header);

    // A record that has no result yet ends here with just the divider and the title.
    if (!record.output)
        return box;
    const MetadataOutput& output = *record.output;
    if (!output.colors.empty())
        layout->addWidget(colorSection(output, item));
    if (output.typography) {
        for (const TypographyObservation& observation : *output.typography) {
            auto* rowWidget = new QFrame(box);
            rowWidget->setObjectName(QStringLiteral("typography:") + observation.family);
            rowWidget->setStyleSheet(QStringLiteral("QFrame#%1 { background: rgba(0,0,0,9); border-radius: 7px; }").arg(rowWidget->objectName()));
            auto* line = row(6);
            line->setContentsMargins(8, 8, 8, 8);
            rowWidget->setLayout(line);
            auto* names = column(3);
            names->addWidget(label(observation.family, TextRole::Callout, rowWidget, false, false, 0, QFont::Medium));
            // A missing flag counts as resolved and reads "Declared in CSS".
            names->addWidget(label(observation.unresolvedExpression.value_or(false) ? QStringLiteral("Unresolved CSS expression")
                                                                                     : QStringLiteral("Declared in CSS"),
                                   TextRole::Caption2, rowWidget, true));
            line->addLayout(names, 1);
            auto* add = iconButton(QStringLiteral("plus"), QStringLiteral("Add font to board"), rowWidget);
            add->setObjectName(QStringLiteral("typography.add"));
            // Both the observation and the item are copied, since promote needs the item to place
            // the font beside it.
            add->setAction([this, observation, item] { promote(observation, item); });
            line->addWidget(add);
            layout->addWidget(rowWidget);
        }
    }
    if (!output.text.empty()) {
        auto* preview = label(MetadataInfoPresentation::preview(output), TextRole::Callout, box, true, true, 3);
        preview->setObjectName(QStringLiteral("section.preview"));
        layout->addWidget(preview);
    }
    return box;
}

// Needs at least one colour, because it reads the first one without a check; section calls it only
// for a list that isn't empty. Below the grid it shows the details of one colour and a button that
// makes a palette of them all.
QWidget* MetadataInspectorView::colorSection(const MetadataOutput& output, const MetadataItem& item)
{
    auto* box = new QWidget(content_);
    box->setObjectName(QStringLiteral("colors"));
    auto* layout = column(8);
    box->setLayout(layout);

    auto* gridWidget = new QWidget(box);
    gridWidget->setObjectName(QStringLiteral("colors.grid"));
    auto* grid = new QGridLayout(gridWidget);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(4);
    // Up to eight colours share one row: 3 colours give 3 columns, and 12 give 8 columns with 4
    // swatches in the second row. The lower bound of 1 keeps the division and remainder below
    // valid.
    const int columns = std::clamp(int(output.colors.size()), 1, 8);
    gridWidget->setProperty("columns", columns);
    // The first colour is the default when nothing is selected or when the selected hex isn't in
    // this output. If a hex occurs twice, the last match supplies the details.
    const MetadataColor* detail = &output.colors.front();
    for (const MetadataColor& colour : output.colors) {
        if (selectedColor_ && colour.hex == *selectedColor_)
            detail = &colour;
    }
    int index = 0;
    for (const MetadataColor& colour : output.colors) {
        // Compared by hex text, so every swatch with the selected value is marked. With no match
        // none is marked, even though the first colour's details are shown.
        const bool marked = selectedColor_ && colour.hex == *selectedColor_;
        auto* swatch = new SectionSwatch(colour, marked, gridWidget);
        swatch->setProperty("selectedSwatch", marked);
        const QString hex = colour.hex;
        swatch->setAction([this, hex] { setSelectedColor(hex); });
        // Fills row by row: with 8 columns, index 9 lands in row 1, column 1.
        grid->addWidget(swatch, index / columns, index % columns);
        ++index;
    }
    // Equal stretch gives the columns the same share of the width, whatever the number of colours.
    for (int c = 0; c < columns; ++c)
        grid->setColumnStretch(c, 1);
    layout->addWidget(gridWidget);

    auto* detailRow = row(6);
    QFont mono = MetadataInspectorStyle::font(TextRole::Caption);
    mono.setStyleHint(QFont::Monospace);
    mono.setFamily(QStringLiteral("DejaVu Sans Mono"));
    auto* detailText = new QLabel(QStringLiteral("%1 \u00B7 %2%").arg(detail->hex).arg(MetadataInfoPresentation::coveragePercent(detail->coverage)), box);
    detailText->setObjectName(QStringLiteral("colors.detail"));
    detailText->setFont(mono);
    detailRow->addWidget(detailText);
    detailRow->addStretch(1);
    detailRow->addWidget(new MetadataCopyButton(detail->hex, QStringLiteral("Copy HEX"), clock_, box));
    layout->addLayout(detailRow);

    auto* create = textButton(QStringLiteral("Create Palette"), int(QuorvelButtonKind::Secondary), int(QuorvelButtonSize::Compact), box);
    create->setObjectName(QStringLiteral("colors.createPalette"));
    // Takes all colours in output order, including repeated ones, and ignores the selection. The
    // list is made now because the action can't rely on the output still existing.
    QList<Color> colours;
    for (const MetadataColor& colour : output.colors)
        colours.push_back(colorFromMetadataHex(colour.hex));
    const QUuid id = item.id;
    create->setAction([this, colours, id] {
        // Tested at the time of the press, as the document may have been destroyed since the
        // section was built.
        if (document_)
            document_->addPalette(colours, id);
    });
    layout->addWidget(create, 0, Qt::AlignLeft);
    return box;
}

// Builds the picker's content without a parent, so the caller must take it over. The choice
// travels through languages_: the combo box writes it and Apply reads it.
QWidget* MetadataInspectorView::languagePicker()
{
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("inspector.languages"));
    auto* layout = column(12);
    box->setLayout(layout);
    layout->addWidget(label(QStringLiteral("Recognition Languages"), TextRole::Headline, box));
    auto* pickerRow = row(8);
    pickerRow->addWidget(label(QStringLiteral("Language"), TextRole::Body, box));
    auto* picker = new QComboBox(box);
    picker->setObjectName(QStringLiteral("languages.picker"));
    for (const MetadataLanguageChoice& choice : metadataLanguageChoices()) {
        picker->addItem(choice.label, choice.value);
        // The item just added is the last one, hence count() - 1. If no choice equals languages_,
        // the combo box stays on its first entry and languages_ keeps its value.
        if (choice.value == languages_)
            picker->setCurrentIndex(picker->count() - 1);
    }
    // Connected only after the list is filled. A combo box selects its first item as soon as it is
    // added, and an earlier connection would overwrite languages_ before the loop could compare
    // against it.
    connect(picker, &QComboBox::currentIndexChanged, this, [this, picker] { languages_ = picker->currentData().toString(); });
    pickerRow->addWidget(picker, 1);
    layout->addLayout(pickerRow);
    auto* buttons = row(8);
    auto* cancel = textButton(QStringLiteral("Cancel"), int(QuorvelButtonKind::Secondary), int(QuorvelButtonSize::Regular), box);
    cancel->setObjectName(QStringLiteral("languages.cancel"));
    // Closing is put off until the button's action has returned, because the button itself belongs
    // to the content being closed.
    cancel->setAction([this] { QMetaObject::invokeMethod(this, [this] { closeLanguages(); }, Qt::QueuedConnection); });
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    auto* apply = textButton(QStringLiteral("Apply"), int(QuorvelButtonKind::Primary), int(QuorvelButtonSize::Regular), box);
    apply->setObjectName(QStringLiteral("languages.apply"));
    // The configuration is made from languages_ at the time of the press, and act is called before
    // the queued close. Only "image.ocr" jobs are resumed with it.
    apply->setAction([this] {
        act(QStringLiteral("image.ocr"), QStringLiteral("resume"), metadataLanguageConfiguration(languages_));
        QMetaObject::invokeMethod(this, [this] { closeLanguages(); }, Qt::QueuedConnection);
    });
    buttons->addWidget(apply);
    layout->addLayout(buttons);
    return box;
}

} // namespace quorvel
