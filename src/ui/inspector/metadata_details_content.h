#pragma once

#include "metadata/metadata_item.h"

#include <QStringList>
#include <QWidget>

#include <vector>

namespace quorvel {

// The record-by-record field list of one element: each listed record's
// title, its visible fields as label and value rows, its unavailable note,
// its sensitive fields folded away, and its error. Read-only apart from
// copying a value.
class MetadataDetailsContent final : public QWidget {
    Q_OBJECT

public:
    static const QStringList& hiddenKeys();
    static std::vector<MetadataField> visibleFields(const MetadataOutput& output);
    // The records the list shows, in the item's order.
    static std::vector<MetadataRecord> records(const MetadataItem& item);

    explicit MetadataDetailsContent(const MetadataItem& item, QWidget* parent = nullptr);

    const MetadataItem& item() const { return item_; }
    // The value widget of a field row (its context menu copies the value).
    QWidget* fieldRow(const MetadataField& field);

private:
    MetadataItem item_;
};

} // namespace quorvel
