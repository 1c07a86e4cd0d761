// Storing a processor's output and its mirror rows. Kept apart from the
// element-facing half of the repository, which reads element records.
#include "metadata/metadata_repository.h"

#include "colour/output/metadata_output.h"
#include "platform/database.h"

#include <QStringList>

#include <array>
#include <initializer_list>

namespace quorvel {

namespace {

enum class MirrorTable { TextSegments, Facets, Colours, Artifacts };

// The mirror rows of one output in one table, inserted a group at a time.
// Every row starts with the output's source and processor, bound once per
// statement as ?1 and ?2; the rest of each row follows. Text segments, which
// are inserted for a whole batch of outputs at once, carry their own source
// and processor in every row.
class MirrorRows {
public:
    MirrorRows(MirrorTable table, const QString& sourceID, const QString& processor, Database& db)
        : table_(table)
        , db_(db)
        , arguments_{sourceID, processor}
        , shared_(2)
    {
    }

    MirrorRows(MirrorTable table, Database& db)
        : table_(table)
        , db_(db)
        , shared_(0)
    {
    }

    void add(std::initializer_list<QVariant> row)
    {
        Q_ASSERT(static_cast<int>(row.size()) == columns());
        arguments_.append(row);
        if (++rows_ == largestGroup())
            flush();
    }

    // Adds rows of `columns() - leading.size()` values each, every one
    // after the values of `leading`.
    void add(const QVariantList& leading, const QVariantList& rows)
    {
        const qsizetype width = columns() - leading.size();
        for (qsizetype at = 0; at + width <= rows.size(); at += width) {
            arguments_.append(leading);
            arguments_.append(rows.mid(at, width));
            if (++rows_ == largestGroup())
                flush();
        }
    }

    // Inserts the rows added since the last flush.
    void flush()
    {
        // Groups of halving sizes down to 1 row: a few statements of each
        // table stay cached whatever the number of rows.
        qsizetype next = shared_;
        for (int group = largestGroup(); rows_ > 0; group /= 2) {
            if (rows_ < group)
                continue;
            const qsizetype count = static_cast<qsizetype>(group) * columns();
            QVariantList arguments = arguments_.mid(0, shared_);
            arguments.append(arguments_.mid(next, count));
            db_.execute(statement(group), arguments);
            next += count;
            rows_ -= group;
        }
        arguments_.resize(shared_);
    }

private:
    static constexpr int kLargestGroup = 16;
    // Every statement of text segments writes its words to the text index
    // as a segment of their own: larger groups, fewer segments.
    static constexpr int kLargestTextGroup = 64;

    int largestGroup() const { return table_ == MirrorTable::TextSegments ? kLargestTextGroup : kLargestGroup; }

    int columns() const
    {
        switch (table_) {
        case MirrorTable::TextSegments:
            return 5;
        case MirrorTable::Facets:
            return 3;
        case MirrorTable::Colours:
            return 5;
        case MirrorTable::Artifacts:
            return 4;
        }
        return 0;
    }

    // The insert of `group` rows, made once per table and size.
    const QString& statement(int group) const
    {
        static const auto make = [](const char* head, int columns, bool shared) {
            std::array<QString, kLargestTextGroup + 1> sized;
            QString row = shared ? QStringLiteral("(?1,?2") : QStringLiteral("(?");
            for (int column = shared ? 0 : 1; column < columns; ++column)
                row += QStringLiteral(",?");
            row += u')';
            for (int group = 1; group <= kLargestTextGroup; group *= 2) {
                QStringList rows(group, row);
                sized[static_cast<size_t>(group)] = QLatin1String(head) + rows.join(u',');
            }
            return sized;
        };
        static const auto segments =
            make("INSERT INTO metadata_text_segments(source_id,processor,ordinal,text,locator) VALUES", 5, false);
        static const auto facets = make("INSERT INTO metadata_facets VALUES", 3, true);
        static const auto colours = make("INSERT INTO metadata_colors VALUES", 5, true);
        static const auto artifacts = make("INSERT INTO metadata_artifacts VALUES", 4, true);
        const auto& sized = table_ == MirrorTable::TextSegments ? segments
            : table_ == MirrorTable::Facets                    ? facets
            : table_ == MirrorTable::Colours                   ? colours
                                                               : artifacts;
        return sized[static_cast<size_t>(group)];
    }

    MirrorTable table_;
    Database& db_;
    QVariantList arguments_; // the shared source and processor, if any, then the rows not yet inserted
    qsizetype shared_;
    int rows_ = 0;
};

} // namespace

void MetadataRepository::storeOutput(const MetadataOutput& output, const QString& sourceID, const QString& processor,
                                     const QString& signature, Database& db)
{
    storeOutput(output, output.encoded(), sourceID, processor, signature, db);
}

void MetadataRepository::storeOutput(const MetadataOutput& output, const QByteArray& encoded, const QString& sourceID,
                                     const QString& processor, const QString& signature, Database& db, MetadataTextBatch* text)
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
        QStringLiteral("DELETE FROM metadata_facets WHERE source_id=? AND processor=?"),
        QStringLiteral("DELETE FROM metadata_colors WHERE source_id=? AND processor=?"),
        QStringLiteral("DELETE FROM metadata_artifacts WHERE source_id=? AND processor=?"),
    };
    if (replacing) {
        for (const QString& clear : clearMirrors)
            db.execute(clear, mirrorKey);
    }

    // Each table's rows go in with as few statements as possible: a row
    // costs SQLite the same either way, while every statement costs a
    // lookup, its binding and a run of its own.
    QVariantList segments; // ordinal, text and locator of each
    if (processor != QLatin1String("link.fetch")) {
        for (const MetadataText& segment : output.text)
            segments.append({segment.ordinal, segment.text, segment.encoded()});
        QStringList summary;
        for (const MetadataField& field : output.fields) {
            if (!field.sensitive)
                summary.append(field.label + QStringLiteral(": ") + field.value);
        }
        if (!summary.isEmpty()) {
            MetadataText segment;
            segment.ordinal = -1;
            segment.text = summary.join(u'\n');
            segments.append({segment.ordinal, segment.text, segment.encoded()});
        }
    }
    // Alone, the output is a batch of its own.
    MetadataTextBatch alone;
    (text ? *text : alone).replace(sourceID, processor, replacing, std::move(segments));
    alone.write(db);
    MirrorRows facets(MirrorTable::Facets, sourceID, processor, db);
    for (const MetadataField& field : output.fields) {
        if (!field.sensitive)
            facets.add({field.key, field.value, field.number ? QVariant(*field.number) : QVariant()});
    }
    facets.flush();
    MirrorRows colours(MirrorTable::Colours, sourceID, processor, db);
    for (const MetadataColor& colour : output.colors) {
        const auto component = [&](std::size_t index) { return index < colour.lab.size() ? colour.lab[index] : 0.0; };
        colours.add({colour.hex, colour.coverage, component(0), component(1), component(2)});
    }
    colours.flush();
    MirrorRows artifacts(MirrorTable::Artifacts, sourceID, processor, db);
    for (const MetadataArtifact& artifact : output.artifacts)
        artifacts.add({artifact.hash, artifact.role, artifact.mime, static_cast<qint64>(artifact.bytes)});
    artifacts.flush();
}

void MetadataTextBatch::replace(const QString& sourceID, const QString& processor, bool clearHeld, QVariantList rows)
{
    for (Output& held : outputs_) {
        if (held.sourceID == sourceID && held.processor == processor) {
            // The earlier output's segments were never inserted; what the
            // file held before it still goes.
            held.rows = std::move(rows);
            return;
        }
    }
    outputs_.push_back({sourceID, processor, clearHeld, std::move(rows)});
}

void MetadataTextBatch::write(Database& db)
{
    for (const Output& output : outputs_) {
        if (output.clearHeld)
            db.execute(QStringLiteral("DELETE FROM metadata_text_segments WHERE source_id=? AND processor=?"),
                       {output.sourceID, output.processor});
    }
    MirrorRows rows(MirrorTable::TextSegments, db);
    for (const Output& output : outputs_)
        rows.add({output.sourceID, output.processor}, output.rows);
    rows.flush();
    outputs_.clear();
}

} // namespace quorvel
