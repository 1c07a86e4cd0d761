#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace quorvel {

// The record of a board package's "manifest.json".
struct BoardManifest {
    static constexpr const char* currentFormat = "quorvel.board";
    static constexpr qint64 currentFormatVersion = 7;

    QString format = QString::fromLatin1(currentFormat);
    qint64 formatVersion = currentFormatVersion;
    QUuid boardID;
    QDateTime createdAt;
    qint64 lastSavedRevision = 0;
    QStringList assetHashes;
    std::optional<QStringList> fontExportOmissions;

    // Shared stored-JSON form: sorted members, compact, "boardID" upper case,
    // "fontExportOmissions" left out when absent.
    QByteArray encode() const;
    // Throws JsonDecodingError for a missing or mistyped required member.
    static BoardManifest decode(const QByteArray& bytes);

    bool operator==(const BoardManifest&) const = default;
};

} // namespace quorvel
