/*
 * Builds a read-only list of an element's metadata records, one block per record. Records pass
 * through records(), which drops those with nothing to show, and their fields through
 * visibleFields(), which drops bookkeeping keys; the constructor then lays out what is left.
 * Nothing updates the widget afterwards: it works from its own copy of the item, and a change
 * needs a new widget.
 */
#include "ui/inspector/metadata_details_content.h"

#include "inspector/metadata_info_presentation.h"
#include "ui/controls/quorvel_tooltip_modifier.h"
#include "ui/inspector/metadata_copy_button.h"
#include "ui/inspector/metadata_inspector_style.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvel {

using namespace MetadataInspectorStyle;

const QStringList& MetadataDetailsContent::hiddenKeys()
{
    static const QStringList keys { QStringLiteral("etag"), QStringLiteral("lastModified"), QStringLiteral("fetched"), QStringLiteral("checked") };
    return keys;
}

std::vector<MetadataField> MetadataDetailsContent::visibleFields(const MetadataOutput& output)
{
    std::vector<MetadataField> fields;
    for (const MetadataField& field : output.fields) {
        // The match is case-sensitive and on the key, not the label: "etag" is dropped while
        // "ETag" would be shown.
        if (!hiddenKeys().contains(field.key, Qt::CaseSensitive))
            fields.push_back(field);
    }
    return fields;
}

std::vector<MetadataRecord> MetadataDetailsContent::records(const MetadataItem& item)
{
    std::vector<MetadataRecord> listed;
    for (const MetadataRecord& record : item.records) {
        // A record is listed for a visible field, an unavailable note or an error. One whose
        // output holds just etag and fetched, with no note and no error, is left out, so the list
        // has no title with nothing under it.
        const bool hasFields = record.output && !visibleFields(*record.output).empty();
        const bool hasNote = record.output && record.output->unavailable;
        if (hasFields || hasNote || record.error)
            listed.push_back(record);
    }
    return listed;
}

MetadataDetailsContent::MetadataDetailsContent(const MetadataItem& item, QWidget* parent)
    : QWidget(parent)
    , item_(item)
{
    setObjectName(QStringLiteral("metadata.details"));
    auto* list = column(16);
    setLayout(list);
    for (const MetadataRecord& record : records(item_)) {
        auto* block = new QWidget(this);
        block->setObjectName(QStringLiteral("details.record:") + record.id());
        auto* rows = column(8);
        block->setLayout(rows);
        rows->addWidget(label(record.title, TextRole::Subheadline, block, false, false, 0, QFont::DemiBold));
        if (record.output) {
            // Sensitive fields are set aside in this pass and added after the ordinary rows and
            // the note, so their group sits below both whatever their place in the output.
            std::vector<MetadataField> sensitive;
            for (const MetadataField& field : visibleFields(*record.output)) {
                if (field.sensitive)
                    sensitive.push_back(field);
                else
                    rows->addWidget(fieldRow(field));
            }
            if (record.output->unavailable)
                rows->addWidget(label(*record.output->unavailable, TextRole::Caption, block, true, true));
            if (!sensitive.empty()) {
                auto* group = new QWidget(block);
                group->setObjectName(QStringLiteral("details.sensitive"));
                auto* groupLayout = column(6);
                group->setLayout(groupLayout);
                auto* toggle = new QToolButton(group);
                toggle->setText(QStringLiteral("Sensitive Fields"));
                toggle->setFont(MetadataInspectorStyle::font(TextRole::Caption));
                toggle->setCheckable(true);
                toggle->setChecked(false);
                toggle->setArrowType(Qt::RightArrow);
                toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
                toggle->setAutoRaise(true);
                groupLayout->addWidget(toggle);
                auto* content = new QWidget(group);
                auto* contentLayout = column(6);
                content->setLayout(contentLayout);
                for (const MetadataField& field : sensitive)
                    contentLayout->addWidget(fieldRow(field));
                // The group starts folded, matching the unchecked toggle and its right arrow; the
                // handler below keeps arrow and visibility in step.
                content->setVisible(false);
                groupLayout->addWidget(content);
                connect(toggle, &QToolButton::toggled, content, [toggle, content](bool open) {
                    toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
                    content->setVisible(open);
                });
                rows->addWidget(group);
            }
        }
        if (record.error)
            rows->addWidget(label(MetadataInfoPresentation::errorText(*record.error), TextRole::Caption, block, true, true));
        rows->addWidget(divider(block));
        list->addWidget(block);
    }
}

QWidget* MetadataDetailsContent::fieldRow(const MetadataField& field)
{
    // The row is created with this widget as parent and moves to the block or group when it is
    // added to that widget's layout.
    auto* rowWidget = new QWidget(this);
    rowWidget->setObjectName(QStringLiteral("field:") + field.key);
    auto* layout = row(12);
    rowWidget->setLayout(layout);
    auto* name = label(field.label, TextRole::Caption, rowWidget, true);
    name->setFixedWidth(90);
    name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(name, 0, Qt::AlignTop);
    const QString shown = MetadataInfoPresentation::fieldValueText(field);
    auto* value = label(shown, TextRole::Caption, rowWidget, false, true);
    value->setObjectName(QStringLiteral("field.value"));
    value->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    value->setMinimumWidth(20);
    quorvelHelp(value, shown);
    value->setContextMenuPolicy(Qt::CustomContextMenu);
    // The menu copies the raw value, while the label and tooltip show the formatted text. The
    // string is copied into the lambda because the field reference may be gone when the menu
    // opens.
    const QString text = field.value;
    connect(value, &QWidget::customContextMenuRequested, value, [value, text](const QPoint& at) {
        auto* menu = new QMenu(value);
        // popup() returns at once, so the menu has to delete itself when it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addAction(QStringLiteral("Copy"), [text] { metadataCopyPlainText(text); });
        menu->popup(value->mapToGlobal(at));
    });
    layout->addWidget(value, 1);
    return rowWidget;
}

} // namespace quorvel
