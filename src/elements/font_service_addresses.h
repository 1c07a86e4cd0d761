#pragma once

#include "elements/font_fetch.h"
#include "values/font_element_data.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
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
    QString secondApi = QStringLiteral("api.fontshare.com"); // a port may follow, for tests
    QString secondFiles = QStringLiteral("cdn.fontshare.com");
    // The catalogue index shipped with the application.
    QString catalogueFile = QStringLiteral(":/Catalog/google-fonts.json");

    static FontServiceHosts current();
    static void setForTesting(const FontServiceHosts& hosts);
};

// Which addresses belong to the public font catalogue.
class GoogleFontImporter {
public:
    // A family page ("/specimen/…") or a style-sheet request ("/css", "/css2").
    static bool supports(const QUrl& url);
    static std::optional<QString> family(const QUrl& url);

    // The catalogue index: the revision every listed path is fetched at, and
    // per family key the repository paths of its files.
    struct Catalog {
        QString revision;
        QMap<QString, QStringList> families;
    };
    struct Source {
        QString revision;
        QStringList paths;
    };

    static constexpr qint64 maxMetadataBytes = 65536;
    static constexpr int maxPaths = 64;
    static constexpr int maxInFlight = 4;

    // The family's files, downloaded and parsed into one record. Blocking;
    // without a transport the guarded web layer is used. Throws
    // FontImportError, the transport's errors or a catalogue read error.
    static FontElementData load(const QUrl& url, FontTransport transport = {});
    // Lower-cased letters and numbers of the name, any script.
    static QString familyKey(const QString& family);
    // The family's paths from the repository's own metadata, at "main".
    static Source liveSource(const QString& key, const FontTransport& fetch);
    // The font file names a metadata file lists.
    static QStringList files(const QString& metadata);
    static QUrl rawURL(const QString& revision, const QString& path);
    // The bodies in the order of the addresses, at most four requests at
    // once and 64 MiB in all.
    static QList<QByteArray> download(const QStringList& paths, const QString& revision, const FontTransport& fetch);
    static QList<QByteArray> download(const QList<QUrl>& urls, const FontTransport& fetch);
    // The catalogue at the configured place; none when there is no file.
    // Throws when the file cannot be read or decoded.
    static std::optional<Catalog> catalog();
};

// Which addresses belong to the second font service.
class FontshareImporter {
public:
    static constexpr qsizetype kMaxSlugCharacters = 64;
    // Lower-case ASCII words joined by "-"; none when empty or too long.
    static std::optional<QString> normalized(const QString& text);
    // The family slug an address names, or none.
    static std::optional<QString> slug(const QUrl& url);

    struct Face {
        QUrl url;
        bool variable = false;
    };

    static constexpr qint64 maxCssBytes = 262144;
    static constexpr int maxFaces = 64;
    static constexpr int maxFamilyNameBytes = 256;

    // The style sheet of every style of the family.
    static QUrl cssURL(const QString& slug);
    // One https file on the service's file host per face, the most
    // portable format first; only the variable faces when there are any.
    static QList<Face> faces(const QString& css);
    static std::optional<QString> familyName(const QString& css);
    // The family's faces, downloaded and merged into one record named as
    // the style sheet names it. Blocking; without a transport the guarded
    // web layer is used. Throws FontImportError or the transport's errors.
    static FontElementData load(const QString& slug, const QUrl& sourceURL, FontTransport transport = {});
};

// A font address: a font-file extension or a family of either service.
bool isFontAddress(const QUrl& url);

} // namespace quorvel
