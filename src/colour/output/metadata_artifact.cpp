#include "colour/output/metadata_artifact.h"

#include "platform/stored_json.h"

namespace quorvel {

QJsonObject MetadataArtifact::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("hash"), hash);
    object.insert(QStringLiteral("role"), role);
    object.insert(QStringLiteral("mime"), mime);
    object.insert(QStringLiteral("bytes"), static_cast<qint64>(bytes));
    return object;
}

MetadataArtifact MetadataArtifact::fromJson(const QJsonObject& object)
{
    MetadataArtifact artifact;
    artifact.hash = requireString(object, QStringLiteral("hash"));
    artifact.role = requireString(object, QStringLiteral("role"));
    artifact.mime = requireString(object, QStringLiteral("mime"));
    artifact.bytes = requireInteger(object, QStringLiteral("bytes"));
    return artifact;
}

} // namespace quorvel
