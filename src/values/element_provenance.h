#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>
#include <optional>

namespace quorvel {

// Who made an element and where its material came from.
struct ElementProvenance {
    enum class Author { User, AI };

    Author author = Author::User;
    std::optional<QString> client;
    std::optional<QUuid> changesetID;
    QDateTime createdAt;
    std::optional<QDateTime> adoptedAt;
    std::optional<QString> fetchedFrom;
    std::optional<QString> assetURL;
    std::optional<QString> attribution;
    std::optional<QString> section;

    // Made now, in whole seconds (stored dates keep whole seconds, so the
    // element equals itself after a store round-trip).
    static ElementProvenance madeNow(Author author);
    // A copy adopted by the user now (whole seconds).
    ElementProvenance adoptedNow() const;

    static QString toString(Author author);          // "user", "ai"
    static std::optional<Author> authorFromString(const QString& text);

    bool valid() const;

    QJsonObject toJson() const;                                  // throws JsonEncodingError
    static ElementProvenance fromJson(const QJsonObject& object); // throws StoredDecodingError

    friend bool operator==(const ElementProvenance& a, const ElementProvenance& b);
};

} // namespace quorvel
