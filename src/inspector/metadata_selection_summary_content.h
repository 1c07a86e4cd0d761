#pragma once

#include "metadata/metadata_item.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>
#include <vector>

namespace quorvel {

class MetadataInspectorModel;

// What the selection badge says for the current selection: one element's
// title, summary and palette strip, or the count of selected elements.
struct MetadataSelectionSummaryContent {
    QString heading = QStringLiteral("Selection metadata");
    // One known element:
    std::optional<MetadataKind> kind;
    QString title;
    std::optional<QString> summary;
    QStringList swatches; // hex texts, at most 8
    // Otherwise:
    QString countLine;
    QString hint;
    QString revision;

    bool single() const { return kind.has_value(); }

    static constexpr int kMaxSwatches = 8;
    static MetadataSelectionSummaryContent make(const QSet<QUuid>& selection, const std::vector<MetadataItem>& items);
};

} // namespace quorvel
