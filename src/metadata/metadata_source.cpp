/*
 * Converts a metadata source to stored JSON bytes and back; the writing and reading halves must
 * agree on member names, or a stored source won't read back equal.
 */
#include "metadata/metadata_source.h"

#include "platform/stored_json.h"

namespace quorvel {

QJsonObject MetadataSource::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("id"), id);
    // Stored as text that fromJson() maps back, so changing a kind's text makes sources stored
    // earlier unreadable.
    object.insert(QStringLiteral("kind"), toString(kind));
    if (assetHash)
        object.insert(QStringLiteral("assetHash"), *assetHash);
    if (url)
        object.insert(QStringLiteral("url"), *url);
    if (text)
        object.insert(QStringLiteral("text"), *text);
    // A JSON number is a double here, exact for whole numbers up to 2^53.
    object.insert(QStringLiteral("generation"), static_cast<double>(generation));
    if (crop)
        object.insert(QStringLiteral("crop"), crop->toJson());
    return object;
}

QByteArray MetadataSource::encode() const
{
    return encodeStoredJson(toJson());
}

MetadataSource MetadataSource::fromJson(const QJsonObject& object)
{
    MetadataSource source;
    source.id = requireString(object, QStringLiteral("id"));
    // An unknown kind throws instead of falling back to the struct's default, Image.
    const std::optional<MetadataKind> kind = metadataKindFromString(requireString(object, QStringLiteral("kind")));
    if (!kind)
        throw JsonDecodingError("The member \"kind\" names no metadata kind.");
    source.kind = *kind;
    // Absence gives nullopt, mirroring toJson(), which leaves unset optionals out but writes a
    // set, empty string.
    auto optionalText = [&](const QString& name) -> std::optional<QString> {
        if (!hasMember(object, name))
            return std::nullopt;
        return requireString(object, name);
    };
    source.assetHash = optionalText(QStringLiteral("assetHash"));
    source.url = optionalText(QStringLiteral("url"));
    source.text = optionalText(QStringLiteral("text"));
    source.generation = requireInteger(object, QStringLiteral("generation"));
    if (hasMember(object, QStringLiteral("crop")))
        source.crop = ImageCrop::fromJson(requireObject(object, QStringLiteral("crop")));
    return source;
}

MetadataSource MetadataSource::decode(const QByteArray& bytes)
{
    return fromJson(decodeStoredJsonObject(bytes));
}

} // namespace quorvel
