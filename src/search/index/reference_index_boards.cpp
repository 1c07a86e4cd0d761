/*
 * Serves per-board views of the index from one cached grouping of `records_`. boardKeys() rebuilds
 * that grouping when the write counter has moved since it was made; boardRecords() adds record
 * lists to it on demand, and labelFields() merges its label lists. Whatever changes the records
 * must therefore also advance `stateWrites_`, or these calls go on answering from the old
 * grouping.
 */
#include "search/index/reference_index.h"

#include "platform/uuid_text.h"

#include <algorithm>

namespace quorvel {

ReferenceIndex::BoardKeys& ReferenceIndex::boardKeys()
{
    if (!boardKeys_ || boardKeys_->writes != stateWrites_) {
        BoardKeys made;
        made.writes = stateWrites_;
        // uuidText() runs once per board here, not once per record.
        QHash<QUuid, QString> prefixes;
        for (auto it = records_.cbegin(); it != records_.cend(); ++it) {
            auto prefix = prefixes.constFind(it->boardID);
            if (prefix == prefixes.constEnd())
                prefix = prefixes.insert(it->boardID, uuidText(it->boardID));
            if (it.key().startsWith(*prefix))
                made.keys[it->boardID].append(it.key());
            // Labels are gathered even when the key lacks its board's prefix, so a record can be
            // in `labels` and not in `keys`.
            const auto labels = it->fields.constFind(QStringLiteral("quorvel.labels"));
            if (labels != it->fields.constEnd())
                made.labels[it->boardID].append({it.key(), *labels});
        }
        for (const ReferenceLabelGraph::Edge& edge : std::as_const(labelByReference_))
            made.edges[edge.board].append(edge);
        for (QStringList& keys : made.keys)
            std::sort(keys.begin(), keys.end());
        for (auto& labels : made.labels)
            std::sort(labels.begin(), labels.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        boardKeys_.emplace(std::move(made));
    }
    return *boardKeys_;
}

QList<ReferenceRecord> ReferenceIndex::boardRecords(const QUuid& boardID)
{
    return onIndex([&] {
        BoardKeys& known = boardKeys();
        if (const auto cached = known.records.constFind(boardID); cached != known.records.constEnd())
            return *cached;
        const QStringList keys = known.keys.value(boardID);
        QList<ReferenceRecord> records;
        records.reserve(keys.size());
        for (const QString& key : keys)
            records.append(records_.value(key));
        // Kept inside the grouping, so the next rebuild drops it. A board without keys stores an
        // empty list.
        known.records.insert(boardID, records);
        return records;
    });
}

QList<std::pair<QString, QString>> ReferenceIndex::labelFields(const std::optional<QSet<QUuid>>& boardIDs)
{
    return onIndex([&] {
        const BoardKeys& known = boardKeys();
        QList<std::pair<QString, QString>> fields;
        for (auto it = known.labels.cbegin(); it != known.labels.cend(); ++it) {
            if (!boardIDs || boardIDs->contains(it.key()))
                fields.append(*it);
        }
        // Each board's list is sorted already, but the joined list is not.
        std::sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        return fields;
    });
}

quint64 ReferenceIndex::writeCount()
{
    return onIndex([&] { return stateWrites_; });
}

} // namespace quorvel
