#pragma once

#include <QString>
#include <QUrl>
#include <optional>

namespace quorvel {

// The hosts of the two web font services, one configuration value that
// tests may replace.
struct FontServiceHosts {
    QString catalogueSite = QStringLiteral("fonts.google.com");
    QString catalogueCss = QStringLiteral("fonts.googleapis.com");
    QString catalogueRawFiles = QStringLiteral("https://raw.githubusercontent.com/google/fonts/");
    QString secondSite = QStringLiteral("fontshare.com");
    QString secondApi = QStringLiteral("api.fontshare.com");
    QString secondFiles = QStringLiteral("cdn.fontshare.com");

    static FontServiceHosts current();
    static void setForTesting(const FontServiceHosts& hosts);
};

// Which addresses belong to the public font catalogue.
class GoogleFontImporter {
public:
    // A family page ("/specimen/…") or a style-sheet request ("/css", "/css2").
    static bool supports(const QUrl& url);
    static std::optional<QString> family(const QUrl& url);
};

// Which addresses belong to the second font service.
class FontshareImporter {
public:
    static constexpr qsizetype kMaxSlugCharacters = 64;
    // Lower-case ASCII words joined by "-"; none when empty or too long.
    static std::optional<QString> normalized(const QString& text);
    // The family slug an address names, or none.
    static std::optional<QString> slug(const QUrl& url);
};

// A font address: a font-file extension or a family of either service.
bool isFontAddress(const QUrl& url);

} // namespace quorvel
