/*
 * Reads metadata files and their UUID members for the manifest and project code, which gets either
 * a complete value or an exception.
 */
#include "workspace/metadata_file.h"

#include "platform/atomic_file.h"
#include "platform/stored_json.h"
#include "platform/uuid_text.h"

#include <QFile>

#include <cerrno>

namespace quorvel {

QByteArray readMetadataFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // The error code is chosen here: a file that exists but will not open counts as EACCES,
        // any other as ENOENT.
        const int error = file.exists() ? EACCES : ENOENT;
        throw FileOperationError(error, path);
    }
    const QByteArray bytes = file.readAll();
    // readAll can return a short array after a fault, so only the file's error state tells a full
    // read from a broken one.
    if (file.error() != QFileDevice::NoError)
        throw FileOperationError(EIO, path);
    return bytes;
}

QUuid requireMetadataUuid(const QJsonObject& object, const QString& name)
{
    const std::optional<QUuid> id = parseUuid(requireString(object, name));
    if (!id)
        throw JsonDecodingError("The member \"" + name.toStdString() + "\" is not a UUID.");
    return *id;
}

} // namespace quorvel
