#pragma once

#include "ai/bridge/json_value.h"
#include "ai/write/quorvel_write_service.h"

#include <QRectF>
#include <QSet>
#include <QString>
#include <QUuid>

namespace quorvel {

// The board-reading tool: one board's elements page by page in reading
// order, its inferred sections, who made each element, and the labels in
// use, all from the search index. Also the small reply rules that the other
// board-reading tools share.
class QuorvelBoardReader {
public:
    QuorvelBoardReader() = delete;

    static constexpr int kDefaultLimit = 60;
    static constexpr qsizetype kTitleBytes = 160;
    static constexpr qsizetype kAnnotationBytes = 300;
    static constexpr int kAnnotationLimit = 8;

    static QuorvelMCPResponse getBoard(QuorvelWriteService& service, QuorvelWriteService::Call& call);

    // {"x", "y", "width", "height"}, each rounded to a whole canvas unit
    // (halves away from zero).
    static JsonObject boundsObject(const QRectF& rect);
    // The longest prefix of at most `bytes` UTF-8 bytes that splits no
    // character.
    static QString prefix(const QString& text, qsizetype bytes);
    // The ids of the boards the call may read: the only boards whose labels
    // a reply may show.
    static QSet<QUuid> readableIDs(const QuorvelWriteService::Call& call);
    // "labels_in_use" over the readable boards.
    static JsonArray labelsInUse(const QuorvelWriteService& service, const QuorvelWriteService::Call& call);
};

} // namespace quorvel
