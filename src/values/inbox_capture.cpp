/*
 * Creates the capture stamp of an element and converts it to and from JSON; reading requires each
 * member and fails without it.
 */
#include "values/inbox_capture.h"

#include "values/stored_decoding_error.h"
#include "platform/dates.h"

namespace quorvel {

InboxCapture InboxCapture::now(const QUuid& batchID, qint64 ordinal)
{
    // The braces fill the fields by position, so this order must follow the declaration in the
    // struct.
    return InboxCapture{currentDateWholeSeconds(), batchID, ordinal};
}

QJsonObject InboxCapture::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("batchID"), stored::uuidValue(batchID));
    object.insert(QStringLiteral("capturedAt"), stored::dateValue(capturedAt));
    object.insert(QStringLiteral("ordinal"), QJsonValue(ordinal));
    return object;
}

InboxCapture InboxCapture::fromJson(const QJsonObject& object)
{
    InboxCapture capture;
    capture.batchID = stored::uuid(object, QStringLiteral("batchID"));
    capture.capturedAt = stored::date(object, QStringLiteral("capturedAt"));
    capture.ordinal = stored::integer(object, QStringLiteral("ordinal"));
    return capture;
}

} // namespace quorvel
