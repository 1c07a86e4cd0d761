/*
 * Displays a font draft in one of three modes over a two-page stack: page 0 holds a single large
 * specimen, page 1 a scrolling column of samples. Styles and Waterfall share page 1, whose rows
 * are thrown away and built again by rebuildRows() whenever the draft or the mode changes. The
 * mode is a plain string that also serves as the button's text and object name, so the three must
 * stay equal. The pane works on its own copy of the draft, which is also the source of the copied
 * CSS.
 */
#include "ui/fonts/font_preview_pane.h"

#include "ui/controls/quorvel_button.h"
#include "ui/fonts/font_specimen_widget.h"

#include <QButtonGroup>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace quorvel {

namespace {

// Each channel is clamped to 0 to 1, so a stored 1.2 paints as 1. The opacity comes from the
// caller alone, which lets captions and rules share the draft's ink at different strengths.
QColor previewPaneInk(const FontElementData& draft, double alpha)
{
    const NoteColor& ink = draft.settings.foreground;
    return QColor::fromRgbF(float(std::clamp(ink.red, 0.0, 1.0)), float(std::clamp(ink.green, 0.0, 1.0)),
                            float(std::clamp(ink.blue, 0.0, 1.0)), float(alpha));
}

// Builds one row: caption, specimen, hairline. The row owns all three, so deleting it in
// rebuildRows() frees everything.
QWidget* previewPaneSample(const FontElementData& font, const QString& label, double size)
{
    auto* row = new QWidget;
    auto* layout = new QVBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto* caption = new QLabel(label);
    QFont captionFont(QStringLiteral("DejaVu Sans Mono"));
    captionFont.setPixelSize(9);
    captionFont.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    caption->setFont(captionFont);
    QPalette palette = caption->palette();
    palette.setColor(QPalette::WindowText, previewPaneInk(font, 0.5));
    caption->setPalette(palette);
    layout->addWidget(caption);
    auto* specimen = new FontSpecimenWidget;
    specimen->setFont(font, size);
    // The height follows the type size but never drops below 55: size 12 gives 33.6 and so 55,
    // size 36 gives 100.8 and so 101, size 72 gives 201.6 and so 202.
    specimen->setFixedHeight(int(std::ceil(std::max(2.8 * size, 55.0))));
    layout->addWidget(specimen);
    auto* rule = new QWidget;
    rule->setFixedHeight(1);
    // A bare QWidget paints nothing by itself; with the fill on, the one pixel high widget shows
    // its Window colour as a line.
    rule->setAutoFillBackground(true);
    QPalette rulePalette = rule->palette();
    rulePalette.setColor(QPalette::Window, previewPaneInk(font, 0.08));
    rule->setPalette(rulePalette);
    layout->addWidget(rule);
    return row;
}

} // namespace

const QList<double>& FontPreviewPane::waterfallSizes()
{
    static const QList<double> sizes{12, 16, 24, 36, 48, 72};
    return sizes;
}

FontPreviewPane::FontPreviewPane(QWidget* parent)
    : QWidget(parent)
{
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor::fromRgbF(0.98f, 0.976f, 0.965f));
    palette.setColor(QPalette::WindowText, QColor::fromRgbF(0.2f, 0.22f, 0.25f));
    setPalette(palette);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(18);

    auto* header = new QHBoxLayout;
    modes_ = new QButtonGroup(this);
    for (const QString& mode : {QStringLiteral("Specimen"), QStringLiteral("Styles"), QStringLiteral("Waterfall")}) {
        auto* button = new QPushButton(mode);
        button->setCheckable(true);
        // setMode() finds the button to check by this name, not by its position or its text.
        button->setObjectName(mode);
        button->setChecked(mode == mode_);
        modes_->addButton(button);
        header->addWidget(button);
        connect(button, &QPushButton::clicked, this, [this, mode] { setMode(mode); });
    }
    header->addStretch();
    auto* copy = new QuorvelButton;
    copy->setText(QStringLiteral("Copy CSS"));
    copy->setObjectName(QStringLiteral("copyCss"));
    copy->setStyle(QuorvelButtonStyle{QuorvelButtonKind::Secondary, QuorvelButtonSize::Compact, QuorvelButtonTone::OnLight});
    connect(copy, &QuorvelButton::clicked, this, &FontPreviewPane::copyCss);
    header->addWidget(copy);
    layout->addLayout(header);

    // The order of the two addWidget() calls matters: rebuildRows() switches by index, and
    // setDraft() colours page 0 as the specimen's frame.
    stack_ = new QStackedWidget;
    specimen_ = new FontSpecimenWidget;
    auto* specimenFrame = new QWidget;
    auto* specimenLayout = new QVBoxLayout(specimenFrame);
    specimenLayout->setContentsMargins(32, 32, 32, 32);
    specimenLayout->addWidget(specimen_);
    specimenFrame->setAutoFillBackground(true);
    stack_->addWidget(specimenFrame);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    rows_ = new QWidget;
    // The layout has to be in place before the scroll area takes the widget, because QScrollArea
    // does not show a widget whose layout is added later.
    rowsLayout_ = new QVBoxLayout(rows_);
    rowsLayout_->setContentsMargins(28, 28, 28, 28);
    rowsLayout_->setSpacing(24);
    scroll->setWidget(rows_);
    stack_->addWidget(scroll);
    layout->addWidget(stack_, 1);

    auto* footer = new QHBoxLayout;
    count_ = new QLabel;
    count_->setObjectName(QStringLiteral("styleCount"));
    footer->addWidget(count_);
    footer->addStretch();
    footer->addWidget(new QLabel(QStringLiteral("Your copy. Your settings. Your reference.")));
    layout->addLayout(footer);
}

// The copy is stored first because rebuildRows() reads draft_, not the argument. The mode stays as
// it was, so an edit does not throw the user back to the specimen.
void FontPreviewPane::setDraft(const FontElementData& draft)
{
    draft_ = draft;
    // Only a count of 1 takes the singular; an empty draft reads "0 styles".
    count_->setText(QString::number(draft.faces.size()) + (draft.faces.size() == 1 ? QStringLiteral(" style") : QStringLiteral(" styles")));
    QPalette palette = stack_->palette();
    const NoteColor& paper = draft.settings.background;
    palette.setColor(QPalette::Window, QColor::fromRgbF(float(std::clamp(paper.red, 0.0, 1.0)),
                                                        float(std::clamp(paper.green, 0.0, 1.0)),
                                                        float(std::clamp(paper.blue, 0.0, 1.0))));
    // The paper colour goes to the specimen's frame and to the rows, not to the stack itself, so
    // the header and footer keep the pane's own colours.
    stack_->widget(0)->setPalette(palette);
    rows_->setAutoFillBackground(true);
    rows_->setPalette(palette);
    specimen_->setFont(draft);
    rebuildRows();
}

void FontPreviewPane::setMode(const QString& mode)
{
    mode_ = mode;
    for (QAbstractButton* button : modes_->buttons())
        button->setChecked(button->objectName() == mode);
    rebuildRows();
}

void FontPreviewPane::rebuildRows()
{
    stack_->setCurrentIndex(mode_ == u"Specimen" ? 0 : 1);
    // takeAt() gives up the layout item but leaves its widget alive, so both are deleted. The
    // trailing stretch has no widget, and deleting null does nothing.
    while (QLayoutItem* item = rowsLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (mode_ == u"Specimen")
        return;
    if (mode_ == u"Waterfall") {
        for (double size : waterfallSizes())
            rowsLayout_->addWidget(previewPaneSample(draft_, QString::number(size) + QStringLiteral(" PX"), size));
    } else {
        // Every row gets a copy of the draft that selects its own face. The axis settings are
        // cleared so that values set for the draft's chosen face do not carry over to the others.
        // A draft without faces yields no rows.
        for (const FontFace& face : draft_.faces) {
            FontElementData copy = draft_;
            copy.settings.faceID = face.id();
            copy.settings.axes.clear();
            rowsLayout_->addWidget(previewPaneSample(copy, face.style.toUpper(), kStyleRowSize));
        }
    }
    // Takes up the spare height, so a few rows stay at the top instead of spreading out.
    rowsLayout_->addStretch();
}

void FontPreviewPane::copyCss() const
{
    QGuiApplication::clipboard()->setText(draft_.css());
}

} // namespace quorvel
