/*
 * Imports a family from the public font catalogue. The name in the address is reduced to a key,
 * which selects repository paths from the shipped index or, when the index lacks it, from the
 * repository's own metadata. The paths are filtered and capped, downloaded by a small group of
 * threads, and parsed into one record with the licence text attached. Paths and bodies stay in the
 * same order throughout, which is how each body is matched to its file name. Failures travel as
 * exceptions, including those raised inside the worker threads.
 */
#include "elements/font_import_error.h"
#include "elements/font_importer.h"
#include "elements/font_service_addresses.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel {

namespace {

// The repository's licence directories, searched in this order, with the
// licence file each one keeps beside a family's fonts.
struct GoogleFontLicenceDirectory {
    const char* directory;
    const char* licenceFile;
};
constexpr GoogleFontLicenceDirectory kGoogleFontLicenceDirectories[] = {
    {"ofl", "OFL.txt"},
    {"apache", "LICENSE.txt"},
    {"ufl", "UFL.txt"},
};

// Compares endings with case, so "Font.TTF" is not accepted.
bool googleFontUsablePath(const QString& path)
{
    static const char* const endings[] = {".ttf", ".otf", "OFL.txt", "LICENSE.txt", "UFL.txt"};
    for (const char* ending : endings) {
        if (path.endsWith(QLatin1String(ending), Qt::CaseSensitive))
            return true;
    }
    return false;
}

// The cap counts what is left after filtering, licence files included: 64 paths pass and 65 throw.
QStringList googleFontUsablePaths(const QStringList& paths)
{
    QStringList usable;
    for (const QString& path : paths) {
        if (googleFontUsablePath(path))
            usable.append(path);
    }
    if (usable.size() > GoogleFontImporter::maxPaths)
        throw FontImportError(FontImportError::Kind::TooLarge);
    return usable;
}

// Returns the error rather than throwing it, so each caller writes the throw itself.
std::runtime_error googleFontCatalogError()
{
    return std::runtime_error("The font catalogue could not be read.");
}

} // namespace

// A missing file gives none, which sends load() to the live repository. A file that exists but is
// malformed throws instead, and a single badly typed family entry rejects the whole index. The
// file is read afresh on each call.
std::optional<GoogleFontImporter::Catalog> GoogleFontImporter::catalog()
{
    QFile file(FontServiceHosts::current().catalogueFile);
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throw googleFontCatalogError();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        throw googleFontCatalogError();
    const QJsonObject root = document.object();
    if (!root.value(u"revision").isString() || !root.value(u"families").isObject())
        throw googleFontCatalogError();
    Catalog catalog;
    catalog.revision = root.value(u"revision").toString();
    const QJsonObject families = root.value(u"families").toObject();
    for (auto it = families.begin(); it != families.end(); ++it) {
        if (!it.value().isArray())
            throw googleFontCatalogError();
        QStringList paths;
        for (const QJsonValue& path : it.value().toArray()) {
            if (!path.isString())
                throw googleFontCatalogError();
            paths.append(path.toString());
        }
        catalog.families.insert(it.key(), paths);
    }
    return catalog;
}

// "Open Sans" becomes "opensans" and "M PLUS 1p" becomes "mplus1p". Working on whole code points
// keeps letters stored as surrogate pairs, which would fail the test if checked half by half.
QString GoogleFontImporter::familyKey(const QString& family)
{
    QString key;
    for (char32_t codePoint : family.toLower().toUcs4()) {
        if (QChar::isLetterOrNumber(codePoint))
            key.append(QString::fromUcs4(&codePoint, 1));
    }
    return key;
}

// Scans the metadata line by line instead of parsing its format. The line filename:
// "Roboto-Regular.ttf", indented or not, yields the text between its first and last quote.
// Duplicates are dropped and the order of first appearance is kept.
QStringList GoogleFontImporter::files(const QString& metadata)
{
    static const QRegularExpression lineBreaks(QStringLiteral("\\r\\n|[\\n\\r\\x{000B}\\x{000C}\\x{0085}\\x{2028}\\x{2029}]"));
    QStringList names;
    for (const QString& rawLine : metadata.split(lineBreaks, Qt::SkipEmptyParts)) {
        qsizetype begin = 0;
        qsizetype end = rawLine.size();
        while (begin < end && (rawLine[begin] == u' ' || rawLine[begin] == u'\t'))
            ++begin;
        while (end > begin && (rawLine[end - 1] == u' ' || rawLine[end - 1] == u'\t'))
            --end;
        const QString line = rawLine.mid(begin, end - begin);
        if (!line.startsWith(QStringLiteral("filename:")))
            continue;
        const qsizetype first = line.indexOf(u'"');
        const qsizetype last = line.lastIndexOf(u'"');
        // Covers a line with no quotes as well as one with a single quote, where both searches
        // find the same position.
        if (first < 0 || last <= first)
            continue;
        const QString name = line.mid(first + 1, last - first - 1);
        // The name becomes part of a repository path: nothing may step out
        // of the family's folder.
        if (name.contains(u'/') || name.contains(QStringLiteral("..")))
            continue;
        if (!name.endsWith(QStringLiteral(".ttf")) && !name.endsWith(QStringLiteral(".otf")))
            continue;
        if (!names.contains(name))
            names.append(name);
    }
    return names;
}

QUrl GoogleFontImporter::rawURL(const QString& revision, const QString& path)
{
    // Slashes stay as separators, while brackets, "?", "#" and "%" are encoded. The path
    // "ofl/roboto/Roboto[wght].ttf" therefore ends in "Roboto%5Bwght%5D.ttf", and no file name can
    // begin a query or fragment.
    const QByteArray encoded = QUrl::toPercentEncoding(path, QByteArrayLiteral("!$&'()*+,/:;=@"));
    return QUrl(FontServiceHosts::current().catalogueRawFiles + revision + QLatin1Char('/') + QString::fromLatin1(encoded),
                QUrl::StrictMode);
}

GoogleFontImporter::Source GoogleFontImporter::liveSource(const QString& key, const FontTransport& fetch)
{
    // A key with characters outside ASCII is turned down before any request is made.
    for (QChar c : key) {
        if (c.unicode() > 0x7f)
            throw FontImportError(FontImportError::Kind::FamilyUnavailable);
    }
    const QString revision = QStringLiteral("main");
    for (const GoogleFontLicenceDirectory& licence : kGoogleFontLicenceDirectories) {
        const QString folder = QLatin1String(licence.directory) + QLatin1Char('/') + key + QLatin1Char('/');
        HttpResponse response;
        try {
            response = fetch(rawURL(revision, folder + QStringLiteral("METADATA.pb")), maxMetadataBytes, {});
        } catch (const FontFetchError& error) {
            // A 404 means the family is not under this licence directory, so the next one is
            // tried. Any other failure ends the search, since it does not show that the folder is
            // absent.
            if (error.kind() == FontFetchError::Kind::Http && error.status() == 404)
                continue;
            throw;
        }
        QStringList names = files(QString::fromUtf8(response.body));
        // The first directory that has metadata decides; if it lists no usable font, the later
        // directories are not consulted.
        if (names.isEmpty())
            throw FontImportError(FontImportError::Kind::FamilyUnavailable);
        // The licence file is added by name because files() returns fonts only. For the key
        // "opensans" under "ofl" the path is "ofl/opensans/OFL.txt".
        names.append(QLatin1String(licence.licenceFile));
        Source source{revision, {}};
        for (const QString& name : names)
            source.paths.append(folder + name);
        return source;
    }
    throw FontImportError(FontImportError::Kind::FamilyUnavailable);
}

QList<QByteArray> GoogleFontImporter::download(const QStringList& paths, const QString& revision,
                                               const FontTransport& fetch)
{
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls.append(rawURL(revision, path));
    return download(urls, fetch);
}

// Either every body is filled or an exception is thrown; partial results are never returned. The
// transport is called from several threads at once and must allow that.
QList<QByteArray> GoogleFontImporter::download(const QList<QUrl>& urls, const FontTransport& fetch)
{
    // Sized up front so that each worker writes to the slot of its own index, whatever order the
    // requests finish in.
    QList<QByteArray> bodies(urls.size());
    if (urls.isEmpty())
        return bodies;
    // Workers take the next address in input order as soon as they are
    // free, so at most four requests run and a finished one starts the next.
    std::mutex mutex;
    qsizetype next = 0;
    qint64 total = 0;
    std::exception_ptr failure;
    const auto work = [&] {
        for (;;) {
            qsizetype index = 0;
            {
                // The mutex guards next, total, failure and the bodies. It is released before the
                // request, otherwise the downloads would run one after another.
                std::lock_guard lock(mutex);
                if (failure || next >= urls.size())
                    return;
                index = next++;
            }
            HttpResponse response;
            try {
                response = fetch(urls[index], FontImporter::maxFileBytes, {});
            } catch (...) {
                // An exception leaving a thread function would terminate the process, so it is
                // stored for the calling thread. The first failure is kept and later ones are
                // dropped.
                std::lock_guard lock(mutex);
                if (!failure)
                    failure = std::current_exception();
                return;
            }
            std::lock_guard lock(mutex);
            // Another worker may have failed during this request, in which case the body is
            // discarded.
            if (failure)
                return;
            total += response.body.size();
            if (total > FontImporter::maxMergedFileBytes) {
                failure = std::make_exception_ptr(FontImportError(FontImportError::Kind::TooLarge));
                return;
            }
            bodies[index] = std::move(response.body);
        }
    };
    // Two addresses start two threads, and sixty-four start four.
    const qsizetype workerCount = std::min<qsizetype>(maxInFlight, urls.size());
    std::vector<std::thread> workers;
    workers.reserve(size_t(workerCount));
    for (qsizetype i = 0; i < workerCount; ++i)
        workers.emplace_back(work);
    // All threads are joined before failure is read without the lock, and before the locals that
    // the lambda captured by reference go out of scope.
    for (std::thread& worker : workers)
        worker.join();
    if (failure)
        std::rethrow_exception(failure);
    return bodies;
}

FontElementData GoogleFontImporter::load(const QUrl& url, FontTransport transport)
{
    const std::optional<QString> name = family(url);
    if (!name || name->isEmpty())
        throw FontImportError(FontImportError::Kind::FamilyUnavailable);
    const std::optional<Catalog> index = catalog();
    if (!transport)
        transport = FontFetch::transport();
    const QString key = familyKey(*name);
    Source source;
    // An indexed family is fetched at the revision recorded with the index, so its paths and files
    // belong together. Any other key goes to liveSource().
    if (index && !index->families.isEmpty() && index->families.contains(key)) {
        source = Source{index->revision, googleFontUsablePaths(index->families.value(key))};
        if (source.paths.isEmpty())
            throw FontImportError(FontImportError::Kind::FamilyUnavailable);
    } else {
        const Source live = liveSource(key, transport);
        source = Source{live.revision, googleFontUsablePaths(live.paths)};
    }
    const QList<QByteArray> bodies = download(source.paths, source.revision, transport);

    const QString sourceURL = url.toString(QUrl::FullyEncoded);
    std::optional<QByteArray> licence;
    QList<CanvasImportedContent> contents;
    for (qsizetype i = 0; i < source.paths.size(); ++i) {
        // Licence texts are kept apart because they are not fonts and must not reach the parser.
        // If several are listed, the last one is used.
        if (source.paths[i].endsWith(QStringLiteral(".txt")))
            licence = bodies[i];
        else
            contents.append(CanvasImportedContent::font(FontImporter::parse(bodies[i], sourceURL)));
    }
    const QList<CanvasImportedContent> groups = FontImporter::grouped(contents);
    // The record comes from the first group, and its kind is checked first because std::get throws
    // on a mismatched alternative.
    if (groups.isEmpty() || groups.first().kindCase() != CanvasImportedContent::Case::Font)
        throw FontImportError(FontImportError::Kind::FamilyUnavailable);
    FontElementData record = std::get<FontElementData>(groups.first().payload());
    record.evidenceLevel = QStringLiteral("providerMetadata");
    if (licence) {
        // The licence is stored among the record's files under its SHA-256 in lower-case hex, and
        // licenseHash holds the same key so that the text can be found again.
        const QString hash = QString::fromLatin1(QCryptographicHash::hash(*licence, QCryptographicHash::Sha256).toHex());
        record.licenseHash = hash;
        record.files.insert(hash, *licence);
    }
    return record;
}

} // namespace quorvel
