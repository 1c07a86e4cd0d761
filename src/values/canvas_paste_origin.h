#pragma once

#include "values/metadata_field.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

class QMimeData;

namespace quorvel {

// Where pasted or copied content came from.
struct CanvasPasteOrigin {
    std::optional<QString> application;
    std::optional<QString> sourceURL;
    std::optional<QString> sourceFile;
    std::optional<QString> title;
    std::optional<QUuid> boardID;
    std::optional<QUuid> elementID;

    // The private clipboard format holding the plain JSON of an origin.
    static inline const QString pasteboardType = QStringLiteral("com.quorvel.paste-origin");
    static constexpr qsizetype kMaxPasteboardBytes = 16384;

    // Clipboard formats read besides the private one. On this platform a
    // clipboard item is one QMimeData; the web address is the "public.url"
    // format or else the first non-file entry of the URI list, the file the
    // "public.file-url" format or else the first file entry of the URI list.
    static inline const QString urlType = QStringLiteral("public.url");
    static inline const QString fileURLType = QStringLiteral("public.file-url");
    static inline const QString sourceApplicationType = QStringLiteral("org.nspasteboard.source");
    static inline const QString urlNameType = QStringLiteral("public.url-name");

    // Reads one clipboard item; never fails (an item that says nothing gives
    // an origin with every field absent). Every result is bounded.
    static CanvasPasteOrigin capture(const QMimeData& item);

    QList<MetadataField> fields() const;
    QString displayText() const;
    QString context() const;
    bool isEmpty() const;

    // Stored form: absent fields left out, UUIDs upper case.
    QJsonObject toJson() const;
    static CanvasPasteOrigin fromJson(const QJsonObject& object); // throws StoredDecodingError
    // Clipboard form (plain JSON; readers accept any key order).
    QByteArray pasteboardData() const;

    friend bool operator==(const CanvasPasteOrigin& a, const CanvasPasteOrigin& b);
};

} // namespace quorvel
