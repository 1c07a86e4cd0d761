/*
 * Turns one text segment into JSON by two routes and reads it back by a third. toJson() builds an
 * object in memory, while encoded() has write() put the members straight into a StoredJsonWriter
 * and takes the bytes from it. fromJson() reads the same members, so one added to a single route
 * has to be added to the others as well.
 */
#include "colour/output/metadata_text.h"

#include "colour/output/metadata_json.h"
#include "platform/stored_json.h"
#include "platform/stored_json_writer.h"

#include <limits>

namespace quorvel {

QJsonObject MetadataText::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("ordinal"), ordinal);
    object.insert(QStringLiteral("text"), text);
    if (box)
        object.insert(QStringLiteral("box"), metadata_json::numberArray(*box));
    if (confidence)
        object.insert(QStringLiteral("confidence"), jsonNumber(*confidence));
    if (time)
        object.insert(QStringLiteral("time"), jsonNumber(*time));
    return object;
}

void MetadataText::write(StoredJsonWriter& w) const
{
    w.beginObject();
    // QJsonObject keeps its keys sorted, so the members go out as box, confidence, ordinal, text,
    // time; toJson() may insert them in another order.
    if (box) {
        w.key(QLatin1StringView("box"));
        w.numbers(*box);
    }
    if (confidence) {
        w.key(QLatin1StringView("confidence"));
        w.number(*confidence);
    }
    w.key(QLatin1StringView("ordinal"));
    w.integer(ordinal);
    w.key(QLatin1StringView("text"));
    w.string(text);
    if (time) {
        w.key(QLatin1StringView("time"));
        w.number(*time);
    }
    w.endObject();
}

QByteArray MetadataText::encoded() const
{
    StoredJsonWriter w;
    write(w);
    return w.take();
}

MetadataText MetadataText::fromJson(const QJsonObject& object)
{
    MetadataText segment;
    const qint64 ordinal = requireInteger(object, QStringLiteral("ordinal"));
    // Tested on the 64-bit value, before the cast narrows it: 2147483648 is refused here, while
    // negative ordinals that fit an int pass.
    if (ordinal < std::numeric_limits<int>::min() || ordinal > std::numeric_limits<int>::max())
        throw JsonDecodingError("Member \"ordinal\" is out of range.");
    segment.ordinal = static_cast<int>(ordinal);
    segment.text = requireString(object, QStringLiteral("text"));
    if (hasMember(object, QStringLiteral("box")))
        segment.box = metadata_json::requireNumberArray(object, QStringLiteral("box"));
    if (hasMember(object, QStringLiteral("confidence")))
        segment.confidence = requireNumber(object, QStringLiteral("confidence"));
    if (hasMember(object, QStringLiteral("time")))
        segment.time = requireNumber(object, QStringLiteral("time"));
    return segment;
}

} // namespace quorvel
