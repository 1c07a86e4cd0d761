/*
 * Converts replies and their attached images to JSON and back. Reading a reply reads each of its
 * images in turn, so one malformed image makes the whole reply fail. A shared helper looks up a
 * required key and checks its kind in one step, which is why missing and mistyped keys give the
 * same error.
 */
#include "ai/bridge/quorvel_mcp_response.h"

namespace quorvel {

namespace {

// The result is a reference obtained from object, so copy the value out while object is alive, as
// the callers here do.
const JsonValue& required(const JsonValue& object, const char* key, JsonValue::Kind kind)
{
    const JsonValue& value = object[QString::fromLatin1(key)];
    // The kind must match exactly and nothing is converted: a width of any number kind other than
    // Integer throws.
    if (value.kind() != kind)
        throw JsonValueError(std::string("Missing or mistyped ") + key + ".");
    return value;
}

} // namespace

JsonValue QuorvelMCPImage::toJson() const
{
    JsonObject object{{QStringLiteral("referenceID"), referenceID},
                      {QStringLiteral("data"), data},
                      {QStringLiteral("mimeType"), mimeType},
                      {QStringLiteral("width"), width},
                      {QStringLiteral("height"), height}};
    // An empty list is still written. It tells a font drawn without substitutes from a picture
    // that involved no font, which has no such key.
    if (fallbackFonts) {
        JsonArray fonts;
        for (const QString& font : *fallbackFonts)
            fonts.emplace_back(font);
        object[QStringLiteral("fallbackFonts")] = JsonValue(std::move(fonts));
    }
    return JsonValue(std::move(object));
}

QuorvelMCPImage QuorvelMCPImage::fromJson(const JsonValue& value)
{
    if (!value.isObject())
        throw JsonValueError("An image must be an object.");
    QuorvelMCPImage image;
    image.referenceID = required(value, "referenceID", JsonValue::Kind::String).toString();
    image.data = required(value, "data", JsonValue::Kind::String).toString();
    image.mimeType = required(value, "mimeType", JsonValue::Kind::String).toString();
    image.width = required(value, "width", JsonValue::Kind::Integer).toInteger();
    image.height = required(value, "height", JsonValue::Kind::Integer).toInteger();
    if (value.contains(QStringLiteral("fallbackFonts"))) {
        QStringList fonts;
        // Either each entry is a string or the read fails; the list reaches the image only after
        // the loop.
        for (const JsonValue& font : required(value, "fallbackFonts", JsonValue::Kind::Array).toArray()) {
            if (!font.isString())
                throw JsonValueError("fallbackFonts must hold strings.");
            fonts.append(font.toString());
        }
        image.fallbackFonts = fonts;
    }
    return image;
}

// The server also uses this shape for replies it makes itself, such as UNKNOWN_TOOL, so they pass
// through toolResult like any other tool error.
QuorvelMCPResponse QuorvelMCPResponse::failure(const QString& status, const QString& message)
{
    return {JsonObject{{QStringLiteral("status"), status}, {QStringLiteral("message"), message}}, {}, true};
}

JsonValue QuorvelMCPResponse::toJson() const
{
    JsonArray list;
    for (const QuorvelMCPImage& image : images)
        list.push_back(image.toJson());
    // The images key is written even when the list is empty, because fromJson requires it.
    return JsonValue(JsonObject{{QStringLiteral("payload"), JsonValue(payload)},
                                {QStringLiteral("images"), JsonValue(std::move(list))},
                                {QStringLiteral("isError"), isError}});
}

QuorvelMCPResponse QuorvelMCPResponse::fromJson(const JsonValue& value)
{
    if (!value.isObject())
        throw JsonValueError("A reply must be an object.");
    QuorvelMCPResponse response;
    response.payload = required(value, "payload", JsonValue::Kind::Object).toObject();
    for (const JsonValue& image : required(value, "images", JsonValue::Kind::Array).toArray())
        response.images.append(QuorvelMCPImage::fromJson(image));
    response.isError = required(value, "isError", JsonValue::Kind::Boolean).toBool();
    return response;
}

} // namespace quorvel
