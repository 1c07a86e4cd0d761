// Storing a processor's output and its mirror rows. Kept apart from the
// element-facing half of the repository, which reads element records.
#include "metadata/metadata_repository.h"

#include "colour/output/metadata_output.h"
#include "platform/database.h"

namespace quorvel {

void MetadataRepository::storeOutput(const MetadataOutput& output, const QString& sourceID, const QString& processor,
                                     const QString& signature, Database& db)
{
    storeOutput(output, output.encoded(), sourceID, processor, signature, db);
}

void MetadataRepository::storeOutput(const MetadataOutput& output, const QByteArray& encoded, const QString& sourceID,
                                     const QString& processor, const QString& signature, Database& db)
{
    const QVariantList mirrorKey{sourceID, processor};
    // Mirror rows are written only here, beside their result, and removed
    // with it: a processor's first result has none to clear, and one probe
    // of the result's key spares it four searches of the mirror tables.
    static const QString previous = QStringLiteral("SELECT 1 FROM metadata_results WHERE source_id=? AND processor=?");
    const bool replacing = db.scalar(previous, mirrorKey).isValid();
    db.execute(QStringLiteral("INSERT INTO metadata_results VALUES(?,?,?,?) ON CONFLICT(source_id,processor) DO UPDATE SET "
                              "signature=excluded.signature,payload=excluded.payload"),
               {sourceID, processor, signature, encoded});
    static const QString clearMirrors[] = {
        QStringLiteral("DELETE FROM metadata_text_segments WHERE source_id=? AND processor=?"),
        QStringLiteral("DELETE FROM metadata_facets WHERE source_id=? AND processor=?"),
        QStringLiteral("DELETE FROM metadata_colors WHERE source_id=? AND processor=?"),
        QStringLiteral("DELETE FROM metadata_artifacts WHERE source_id=? AND processor=?"),
    };
    if (replacing) {
        for (const QString& clear : clearMirrors)
            db.execute(clear, mirrorKey);
    }

    static const QString insertSegment =
        QStringLiteral("INSERT INTO metadata_text_segments(source_id,processor,ordinal,text,locator) VALUES(?,?,?,?,?)");
    if (processor != QLatin1String("link.fetch")) {
        for (const MetadataText& segment : output.text) {
            db.execute(insertSegment, {sourceID, processor, segment.ordinal, segment.text, segment.encoded()});
        }
        QStringList summary;
        for (const MetadataField& field : output.fields) {
            if (!field.sensitive)
                summary.append(field.label + QStringLiteral(": ") + field.value);
        }
        if (!summary.isEmpty()) {
            MetadataText segment;
            segment.ordinal = -1;
            segment.text = summary.join(u'\n');
            db.execute(insertSegment, {sourceID, processor, segment.ordinal, segment.text, segment.encoded()});
        }
    }
    for (const MetadataField& field : output.fields) {
        if (field.sensitive)
            continue;
        db.execute(QStringLiteral("INSERT INTO metadata_facets VALUES(?,?,?,?,?)"),
                   {sourceID, processor, field.key, field.value, field.number ? QVariant(*field.number) : QVariant()});
    }
    for (const MetadataColor& colour : output.colors) {
        const auto component = [&](std::size_t index) { return index < colour.lab.size() ? colour.lab[index] : 0.0; };
        db.execute(QStringLiteral("INSERT INTO metadata_colors VALUES(?,?,?,?,?,?,?)"),
                   {sourceID, processor, colour.hex, colour.coverage, component(0), component(1), component(2)});
    }
    for (const MetadataArtifact& artifact : output.artifacts) {
        db.execute(QStringLiteral("INSERT INTO metadata_artifacts VALUES(?,?,?,?,?,?)"),
                   {sourceID, processor, artifact.hash, artifact.role, artifact.mime, static_cast<qint64>(artifact.bytes)});
    }
}

} // namespace quorvel
