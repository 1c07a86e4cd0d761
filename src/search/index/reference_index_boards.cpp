#include "search/index/reference_index.h"

#include "platform/uuid_text.h"

#include <algorithm>

namespace quorvel {

QList<ReferenceRecord> ReferenceIndex::boardRecords(const QUuid& boardID)
{
    const QString prefix = uuidText(boardID);
    return onIndex([&] {
        QStringList keys;
        for (auto it = records_.cbegin(); it != records_.cend(); ++it) {
            if (it.key().startsWith(prefix) && it->boardID == boardID)
                keys.append(it.key());
        }
        std::sort(keys.begin(), keys.end());
        QList<ReferenceRecord> records;
        records.reserve(keys.size());
        for (const QString& key : std::as_const(keys))
            records.append(records_.value(key));
        return records;
    });
}

QList<std::pair<QString, QString>> ReferenceIndex::labelFields(const std::optional<QSet<QUuid>>& boardIDs)
{
    return onIndex([&] {
        QList<std::pair<QString, QString>> fields;
        for (auto it = records_.cbegin(); it != records_.cend(); ++it) {
            if (boardIDs && !boardIDs->contains(it->boardID))
                continue;
            const auto labels = it->fields.constFind(QStringLiteral("quorvel.labels"));
            if (labels != it->fields.constEnd())
                fields.append({it.key(), *labels});
        }
        std::sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        return fields;
    });
}

} // namespace quorvel
