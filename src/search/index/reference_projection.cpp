/*
 * Turns the stored elements of a board into search records, joining each element with its change
 * time, its metadata results and the state of its metadata jobs. The SQL sits in readRows, which
 * fills a plain StoredRows; records then works out the facts of each content source once and hands
 * them to element, which builds one record without touching the database. The read overloads chain
 * these two steps for an open database or a queue. For updates, changedSince collects the ids
 * touched after a given revision and deltaRecords reads just those, while referenceSnapshot covers
 * the whole board.
 */
#include "search/index/reference_projection.h"

#include "values/canonical_text.h"
#include "metadata/metadata_output_reader.h"
#include "metadata/metadata_repository.h"
#include "metadata/processors/metadata_font.h"
#include "platform/database.h"
#include "platform/dates.h"
#include "platform/sha256.h"
#include "platform/uuid_text.h"
#include "search/index/index_support.h"
#include "store/board_store.h"
#include "search/types/parsed_reference_query.h"
#include "search/types/reference_urls.h"

#include <QDir>
#include <QHash>
#include <QUrl>

#include <cmath>

namespace quorvel {

namespace {

MetadataColor colorOf(double red, double green, double blue, double coverage)
{
    auto channel = [](double c) { return static_cast<int>(std::clamp(std::round(c * 255.0), 0.0, 255.0)); };
    MetadataColor color;
    color.hex = QString::asprintf("#%02X%02X%02X", channel(red), channel(green), channel(blue));
    color.coverage = coverage;
    // Lab is derived from the rounded hex text, not from the raw doubles, so both describe the
    // same colour. When no conversion comes back, lab keeps its default.
    if (const auto lab = ReferenceColor::lab(color.hex))
        color.lab = {(*lab)[0], (*lab)[1], (*lab)[2]};
    return color;
}

QString evidenceLabelFor(const QString& kind)
{
    if (kind == QLatin1String("image"))
        return QStringLiteral("Text in image");
    if (kind == QLatin1String("link"))
        return QStringLiteral("Page text");
    return QStringLiteral("Content");
}

} // namespace

// Assets are sharded by the first two characters of their hash, so a hash starting with ab lies at
// ab/ followed by the full hash, under the assets directory. Text that fails the hash test gives
// nullopt, which keeps arbitrary stored text from becoming part of a path. The file itself is not
// looked up, so a returned path may name nothing on disk.
std::optional<QString> ReferenceProjection::assetPath(const QString& assets, const QString& hash)
{
    if (!isSha256Hex(hash))
        return std::nullopt;
    return QDir(assets).filePath(hash.left(2) + QLatin1Char('/') + hash);
}

// Fills the record in layers whose order matters: common values first, then those of the payload
// kind, then the clipboard origin, then the stored metadata outputs. Later layers build on or
// replace earlier ones, so moving a block can change which value wins.
ReferenceRecord ReferenceProjection::element(const StoredElement& element, const BoardInfo& info,
                                             const QString& projectTitle, const QString& assets,
                                             const ElementFacts& facts)
{
    const MetadataSource source = MetadataRepository::source(element);
    ReferenceRecord r;
    r.boardID = info.id;
    r.elementID = element.id;
    // Images keep this title; the video, link, note, palette and font branches below replace it.
    r.title = element.originalFilename.value_or(QStringLiteral("Image"));
    r.kind = toString(source.kind);
    r.boardTitle = info.title;
    r.projectID = info.projectID;
    r.projectTitle = projectTitle;
    r.assetIdentity = source.assetHash.value_or(QString());
    r.x = element.x;
    r.y = element.y;
    r.width = element.width;
    r.height = element.height;
    r.rotation = element.rotation;
    // An element with no recorded change is dated by the creation of its board. For captured
    // elements in the inbox the capture time replaces this just below.
    r.updatedAt = facts.changedAt.value_or(facts.boardCreatedAt);
    r.pending = facts.pending;
    r.annotations = element.annotations;

    // Inbox records drop the project title but keep the project id set above.
    if (info.isInbox) {
        r.fields.insert(QStringLiteral("container.kind"), QStringLiteral("inbox"));
        r.projectTitle.clear();
        if (element.capture)
            r.updatedAt = unixSeconds(element.capture->capturedAt);
    }
    if (element.capture)
        r.fields.insert(QStringLiteral("capturedAt"), isoDateText(element.capture->capturedAt));
    // Labels go in twice: as a field under their own key and as evidence text.
    if (element.labels && !element.labels->isEmpty()) {
        const QString joined = element.labels->join(QStringLiteral(", "));
        r.fields.insert(QStringLiteral("quorvel.labels"), joined);
        r.evidence.append({QStringLiteral("Labels"), joined, std::nullopt, std::nullopt, std::nullopt});
    }
    // Only AI authorship leaves a trace in the fields; for other authors these keys are simply
    // absent.
    if (element.provenance && element.provenance->author == ElementProvenance::Author::AI) {
        const ElementProvenance& p = *element.provenance;
        r.fields.insert(QStringLiteral("quorvel.author"), p.adoptedAt ? QStringLiteral("ai-adopted") : QStringLiteral("ai"));
        if (p.client)
            r.fields.insert(QStringLiteral("quorvel.aiClient"), *p.client);
        if (p.changesetID)
            r.fields.insert(QStringLiteral("quorvel.aiChangeset"), uuidText(*p.changesetID));
        // The section is recorded only while the element has not been adopted; once adoptedAt is
        // set, the author value switches to ai-adopted and this key is left out.
        if (!p.adoptedAt && p.section && !p.section->isEmpty())
            r.fields.insert(QStringLiteral("quorvel.section"), *p.section);
    }

    using Kind = StoredElement::StoredKind;
    const auto& payload = element.kind.payload;
    if (const auto* image = std::get_if<Kind::Image>(&payload)) {
        r.previewPath = assetPath(assets, image->hash);
        r.pixelWidth = image->pixelWidth;
        r.pixelHeight = image->pixelHeight;
        // An effective crop replaces the pixel size with that of the cropped area. The preview
        // path still names the whole image, so the crop has to travel with the record.
        if (element.imageCrop && element.imageCrop->isEffective()) {
            r.crop = element.imageCrop;
            const QRectF pixels = element.imageCrop->pixelRect(QSizeF(image->pixelWidth, image->pixelHeight));
            r.pixelWidth = pixels.width();
            r.pixelHeight = pixels.height();
        }
    } else if (const auto* video = std::get_if<Kind::Video>(&payload)) {
        r.title = video->filename;
        r.pixelWidth = video->pixelWidth;
        r.pixelHeight = video->pixelHeight;
        r.duration = video->duration;
        if (video->posterHash)
            r.previewPath = assetPath(assets, *video->posterHash);
    } else if (const auto* link = std::get_if<Kind::Link>(&payload)) {
        r.title = link->title;
        r.source = canonicalReferenceURL(link->url);
        if (link->subtitle)
            r.evidence.append({QStringLiteral("Page description"), *link->subtitle, std::nullopt, std::nullopt, std::nullopt});
        if (link->imageAlt)
            r.evidence.append({QStringLiteral("Page description"), *link->imageAlt, std::nullopt, std::nullopt, std::nullopt});
        if (link->imageHash)
            r.previewPath = assetPath(assets, *link->imageHash);
    } else if (const auto* note = std::get_if<Kind::Note>(&payload)) {
        // Only the title is shortened; the canvas text and the evidence carry the whole note.
        r.title = graphemePrefix(note->text, 100);
        r.canvasText = note->text;
        r.evidence.append({QStringLiteral("Note"), note->text, std::nullopt, std::nullopt, std::nullopt});
        const NoteStyle style = element.noteStyle.value_or(NoteStyle{});
        // A visible background counts as one colour with full coverage, 1.0. A transparent note
        // sets no descriptor here and leaves the choice to the metadata outputs or the fallback
        // near the end.
        if (!style.transparentBackground) {
            const MetadataColor background = colorOf(style.background.red, style.background.green, style.background.blue, 1.0);
            r.colorDescriptor = ReferenceColorDescriptor::palette({background}, QStringLiteral("Note background"));
        }
    } else if (const auto* palette = std::get_if<Kind::Palette>(&payload)) {
        r.title = palette->name;
        // Swatches share the coverage equally: four of them get 0.25 each. The empty case is split
        // off to avoid dividing by zero. Repeated colours stay separate entries.
        const double share = palette->swatches.isEmpty() ? 0 : 1.0 / palette->swatches.size();
        for (const StoredElement::StoredSwatch& swatch : palette->swatches)
            r.colors.push_back(colorOf(swatch.red, swatch.green, swatch.blue, share));
    } else if (const auto* font = std::get_if<FontElementData>(&payload)) {
        r.title = font->family;
        r.font = font->publicData();
        r.source = font->sourceURL ? canonicalReferenceURL(*font->sourceURL) : QString();
        QStringList faces;
        for (const FontFace& face : font->faces)
            faces.append(face.hash + QLatin1Char(':') + QString::number(face.index));
        // A font's identity is its list of faces, replacing the single asset hash set earlier. Two
        // faces of one file differ by index, as in h:0|h:1, and a change in the order of faces
        // gives a different identity.
        r.assetIdentity = faces.join(QLatin1Char('|'));
        // Inside this branch the local facts hides the parameter of the same name. These values
        // come straight from the font data, so they are present before any stored metadata result
        // exists.
        const MetadataOutput facts = MetadataFont::extract(*font);
        for (const MetadataText& text : facts.text)
            r.evidence.append({QStringLiteral("Font specimen"), text.text, std::nullopt, std::nullopt, std::nullopt});
        for (const MetadataField& field : facts.fields)
            r.fields.insert(field.key, field.value);
        r.colors = QList<MetadataColor>(facts.colors.begin(), facts.colors.end());
        r.colorDescriptor = facts.colorDescriptor;
        // A missing flag counts as not omitted. When the assets are marked as omitted, the record
        // gets no preview path.
        if (!font->assetsOmitted.value_or(false)) {
            if (const std::optional<FontFace> face = font->selectedFace())
                r.previewPath = assetPath(assets, face->hash);
        }
    }

    if (element.pasteOrigin) {
        const CanvasPasteOrigin& origin = *element.pasteOrigin;
        // The clipboard address only fills a gap: a source already set by a link or font stays.
        if (r.source.isEmpty())
            r.source = canonicalReferenceURL(origin.sourceURL.value_or(QString()));
        // The origin text is shown as evidence: an address in it must not
        // carry a password or a private query into the index.
        r.evidence.append({QStringLiteral("Clipboard origin (unverified)"), scrubbedAddresses(origin.context()),
            std::nullopt, std::nullopt, std::nullopt});
        if (origin.boardID && origin.elementID)
            r.fields.insert(QStringLiteral("copiedFrom"), ReferenceRecord::composeID(*origin.boardID, *origin.elementID));
    }
    {
        // The domain is taken after the clipboard step because that step may have supplied the
        // source. An empty or invalid address gives an empty domain, and lower case makes hosts
        // comparable.
        const QUrl url(r.source);
        r.domain = url.isValid() ? url.host().toLower() : QString();
    }

    const bool isFont = r.kind == QLatin1String("font");
    for (const MetadataOutput& output : facts.outputs) {
        // The last output that has typography wins, for fonts too.
        if (output.typography)
            r.typography = output.typography;
        for (const MetadataField& field : output.fields) {
            // Sensitive fields are kept out of the record for every kind. For fonts, keys starting
            // with font are skipped as well, so a stored result can't replace what was read from
            // the font data above.
            if (field.sensitive || (isFont && field.key.startsWith(QLatin1String("font"))))
                continue;
            r.fields.insert(field.key, field.value);
        }
        const QString label = evidenceLabelFor(r.kind);
        for (const MetadataText& text : output.text)
            r.evidence.append({label, text.text, text.box, text.time, std::nullopt});
        // Fonts keep the colours found in their own data. For other kinds the last output with
        // colours wins, even over the swatches of a palette, while an output without colours or
        // with an invalid descriptor leaves the earlier value in place.
        if (!isFont) {
            if (!output.colors.empty())
                r.colors = QList<MetadataColor>(output.colors.begin(), output.colors.end());
            if (output.colorDescriptor && output.colorDescriptor->valid())
                r.colorDescriptor = output.colorDescriptor;
        }
    }
    // Reached only when no note background, font data or metadata output supplied a descriptor, so
    // it has to follow the loop above.
    if (!r.colorDescriptor)
        r.colorDescriptor = ReferenceColorDescriptor::palette(r.colors, QStringLiteral("Palette estimate"));
    r.shareColors();
    QStringList lines = facts.revisionLines;
    // The result rows are read in no fixed order, so the lines are sorted before hashing;
    // otherwise the same content could yield different revisions. A new result payload or a job
    // that changes state alters the hash.
    std::sort(lines.begin(), lines.end());
    r.evidenceRevision = sha256Hex(lines.join(QLatin1Char('|')).toUtf8());
    // The cap cuts from the end, so text from metadata outputs goes first and labels, notes and
    // descriptions survive. The revision above is computed from the full set of lines and still
    // reflects results whose text was cut.
    if (r.evidence.size() > 256)
        r.evidence.resize(256);
    return r;
}

// No id set means the whole board, whereas an empty set means nothing and returns before any
// query. Deleted elements are filtered out, so a requested id that was deleted or never existed
// just has no element in the result.
ReferenceProjection::StoredRows ReferenceProjection::readRows(Database& db, const std::optional<QSet<QUuid>>& elementIDs)
{
    StoredRows rows;
    if (elementIDs && elementIDs->isEmpty())
        return rows;
    QVariantList idTexts;
    if (elementIDs) {
        for (const QUuid& id : *elementIDs)
            idTexts.append(uuidText(id));
    }
    // One placeholder per id; the element and change queries both use these marks with the same
    // list of bound values, so the two must stay equal in number.
    const QString idMarks = index_support::marks(idTexts.size());

    QString elementsSQL = QStringLiteral("SELECT payload FROM elements WHERE deleted_at IS NULL");
    if (elementIDs)
        elementsSQL += QStringLiteral(" AND id IN (") + idMarks + QLatin1Char(')');
    // Read by column, without a row of values each: a delta reads these
    // rows again after every finished job.
    db.forEachRow(elementsSQL, idTexts,
                  [&](sqlite3_stmt* row) { rows.elements.append(StoredElement::decode(Database::columnBlob(row, 0))); });

    QString changesSQL = QStringLiteral("SELECT element_id,MAX(created_at) AS time FROM changes");
    if (elementIDs)
        changesSQL += QStringLiteral(" WHERE element_id IN (") + idMarks + QLatin1Char(')');
    changesSQL += QStringLiteral(" GROUP BY element_id");
    db.forEachRow(changesSQL, idTexts, [&](sqlite3_stmt* row) {
        const std::optional<QString> id = Database::optionalColumnText(row, 0);
        const std::optional<double> time = Database::optionalColumnReal(row, 1);
        // Keyed by the id text as stored, which records later looks up through uuidText. Changes
        // without an element id form a group of their own and are skipped.
        if (id && time)
            rows.changedAt.insert(*id, *time);
    });
    const QVariant created = db.scalar(QStringLiteral("SELECT created_at FROM board LIMIT 1"));
    rows.boardCreatedAt = created.isValid() ? created.toDouble() : 0;

    // A board may have no metadata tables yet. Elements and change times are still returned then,
    // and the jobs query further down relies on this check too.
    const bool hasMetadata = db.scalar(QStringLiteral(
        "SELECT 1 FROM sqlite_master WHERE type='table' AND name='metadata_results'")).isValid();
    if (!hasMetadata)
        return rows;
    QString filter;
    QVariantList sourceArguments;
    if (elementIDs) {
        // Several elements can show the same source, and the set makes sure each source is bound
        // once.
        QSet<QString> sources;
        for (const StoredElement& element : std::as_const(rows.elements))
            sources.insert(MetadataRepository::source(element).id);
        if (sources.isEmpty()) {
            // With no live element left, the filter must match nothing; leaving it empty would
            // read the metadata of the whole board.
            filter = QStringLiteral(" WHERE 0");
        } else {
            for (const QString& source : sources)
                sourceArguments.append(source);
            filter = QStringLiteral(" WHERE source_id IN (") + index_support::marks(sources.size()) + QLatin1Char(')');
        }
    }
    // Payloads stay as raw bytes here; records hashes exactly these bytes and decodes them later.
    db.forEachRow(QStringLiteral("SELECT source_id,payload FROM metadata_results") + filter, sourceArguments,
                  [&](sqlite3_stmt* row) { rows.results[Database::columnText(row, 0)].append(Database::columnBlob(row, 1)); });
    // The jobs' own rows say which sources still wait: a second query for
    // them would, past a few sources, walk every waiting job of the board
    // through the state's index.
    db.forEachRow(QStringLiteral("SELECT source_id,processor,signature,state FROM metadata_jobs") + filter
                      + QStringLiteral(" ORDER BY source_id,processor"),
                  sourceArguments, [&](sqlite3_stmt* row) {
                      rows.jobs[Database::columnText(row, 0)].append(
                          {Database::columnText(row, 1), Database::columnText(row, 2), Database::columnText(row, 3)});
                  });
    return rows;
}

// Needs no database, so it can run after the read has ended. It gives one record per element, in
// the order of the rows.
QList<ReferenceRecord> ReferenceProjection::records(const StoredRows& rows, const BoardInfo& info, const QString& projectTitle,
                                                    const QString& assets)
{
    // What a source's results and jobs give, worked out once for the
    // elements that show the same content.
    struct SourceFacts {
        QList<MetadataOutput> outputs;
        QStringList revisionLines;
        bool pending = false;
    };
    QHash<QString, SourceFacts> sources;
    // The returned reference points into the hash and may dangle after the next insert. The loop
    // below finishes with it before it calls this again.
    const auto factsOf = [&](const QString& source) -> const SourceFacts& {
        if (const auto known = sources.constFind(source); known != sources.constEnd())
            return *known;
        SourceFacts facts;
        // One reader per thread: it reads the common outputs in one pass
        // and keeps its buffers between reads.
        thread_local MetadataOutputReader reader;
        for (const QByteArray& payload : rows.results.value(source)) {
            // Hashed before decoding, so a payload that fails to decode still counts towards the
            // revision. The failure is caught per payload, and the other results of the source
            // keep their evidence.
            facts.revisionLines.append(sha256Hex(payload));
            try {
                facts.outputs.append(reader.read(payload));
            } catch (const std::exception& error) {
                index_support::ignoreFailure(QStringLiteral("A stored metadata result that does not decode gives no evidence"), error);
            }
        }
        for (const StoredRows::Job& job : rows.jobs.value(source)) {
            // A job p with signature s that goes from queued to running changes its line from
            // p:s:queued to p:s:running, and with it the evidence revision. One waiting job is
            // enough to mark the source as pending.
            facts.revisionLines.append(job.processor + QLatin1Char(':') + job.signature + QLatin1Char(':') + job.state);
            if (job.state == u"queued" || job.state == u"running" || job.state == u"retryWaiting")
                facts.pending = true;
        }
        return *sources.insert(source, std::move(facts));
    };

    QList<ReferenceRecord> records;
    records.reserve(rows.elements.size());
    for (const StoredElement& element : rows.elements) {
        const SourceFacts& source = factsOf(MetadataRepository::source(element).id);
        ElementFacts facts;
        const auto changed = rows.changedAt.constFind(uuidText(element.id));
        if (changed != rows.changedAt.constEnd())
            facts.changedAt = *changed;
        facts.boardCreatedAt = rows.boardCreatedAt;
        // Qt lists share their data until written to, so handing the same facts to many elements
        // costs little. The sort in element works on its own copy.
        facts.outputs = source.outputs;
        facts.revisionLines = source.revisionLines;
        facts.pending = source.pending;
        records.append(ReferenceProjection::element(element, info, projectTitle, assets, facts));
    }
    return records;
}

QList<ReferenceRecord> ReferenceProjection::read(Database& db, const BoardInfo& info, const QString& projectTitle,
                                                 const QString& assets, const std::optional<QSet<QUuid>>& elementIDs)
{
    return records(readRows(db, elementIDs), info, projectTitle, assets);
}

// Only the SQL runs inside the queue's read; decoding, hashing and building the records happen
// after it returns, so that work does not prolong the read.
QList<ReferenceRecord> ReferenceProjection::read(DatabaseQueue& queue, const BoardInfo& info, const QString& projectTitle,
                                                 const QString& assets, const std::optional<QSet<QUuid>>& elementIDs)
{
    const StoredRows rows = queue.read([&](Database& db) { return readRows(db, elementIDs); });
    return records(rows, info, projectTitle, assets);
}

QList<ReferenceRecord> ReferenceProjection::referenceSnapshot(BoardStore& store, const BoardInfo& info, const QString& projectTitle)
{
    return read(*store.database(), info, projectTitle, store.assetDirectory(), std::nullopt);
}

// Gives the ids changed after since, up to and including the current revision, or nullopt when the
// history can't account for every step. From 5 to 8 it needs entries for 6, 7 and 8; if 7 is
// missing, a partial set would hide changes, so nothing is returned.
std::optional<ReferenceProjection::ChangedElements> ReferenceProjection::changedSince(BoardStore& store, qint64 since)
{
    const qint64 revision = store.workingRevision();
    // An equal or newer since also gives nullopt, not an empty set. A gap of exactly the history
    // length is still accepted.
    if (since >= revision || revision - since > BoardStore::kChangeHistoryRevisions)
        return std::nullopt;
    const QMap<qint64, QSet<QUuid>> history = store.referenceChangeHistory();
    ChangedElements changed;
    for (qint64 r = since + 1; r <= revision; ++r) {
        const auto it = history.constFind(r);
        if (it == history.constEnd())
            return std::nullopt;
        changed.ids.unite(*it);
    }
    // The database handle and asset directory travel with the ids, so deltaRecords can run without
    // the store.
    changed.database = store.database();
    if (!changed.database)
        return std::nullopt;
    changed.assets = store.assetDirectory();
    return changed;
}

// Expects a set database handle, which changedSince guarantees for the values it returns. Changed
// ids whose element was deleted yield no record, so the list can be shorter than the id set.
QList<ReferenceRecord> ReferenceProjection::deltaRecords(const ChangedElements& changed, const BoardInfo& info,
                                                         const QString& projectTitle)
{
    return read(*changed.database, info, projectTitle, changed.assets, changed.ids);
}

} // namespace quorvel
