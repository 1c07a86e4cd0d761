/*
 * Walks the text from one grapheme boundary to the next and cuts only there, so a combined
 * character is never split between pieces.
 */
#include "metadata/processors/metadata_segmenter.h"

#include <QTextBoundaryFinder>

namespace quorvel {

std::vector<MetadataText> MetadataSegmenter::segments(const QString& text)
{
    std::vector<MetadataText> result;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    qsizetype characters = 0;
    qsizetype inSegment = 0;
    qsizetype last = 0;
    while (characters < kMaxCharacters) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            break;
        ++characters;
        last = next;
        if (++inSegment == kSegmentCharacters) {
            result.push_back(MetadataText{static_cast<int>(result.size()), text.mid(start, next - start), {}, {}, {}});
            start = next;
            inSegment = 0;
        }
    }
    // The rest after the last full piece: 4,500 characters give 2,000, 2,000 and 500, while
    // exactly 4,000 leave inSegment at 0 and add no empty piece.
    if (inSegment > 0) {
        result.push_back(MetadataText{static_cast<int>(result.size()), text.mid(start, last - start), {}, {}, {}});
    }
    return result;
}

} // namespace quorvel
