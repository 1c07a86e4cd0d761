/*
 * Stores a processor's bytes under their own SHA-256 hash, so equal content shares one file.
 */
#include "metadata/metadata_input.h"

#include "colour/output/metadata_error.h"
#include "platform/atomic_file.h"
#include "platform/sha256.h"

#include <QDir>
#include <QFileInfo>

namespace quorvel {

MetadataArtifact MetadataInput::writeArtifact(const QByteArray& bytes, const QString& role, const QString& mime) const
{
    if (bytes.isEmpty() || bytes.size() > MetadataOutput::kMaxArtifactBytes)
        throw MetadataError::invalidOutput();
    const QString hash = sha256Hex(bytes);
    // A hash that begins with 3fa9 goes into the subfolder 3f.
    const QString folder = assetDirectory + u'/' + hash.left(2);
    if (!QDir().mkpath(folder))
        throw FileOperationError(EACCES, folder);
    const QString path = folder + u'/' + hash;
    // The name is derived from the content, so a file already there is kept and not written again.
    if (!QFileInfo::exists(path))
        writeFileAtomically(path, bytes);
    MetadataArtifact artifact;
    artifact.hash = hash;
    artifact.role = role;
    artifact.mime = mime;
    artifact.bytes = bytes.size();
    return artifact;
}

} // namespace quorvel
