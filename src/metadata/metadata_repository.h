#pragma once

#include "metadata/metadata_source.h"

#include <QByteArray>

#include <QSet>
#include <QString>

namespace quorvel {

class Database;
struct MetadataOutput;
struct StoredElement;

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
    // MetadataOutput::validatedEncoding() gives it).
    static void storeOutput(const MetadataOutput& output, const QByteArray& encoded, const QString& sourceID,
                            const QString& processor, const QString& signature, Database& db);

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
