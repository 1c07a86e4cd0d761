// The reads that carry fetched link previews from the board's metadata
// results into its link cards.
#include "store/board_store.h"

#include "document/persistence_error.h"
#include "metadata/metadata_source.h"
#include "colour/output/metadata_output.h"
#include "platform/dates.h"
#include "platform/uuid_text.h"
#include "store/board_package.h"

#include <QFile>

#include <charconv>

namespace quorvel {

namespace {

// Only an absolute address with a scheme can be a fetched page.
std::optional<QUrl> pageURL(const MetadataSource& source)
{
    if (!source.url)
        return std::nullopt;
    // Strict parsing rejects a malformed address instead of repairing it. Text such as
    // "example.com/a" still parses as a valid relative URL, so the scheme is tested as well.
    const QUrl url(*source.url, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    return url;
}

// The first field with the key wins when there are duplicates. A stored empty value is returned as
// present, so a caller's value_or fallback applies only when the key is absent.
std::optional<QString> fieldValue(const MetadataOutput& output, const QString& key)
{
    for (const MetadataField& field : output.fields) {
        if (field.key == key)
            return field.value;
    }
    return std::nullopt;
}

// The contents of the first artifact with the role; absent when there is none or
// its file cannot be read.
std::optional<QByteArray> artifactBytes(const MetadataOutput& output, const QString& role, const QString& assetDirectory)
{
    for (const MetadataArtifact& artifact : output.artifacts) {
        if (artifact.role != role)
            continue;
        // The hash names a file; anything else must not steer the read.
        if (!BoardPackage::isHexHash(artifact.hash))
            return std::nullopt;
        QFile file(BoardPackage::assetPath(assetDirectory, artifact.hash));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        // An empty file gives a present but empty array, which differs from the absent result of a
        // file that does not open.
        return file.readAll();
    }
    return std::nullopt;
}

// The shortest text that reads back as the same value, with ".0" on a whole
// number.
QString shortestSeconds(double seconds)
{
    char buffer[64];
    // Fixed notation of a very large value can need more than 64 characters; the conversion then
    // reports an error and the text comes from QString::number instead. Nothing terminates the
    // buffer, so the length is taken from the end pointer.
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    QString text = error == std::errc() ? QString::fromLatin1(buffer, end - buffer) : QString::number(seconds, 'g', 17);
    // 1700000000 becomes "1700000000.0", while 1700000000.25 already has its point and stays as it
    // is.
    if (!text.contains(u'.'))
        text += QStringLiteral(".0");
    return text;
}

LinkPreviewResult previewOf(const MetadataOutput& output, const QUrl& url, const QString& urlText, const QString& assetDirectory)
{
    const QString fallback = url.host().isEmpty() ? urlText : url.host();
    LinkPreviewResult preview;
    preview.title = fieldValue(output, QStringLiteral("title")).value_or(fallback);
    preview.subtitle = fieldValue(output, QStringLiteral("description"));
    // The author is used only when there is no description field at all; an empty description
    // still counts as one.
    if (!preview.subtitle)
        preview.subtitle = fieldValue(output, QStringLiteral("author"));
    preview.siteName = fieldValue(output, QStringLiteral("site")).value_or(fallback);
    preview.faviconData = artifactBytes(output, QStringLiteral("favicon"), assetDirectory);
    preview.imageData = artifactBytes(output, QStringLiteral("preview"), assetDirectory);
    preview.imageAlt = fieldValue(output, QStringLiteral("imageAlt"));
    return preview;
}

} // namespace

// The result has one item per binding of a source to a live element: a source bound to two
// elements gives two items with the same content. The query sets no order, so callers cannot rely
// on one.
QList<LinkPreviewItem> BoardStore::linkMetadataPreviews()
{
    return onExecutor([&] {
        if (!database_)
            throw PersistenceError::workspaceUnavailable();
        // The database read only fetches rows; decoding them and loading the picture files happens
        // after it has returned.
        const std::vector<SqlRow> rows = database_->read([](Database& db) {
            return db.query(QStringLiteral(
                "SELECT b.element_id,s.payload AS source,r.signature,r.payload FROM metadata_results r "
                "JOIN metadata_sources s ON s.id=r.source_id JOIN element_metadata_sources b ON b.source_id=s.id "
                "JOIN elements e ON e.id=b.element_id WHERE r.processor='link.fetch' AND e.deleted_at IS NULL"));
        });
        QList<LinkPreviewItem> items;
        for (const SqlRow& row : rows) {
            // One stored row that does not decode must not hide every
            // other card's preview; it is left out.
            try {
                const MetadataSource source = MetadataSource::decode(row.blob(QStringLiteral("source")));
                const std::optional<QUrl> url = pageURL(source);
                const std::optional<QUuid> elementID = parseUuid(row.text(QStringLiteral("element_id")));
                if (!url || !elementID)
                    continue;
                const MetadataOutput output = MetadataOutput::decode(row.blob(QStringLiteral("payload")));
                // The extraction time is part of the signature, as in "abc:1700000000.0", so a
                // page fetched again at another time gets a different text even if the stored
                // signature is the same.
                const QString signature =
                    row.text(QStringLiteral("signature")) + u':' + shortestSeconds(unixSeconds(output.extractedAt));
                // Dereferencing source.url is valid here because pageURL gives a value only when
                // it is set.
                items.append({*elementID, *url, signature, previewOf(output, *url, *source.url, assetDirectory_)});
            } catch (const std::exception&) {
            }
        }
        return items;
    });
}

// A link counts as failed only while its source has no fetch result, so a failed refetch does not
// report a card that already has one. Jobs waiting for a retry are included.
QList<FailedLink> BoardStore::failedMetadataLinks()
{
    return onExecutor([&] {
        if (!database_)
            throw PersistenceError::workspaceUnavailable();
        const std::vector<SqlRow> rows = database_->read([](Database& db) {
            return db.query(QStringLiteral(
                "SELECT b.element_id,s.payload FROM metadata_jobs j JOIN metadata_sources s ON s.id=j.source_id "
                "JOIN element_metadata_sources b ON b.source_id=s.id JOIN elements e ON e.id=b.element_id "
                "WHERE j.processor='link.fetch' AND j.state IN ('failed','retryWaiting') AND e.deleted_at IS NULL "
                "AND NOT EXISTS(SELECT 1 FROM metadata_results r WHERE r.source_id=s.id AND r.processor='link.fetch')"));
        });
        QList<FailedLink> links;
        for (const SqlRow& row : rows) {
            // As with the previews, a row that does not decode is left out and the remaining links
            // are still returned.
            try {
                const MetadataSource source = MetadataSource::decode(row.blob(QStringLiteral("payload")));
                const std::optional<QUrl> url = pageURL(source);
                const std::optional<QUuid> elementID = parseUuid(row.text(QStringLiteral("element_id")));
                if (url && elementID)
                    links.append({*elementID, *url});
            } catch (const std::exception&) {
            }
        }
        return links;
    });
}

LinkPreviewReader LinkPreviewReader::fromStore()
{
    // The functions capture nothing and work on the store passed to each call, so one reader can
    // serve several boards.
    return {
        [](BoardStore& store) { return store.linkMetadataPreviews(); },
        [](BoardStore& store) { return store.failedMetadataLinks(); },
    };
}

} // namespace quorvel
