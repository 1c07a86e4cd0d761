#pragma once

#include <QString>
#include <QUuid>

#include <optional>

namespace quorvel {

// ".quorvel-workspace.json" at the root of a workspace folder.
struct WorkspaceMetadata {
    static constexpr const char* fileName = ".quorvel-workspace.json";

    QString format = QStringLiteral("quorvel.workspace");
    qint64 formatVersion = 1;
    std::optional<QUuid> inboxBoardID;
    QUuid workspaceID;

    // A fresh file's record: a new random workspace identity, no Waiting Room.
    static WorkspaceMetadata makeNew();

    // Reads and decodes the file in `workspaceFolder`. Throws the reading
    // error (FileOperationError) or the decoding error (JsonDecodingError).
    // Only the presence and types of the required keys are checked.
    static WorkspaceMetadata read(const QString& workspaceFolder);
    // Writes the whole file atomically; throws FileOperationError.
    void write(const QString& workspaceFolder) const;

    QByteArray encode() const;
    static WorkspaceMetadata decode(const QByteArray& bytes);

    bool operator==(const WorkspaceMetadata&) const = default;
};

} // namespace quorvel
