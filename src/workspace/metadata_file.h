#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUuid>

namespace quorvel {

// Reads a metadata file whole; throws FileOperationError.
QByteArray readMetadataFile(const QString& path);

// A required UUID member; throws JsonDecodingError.
QUuid requireMetadataUuid(const QJsonObject& object, const QString& name);

} // namespace quorvel
