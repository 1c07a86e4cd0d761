/*
 * Imports a family from the second font service by reading its style sheet as plain text. The
 * sheet is fetched first, one file address is chosen per font-face block, the files are downloaded
 * through the shared downloader, and the parsed results are merged into one record. The record
 * then takes its name from the style sheet and is checked for validity before it is returned. The
 * text scanning uses plain searches rather than a CSS parser, so it depends on spellings such as
 * "font-weight:" with no space before the colon.
 */
#include "elements/font_import_error.h"
#include "elements/font_importer.h"
#include "elements/font_service_addresses.h"

#include <QSet>

namespace quorvel {

namespace {

// Most portable first; also the only formats taken from a style sheet.
const QStringList kFontshareFormats{QStringLiteral("ttf"), QStringLiteral("otf"), QStringLiteral("woff2"),
                                    QStringLiteral("woff")};

// The second argument is a set of characters to strip, not a prefix. Text made up entirely of them
// becomes empty.
QString fontshareTrimmed(const QString& text, const QString& characters)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && characters.contains(text[begin]))
        ++begin;
    while (end > begin && characters.contains(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

QString fontshareExtension(const QUrl& url)
{
    const QString path = url.path();
    const QString last = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    // A name that starts with its only dot, such as ".ttf", has no extension.
    return dot <= 0 ? QString() : last.mid(dot + 1).toLower();
}

// The block's chosen source: the accepted address of the most preferred
// format, the first listed among equals.
std::optional<QUrl> fontshareChosenSource(const QString& block, const QString& filesHost)
{
    std::optional<QUrl> chosen;
    // Starts one past the last rank, so any listed format beats it. For a block listing woff2,
    // woff and ttf (ranks 2, 3, 0), woff2 is taken, woff is passed over and ttf replaces it.
    qsizetype chosenRank = kFontshareFormats.size();
    const QStringList pieces = block.split(QStringLiteral("url("));
    // Piece 0 is the text before the first "url(" and holds no address.
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const qsizetype close = pieces[i].indexOf(QLatin1Char(')'));
        if (close < 0)
            continue;
        QString value = fontshareTrimmed(pieces[i].left(close), QStringLiteral("'\" "));
        if (value.startsWith(QStringLiteral("//")))
            value.prepend(QStringLiteral("https:"));
        const QUrl url(value, QUrl::StrictMode);
        // The scheme and host are checked on the parsed URL, so an address on another host never
        // becomes a download. The configured host must arrive in lower case, as faces() passes it.
        if (!url.isValid() || url.scheme() != u"https" || url.host().toLower() != filesHost)
            continue;
        const qsizetype rank = kFontshareFormats.indexOf(fontshareExtension(url));
        if (rank < 0 || rank >= chosenRank)
            continue;
        chosen = url;
        chosenRank = rank;
    }
    return chosen;
}

} // namespace

QUrl FontshareImporter::cssURL(const QString& slug)
{
    return QUrl(QStringLiteral("https://") + FontServiceHosts::current().secondApi + QStringLiteral("/v2/css?f%5B%5D=")
                + slug + QStringLiteral("@all"));
}

// Blocks without a closing brace or an accepted source are skipped. When several blocks choose the
// same address, the first one supplies the face and its weight.
QList<FontshareImporter::Face> FontshareImporter::faces(const QString& css)
{
    const QString filesHost = FontServiceHosts::current().secondFiles.toLower();
    QList<Face> found;
    QSet<QUrl> chosenBefore;
    const QStringList pieces = css.split(QStringLiteral("@font-face"));
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const qsizetype close = pieces[i].indexOf(QLatin1Char('}'));
        if (close < 0)
            continue;
        const QString block = pieces[i].left(close);
        const std::optional<QUrl> source = fontshareChosenSource(block, filesHost);
        if (!source || chosenBefore.contains(*source))
            continue;
        chosenBefore.insert(*source);
        QString weight;
        const qsizetype weightAt = block.indexOf(QStringLiteral("font-weight:"));
        if (weightAt >= 0) {
            const qsizetype start = weightAt + qsizetype(qstrlen("font-weight:"));
            const qsizetype end = block.indexOf(QLatin1Char(';'), start);
            weight = block.mid(start, end < 0 ? -1 : end - start);
        }
        // A weight range marks a variable face: "300 900" splits into two parts, "400" into one,
        // and a missing weight into none.
        found.append(Face{*source, weight.split(QLatin1Char(' '), Qt::SkipEmptyParts).size() > 1});
    }
    QList<Face> variable;
    for (const Face& face : found) {
        if (face.variable)
            variable.append(face);
    }
    // A variable file covers a range of weights, so the static faces are left out as soon as one
    // variable face is found.
    return variable.isEmpty() ? found : variable;
}

// Reads the first declaration, up to its semicolon or the end of the sheet. The result can be an
// empty string, which load() ignores.
std::optional<QString> FontshareImporter::familyName(const QString& css)
{
    const qsizetype at = css.indexOf(QStringLiteral("font-family:"));
    if (at < 0)
        return std::nullopt;
    const qsizetype start = at + qsizetype(qstrlen("font-family:"));
    const qsizetype end = css.indexOf(QLatin1Char(';'), start);
    return fontshareTrimmed(css.mid(start, end < 0 ? -1 : end - start), QStringLiteral("'\" \n\t"));
}

FontElementData FontshareImporter::load(const QString& slug, const QUrl& sourceURL, FontTransport transport)
{
    if (!transport)
        transport = FontFetch::transport();
    const QString css = QString::fromUtf8(transport(cssURL(slug), maxCssBytes, {}).body);
    const QList<Face> found = faces(css);
    if (found.isEmpty())
        throw FontImportError(FontImportError::Kind::FamilyUnavailable);
    // The count is checked before any font file is requested.
    if (found.size() > maxFaces)
        throw FontImportError(FontImportError::Kind::TooLarge);
    QList<QUrl> urls;
    for (const Face& face : found)
        urls.append(face.url);
    const QList<QByteArray> bodies = GoogleFontImporter::download(urls, transport);

    const QString source = sourceURL.toString(QUrl::FullyEncoded);
    // There is at least one address here and download() either fills every body or throws, so
    // first() has an element. This first file supplies the base record that the others are merged
    // into.
    FontElementData record = FontImporter::parse(bodies.first(), source);
    for (qsizetype i = 1; i < bodies.size(); ++i) {
        const FontElementData further = FontImporter::parse(bodies[i], source);
        for (const FontFace& face : further.faces) {
            // Faces are matched by id and files by key; what the record already holds wins over a
            // later duplicate.
            const bool known = std::any_of(record.faces.cbegin(), record.faces.cend(),
                                           [&](const FontFace& existing) { return existing.id() == face.id(); });
            if (!known)
                record.faces.append(face);
        }
        for (auto it = further.files.cbegin(); it != further.files.cend(); ++it) {
            if (!record.files.contains(it.key()))
                record.files.insert(it.key(), it.value());
        }
    }
    // Checked again after merging, because one file may contribute several faces.
    if (record.faces.size() > maxFaces)
        throw FontImportError(FontImportError::Kind::TooLarge);
    const std::optional<QString> name = familyName(css);
    if (name && !name->isEmpty() && name->toUtf8().size() <= maxFamilyNameBytes) {
        // The sample text follows the new name only while it still equals the parsed family. The
        // comparison has to run before the family is overwritten.
        if (record.settings.text == record.family)
            record.settings.text = *name;
        record.family = *name;
    }
    record.evidenceLevel = QStringLiteral("providerMetadata");
    // Validity is tested last so that it covers the merged faces and the changed name.
    if (!record.valid())
        throw FontImportError(FontImportError::Kind::Invalid);
    return record;
}

} // namespace quorvel
