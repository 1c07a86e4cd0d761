#pragma once

#include "metadata/metadata_source.h"

#include <QByteArray>

#include <QSet>
#include <QString>
#include <QVariantList>

#include <vector>

namespace quorvel {

class Database;
struct MetadataOutput;
struct StoredElement;

// The text segments of the outputs one transaction stores, inserted together
// once every output is in. The recognised-text index keeps the words of a
// statement in memory only until the next statement of the transaction
// starts, then writes them out as a segment of its own that it merges later:
// segments inserted output by output, between the other rows of each output,
// would cost a segment and its merging per output instead of one per batch.
class MetadataTextBatch {
public:
    // The segments of `processor`'s output for the source. `clearHeld` when
    // the source had an earlier output of the processor, whose segments go
    // first. A later output of the same source and processor in the batch
    // takes the place of an earlier one.
    void replace(const QString& sourceID, const QString& processor, bool clearHeld, QVariantList rows);
    // Deletes the segments replaced and inserts the new ones, in as few
    // statements as the rows allow; the batch is empty after it.
    void write(Database& db);

private:
    struct Output {
        QString sourceID;
        QString processor;
        bool clearHeld = false;
        QVariantList rows; // ordinal, text and locator of each segment
    };
    std::vector<Output> outputs_;
};

// The metadata queue inside a board database: sources, bindings, jobs and
// stored outputs with their mirrors. Every operation but source() runs on the
// caller's connection inside the caller's transaction.
class MetadataRepository {
public:
    // The content an element shows: kind prefix plus content key.
    static MetadataSource source(const StoredElement& element);

    // Binds the element to its source, keeps its paste-origin text segment
    // and gives the source one up-to-date job per applicable processor.
    static void bind(const StoredElement& element, Database& db);

    // One job per processor of the source's kind, re-queued only when its
    // signature changed.
    static void reconcile(const MetadataSource& source, Database& db);

    // Stores one processor's output and mirrors it into the text, facet,
    // colour and artifact tables.
    static void storeOutput(const MetadataOutput& output, const QString& sourceID, const QString& processor,
                            const QString& signature, Database& db);
    // The same with the output's stored form already made (`encoded`, as
    // MetadataOutput::validatedEncoding() gives it). With `text`, the
    // output's text segments wait in it for the end of the caller's batch.
    static void storeOutput(const MetadataOutput& output, const QByteArray& encoded, const QString& sourceID,
                            const QString& processor, const QString& signature, Database& db,
                            MetadataTextBatch* text = nullptr);

    // Artifact files that live elements still need; empty for a database
    // without the metadata tables.
    static QSet<QString> artifactHashes(Database& db);

    // Removes the sources no element is bound to any more (a note's earlier
    // texts, for one) with their jobs, results and mirror rows. A source
    // bound to a removed element stays, so that undoing the removal finds
    // its results. Returns how many sources went.
    static int removeUnboundSources(Database& db);

    // The pseudo source of an element's paste-origin text segment.
    static QString pasteSourceID(const QUuid& elementID);
};

} // namespace quorvel
