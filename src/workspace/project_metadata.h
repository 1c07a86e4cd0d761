#pragma once

#include <QString>
#include <QUuid>

namespace quorvel {

// ".quorvel-project.json", the mark of a project folder.
struct ProjectMetadata {
    static constexpr const char* fileName = ".quorvel-project.json";

    QString format = QStringLiteral("quorvel.project");
    qint64 formatVersion = 1;
    QUuid projectID;

    static ProjectMetadata makeNew();

    // Throws the reading or decoding error.
    static ProjectMetadata read(const QString& projectFolder);
    // Nothing when the file is missing, unreadable or malformed: such a
    // folder is simply not a project.
    static std::optional<ProjectMetadata> tryRead(const QString& projectFolder);
    void write(const QString& projectFolder) const;

    QByteArray encode() const;
    static ProjectMetadata decode(const QByteArray& bytes);
};

} // namespace quorvel
