/*
 * Builds the badge's content from a selection and the items passed with it. One selected id with
 * an item yields title, summary and swatches; anything else yields a count and a hint, leaving
 * kind unset so that single() is false.
 */
#include "inspector/metadata_selection_summary_content.h"

#include "inspector/metadata_info_presentation.h"
#include "inspector/metadata_latency_trace.h"

namespace quorvel {

MetadataSelectionSummaryContent MetadataSelectionSummaryContent::make(const QSet<QUuid>& selection,
                                                                      const std::vector<MetadataItem>& items)
{
    MetadataSelectionSummaryContent content;
    content.revision = MetadataLatencyTrace::selectionRevision(selection);
    if (selection.size() == 1 && !items.empty()) {
        const MetadataItem& item = items.front();
        content.kind = item.kind;
        content.title = MetadataInfoPresentation::title(item);
        content.summary = MetadataInfoPresentation::summary(item);
        for (const MetadataRecord& record : item.records) {
            if (!record.output || record.output->colors.empty())
                continue;
            for (const MetadataColor& colour : record.output->colors) {
                if (content.swatches.size() == kMaxSwatches)
                    break;
                content.swatches.push_back(colour.hex);
            }
            // Only the first record with colours fills the strip, even when it holds fewer than
            // kMaxSwatches.
            break;
        }
        return content;
    }
    // Also reached by one id without an item, giving "1 selected item"; an empty selection reads
    // "0 selected items".
    const qsizetype count = selection.size();
    content.countLine = QStringLiteral("%1 selected %2").arg(count).arg(count == 1 ? QStringLiteral("item") : QStringLiteral("items"));
    content.hint = items.empty() ? QStringLiteral("View metadata and processing status") : QStringLiteral("View details, text, and colors");
    return content;
}

} // namespace quorvel
