#pragma once

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <optional>

namespace quorvel {

// One variation axis of a face.
struct FontAxis {
    QString tag;  // four characters, e.g. "wght"
    QString name;
    double minimum = 0;
    double maximum = 0;
    double defaultValue = 0;

    QString id() const { return tag; }
    // The tag's UTF-8 bytes folded into a big-endian 32-bit number.
    quint32 identifier() const;
    bool valid() const;

    QJsonObject toJson() const;
    static FontAxis fromJson(const QJsonObject& object);

    friend bool operator==(const FontAxis& a, const FontAxis& b);
};

// One face of a family, read from a font file.
struct FontFace {
    // Variation axes a face or a specimen may carry.
    static constexpr qsizetype kMaxAxes = 32;

    QString hash; // SHA-256 of the font file; collection faces share it
    qint64 index = 0;
    QString family;
    QString style;
    QString postScriptName;
    QString version;
    QString designer;
    std::optional<QString> vendor;
    std::optional<qint64> embeddingFlags;
    std::optional<qint64> weight;
    std::optional<bool> italic;
    std::optional<QMap<QString, double>> instanceValues;
    QString license;
    QList<FontAxis> axes;
    QString mime;

    // hash ":" index
    QString id() const;
    bool valid() const;

    QJsonObject toJson() const;
    static FontFace fromJson(const QJsonObject& object);

    friend bool operator==(const FontFace& a, const FontFace& b);
};

// Helpers shared by the font records' coding and validity.
bool fontHexDigest(const QString& text); // exactly 64 lower-case hex digits
QJsonObject fontNumberMap(const QMap<QString, double>& map);                          // throws JsonEncodingError
QMap<QString, double> fontNumberMapFromJson(const QJsonObject& object, const QString& key); // throws StoredDecodingError

} // namespace quorvel
