#pragma once

#include "ai/bridge/json_value.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quorvel {

// One image attached to a reply: Base64 of the encoded file.
struct QuorvelMCPImage {
    QString referenceID;
    QString data;
    QString mimeType;
    int64_t width = 0;
    int64_t height = 0;
    std::optional<QStringList> fallbackFonts;

    friend bool operator==(const QuorvelMCPImage&, const QuorvelMCPImage&) = default;

    JsonValue toJson() const;
    static QuorvelMCPImage fromJson(const JsonValue& value); // throws JsonValueError
};

// The application's reply to one bridge request.
struct QuorvelMCPResponse {
    JsonObject payload;
    QList<QuorvelMCPImage> images;
    bool isError = false;

    friend bool operator==(const QuorvelMCPResponse&, const QuorvelMCPResponse&) = default;

    // {"status": status, "message": message}, no images, error set.
    static QuorvelMCPResponse failure(const QString& status, const QString& message);

    JsonValue toJson() const;
    QByteArray encoded() const { return toJson().serialize(); }
    // Throws JsonValueError when a required key is missing or mistyped.
    static QuorvelMCPResponse fromJson(const JsonValue& value);
    static QuorvelMCPResponse decode(const QByteArray& bytes) { return fromJson(JsonValue::parse(bytes)); }
};

} // namespace quorvel
