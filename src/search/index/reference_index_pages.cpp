/*
 * Turns a reference query into SQL conditions and then into counts, id lists and result pages.
 * conditions() is the base: the statements built here append its text after `refs r` and bind its
 * values in the same order. One-word searches can take a shorter way, where textCandidates() joins
 * full-text matches, notes and labelled references in memory, and textPage() and textHitIDs()
 * order and cut them. When textHitIDs() gives no answer, hitElementIDs() walks the pages of
 * searchImpl() instead. All this relies on the records, row facts, note buffers and label maps in
 * memory agreeing with the tables.
 */
#include "search/index/reference_index.h"

#include "platform/uuid_text.h"
#include "colour/reference_color_metric.h"
#include "search/index/index_support.h"
#include "search/types/search_text.h"
#include "values/canonical_text.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <sqlite3.h>

#include <algorithm>
#include <array>

namespace quorvel {

namespace {

QStringList sortedKinds(const ReferenceQuery& query, const ParsedReferenceQuery& parsed)
{
    // The two kind sets are joined, not intersected: one kind in the query and another in its text
    // ask for both. The sort gives equal sets equal value lists, which semanticListing() compares
    // to reuse its result.
    QSet<QString> kinds = query.kinds;
    kinds.unite(parsed.kinds);
    QStringList list(kinds.begin(), kinds.end());
    std::sort(list.begin(), list.end());
    return list;
}

// The query's words as evidence is matched against them, folded once per
// page rather than once per hit.
QStringList pagesFoldedWords(const ParsedReferenceQuery& parsed)
{
    QStringList folded;
    for (const QString& word : parsed.annotationTerms)
        folded.append(searchNormalized(word));
    for (const QString& word : parsed.terms)
        folded.append(searchNormalized(word));
    return folded;
}

std::optional<SearchEvidence> firstMatch(const ReferenceRecord& record, const QStringList& folded)
{
    if (folded.isEmpty())
        return std::nullopt;
    // Annotation evidence goes first, so it wins when the record's own evidence matches too. One
    // of the words is enough, and the item comes back with its unfolded text.
    QList<SearchEvidence> evidence = record.annotationEvidence();
    evidence.append(record.evidence);
    for (const SearchEvidence& item : evidence) {
        const QString text = searchNormalized(item.text);
        for (const QString& word : folded) {
            if (foldedContains(text, word))
                return item;
        }
    }
    return std::nullopt;
}

} // namespace

// Returns a WHERE expression and its values. The `?` marks are anonymous, so values must be
// appended in the order their marks enter `parts`; a swap would bind a board to a kind. The text
// calls the table `r`, so a statement using it must alias `refs` that way. `ignoringKinds` is for
// callers that count or filter kinds themselves.
ReferenceIndex::Condition ReferenceIndex::conditions(const ReferenceQuery& query, const ParsedReferenceQuery& parsed,
                                                     bool ignoringKinds) const
{
    QStringList parts;
    QVariantList values;
    if (query.boardIDs) {
        // No board set means every board, but an empty set means none: the constant 0 fails each
        // row.
        if (query.boardIDs->isEmpty()) {
            parts.append(QStringLiteral("0"));
        } else {
            parts.append(QStringLiteral("r.board IN (") + index_support::marks(query.boardIDs->size()) + QLatin1Char(')'));
            for (const QUuid& board : *query.boardIDs)
                values.append(uuidText(board));
        }
    }
    if (!ignoringKinds) {
        const QStringList kinds = sortedKinds(query, parsed);
        if (!kinds.isEmpty()) {
            parts.append(QStringLiteral("r.kind IN (") + index_support::marks(kinds.size()) + QLatin1Char(')'));
            for (const QString& kind : kinds)
                values.append(kind);
        }
    }
    // A domain in the text replaces the query's field even when it is empty, and then no domain
    // test is made.
    const QString domain = parsed.domain ? *parsed.domain : query.domain;
    if (!domain.isEmpty()) {
        parts.append(QStringLiteral("r.domain LIKE ? ESCAPE '\\'"));
        values.append(likePattern(domain));
    }
    if (parsed.hasAnnotation)
        parts.append(QStringLiteral("EXISTS (SELECT 1 FROM ref_annotations ra WHERE ra.ref=r.id)"));
    // Each term gets its own subquery, so a reference must match all of them, though different
    // annotations may supply them.
    for (const QString& term : parsed.annotationTerms) {
        parts.append(QStringLiteral("r.id IN (SELECT ra.ref FROM ref_annotation_fts JOIN ref_annotations ra ON "
                                    "ra.rowid=ref_annotation_fts.rowid WHERE ref_annotation_fts MATCH ?)"));
        values.append(ftsQuoted(term, true));
    }
    if (parsed.title) {
        parts.append(QStringLiteral("r.title LIKE ? ESCAPE '\\'"));
        values.append(likePattern(*parsed.title));
    }
    if (parsed.author) {
        parts.append(QStringLiteral("r.author LIKE ? ESCAPE '\\'"));
        values.append(likePattern(*parsed.author));
    }
    // Without a content row the subquery is NULL, and NULL NOT LIKE is not true, so such a
    // reference fails the test.
    for (const QString& word : parsed.excluded) {
        parts.append(QStringLiteral("(SELECT c.search_text FROM refs_content c WHERE c.id=r.rowid) NOT LIKE ? ESCAPE '\\'"));
        values.append(likePattern(word));
    }
    if (query.minWidth) {
        parts.append(QStringLiteral("r.pixel_width >= ?"));
        values.append(*query.minWidth);
    }
    if (query.minDuration) {
        parts.append(QStringLiteral("r.duration >= ?"));
        values.append(*query.minDuration);
    }
    if (query.after) {
        parts.append(QStringLiteral("r.updated >= ?"));
        values.append(*query.after);
    }
    if (query.before) {
        parts.append(QStringLiteral("r.updated <= ?"));
        values.append(*query.before);
    }
    // Both limits belong to Square: 1.1 and 0.9 are square, 1.2 is landscape, 0.8 portrait.
    // Another aspect text adds no test.
    if (query.aspect == QLatin1String("Landscape"))
        parts.append(QStringLiteral("r.aspect > 1.1"));
    else if (query.aspect == QLatin1String("Portrait"))
        parts.append(QStringLiteral("r.aspect < 0.9"));
    else if (query.aspect == QLatin1String("Square"))
        parts.append(QStringLiteral("r.aspect BETWEEN 0.9 AND 1.1"));
    const QString colour = index_support::colourText(query, parsed);
    if (!colour.isEmpty()) {
        // A family is looked up by its mass, a hex value by distance from the stored points. A
        // colour that gives neither ends in the constant 0, so it finds nothing rather than
        // everything.
        const std::optional<ReferenceColorIntent::Target> target = ReferenceColorIntent::target(colour, std::nullopt);
        std::optional<std::array<double, 3>> oklab;
        if (target && !target->family && target->hex)
            oklab = ReferenceColorMetric::oklab(*target->hex);
        if (target && target->family) {
            parts.append(QStringLiteral("EXISTS (SELECT 1 FROM color_families cf WHERE cf.ref_row=r.rowid AND cf.family=? AND cf.mass>=?)"));
            values.append(*target->family);
            values.append(query.dominantColor ? 0.2 : 0.005);
        } else if (oklab) {
            const auto p = ReferenceColorMetric::transform(*oklab);
            // The tolerance is in hundredths: 5 gives a radius of 0.05, bound as 0.0025 since the
            // SQL compares squared distances. The tiny radius of an exact colour leaves room for
            // floating-point rounding.
            const double radius = query.exactColor ? 0.000001 : query.colorTolerance / 100;
            parts.append(QStringLiteral("EXISTS (SELECT 1 FROM color_points cp WHERE cp.ref_row=r.rowid AND ((cp.x-?)*(cp.x-?)+(cp.y-?)*(cp.y-?)+(cp.z-?)*(cp.z-?)) <= ?")
                + (query.dominantColor ? QStringLiteral(" AND cp.coverage >= 0.2") : QString()) + QLatin1Char(')'));
            // Each coordinate is bound twice because its square is written as a product with two
            // marks; the radius makes seven values.
            values << p[0] << p[0] << p[1] << p[1] << p[2] << p[2] << radius * radius;
        } else {
            parts.append(QStringLiteral("0"));
        }
    }
    // Callers put this text after WHERE or AND, so having no tests must still give a valid, true
    // expression. textCandidates() also compares it with "1" to learn that nothing is filtered.
    if (parts.isEmpty())
        return {QStringLiteral("1"), {}};
    return {parts.join(QStringLiteral(" AND ")), values};
}

QStringList ReferenceIndex::filteredIDs(const ReferenceQuery& query, const ParsedReferenceQuery& parsed)
{
    const Condition c = conditions(query, parsed, false);
    QStringList ids;
    // Every reference may pass: read the ids straight off the statement.
    database_->read([&](Database& db) {
        db.forEachRow(QStringLiteral("SELECT r.id FROM refs r WHERE ") + c.text, c.values, [&](sqlite3_stmt* row) {
            ids.append(Database::columnText(row, 0));
        });
    });
    return ids;
}

// Holds one listing, the last one built. A later call may replace it, so the returned reference is
// good until then.
const ReferenceIndex::SemanticListing& ReferenceIndex::semanticListing(const ReferenceQuery& query,
                                                                      const ParsedReferenceQuery& parsed)
{
    const Condition c = conditions(query, parsed, false);
    // The values matter as much as the text: searches on two different single boards share the
    // same `r.board IN` text and differ in the bound id alone.
    if (semanticListing_ && semanticListing_->writes == stateWrites_ && semanticListing_->conditions == c.text
        && semanticListing_->values == c.values)
        return *semanticListing_;
    // The rows keep bare pointers to vector data reached through `listing.features`, so the
    // listing carries that map with it and the two must be replaced together.
    SemanticListing listing{stateWrites_, c.text, c.values, features_, {}};
    const QStringList ids = filteredIDs(query, parsed);
    listing.rows.reserve(static_cast<size_t>(ids.size()));
    for (const QString& id : ids) {
        if (!records_.contains(id))
            continue;
        const auto found = listing.features.constFind(featureKeys_.value(id));
        if (found == listing.features.constEnd() || !found->vector || found->vector->empty())
            continue;
        const std::vector<float>& vector = *found->vector;
        // The squared length is worked out once and kept with the row. A zero vector has no
        // direction to compare, so it is not listed.
        const double squaredLength = index_support::laneDot(vector.data(), vector.data(), vector.size());
        if (squaredLength != 0)
            listing.rows.push_back({id, vector.data(), vector.size(), squaredLength});
    }
    semanticListing_ = std::move(listing);
    return *semanticListing_;
}

int ReferenceIndex::pendingCount(const ReferenceQuery& query, const ParsedReferenceQuery& parsed)
{
    const Condition c = conditions(query, parsed, false);
    return database_->read([&](Database& db) {
        return db.scalar(QStringLiteral("SELECT COUNT(*) FROM refs r WHERE r.pending=1 AND ") + c.text, c.values).toInt();
    });
}

ReferenceHit ReferenceIndex::browseHit(const ReferenceRecord& record, const ReferenceQuery& query,
                                       const ParsedReferenceQuery& parsed) const
{
    ReferenceHit hit{record, 1.0, {}, firstMatch(record, pagesFoldedWords(parsed))};
    if (!parsed.annotationTerms.isEmpty())
        hit.reasons = {QStringLiteral("Annotation")};
    else if (!index_support::colourText(query, parsed).isEmpty())
        hit.reasons = {query.exactColor ? QStringLiteral("Exact color") : QStringLiteral("Similar color")};
    return hit;
}

ReferencePage ReferenceIndex::browse(const ReferenceQuery& query, const ParsedReferenceQuery& parsed)
{
    // `a` tests the kinds and governs the total, the page and the pending count; `b` leaves them
    // out for the kind counts. With 5 references of one kind and 3 of another, asking for the
    // first gives a total of 5 while the counts still show 5 and 3.
    const Condition a = conditions(query, parsed, false);
    const Condition b = conditions(query, parsed, true);
    ReferencePage page;
    QStringList ids;
    database_->read([&](Database& db) {
        page.total = db.scalar(QStringLiteral("SELECT COUNT(*) FROM refs r WHERE ") + a.text, a.values).toInt();
        QVariantList values = a.values;
        values << query.clampedLimit() << query.clampedOffset();
        // Every sort but Oldest, Relevance included, lists the newest first. The id breaks ties,
        // so references with equal times keep their places from page to page.
        const QString direction = query.sort == ReferenceSort::Oldest ? QStringLiteral("ASC") : QStringLiteral("DESC");
        for (const SqlRow& row : db.query(QStringLiteral("SELECT r.id FROM refs r WHERE ") + a.text
                     + QStringLiteral(" ORDER BY r.updated ") + direction + QStringLiteral(",r.id LIMIT ? OFFSET ?"),
                 values))
            ids.append(row.text(QStringLiteral("id")));
        for (const SqlRow& row : db.query(QStringLiteral("SELECT r.kind,COUNT(*) AS n FROM refs r WHERE ") + b.text
                     + QStringLiteral(" GROUP BY r.kind"), b.values))
            page.kindCounts.insert(row.text(QStringLiteral("kind")), static_cast<int>(row.integer(QStringLiteral("n"))));
        page.pending = db.scalar(QStringLiteral("SELECT COUNT(*) FROM refs r WHERE r.pending=1 AND ") + a.text, a.values).toInt();
    });
    for (const QString& id : std::as_const(ids)) {
        const auto it = records_.constFind(id);
        if (it != records_.constEnd())
            page.hits.append(browseHit(*it, query, parsed));
    }
    page.semanticAvailable = hasSemanticFeatures_;
    return page;
}

QStringList ReferenceIndex::lexicalCandidates(const QString& expression, const ReferenceQuery& query,
                                              const ParsedReferenceQuery& parsed)
{
    // Kinds are ignored here, so the caller has to apply them. The expression is bound first
    // because MATCH stands before the conditions.
    const Condition t = conditions(query, parsed, true);
    QVariantList values{expression};
    values.append(t.values);
    QStringList ids;
    database_->read([&](Database& db) {
        // CROSS JOIN makes SQLite walk the full-text matches first and look up `refs` by rowid.
        // bm25() is lower for better matches, hence the ascending order.
        for (const SqlRow& row : db.query(QStringLiteral("SELECT r.id FROM refs_fts CROSS JOIN refs r ON r.rowid=refs_fts.rowid "
                                                         "WHERE refs_fts MATCH ? AND ") + t.text
                     + QStringLiteral(" ORDER BY bm25(refs_fts,8,1,2,5),r.id"), values))
            ids.append(row.text(QStringLiteral("id")));
    });
    return ids;
}

std::optional<ReferenceIndex::TextCandidates> ReferenceIndex::textCandidates(const ReferenceQuery& query,
                                                                             const ParsedReferenceQuery& parsed, bool ranked,
                                                                             qsizetype cap)
{
    // nullopt means that this way does not apply, not that nothing matched. It needs an index with
    // notes, one plain word, no colour target and no semantic search to take part.
    if (noteIDs_.isEmpty() || parsed.terms.size() != 1 || !parsed.colorIntent.targets.empty()
        || (query.semantic && hasSemanticFeatures_))
        return std::nullopt;
    const Condition t = conditions(query, parsed, true);
    ReferenceQuery guideQuery;
    guideQuery.boardIDs = query.boardIDs;
    const Condition g = conditions(guideQuery, ParsedReferenceQuery(QString(), true), false);
    const QString term = searchNormalized(parsed.terms.first());
    const QString fts = parsed.fts();
    const QStringList kinds = sortedKinds(query, parsed);
    // When the boards are the only condition, each row's board is known
    // from its facts: the matches are read alone, without joining `refs`.
    std::optional<QSet<QUuid>> boardsOnly;
    // Drops the boards and looks at what remains. Boards with a minimum width leave `r.pixel_width
    // >= ?` and need the join; boards with kinds leave "1", since kinds are ignored here and
    // applied at the end.
    if (query.boardIDs) {
        ReferenceQuery unboarded = query;
        unboarded.boardIDs.reset();
        if (conditions(unboarded, parsed, true).text == QLatin1String("1"))
            boardsOnly = *query.boardIDs;
    }

    // One candidate per reference: every full-text match that passes the
    // filters (kinds ignored) scores 10 when its folded title or lower-cased
    // source is the word, else 2, and keeps its bm25 rank; notes that
    // mention the word ("guides", on the caller's boards only) take part by
    // the same title test, and the references they label by the label's
    // weight × 1.5. Per reference the highest score, "direct" and the lowest
    // rank win.
    std::vector<TextCandidate> lexical;
    // Keyed by row because a note or a labelled reference can turn up several times; full-text
    // rows go straight to `lexical`, and the two are joined after the read.
    QHash<qint64, TextCandidate> extra;
    auto merge = [&](qint64 rowid, double score, bool direct) {
        const ReferenceRowFacts* facts = rowFacts_.find(rowid);
        if (!facts)
            return;
        const auto found = extra.find(rowid);
        if (found == extra.end()) {
            extra.insert(rowid, TextCandidate{rowid, facts, score, direct, std::nullopt});
            return;
        }
        found->score = std::max(found->score, score);
        found->direct = found->direct || direct;
    };
    auto titleScore = [&](const ReferenceRowFacts& facts) { return facts.title == term ? 10.0 : 2.0; };

    const int noteFacet = ReferenceRowFacts::facetOf(QStringLiteral("note"));
    // A capped read gives up as soon as more rows match than its caller
    // would wait for.
    struct OverCap {};
    // Counts rows, not distinct references: a note that matches and becomes a guide counts twice.
    // A negative cap means no limit, and 0 gives up at the first row. The row callbacks return
    // nothing, so an exception is what ends the statement early.
    qsizetype matched = 0;
    const auto count = [&](qsizetype rows) {
        matched += rows;
        if (cap >= 0 && matched > cap)
            throw OverCap {};
    };
    try {
        database_->read([&](Database& db) {
            // Guides by row, with whether each passes the filters.
            QHash<qint64, bool> guides;
            // With no filter and no board set, the match alone says everything
            // that is not already known of each row; with boards alone, the
            // row's facts say the rest; otherwise the row of `refs` is joined to
            // test the conditions.
            const bool plain = t.text == QLatin1String("1") && g.text == QLatin1String("1");
            // An unranked read gets a constant, which spares bm25() for each row but leaves equal
            // scores to be ordered by update time.
            const QString rank = ranked ? QStringLiteral("bm25(refs_fts,8,1,2,5)") : QStringLiteral("0");
            QVariantList values;
            QString sql;
            if (plain || boardsOnly) {
                sql = QStringLiteral("SELECT rowid AS rid,") + rank
                    + QStringLiteral(" AS rank,1 AS passes,1 AS guide FROM refs_fts WHERE refs_fts MATCH ?");
            } else {
                // The filters sit in CASE, not in WHERE, because a note that fails them may still
                // be a guide to references that pass. The marks run passes, guide, MATCH, and the
                // values follow that order.
                sql = QStringLiteral("SELECT r.rowid AS rid,") + rank + QStringLiteral(" AS rank,CASE WHEN ") + t.text
                    + QStringLiteral(" THEN 1 ELSE 0 END AS passes,CASE WHEN ") + g.text
                    + QStringLiteral(" THEN 1 ELSE 0 END AS guide FROM refs_fts CROSS JOIN refs r ON r.rowid=refs_fts.rowid "
                                     "WHERE refs_fts MATCH ?");
                values = t.values;
                values.append(g.values);
            }
            values.append(fts);
            db.forEachRow(sql, values, [&](sqlite3_stmt* row) {
                count(1);
                const qint64 rowid = sqlite3_column_int64(row, 0);
                const ReferenceRowFacts* facts = rowFacts_.find(rowid);
                if (!facts)
                    return;
                bool passes = sqlite3_column_int64(row, 2) != 0;
                bool guide = sqlite3_column_int64(row, 3) != 0;
                // The statement returned 1 in both columns without looking at boards, so the board
                // from the facts decides here.
                if (boardsOnly)
                    passes = guide = boardsOnly->contains(facts->board);
                if (guide && facts->facet == noteFacet)
                    guides.insert(rowid, passes);
                if (passes) {
                    const double score = facts->title == term || facts->source == term ? 10.0 : 2.0;
                    lexical.push_back({rowid, facts, score, true, sqlite3_column_double(row, 1)});
                }
            });
            // The notes of the asked boards are at hand in memory unless a board
            // holds too much note text: scanning them answers as the table does.
            const std::optional<QByteArray> needle = boardsOnly && term.size() >= 3 && notesInMemory(*boardsOnly)
                ? NoteTextBuffer::needle(term)
                : std::nullopt;
            if (needle) {
                for (const QUuid& board : *boardsOnly) {
                    const auto notes = noteTexts_.constFind(board);
                    if (notes == noteTexts_.cend())
                        continue;
                    notes->forEachContaining(*needle, [&](qint64 rowid) {
                        // A row whose facts name another board is skipped. Boards are the sole
                        // condition here, so the others pass as well as guide.
                        const ReferenceRowFacts* facts = rowFacts_.find(rowid);
                        if (facts && facts->board == board)
                            guides.insert(rowid, true);
                    });
                }
            } else if (term.size() >= 3) {
                if (boardsOnly) {
                    db.forEachRow(QStringLiteral("SELECT rowid FROM refs_note_fts WHERE refs_note_fts MATCH ?"),
                        {ftsQuoted(term, false)}, [&](sqlite3_stmt* row) {
                            const qint64 rowid = sqlite3_column_int64(row, 0);
                            const ReferenceRowFacts* facts = rowFacts_.find(rowid);
                            if (facts && boardsOnly->contains(facts->board))
                                guides.insert(rowid, true);
                        });
                } else {
                    // MATCH stands between the two conditions in this statement, so its value goes
                    // between theirs, unlike in the full-text read.
                    QVariantList noteValues = t.values;
                    noteValues.append(ftsQuoted(term, false));
                    noteValues.append(g.values);
                    for (const SqlRow& row : db.query(QStringLiteral("SELECT r.rowid AS rid,CASE WHEN ") + t.text
                                 + QStringLiteral(" THEN 1 ELSE 0 END AS passes FROM refs_note_fts CROSS JOIN refs r ON "
                                                  "r.rowid=refs_note_fts.rowid WHERE refs_note_fts MATCH ? AND ") + g.text,
                             noteValues))
                        guides.insert(row.integer(QStringLiteral("rid")), row.integer(QStringLiteral("passes")) != 0);
                }
            }
            count(guides.size());
            // Only guides that label something can add references; the label
            // maps in memory follow every write of the edge table.
            QJsonArray labelIDs;
            // A guide that fails the filters still gives its label id, but becomes a candidate
            // itself only when it passes.
            for (auto it = guides.cbegin(); it != guides.cend(); ++it) {
                const ReferenceRowFacts* facts = rowFacts_.find(it.key());
                if (!facts)
                    continue;
                if (labelMembers_.contains(facts->id))
                    labelIDs.append(facts->id);
                if (it.value())
                    merge(it.key(), titleScore(*facts), true);
            }
            if (query.includeCanvasLabels.value_or(true) && !labelIDs.isEmpty()) {
                // The ids travel as one JSON array that json_each() unpacks, so the statement has
                // a single mark for them however many there are.
                QVariantList labelValues{QString::fromUtf8(QJsonDocument(labelIDs).toJson(QJsonDocument::Compact))};
                labelValues.append(t.values);
                // `r` is the labelled reference here, so the conditions test it and not the note.
                // A weight of 2 scores 3 and beats the 2 of a plain match; a weight of 1 scores
                // 1.5 and does not. `false` tells textPage() that a label led here.
                for (const SqlRow& row : db.query(QStringLiteral("SELECT r.rowid AS rid,e.weight FROM label_edges e CROSS JOIN refs r "
                                                                 "ON r.id=e.ref WHERE e.label IN (SELECT value FROM json_each(?)) AND ")
                             + t.text, labelValues))
                    merge(row.integer(QStringLiteral("rid")), row.real(QStringLiteral("weight")) * 1.5, false);
            }
        });
    } catch (const OverCap&) {
        return std::nullopt;
    }

    // Facets count every candidate; the total, the pending total and the
    // page only those of the asked kinds.
    TextCandidates found;
    found.all = std::move(lexical);
    if (!extra.isEmpty()) {
        // A row in both sets stays one candidate: it keeps its rank and direct mark and takes the
        // higher score. A plain match of 2 with a label weight of 4 becomes max(2, 6) = 6. Erasing
        // it from `extra` keeps the next loop from adding it again.
        for (TextCandidate& candidate : found.all) {
            const auto same = extra.constFind(candidate.rowid);
            if (same == extra.constEnd())
                continue;
            candidate.score = std::max(candidate.score, same->score);
            extra.erase(same);
        }
        for (const TextCandidate& candidate : std::as_const(extra))
            found.all.push_back(candidate);
    }
    found.filtered.reserve(found.all.size());
    // `filtered` points into `all`, so `all` must be complete before this loop; growing it later
    // could leave the pointers dangling. Moving the result keeps them valid, copying it would not.
    for (const TextCandidate& candidate : found.all) {
        if (candidate.facts->facet >= 0)
            ++found.facets[size_t(candidate.facts->facet)];
        if (!kinds.isEmpty() && !kinds.contains(candidate.facts->kind))
            continue;
        found.filtered.push_back(&candidate);
        found.pendingTotal += candidate.facts->pending;
    }
    return found;
}

// Sorts just the first `end` places and leaves the rest in no set order. `end` must lie between 0
// and the size.
void ReferenceIndex::orderTextCandidates(std::vector<const TextCandidate*>& filtered, qsizetype end, ReferenceSort sort)
{
    auto byRelevance = [](const TextCandidate* a, const TextCandidate* b) {
        if (a->score != b->score)
            return a->score > b->score;
        // Lower is better. A missing rank counts as 0 and so follows the negative values that
        // bm25() gives to matches.
        const double ra = a->rank.value_or(0);
        const double rb = b->rank.value_or(0);
        if (ra != rb)
            return ra < rb;
        if (a->facts->updated != b->facts->updated)
            return a->facts->updated > b->facts->updated;
        return a->facts->id < b->facts->id;
    };
    // Ranks play no part in the time orders, so an unranked read is enough for them. The final
    // test on the id settles full ties.
    auto byTime = [newest = sort == ReferenceSort::Newest](const TextCandidate* a, const TextCandidate* b) {
        if (a->facts->updated != b->facts->updated)
            return newest ? a->facts->updated > b->facts->updated : a->facts->updated < b->facts->updated;
        if (a->score != b->score)
            return a->score > b->score;
        return a->facts->id < b->facts->id;
    };
    if (sort == ReferenceSort::Relevance)
        std::partial_sort(filtered.begin(), filtered.begin() + end, filtered.end(), byRelevance);
    else
        std::partial_sort(filtered.begin(), filtered.begin() + end, filtered.end(), byTime);
}

std::optional<QSet<QUuid>> ReferenceIndex::textHitIDs(const ReferenceQuery& query, const ParsedReferenceQuery& parsed,
                                                      int limit, qsizetype cap)
{
    // A one-word search has every candidate at hand: the best `limit` of
    // them, without the pages' evidence and reasons. The rank orders them
    // only when there are more than `limit`.
    std::optional<TextCandidates> found = textCandidates(query, parsed, false, cap);
    // With a limit of 20, 50 candidates under Relevance need this second read for their ranks; 15
    // candidates, or a time order, do not.
    if (found && qsizetype(found->filtered.size()) > limit && query.sort == ReferenceSort::Relevance)
        found = textCandidates(query, parsed, true);
    if (!found || found->filtered.empty())
        return std::nullopt;
    std::vector<const TextCandidate*>& filtered = found->filtered;
    const qsizetype end = std::min<qsizetype>(limit, qsizetype(filtered.size()));
    if (end < qsizetype(filtered.size()))
        orderTextCandidates(filtered, end, query.sort);
    QSet<QUuid> ids;
    ids.reserve(end);
    for (qsizetype i = 0; i < end; ++i) {
        const auto record = records_.constFind(filtered[size_t(i)]->facts->id);
        if (record != records_.constEnd())
            ids.insert(record->elementID);
    }
    return ids;
}

namespace {

ParsedReferenceQuery pagesParsedForHits(const ReferenceQuery& query)
{
    // Colours are inferred from the words unless the query says otherwise. When `query.color` is
    // set the intent is built anew, and a colour written in the text wins over that field.
    ParsedReferenceQuery parsed(query.text, query.inferColors.value_or(true));
    if (!query.color.isEmpty())
        parsed.colorIntent = ReferenceColorIntent(parsed.terms, parsed.color ? *parsed.color : query.color, true);
    return parsed;
}

} // namespace

std::optional<QSet<QUuid>> ReferenceIndex::textHitElementIDs(const ReferenceQuery& query, int limit, qsizetype cap)
{
    return executor_.runSyncInline([&]() -> std::optional<QSet<QUuid>> {
        // Answered with an empty set, since nullopt would tell the caller that the search was not
        // handled.
        if (limit <= 0)
            return QSet<QUuid>();
        return textHitIDs(query, pagesParsedForHits(query), limit, cap);
    });
}

QSet<QUuid> ReferenceIndex::hitElementIDs(const ReferenceQuery& query, int limit, const std::function<bool()>& cancelled)
{
    return executor_.runSyncInline([&] {
        QSet<QUuid> ids;
        if (limit <= 0)
            return ids;
        const ParsedReferenceQuery parsed = pagesParsedForHits(query);
        if (std::optional<QSet<QUuid>> found = textHitIDs(query, parsed, limit))
            return std::move(*found);
        // Any other search: its pages in turn.
        ReferenceQuery page = query;
        page.offset = 0;
        page.limit = page.clampedLimit();
        // `cancelled` is asked before each page, and a stop returns the ids found so far. Whole
        // pages are added, so a limit of 50 with pages of 20 reads offsets 0, 20 and 40 and can
        // return 60 ids.
        while (!(cancelled && cancelled())) {
            const ReferencePage found = searchImpl(page);
            for (const ReferenceHit& hit : found.hits)
                ids.insert(hit.record.elementID);
            page.offset += page.limit;
            if (found.hits.size() < page.limit || page.offset >= limit)
                break;
        }
        return ids;
    });
}

std::optional<ReferencePage> ReferenceIndex::textPage(const ReferenceQuery& query, const ParsedReferenceQuery& parsed)
{
    std::optional<TextCandidates> found = textCandidates(query, parsed);
    // No candidates of the asked kinds also gives nullopt, so the caller cannot tell an empty
    // result from a search not handled here.
    if (!found || found->filtered.empty())
        return std::nullopt;
    std::vector<const TextCandidate*>& filtered = found->filtered;
    // An offset past the end is pulled back: with 30 candidates, offset 40 becomes 30 and `end` is
    // 30, giving no hits but still a total of 30.
    const qsizetype offset = std::min<qsizetype>(query.clampedOffset(), qsizetype(filtered.size()));
    const qsizetype end = std::min<qsizetype>(offset + query.clampedLimit(), qsizetype(filtered.size()));
    // The places before the offset are sorted too, since they decide which candidates fall on this
    // page.
    orderTextCandidates(filtered, end, query.sort);

    ReferencePage page;
    page.total = static_cast<int>(filtered.size());
    for (int facet = 0; facet < ReferenceRowFacts::kFacetCount; ++facet) {
        if (found->facets[size_t(facet)] > 0)
            page.kindCounts.insert(ReferenceRowFacts::facetKind(facet), found->facets[size_t(facet)]);
    }
    const QStringList foldedWords = pagesFoldedWords(parsed);
    for (qsizetype i = offset; i < end; ++i) {
        const TextCandidate& row = *filtered[i];
        const QString& id = row.facts->id;
        const auto it = records_.constFind(id);
        if (it == records_.constEnd())
            continue;
        const double score = row.score;
        // The reference came in through a label alone, so the note explains the hit: its shortened
        // text in the reason, the whole of it as evidence. If the edge, the label's record or its
        // note text is missing, the ordinary hit below is made instead.
        if (!row.direct) {
            const auto edge = labelByReference_.constFind(id);
            if (edge != labelByReference_.constEnd()) {
                const auto label = records_.constFind(edge->label);
                if (label != records_.constEnd()) {
                    if (const std::optional<QString> note = label->noteText()) {
                        page.hits.append({*it, score, {edge->relation + QStringLiteral(": ") + graphemePrefix(*note, 80)},
                            SearchEvidence{edge->relation, *note, std::nullopt, std::nullopt, std::nullopt}});
                        continue;
                    }
                }
            }
        }
        ReferenceHit hit{*it, score, {}, firstMatch(*it, foldedWords)};
        hit.reasons = hit.match ? QStringList{hit.match->label, QStringLiteral("Text match")} : QStringList{QStringLiteral("Text match")};
        page.hits.append(std::move(hit));
    }
    page.pending = static_cast<int>(found->pendingTotal);
    page.semanticAvailable = hasSemanticFeatures_;
    return page;
}

} // namespace quorvel
