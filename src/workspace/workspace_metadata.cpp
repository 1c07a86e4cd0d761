/*
 * Converts the workspace record to and from JSON: read loads the file and hands its bytes to
 * decode, and write stores what encode returns.
 */
#include "workspace/workspace_metadata.h"

#include "platform/atomic_file.h"
#include "platform/stored_json.h"
#include "platform/uuid_text.h"
#include "workspace/metadata_file.h"

#include <QJsonObject>

namespace quorvel {

WorkspaceMetadata WorkspaceMetadata::makeNew()
{
    // The member defaults already supply the format name and version 1, so only the identity needs
    // filling in.
    WorkspaceMetadata metadata;
    metadata.workspaceID = makeUuid();
    return metadata;
}

WorkspaceMetadata WorkspaceMetadata::read(const QString& workspaceFolder)
{
    return decode(readMetadataFile(workspaceFolder + u'/' + QString::fromLatin1(fileName)));
}

void WorkspaceMetadata::write(const QString& workspaceFolder) const
{
    writeFileAtomically(workspaceFolder + u'/' + QString::fromLatin1(fileName), encode());
}

QByteArray WorkspaceMetadata::encode() const
{
    QJsonObject object;
    object.insert(QStringLiteral("format"), format);
    object.insert(QStringLiteral("formatVersion"), formatVersion);
    // Left out when unset, matching decode, which reads the key only if present; an unset identity
    // thus survives a round trip.
    if (inboxBoardID)
        object.insert(QStringLiteral("inboxBoardID"), uuidText(*inboxBoardID));
    object.insert(QStringLiteral("workspaceID"), uuidText(workspaceID));
    return encodeStoredJson(object);
}

WorkspaceMetadata WorkspaceMetadata::decode(const QByteArray& bytes)
{
    const QJsonObject object = decodeStoredJsonObject(bytes);
    WorkspaceMetadata metadata;
    // Format and version are taken as found, not compared with the defaults: a record with version
    // 2 decodes and is encoded as 2 again.
    metadata.format = requireString(object, QStringLiteral("format"));
    metadata.formatVersion = requireInteger(object, QStringLiteral("formatVersion"));
    metadata.workspaceID = requireMetadataUuid(object, QStringLiteral("workspaceID"));
    if (hasMember(object, QStringLiteral("inboxBoardID")))
        metadata.inboxBoardID = requireMetadataUuid(object, QStringLiteral("inboxBoardID"));
    return metadata;
}

} // namespace quorvel
