#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QUuid>

namespace quorvel {

// The Waiting Room capture stamp of an element.
struct InboxCapture {
    QDateTime capturedAt;
    QUuid batchID;
    qint64 ordinal = 0;

    // A stamp for now, in whole seconds, so it equals itself after storing.
    static InboxCapture now(const QUuid& batchID, qint64 ordinal);

    // "batchID", "capturedAt" (ISO-8601), "ordinal"; all required.
    QJsonObject toJson() const;                             // throws JsonEncodingError
    static InboxCapture fromJson(const QJsonObject& object); // throws StoredDecodingError

    friend bool operator==(const InboxCapture& a, const InboxCapture& b) = default;
};

} // namespace quorvel
