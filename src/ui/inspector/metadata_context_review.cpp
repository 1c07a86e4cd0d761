/*
 * Shows the text that would be copied for a set of metadata items and lets the user shape it
 * before copying. The two check boxes and the slider are the only store of the choices: context()
 * reads them each time and builds the text from the items. Any change to them or to the items
 * leads to refresh(), which redraws the preview, the limit and the footer. Copying builds the text
 * again from the same inputs and then accepts the dialog.
 */
#include "ui/inspector/metadata_context_review.h"

#include "metadata/agent_context_builder.h"
#include "ui/controls/immediate_button.h"
#include "ui/inspector/metadata_copy_button.h"
#include "ui/inspector/metadata_inspector_style.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QSlider>
#include <QVBoxLayout>

namespace quorvel {

using namespace MetadataInspectorStyle;

MetadataContextReview::MetadataContextReview(std::vector<MetadataItem> items, QWidget* parent)
    : QDialog(parent)
    , items_(std::move(items))
{
    setObjectName(QStringLiteral("metadata.context"));
    setWindowTitle(QStringLiteral("Copy Context"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(620, 540);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);

    auto* header = row(8);
    header->addWidget(label(QStringLiteral("Copy Context"), TextRole::Headline, this));
    header->addStretch(1);
    auto* cancel = textButton(QStringLiteral("Cancel"), int(QuorvelButtonKind::Secondary), int(QuorvelButtonSize::Regular), this);
    cancel->setObjectName(QStringLiteral("context.cancel"));
    cancel->setAction([this] { reject(); });
    header->addWidget(cancel);
    layout->addLayout(header);

    auto* switches = row(16);
    includeText_ = new QCheckBox(QStringLiteral("Extracted Text"), this);
    includeText_->setChecked(true);
    includeFields_ = new QCheckBox(QStringLiteral("Fields and Colors"), this);
    includeFields_->setChecked(true);
    switches->addWidget(includeText_);
    switches->addWidget(includeFields_);
    switches->addStretch(1);
    layout->addLayout(switches);

    auto* limit = row(8);
    budgetLabel_ = new QLabel(this);
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    budgetLabel_->setFont(digits);
    limit->addWidget(budgetLabel_);
    slider_ = new QSlider(Qt::Horizontal, this);
    // The slider counts in steps of kStep, not in bytes, so every position is a whole number of
    // steps. Starting at 1 makes the smallest limit one step and never zero.
    slider_->setRange(1, kMaximum / kStep);
    slider_->setSingleStep(1);
    slider_->setPageStep(1);
    slider_->setValue(kDefaultBudget / kStep);
    limit->addWidget(slider_, 1);
    layout->addLayout(limit);

    text_ = new QPlainTextEdit(this);
    text_->setReadOnly(true);
    text_->setFont(digits);
    text_->setObjectName(QStringLiteral("context.text"));
    layout->addWidget(text_, 1);

    auto* footer = row(8);
    footer_ = label(QString(), TextRole::Caption, this);
    footer_->setObjectName(QStringLiteral("context.footer"));
    footer->addWidget(footer_);
    footer->addStretch(1);
    auto* copyButton = textButton(QStringLiteral("Copy"), int(QuorvelButtonKind::Primary), int(QuorvelButtonSize::Regular), this);
    copyButton->setObjectName(QStringLiteral("context.copy"));
    copyButton->setAction([this] { copy(); });
    footer->addWidget(copyButton);
    layout->addLayout(footer);

    // Return confirms the copy; Escape cancels (the dialog's own).
    for (const int key : { int(Qt::Key_Return), int(Qt::Key_Enter) })
        new QShortcut(QKeySequence(key), this, [this] { copy(); });

    // The limit is what people change most: arrows and Home/End move it.
    slider_->setFocus(Qt::OtherFocusReason);
    // Connected only now because refresh() writes to the preview and the footer, which did not
    // exist yet when the boxes and the slider got their first values. The call below fills the
    // dialog for the first time.
    connect(includeText_, &QCheckBox::toggled, this, [this] { refresh(); });
    connect(includeFields_, &QCheckBox::toggled, this, [this] { refresh(); });
    connect(slider_, &QSlider::valueChanged, this, [this] { refresh(); });
    refresh();
}

// Keeps the chosen limit and switches and applies them to the new items.
void MetadataContextReview::setItems(std::vector<MetadataItem> items)
{
    items_ = std::move(items);
    refresh();
}

// Needs no refresh() of its own: toggled triggers it, and setting the value already shown emits
// nothing.
void MetadataContextReview::setIncludeText(bool on)
{
    includeText_->setChecked(on);
}

void MetadataContextReview::setIncludeFields(bool on)
{
    includeFields_->setChecked(on);
}

// Rounds down to a whole step and then clamps: 2 * kStep - 1 bytes becomes one step, zero or a
// negative number also becomes one step, and anything above kMaximum ends at the top of the range.
void MetadataContextReview::setBudget(int bytes)
{
    slider_->setValue(std::clamp(bytes / kStep, 1, kMaximum / kStep));
}

int MetadataContextReview::budget() const
{
    return slider_->value() * kStep;
}

QString MetadataContextReview::context() const
{
    return AgentContextBuilder::build(items_, budget(), includeText_->isChecked(), includeFields_->isChecked());
}

QString MetadataContextReview::footerText() const
{
    return footer_->text();
}

// Takes the text from context() and not from the preview widget, so what is copied does not depend
// on how the editor stores text.
void MetadataContextReview::copy()
{
    metadataCopyPlainText(context());
    accept();
}

void MetadataContextReview::refresh()
{
    const QString text = context();
    // Pads the number to five characters, so 800 becomes "  800"; with the fixed-width font the
    // label keeps its width and the slider beside it does not shift while it is dragged.
    budgetLabel_->setText(QStringLiteral("Byte limit: %1").arg(budget(), 5));
    // setPlainText() resets the cursor, the selection and the scroll position, so it is skipped
    // when a new limit gives the same text.
    if (text_->toPlainText() != text)
        text_->setPlainText(text);
    // Counts UTF-8 bytes, the unit of the limit, and not QString's UTF-16 units: "é" is one unit
    // but two bytes. The source count is the number of items given to the dialog.
    footer_->setText(QStringLiteral("%1 bytes \u00B7 %2 sources").arg(text.toUtf8().size()).arg(items_.size()));
}

} // namespace quorvel
