#pragma once

#include "values/font_element_face.h"
#include "values/font_element_settings.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QString>
#include <optional>

namespace quorvel {

// The payload of a font element: one family with its faces, specimen,
// licence evidence and files. Files live in memory while fresh and in the
// board's asset folder once stored (then `files` is empty and
// `assetDirectory` names the folder).
struct FontElementData {
    QString family;
    QList<FontFace> faces;
    FontSpecimenSettings settings;
    std::optional<QString> sourceURL;
    QString evidenceLevel;
    std::optional<QString> sourceReferenceID;
    std::optional<QString> licenseHash;
    std::optional<bool> redistributionPermission;
    std::optional<bool> assetsOmitted;
    QMap<QString, QByteArray> files; // keyed by lower-case SHA-256 hex
    std::optional<QString> assetDirectory;

    // Without settings the defaults are used, with the family as text.
    static FontElementData make(const QString& family, const QList<FontFace>& faces,
                                const std::optional<FontSpecimenSettings>& settings,
                                const QString& evidenceLevel);

    // Largest file bytes() reads from the asset folder.
    static constexpr qint64 kMaxStoredFileBytes = 33554432;

    bool valid() const;
    std::optional<FontFace> selectedFace() const;
    bool isVariable() const;
    std::optional<QByteArray> bytes(const QString& hash) const;
    QSet<QString> hashes() const;
    QString css() const;
    FontElementData publicData() const;
    QString specimenSignature() const;

    // Never writes or reads `files` and `assetDirectory`.
    QJsonObject toJson() const;                                // throws JsonEncodingError
    static FontElementData fromJson(const QJsonObject& object); // throws StoredDecodingError

    friend bool operator==(const FontElementData& a, const FontElementData& b);
};

} // namespace quorvel
