#pragma once

#include "values/note_style.h"

#include <QJsonObject>
#include <QMap>
#include <QString>

namespace quorvel {

// What the specimen of a font element shows and how.
struct FontSpecimenSettings {
    QString text;
    QString faceID;
    double size = 48;
    QMap<QString, double> axes;
    bool opticalSizing = true;
    double lineHeight = 1.2;
    double tracking = 0;
    QString alignment = QStringLiteral("left");
    NoteColor foreground{0.19, 0.21, 0.24};
    NoteColor background{0.98, 0.976, 0.965};

    // The settings a record gets when made without any: text = family.
    static FontSpecimenSettings defaults(const QString& family);

    bool valid() const;

    QJsonObject toJson() const;
    static FontSpecimenSettings fromJson(const QJsonObject& object);

    friend bool operator==(const FontSpecimenSettings& a, const FontSpecimenSettings& b);
};

} // namespace quorvel
