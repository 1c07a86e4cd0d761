/*
 * Derives a metadata source from an element's content and keeps the tables of sources, bindings
 * and jobs in step with it. bind() computes the source, stores it if it is new, points the element
 * at it and passes the stored form to reconcile(), which queues a job for each processor of that
 * kind. Equal content gives equal ids, so elements share sources, jobs and results. A job's
 * signature decides whether it has to run again. Sources without a binding stay until
 * removeUnboundSources() clears them.
 */
#include "metadata/metadata_repository.h"

#include "document/stored_element.h"
#include "metadata/metadata_processors.h"
#include "platform/database.h"
#include "platform/sha256.h"
#include "platform/stored_json.h"
#include "platform/uuid_text.h"

#include <QJsonObject>
#include <cmath>

namespace quorvel {

namespace {

// Six decimals are part of the id, so crops that agree to that precision share one source. A crop
// of 0.5, 0.25, 0.5, 0.5 gives #crop:0.500000,0.250000,0.500000,0.500000.
QString cropSuffix(const ImageCrop& crop)
{
    return QStringLiteral("#crop:") + QString::asprintf("%.6f,%.6f,%.6f,%.6f", crop.x, crop.y, crop.width, crop.height);
}

// Halves round away from zero: 0.5 gives 127.5 and so 128, written as 80 in the palette text.
int channelByte(double component)
{
    return static_cast<int>(std::round(component * 255.0));
}

// The name is part of the text and the text is hashed into the id, so renaming a palette gives it
// another source. A palette named Warm with one pure red swatch reads "Warm #FF0000".
QString paletteText(const StoredElement::StoredKind::Palette& palette)
{
    QStringList parts{palette.name};
    for (const StoredElement::StoredSwatch& swatch : palette.swatches)
        parts.append(QString::asprintf("#%02X%02X%02X", channelByte(swatch.red), channelByte(swatch.green), channelByte(swatch.blue)));
    return parts.join(u' ');
}

struct SourceVisitor {
    const StoredElement& element;

    MetadataSource operator()(const StoredElement::StoredKind::Image& image) const
    {
        MetadataSource source;
        source.kind = MetadataKind::Image;
        source.id = QStringLiteral("image:") + image.hash;
        source.assetHash = image.hash;
        // A crop without effect adds nothing, so such an image shares its source with the
        // uncropped one.
        if (element.imageCrop && element.imageCrop->isEffective()) {
            source.id += cropSuffix(*element.imageCrop);
            source.crop = element.imageCrop;
        }
        return source;
    }
    MetadataSource operator()(const StoredElement::StoredKind::Video& video) const
    {
        MetadataSource source;
        source.kind = MetadataKind::Video;
        source.id = QStringLiteral("video:") + video.hash;
        source.assetHash = video.hash;
        return source;
    }
    MetadataSource operator()(const StoredElement::StoredKind::Link& link) const
    {
        MetadataSource source;
        source.kind = MetadataKind::Link;
        // The address is hashed exactly as written, so two spellings of the same page are two
        // sources.
        source.id = QStringLiteral("link:") + sha256Hex(link.url.toUtf8());
        source.url = link.url;
        return source;
    }
    MetadataSource operator()(const StoredElement::StoredKind::Note& note) const
    {
        MetadataSource source;
        source.kind = MetadataKind::Note;
        source.id = QStringLiteral("note:") + sha256Hex(note.text.toUtf8());
        source.text = note.text;
        return source;
    }
    MetadataSource operator()(const StoredElement::StoredKind::Palette& palette) const
    {
        MetadataSource source;
        source.kind = MetadataKind::Palette;
        source.text = paletteText(palette);
        // The id is hashed from the text set just above, so the text has to come first.
        source.id = QStringLiteral("palette:") + sha256Hex(source.text->toUtf8());
        return source;
    }
    MetadataSource operator()(const FontElementData& font) const
    {
        MetadataSource source;
        source.kind = MetadataKind::Font;
        try {
            const QByteArray json = encodeStoredJson(font.publicData().toJson());
            source.id = QStringLiteral("font:") + sha256Hex(json);
            source.text = QString::fromUtf8(json);
        } catch (const std::exception&) {
            // Facts that cannot be written (a number that is not finite) must
            // not all share one key, and with it one set of jobs and results:
            // the family's files name it instead.
            QStringList faces;
            for (const FontFace& face : font.faces)
                faces.append(face.id());
            // Sorting makes the id independent of the order in which the faces are listed.
            faces.sort();
            source.id = QStringLiteral("font:") + sha256Hex((QStringLiteral("unencodable\n") + font.family + u'\n' + faces.join(u',')).toUtf8());
            source.text = QString();
        }
        return source;
    }
};

QJsonObject segmentLocator(qint64 ordinal, const QString& text)
{
    QJsonObject object;
    object.insert(QStringLiteral("ordinal"), static_cast<double>(ordinal));
    object.insert(QStringLiteral("text"), text);
    return object;
}

} // namespace

// This id follows the element, not its content, so two elements with equal content keep separate
// paste origins. bind() uses it for text segments alone and makes no source row for it.
QString MetadataRepository::pasteSourceID(const QUuid& elementID)
{
    return QStringLiteral("paste:") + uuidText(elementID);
}

MetadataSource MetadataRepository::source(const StoredElement& element)
{
    return std::visit(SourceVisitor{element}, element.kind.payload);
}

void MetadataRepository::bind(const StoredElement& element, Database& db)
{
    const MetadataSource computed = source(element);

    const QString pasteID = pasteSourceID(element.id);
    if (!element.pasteOrigin) {
        db.execute(QStringLiteral("DELETE FROM metadata_text_segments WHERE source_id=? AND processor='paste.origin'"), {pasteID});
    } else {
        const QString context = element.pasteOrigin->context();
        // The condition at the end leaves the row unwritten when the text has not changed.
        db.execute(QStringLiteral("INSERT INTO metadata_text_segments(source_id,processor,ordinal,text,locator) "
                                  "VALUES(?,'paste.origin',0,?,?) ON CONFLICT(source_id,processor,ordinal) DO UPDATE SET "
                                  "text=excluded.text,locator=excluded.locator WHERE metadata_text_segments.text != excluded.text"),
                   {pasteID, context, encodeStoredJson(segmentLocator(0, context))});
    }

    // An existing row is kept, because its payload may differ from the computed one: a refresh
    // raises the stored generation. That is also why the payload is read back below and not taken
    // from `computed`.
    db.execute(QStringLiteral("INSERT OR IGNORE INTO metadata_sources(id,kind,payload) VALUES(?,?,?)"),
               {computed.id, toString(computed.kind), computed.encode()});
    // An element has one binding, so changed content moves it to the new source. The old source
    // and its jobs remain.
    db.execute(QStringLiteral("INSERT INTO element_metadata_sources VALUES(?,?) ON CONFLICT(element_id) DO UPDATE SET "
                              "source_id=excluded.source_id"),
               {uuidText(element.id), computed.id});
    const QVariant stored = db.scalar(QStringLiteral("SELECT payload FROM metadata_sources WHERE id=?"), {computed.id});
    reconcile(MetadataSource::decode(stored.toByteArray()), db);
}

// Running this again with nothing changed has no effect: a job with the same signature keeps its
// state, attempts and lease.
void MetadataRepository::reconcile(const MetadataSource& source, Database& db)
{
    const QList<MetadataProcessorDescriptor> descriptors = MetadataProcessors::descriptors();
    for (const MetadataProcessorDescriptor& descriptor : descriptors) {
        if (descriptor.kind != source.kind)
            continue;
        const QVariant storedConfiguration = db.scalar(
            QStringLiteral("SELECT configuration FROM metadata_jobs WHERE source_id=? AND processor=?"), {source.id, descriptor.id});
        MetadataProcessorDescriptor configured = descriptor;
        // A configuration already stored with the job wins over the registered default, so a
        // user's setting survives and enters the signature.
        if (storedConfiguration.isValid())
            configured.configuration = storedConfiguration.toString();
        QString signature = configured.signature(source);
        if (descriptor.dependency) {
            for (const MetadataProcessorDescriptor& dependency : descriptors) {
                if (dependency.id == *descriptor.dependency) {
                    // Mixing in the dependency's signature makes a dependent job run again when
                    // the processor it builds on changes.
                    signature = sha256Hex((signature + dependency.signature(source)).toUtf8());
                    break;
                }
            }
        }
        // A new signature resets the job completely, even while it runs. Its token is cleared, so
        // the output of the old run is refused when it is published.
        db.execute(QStringLiteral("INSERT INTO metadata_jobs(source_id,processor,signature,configuration,state) "
                                  "VALUES(?,?,?,?,'queued') ON CONFLICT(source_id,processor) DO UPDATE SET "
                                  "signature=excluded.signature,configuration=excluded.configuration,state='queued',"
                                  "attempts=0,due_at=0,lease_token=NULL,lease_until=NULL,error=NULL "
                                  "WHERE metadata_jobs.signature != excluded.signature"),
                   {source.id, descriptor.id, signature, configured.configuration});
    }
}

int MetadataRepository::removeUnboundSources(Database& db)
{
    // A database without this table has nothing to remove, and the statements below would fail on
    // it.
    if (!db.scalar(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type='table' AND name='metadata_sources'")).isValid())
        return 0;
    const QString unbound = QStringLiteral("(SELECT id FROM metadata_sources WHERE id NOT IN (SELECT source_id FROM element_metadata_sources))");
    // The dependent rows go first, because the subquery finds them through metadata_sources; with
    // those rows already deleted it would select nothing. The result counts the removed sources
    // alone.
    for (const char* table : {"metadata_jobs", "metadata_results", "metadata_artifacts", "metadata_text_segments", "metadata_facets",
                              "metadata_colors"}) {
        db.execute(QStringLiteral("DELETE FROM %1 WHERE source_id IN %2").arg(QLatin1String(table), unbound));
    }
    return db.execute(QStringLiteral("DELETE FROM metadata_sources WHERE id NOT IN (SELECT source_id FROM element_metadata_sources)"));
}

// Artifacts are listed only if an element that is not deleted uses their source.
// removeUnboundSources is less strict: it keeps the sources of deleted elements while their
// binding exists.
QSet<QString> MetadataRepository::artifactHashes(Database& db)
{
    QSet<QString> hashes;
    if (!db.scalar(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type='table' AND name='metadata_artifacts'")).isValid())
        return hashes;
    const auto rows = db.query(QStringLiteral(
        "SELECT DISTINCT metadata_artifacts.hash AS hash FROM metadata_artifacts "
        "JOIN element_metadata_sources ON element_metadata_sources.source_id = metadata_artifacts.source_id "
        "JOIN elements ON elements.id = element_metadata_sources.element_id WHERE elements.deleted_at IS NULL"));
    for (const SqlRow& row : rows)
        hashes.insert(row.text(QStringLiteral("hash")));
    return hashes;
}

} // namespace quorvel
