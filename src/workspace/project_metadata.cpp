/*
 * Converts a project's identity record to and from the JSON file in its folder. Reading loads the
 * whole file and decodes it; writing encodes the record and replaces the file atomically, so a
 * reader does not meet a half-written one. All three members are required when decoding, and a
 * missing one throws.
 */
#include "workspace/project_metadata.h"

#include "platform/atomic_file.h"
#include "platform/stored_json.h"
#include "platform/uuid_text.h"
#include "workspace/metadata_file.h"

#include <QJsonObject>

namespace quorvel {

ProjectMetadata ProjectMetadata::makeNew()
{
    ProjectMetadata metadata;
    // Only the id needs setting, since the format name and version come from the struct's
    // defaults.
    metadata.projectID = makeUuid();
    return metadata;
}

ProjectMetadata ProjectMetadata::read(const QString& projectFolder)
{
    return decode(readMetadataFile(projectFolder + u'/' + QString::fromLatin1(fileName)));
}

std::optional<ProjectMetadata> ProjectMetadata::tryRead(const QString& projectFolder)
{
    // A missing file and a damaged one give the same empty result, so call read instead where the
    // reason matters.
    try {
        return read(projectFolder);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void ProjectMetadata::write(const QString& projectFolder) const
{
    writeFileAtomically(projectFolder + u'/' + QString::fromLatin1(fileName), encode());
}

QByteArray ProjectMetadata::encode() const
{
    QJsonObject object;
    object.insert(QStringLiteral("format"), format);
    object.insert(QStringLiteral("formatVersion"), formatVersion);
    object.insert(QStringLiteral("projectID"), uuidText(projectID));
    return encodeStoredJson(object);
}

ProjectMetadata ProjectMetadata::decode(const QByteArray& bytes)
{
    const QJsonObject object = decodeStoredJsonObject(bytes);
    // The stored values replace the defaults: a file with version 2 decodes to formatVersion 2,
    // and encode would write 2 again.
    ProjectMetadata metadata;
    metadata.format = requireString(object, QStringLiteral("format"));
    metadata.formatVersion = requireInteger(object, QStringLiteral("formatVersion"));
    metadata.projectID = requireMetadataUuid(object, QStringLiteral("projectID"));
    return metadata;
}

} // namespace quorvel
