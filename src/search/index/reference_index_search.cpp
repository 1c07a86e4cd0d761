/*
 * Turns a parsed reference query into one page of ranked hits, with totals, counts by kind and a
 * pending count. Shortcuts that can fill a whole page are tried first. Otherwise text, canvas
 * labels, semantic vectors, image labels and colour add to one score map keyed by reference id,
 * and only the requested page is turned into hits. The SQL helpers supply colour candidates and
 * spelling corrections, while records_ holds the records those ids must resolve to. The lexical
 * part of an answer is kept in lexicalStage_, so a later semantic pass can build on it while
 * stateWrites_ is unchanged.
 */
#include "search/index/reference_index.h"

#include "values/canonical_text.h"
#include "platform/uuid_text.h"
#include "colour/reference_color_metric.h"
#include "search/index/colour_box_grid.h"
#include "search/index/index_support.h"
#include "search/types/search_text.h"

#include <QtConcurrent/QtConcurrentMap>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

// Runs `work(i)` for i below `count`, in chunks across the pool when there
// are many.
template <typename Work>
void inParallel(size_t count, Work&& work)
{
    // A count under 8192 runs inline on the calling thread. Above that, 10000 items give chunks
    // starting at 0, 4096 and 8192, the last one cut short at 10000. Work for different indexes
    // may run at the same time, so each call should write only to its own slot.
    constexpr size_t kChunk = 4096;
    if (count < 2 * kChunk) {
        for (size_t i = 0; i < count; ++i)
            work(i);
        return;
    }
    std::vector<size_t> starts;
    for (size_t from = 0; from < count; from += kChunk)
        starts.push_back(from);
    const BlockingPoolWait wait;
    // The map blocks until the last chunk is done, which keeps the captured references to count
    // and work valid throughout.
    QtConcurrent::blockingMap(starts, [&](size_t from) {
        for (size_t i = from; i < std::min(count, from + kChunk); ++i)
            work(i);
    });
}

// The smallest color_families.mass that counts as having the colour. The three family lookups
// below share it, so they agree on which references belong: a row with mass 0.1 passes normally
// and fails when a dominant colour is asked for.
double massThreshold(const ReferenceQuery& query)
{
    return query.dominantColor ? 0.2 : 0.005;
}

} // namespace

// Order matters here: the shortcuts return early, the lexical answer is scored and stored, then
// the semantic, image label and colour steps adjust the same scores. Ranking comes last because
// each of those steps may add or remove ids.
ReferencePage ReferenceIndex::searchImpl(const ReferenceQuery& query)
{
    ParsedReferenceQuery parsed(query.text, query.inferColors.value_or(true));
    // A colour set on the query replaces whatever intent the text gave, but a colour the parser
    // found in the text takes precedence over the query's own value.
    if (!query.color.isEmpty())
        parsed.colorIntent = ReferenceColorIntent(parsed.terms, parsed.color ? *parsed.color : query.color, true);

    if (std::optional<ReferencePage> page = textPage(query, parsed))
        return *page;
    // The SQL colour page reads neither canvas text nor label edges, so it may answer only while
    // there are no notes that could contribute hits.
    if (noteIDs_.isEmpty()) {
        if (std::optional<ReferencePage> page = basicColorPage(query, parsed))
            return *page;
    }
    // With neither words nor a colour there is nothing to score, so filters alone decide the
    // listing.
    if (parsed.terms.isEmpty() && parsed.colorIntent.targets.empty())
        return browse(query, parsed);

    const bool hasWords = !parsed.terms.isEmpty();
    // Kinds chosen in the query and kinds typed in its text widen each other: either source admits
    // a record. An empty set means no kind filter.
    QSet<QString> kindSet = query.kinds;
    kindSet.unite(parsed.kinds);

    QStringList foldedWords;
    for (const QString& term : parsed.terms)
        foldedWords.append(searchNormalized(term));
    const bool colourTargets = !parsed.colorIntent.targets.empty();
    QMap<QString, int> candidateKinds;
    QHash<QString, double> scores;
    QHash<QString, QStringList> reasons;
    QHash<QString, SearchEvidence> labelEvidence;
    std::optional<QString> correction;
    // The semantic pass comes right after the lexical answer to the same
    // query: it starts from that answer's ranking.
    ReferenceQuery stageQuery = query;
    // Clearing the flag gives both passes the same key. A search with semantic off stores its
    // stage under this query, and the same search with semantic on then finds it.
    stageQuery.semantic = false;
    // Phrase queries are left out because the semantic step below skips them too, so there would
    // be no second pass to reuse the stage.
    const bool keepStage = hasWords && parsed.phrases.isEmpty();
    // The write counter has to match as well as the query: once stateWrites_ has moved on, the
    // stored scores may describe records that have changed, and the lexical work is done again.
    if (keepStage && lexicalStage_ && lexicalStage_->writes == stateWrites_ && lexicalStage_->query == stageQuery) {
        candidateKinds = lexicalStage_->candidateKinds;
        scores = lexicalStage_->scores;
        reasons = lexicalStage_->reasons;
        labelEvidence = lexicalStage_->labelEvidence;
        correction = lexicalStage_->correction;
    } else {
        // The order of this list is the text ranking, since a position becomes part of the score
        // further down. Canvas matches are appended after it and so rank below the lexical ones.
        QStringList lexical = hasWords ? lexicalCandidates(parsed.fts(), query, parsed) : QStringList{};
        const QStringList canvas = canvasTextCandidates(parsed, query.boardIDs, false);
        {
            QSet<QString> present(lexical.begin(), lexical.end());
            for (const QString& id : canvas) {
                const auto it = records_.constFind(id);
                if (present.contains(id) || it == records_.constEnd() || !matches(*it, query, parsed, true))
                    continue;
                lexical.append(id);
                present.insert(id);
            }
        }
        // Label edges start from the canvas items found here. With fewer than two terms the list
        // already gathered is reused, which saves a second lookup.
        const QStringList labelSources = parsed.terms.size() < 2 ? canvas : canvasTextCandidates(parsed, query.boardIDs, true);
        QList<ReferenceLabelGraph::Edge> edges;
        if (query.includeCanvasLabels.value_or(true)) {
            for (const QString& source : labelSources) {
                for (const ReferenceLabelGraph::Edge& edge : labelMembers_.value(source)) {
                    const auto labelled = records_.constFind(edge.reference);
                    const auto note = records_.constFind(edge.label);
                    // Both ends of an edge must still be in records_. The scoring loop below
                    // relies on this when it looks them up without checking.
                    if (labelled == records_.constEnd() || note == records_.constEnd())
                        continue;
                    const std::optional<QString> noteText = note->noteText();
                    if (!noteText || !matches(*labelled, query, parsed, true))
                        continue;
                    const QString recordText = searchNormalized(labelled->title + QLatin1Char('\n') + labelled->searchBody()
                        + QLatin1Char('\n') + labelled->metadataText());
                    const QString foldedNote = searchNormalized(*noteText);
                    // The words may be split between a note and the reference it labels. For "red
                    // chair", a note saying "red" on a reference titled "chair" passes, though
                    // neither holds both words.
                    const bool all = std::all_of(foldedWords.begin(), foldedWords.end(), [&](const QString& w) {
                        return foldedContains(recordText, w) || foldedContains(foldedNote, w);
                    });
                    if (all)
                        edges.append(edge);
                }
            }
        }

        // Spelling is tried only when nothing at all was found, with one to four terms and no
        // exclusions. A term containing a space rules it out, because correction looks up one
        // vocabulary word at a time.
        const bool spaced = std::any_of(parsed.terms.begin(), parsed.terms.end(), [](const QString& t) { return t.contains(QLatin1Char(' ')); });
        if (hasWords && parsed.excluded.isEmpty() && canvas.isEmpty() && lexical.isEmpty() && edges.isEmpty() && !spaced
            && parsed.terms.size() <= 4) {
            const QStringList words = correctedImpl(parsed.terms);
            if (words != parsed.terms) {
                // Corrected words are quoted like every other term: a vocabulary
                // term may hold characters FTS5 reads as syntax.
                QStringList pieces;
                for (const QString& word : words)
                    pieces.append(ftsQuoted(word, true));
                const QStringList found = lexicalCandidates(pieces.join(QStringLiteral(" AND ")), query, parsed);
                // The correction is reported only if the corrected words find something. Otherwise
                // the empty result stands under the words as typed.
                if (!found.isEmpty()) {
                    lexical = found;
                    correction = words.join(QLatin1Char(' '));
                }
            }
        }

        {
            // A set, so a reference found both by text and through one or more labels is counted
            // once for its kind. The count precedes the kind filter, which lets the page show
            // numbers for kinds the filter then drops.
            QSet<QString> ids(lexical.begin(), lexical.end());
            for (const ReferenceLabelGraph::Edge& edge : std::as_const(edges))
                ids.insert(edge.reference);
            for (const QString& id : ids) {
                const auto it = records_.constFind(id);
                if (it != records_.constEnd())
                    candidateKinds[it->kind] += 1;
            }
        }

        const QString reason = correction ? QStringLiteral("Spelling match") : QStringLiteral("Text match");
        const QString wordText = searchNormalized(parsed.terms.join(QLatin1Char(' ')));
        for (int p = 0; p < lexical.size(); ++p) {
            const auto it = records_.constFind(lexical[p]);
            if (it == records_.constEnd())
                continue;
            if (!kindSet.isEmpty() && !kindSet.contains(it->kind))
                continue;
            // The rank part is at most 1/60, so the bonus decides between groups. A plain first
            // match scores about 2.017, while an exact title in hundredth place scores about
            // 10.006 and still wins. With a colour in the query the exact bonus shrinks to 2.25,
            // leaving room for colour to reorder: a plain first match with colour score 0.5
            // reaches about 3.517 and passes an exact title at 0.4, which gets at most about
            // 3.467.
            double bonus = 2;
            if (searchNormalized(it->title) == wordText || searchNormalized(it->source) == wordText)
                bonus = colourTargets ? 2.25 : 10;
            scores.insert(lexical[p], 1.0 / (p + 60) + bonus);
            reasons.insert(lexical[p], {reason});
        }
        for (const ReferenceLabelGraph::Edge& edge : std::as_const(edges)) {
            // A direct text match keeps its own score and reason. Among several edges to one
            // reference the first in the list wins, as later ones find it already scored.
            if (scores.contains(edge.reference))
                continue;
            const ReferenceRecord& labelled = records_[edge.reference];
            if (!kindSet.isEmpty() && !kindSet.contains(labelled.kind))
                continue;
            const QString note = records_[edge.label].noteText().value_or(QString());
            scores.insert(edge.reference, edge.weight * 1.5);
            reasons.insert(edge.reference, {edge.relation + QStringLiteral(": ") + graphemePrefix(note, 80)});
            labelEvidence.insert(edge.reference, {edge.relation, note, std::nullopt, std::nullopt, std::nullopt});
        }
        // Stored before the later steps touch the maps. Saving after them would make a reused
        // stage count semantic and colour points twice. The pending count is left empty and filled
        // in when the page is finished.
        if (keepStage)
            lexicalStage_ = LexicalStage{stateWrites_, stageQuery, candidateKinds, scores, reasons, labelEvidence, correction,
                std::nullopt};
    }
    if (hasWords && query.semantic && hasSemanticFeatures_ && parsed.phrases.isEmpty()) {
        const QString text = parsed.terms.join(QLatin1Char(' '));
        if (const std::optional<std::vector<float>> vector = intelligence_->vector(text)) {
            // One or two words carry little context, so they need a cosine above 0.6, while longer
            // queries pass at 0.45. Words inside a multi-word term are counted separately.
            const double threshold = text.split(QLatin1Char(' '), Qt::SkipEmptyParts).size() < 3 ? 0.6 : 0.45;
            // Each row's cosine with the query: the rows' lengths are the
            // listing's, so a pass reads each row once for its dot product.
            std::vector<std::pair<const QString*, double>> similar;
            const size_t n = vector->size();
            const float* q = vector->data();
            double queryLength = 0;
            for (size_t i = 0; i < n; ++i)
                queryLength += double(q[i]) * double(q[i]);
            // An all-zero query vector has no direction, and dividing by its length would be
            // meaningless, so it adds no semantic matches.
            if (queryLength != 0) {
                for (const SemanticRow& row : semanticListing(query, parsed).rows) {
                    // Vectors of another dimension cannot be compared with this one and would be
                    // read past their end.
                    if (row.size != n)
                        continue;
                    const double c = index_support::laneDot(row.vector, q, n) / std::sqrt(queryLength * row.squaredLength);
                    if (c > threshold)
                        similar.emplace_back(&row.id, c);
                }
            }
            // Equal cosines keep the listing's order, so the ranks below are repeatable for the
            // same listing.
            std::stable_sort(similar.begin(), similar.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
            for (size_t r = 0; r < similar.size() && r < 200; ++r) {
                const QString& id = *similar[r].first;
                // Ranks are added rather than cosines, which keeps the values on the scale of the
                // text ranks: the closest row adds 1/60, the next 1/61, and rows beyond 200 add
                // nothing. An id not scored yet starts from zero, so a match by meaning alone
                // stays far below a text match with its bonus of 2.
                scores[id] += 1.0 / (double(r) + 60);
                if (!reasons.contains(id))
                    reasons.insert(id, {QStringLiteral("Similar meaning")});
            }
        }
    }

    // Image labels serve as a fallback for references no earlier step scored. Each word must occur
    // in the joined labels, and the fixed 0.02 sits just above the 1/60 that the best match by
    // meaning alone receives.
    if (hasWords && parsed.phrases.isEmpty()) {
        for (const QString& id : std::as_const(classifiedIDs_)) {
            const auto it = records_.constFind(id);
            if (it == records_.constEnd() || scores.contains(id) || !matches(*it, query, parsed, false))
                continue;
            const ReferenceFeatures* features = featuresOf(id);
            if (!features)
                continue;
            const QString labels = searchNormalized(features->labels.join(QLatin1Char(' ')));
            if (std::all_of(foldedWords.begin(), foldedWords.end(), [&](const QString& w) { return foldedContains(labels, w); })) {
                scores.insert(id, 0.02);
                reasons.insert(id, {QStringLiteral("Image subject")});
            }
        }
    }

    if (colourTargets) {
        const ReferenceColorIntent& intent = parsed.colorIntent;
        // A record without a colour descriptor scores 0, which the callers treat as no match. The
        // tolerance is given in hundredths, so 10 becomes 0.1.
        auto colourScoreOf = [&](const ReferenceRecord& record) {
            return record.colorDescriptor
                ? intent.score(*record.colorDescriptor, query.dominantColor, query.exactColor, query.colorTolerance / 100) : 0.0;
        };
        if (!hasWords) {
            // A common colour names tens of thousands of references: they
            // are looked up and scored in parallel (the index's state holds
            // still while it runs this), and their reasons are written for
            // the page only.
            if (std::optional<std::vector<std::pair<QString, double>>> family = familyScores(intent, query, parsed)) {
                // A colour word: the index keeps each reference's score for
                // the family beside it, so no record is scored again.
                scores.reserve(scores.size() + static_cast<qsizetype>(family->size()));
                for (auto& [id, score] : *family) {
                    // Scores of zero or less are not hits. The factor 5 is the one basicColorPage
                    // uses, so both routes give the same score for a family. Ids are moved out
                    // because the list is not needed afterwards.
                    if (score > 0)
                        scores.insert(std::move(id), score * 5);
                }
            } else {
                const QSet<QString> found = colorCandidates(intent, query, parsed);
                // The set has no index access, so pointers to its ids are laid out in a vector for
                // the parallel loop. They stay valid because the set is not changed while they are
                // in use.
                std::vector<const QString*> ids;
                ids.reserve(static_cast<size_t>(found.size()));
                for (const QString& id : found)
                    ids.push_back(&id);
                std::vector<double> colourScores(ids.size(), 0);
                // Each call writes only its own element of colourScores, so no lock is needed.
                // Filling the hash waits for the serial loop afterwards, since inserting into it
                // from several threads would corrupt it.
                inParallel(ids.size(), [&](size_t i) {
                    const auto it = records_.constFind(*ids[i]);
                    if (it != records_.constEnd() && it->colorDescriptor)
                        colourScores[i] = colourScoreOf(*it);
                });
                scores.reserve(static_cast<qsizetype>(ids.size()));
                for (size_t i = 0; i < ids.size(); ++i) {
                    if (colourScores[i] > 0)
                        scores.insert(*ids[i], colourScores[i] * 5);
                }
            }
            // When the colour was inferred from the text, the word may also have been meant
            // literally. The text is parsed again with inference off, so "red" becomes an ordinary
            // term, and mentions are added at 0.01, the level of a colour score of 0.002 times 5.
            if (!intent.explicitColor) {
                const ParsedReferenceQuery words(query.text, false);
                const QStringList wordCanvas = canvasTextCandidates(words, query.boardIDs, false);
                QStringList both = wordCanvas;
                both.append(lexicalCandidates(words.fts(), query, words));
                for (const QString& id : std::as_const(both)) {
                    const auto it = records_.constFind(id);
                    if (scores.contains(id) || it == records_.constEnd() || !matches(*it, query, words, false))
                        continue;
                    scores.insert(id, 0.01);
                    reasons.insert(id, {QStringLiteral("Color word in text")});
                }
                if (query.includeCanvasLabels.value_or(true)) {
                    for (const QString& canvasID : wordCanvas) {
                        const auto note = records_.constFind(canvasID);
                        for (const ReferenceLabelGraph::Edge& edge : labelMembers_.value(canvasID)) {
                            const auto labelled = records_.constFind(edge.reference);
                            if (scores.contains(edge.reference) || labelled == records_.constEnd()
                                || !matches(*labelled, query, words, false) || note == records_.constEnd())
                                continue;
                            const std::optional<QString> text = note->noteText();
                            if (!text)
                                continue;
                            // Labels mentioning the word get half of a direct mention's score at
                            // weight 1, and only if the reference has no score yet.
                            scores.insert(edge.reference, edge.weight * 0.005);
                            reasons.insert(edge.reference, {edge.relation + QStringLiteral(": ") + graphemePrefix(*text, 80)});
                            labelEvidence.insert(edge.reference, {edge.relation, *text, std::nullopt, std::nullopt, std::nullopt});
                        }
                    }
                }
            }
        } else {
            // The keys are copied because the loop removes entries. With words present, colour
            // only adjusts references already scored and brings in no new ones.
            const QStringList ids = scores.keys();
            for (const QString& id : ids) {
                const auto it = records_.constFind(id);
                const double e = it == records_.constEnd() ? 0 : colourScoreOf(*it);
                // An explicit colour is a filter, so a reference without it drops out. An inferred
                // one is only a preference: a zero leaves the text score as it was.
                if (intent.explicitColor && e == 0) {
                    scores.remove(id);
                    reasons.remove(id);
                    continue;
                }
                scores[id] += e * 3;
                if (e > 0)
                    reasons[id].append(QStringLiteral("Color: ") + intent.label());
            }
        }
    }

    // Order the scored ids first and build hits only for the page: a colour
    // or prefix search can score tens of thousands of references.
    struct Ranked {
        const QString* id;
        const ReferenceRecord* record;
        double score;
    };
    // Pre-filled with null records so that each worker can write slot i on its own. Ids missing
    // from records_ leave their slot null and are erased below, which also keeps them out of the
    // total.
    std::vector<Ranked> ranked(static_cast<size_t>(scores.size()), Ranked{nullptr, nullptr, 0});
    {
        // Iterators are collected first because a hash cannot be reached by position, and the
        // parallel loop needs that.
        std::vector<QHash<QString, double>::const_iterator> entries;
        entries.reserve(ranked.size());
        for (auto it = scores.cbegin(); it != scores.cend(); ++it)
            entries.push_back(it);
        inParallel(entries.size(), [&](size_t i) {
            const auto record = records_.constFind(entries[i].key());
            if (record != records_.constEnd())
                ranked[i] = {&record.key(), &*record, entries[i].value()};
        });
    }
    ranked.erase(std::remove_if(ranked.begin(), ranked.end(), [](const Ranked& r) { return r.record == nullptr; }), ranked.end());
    QMap<QString, int> hitKinds;
    {
        QHash<QString, int> kinds;
        for (const Ranked& r : ranked)
            kinds[r.record->kind] += 1;
        for (auto it = kinds.cbegin(); it != kinds.cend(); ++it)
            hitKinds.insert(it.key(), it.value());
    }
    // Only the ranks up to the page's end are put in order.
    const size_t first = std::min(ranked.size(), static_cast<size_t>(query.clampedOffset()));
    const size_t last = std::min(ranked.size(), first + static_cast<size_t>(query.clampedLimit()));
    // Earlier pages must be sorted too, or the items at this offset would not be the right ones;
    // the rest of the list stays unordered. The final comparison by id settles every tie, so a
    // reference does not move between pages when scores and dates are equal.
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(last), ranked.end(),
        [&](const Ranked& a, const Ranked& b) {
            if (query.sort != ReferenceSort::Relevance && a.record->updatedAt != b.record->updatedAt)
                return query.sort == ReferenceSort::Newest ? a.record->updatedAt > b.record->updatedAt
                                                           : a.record->updatedAt < b.record->updatedAt;
            if (a.score != b.score)
                return a.score > b.score;
            if (a.record->updatedAt != b.record->updatedAt)
                return a.record->updatedAt > b.record->updatedAt;
            return *a.id < *b.id;
        });

    const QString colour = index_support::colourText(query, parsed);
    QStringList matchWords;
    for (const QString& word : parsed.annotationTerms)
        matchWords.append(searchNormalized(word));
    matchWords.append(foldedWords);
    ReferencePage page;
    page.total = static_cast<int>(ranked.size());
    page.kindCounts = candidateKinds;
    // Candidate counts include kinds removed by the filter, and hit counts include references
    // added by later steps. Taking the larger keeps both: 12 candidates and 15 hits of one kind
    // show 15, while 4 candidates with no hits still show 4.
    for (auto it = hitKinds.cbegin(); it != hitKinds.cend(); ++it)
        page.kindCounts[it.key()] = std::max(page.kindCounts.value(it.key()), it.value());
    for (size_t i = first; i < last; ++i) {
        const ReferenceRecord& record = *ranked[i].record;
        const QString id = record.id();
        ReferenceHit hit{record, ranked[i].score, reasons.value(id), std::nullopt};
        // Colour-only hits were scored without a reason, so it is written here for the page's few
        // records. Hits that matched a colour word in text already have their own reason and keep
        // it.
        if (colourTargets && !hasWords && !reasons.contains(id) && record.colorDescriptor)
            hit.reasons = {QStringLiteral("Color: ") + parsed.colorIntent.label() + QStringLiteral(" · ") + record.colorDescriptor->provenance};
        // The label that brought a reference in explains it best and is used first. Otherwise the
        // first item containing any of the words is taken, annotations ahead of the record's other
        // evidence.
        const auto evidence = labelEvidence.constFind(id);
        if (evidence != labelEvidence.constEnd()) {
            hit.match = *evidence;
        } else if (!matchWords.isEmpty()) {
            QList<SearchEvidence> list = record.annotationEvidence();
            list.append(record.evidence);
            for (const SearchEvidence& item : std::as_const(list)) {
                const QString text = searchNormalized(item.text);
                if (std::any_of(matchWords.begin(), matchWords.end(), [&](const QString& w) { return foldedContains(text, w); })) {
                    hit.match = item;
                    break;
                }
            }
        }
        if (hit.match)
            hit.reasons.prepend(hit.match->label);
        if (!colour.isEmpty())
            hit.reasons.append(query.exactColor ? QStringLiteral("Exact color") : QStringLiteral("Similar color"));
        page.hits.append(std::move(hit));
    }
    // The filters are both passes' own: the second takes the first's count.
    if (keepStage && lexicalStage_ && lexicalStage_->writes == stateWrites_ && lexicalStage_->query == stageQuery) {
        if (!lexicalStage_->pending)
            lexicalStage_->pending = pendingCount(query, parsed);
        page.pending = *lexicalStage_->pending;
    } else {
        page.pending = pendingCount(query, parsed);
    }
    page.correction = correction;
    page.semanticAvailable = hasSemanticFeatures_;
    return page;
}

// Answers a search for one plain colour family directly in SQL, without building the score maps.
// It returns nothing for words, several targets, a modifier or a date sort, and searchImpl then
// takes the general route. The page is one continuous list: colour rows first, then references
// that only mention the word.
std::optional<ReferencePage> ReferenceIndex::basicColorPage(const ReferenceQuery& query, const ParsedReferenceQuery& parsed)
{
    if (!parsed.terms.isEmpty() || parsed.colorIntent.targets.size() != 1 || query.sort != ReferenceSort::Relevance)
        return std::nullopt;
    const ReferenceColorIntent::Target& target = parsed.colorIntent.targets.front();
    if (!target.family || target.modifier)
        return std::nullopt;
    const int family = *target.family;
    const double m = massThreshold(query);
    // Colour is removed from the copies so that conditions() works on the remaining filters. The
    // family and mass tests are written into the SQL separately.
    ReferenceQuery c = query;
    c.color.clear();
    ParsedReferenceQuery p = parsed;
    p.color.reset();
    const Condition f = conditions(c, p, false);
    // True when the only filters left are board and kind, which color_families holds itself. Then
    // the join with refs can be skipped. A single further filter, such as a minimum width, needs
    // columns from refs and turns this off.
    const bool direct = query.domain.isEmpty() && !parsed.domain && !parsed.title && !parsed.author
        && parsed.excluded.isEmpty() && parsed.annotationTerms.isEmpty() && !parsed.hasAnnotation && !query.minWidth
        && !query.minDuration && !query.after && !query.before && query.aspect == QLatin1String("Any");

    // Placeholders are bound by position, so values must be appended in the order of their
    // question marks: family, mass, boards, then kinds.
    auto directConditions = [&](bool withKinds) {
        QStringList parts{QStringLiteral("cf.family=?"), QStringLiteral("cf.mass>=?")};
        QVariantList values{family, m};
        if (query.boardIDs) {
            // No board list means no restriction, but a list that is present and empty means no
            // board qualifies. The constant 0 makes the condition false for each row.
            if (query.boardIDs->isEmpty()) {
                parts.append(QStringLiteral("0"));
            } else {
                parts.append(QStringLiteral("cf.board IN (") + index_support::marks(query.boardIDs->size()) + QLatin1Char(')'));
                for (const QUuid& board : *query.boardIDs)
                    values.append(uuidText(board));
            }
        }
        QSet<QString> kinds = query.kinds;
        kinds.unite(parsed.kinds);
        if (withKinds && !kinds.isEmpty()) {
            parts.append(QStringLiteral("cf.kind IN (") + index_support::marks(kinds.size()) + QLatin1Char(')'));
            for (const QString& kind : kinds)
                values.append(kind);
        }
        return Condition{parts.join(QStringLiteral(" AND ")), values};
    };

    QString colourSource;
    QVariantList colourValues;
    if (direct) {
        const Condition d = directConditions(true);
        colourSource = QStringLiteral(" FROM color_families cf WHERE ") + d.text;
        colourValues = d.values;
    } else {
        colourSource = QStringLiteral(" FROM color_families cf JOIN refs r ON r.rowid=cf.ref_row WHERE cf.family=? AND cf.mass>=? AND ") + f.text;
        colourValues = {family, m};
        colourValues.append(f.values);
    }
    const ParsedReferenceQuery t(query.text, false);
    const Condition g = conditions(c, t, false);
    // NOT EXISTS leaves out references already in the colour list, so the two totals can be added
    // without counting one twice. SQLite does not reorder a CROSS JOIN, which keeps the text index
    // as the outer loop. The family and mass are bound last because their question marks come
    // last.
    const QString textSource = QStringLiteral(" FROM refs_fts CROSS JOIN refs r ON r.rowid=refs_fts.rowid WHERE refs_fts MATCH ? AND ")
        + g.text + QStringLiteral(" AND NOT EXISTS (SELECT 1 FROM color_families nc WHERE nc.ref_row=r.rowid AND nc.family=? AND nc.mass>=?)");
    QVariantList textValues{t.fts()};
    textValues.append(g.values);
    textValues << family << m;
    // Mentions belong to the answer only if the colour was inferred from words. An explicit colour
    // is not a search for its name.
    const bool mentions = !parsed.colorIntent.explicitColor && !t.terms.isEmpty();

    ReferencePage page;
    const int size = query.clampedLimit();
    const int offset = query.clampedOffset();
    database_->read([&](Database& db) {
        const int colourTotal = db.scalar(QStringLiteral("SELECT COUNT(*)") + colourSource, colourValues).toInt();
        const int textTotal = mentions ? db.scalar(QStringLiteral("SELECT COUNT(*)") + textSource, textValues).toInt() : 0;
        // Appended to a copy, since colourValues is used again unchanged for the pending count,
        // whose SQL has no limit or offset.
        QVariantList rowValues = colourValues;
        rowValues << size << offset;
        for (const SqlRow& row : db.query(QStringLiteral("SELECT ") + (direct ? QStringLiteral("cf.ref") : QStringLiteral("r.id"))
                     + QStringLiteral(" AS id,cf.score") + colourSource + QStringLiteral(" ORDER BY cf.score DESC,cf.ref LIMIT ? OFFSET ?"),
                 rowValues)) {
            const auto it = records_.constFind(row.text(QStringLiteral("id")));
            if (it == records_.constEnd())
                continue;
            const QString provenance = it->colorDescriptor ? it->colorDescriptor->provenance : QStringLiteral("Palette estimate");
            page.hits.append({*it, 5 * row.real(QStringLiteral("score")),
                {QStringLiteral("Color: ") + parsed.colorIntent.label() + QStringLiteral(" · ") + provenance}, std::nullopt});
        }
        // Text rows fill what the colour rows left free. With 30 colour rows and a page size of
        // 20, offset 20 takes the last 10 colour rows and text rows 0 to 9. Offset 40 takes no
        // colour rows and starts at text row 10.
        if (page.hits.size() < size && textTotal >= 1) {
            QVariantList values = textValues;
            values << static_cast<int>(size - page.hits.size()) << std::max(offset - colourTotal, 0);
            // FTS5 gives better matches a lower bm25 value, so ascending order puts the best
            // first. The weights apply to the table's columns in order, the first counting most.
            // The id breaks ties and keeps pages stable.
            for (const SqlRow& row : db.query(QStringLiteral("SELECT r.id") + textSource
                         + QStringLiteral(" ORDER BY bm25(refs_fts,8,1,2,5),r.id LIMIT ? OFFSET ?"), values)) {
                const auto it = records_.constFind(row.text(QStringLiteral("id")));
                if (it != records_.constEnd())
                    page.hits.append({*it, 0.01, {QStringLiteral("Color word in text")}, std::nullopt});
            }
        }
        // Kind counts are taken without the kind filter, so a page limited to one kind still shows
        // how many results the others would have.
        ReferenceQuery kindless = c;
        kindless.kinds.clear();
        ParsedReferenceQuery kindlessParsed = p;
        kindlessParsed.kinds.clear();
        if (direct) {
            const Condition d = directConditions(false);
            for (const SqlRow& row : db.query(QStringLiteral("SELECT cf.kind,COUNT(*) n FROM color_families cf WHERE ") + d.text
                         + QStringLiteral(" GROUP BY cf.kind"), d.values))
                page.kindCounts.insert(row.text(QStringLiteral("kind")), static_cast<int>(row.integer(QStringLiteral("n"))));
        } else {
            const Condition k = conditions(kindless, kindlessParsed, false);
            QVariantList values{family, m};
            values.append(k.values);
            for (const SqlRow& row : db.query(QStringLiteral("SELECT r.kind,COUNT(*) n FROM color_families cf JOIN refs r ON "
                                                             "r.rowid=cf.ref_row WHERE cf.family=? AND cf.mass>=? AND ") + k.text
                         + QStringLiteral(" GROUP BY r.kind"), values))
                page.kindCounts.insert(row.text(QStringLiteral("kind")), static_cast<int>(row.integer(QStringLiteral("n"))));
        }
        // Text mentions are counted by kind over all of them, not only those
        // on this page, so the counts agree across pages and with the total.
        if (mentions) {
            ParsedReferenceQuery kindlessText = t;
            kindlessText.kinds.clear();
            const Condition k = conditions(kindless, kindlessText, false);
            QVariantList values{t.fts()};
            values.append(k.values);
            values << family << m;
            for (const SqlRow& row : db.query(QStringLiteral("SELECT r.kind,COUNT(*) n FROM refs_fts CROSS JOIN refs r ON "
                                                             "r.rowid=refs_fts.rowid WHERE refs_fts MATCH ? AND ") + k.text
                         + QStringLiteral(" AND NOT EXISTS (SELECT 1 FROM color_families nc WHERE nc.ref_row=r.rowid AND "
                                          "nc.family=? AND nc.mass>=?) GROUP BY r.kind"), values))
                page.kindCounts[row.text(QStringLiteral("kind"))] += static_cast<int>(row.integer(QStringLiteral("n")));
        }
        page.pending = db.scalar(QStringLiteral("SELECT COUNT(*)") + colourSource
                + (direct ? QStringLiteral(" AND cf.pending=1") : QStringLiteral(" AND r.pending=1")), colourValues).toInt();
        page.total = colourTotal + textTotal;
    });
    page.semanticAvailable = hasSemanticFeatures_;
    return page;
}

// Collects the ids that may match any of the targets, as a union. Family targets are looked up by
// mass, hex targets by overlapping boxes in the transformed colour space. The result is a
// candidate set: searchImpl scores each id and drops those at zero.
QSet<QString> ReferenceIndex::colorCandidates(const ReferenceColorIntent& intent, const ReferenceQuery& query,
                                              const ParsedReferenceQuery& parsed)
{
    ReferenceQuery c = query;
    c.color.clear();
    ParsedReferenceQuery p = parsed;
    p.color.reset();
    const Condition f = conditions(c, p, false);
    // Half the edge of the query's box. A tolerance of 10 gives 0.1 in each direction, while an
    // exact colour keeps a tiny margin in place of the tolerance.
    const double r = query.exactColor ? 0.000002 : query.colorTolerance / 100;
    const double m = massThreshold(query);
    QSet<QString> ids;
    for (const ReferenceColorIntent::Target& target : intent.targets) {
        database_->read([&](Database& db) {
            if (target.family) {
                QVariantList values{*target.family, m};
                values.append(f.values);
                // Without conditions on the reference the family rows answer
                // alone; a common colour names half the workspace.
                const QString sql = f.text == QLatin1String("1")
                    ? QStringLiteral("SELECT cf.ref FROM color_families cf WHERE cf.family=? AND cf.mass>=? AND 1")
                    : QStringLiteral("SELECT r.id FROM color_families cf JOIN refs r ON r.rowid=cf.ref_row WHERE cf.family=? AND cf.mass>=? AND ") + f.text;
                db.forEachRow(sql, values, [&](sqlite3_stmt* row) {
                    ids.insert(Database::columnText(row, 0));
                });
                // Returns from the lambda only, so the loop goes on to the next target. The same
                // holds for the returns below, where a target without a usable colour adds no ids.
                return;
            }
            if (!target.hex)
                return;
            const std::optional<std::array<double, 3>> oklab = ReferenceColorMetric::oklab(*target.hex);
            if (!oklab)
                return;
            const auto pt = ReferenceColorMetric::transform(*oklab);
            // The boxes filed under the cells a box overlapping the query's
            // could lie in, tested for the overlap itself.
            const ColourBoxGrid::Corner low{pt[0] - r, pt[1] - r, pt[2] - r}, high{pt[0] + r, pt[1] + r, pt[2] + r};
            const std::vector<ColourBoxGrid::CellRange> cells = ColourBoxGrid::cellsOverlapping(low, high);
            // An empty list would leave VALUES without a row, which is not valid SQL.
            if (cells.empty())
                return;
            QVariantList values;
            QString runs;
            for (const ColourBoxGrid::CellRange& run : cells) {
                runs += runs.isEmpty() ? QStringLiteral("(?,?)") : QStringLiteral(",(?,?)");
                values << run.first << run.last;
            }
            // The references are read once each, after the boxes' own rows
            // gave their row numbers.
            values << high[0] << low[0] << high[1] << low[1] << high[2] << low[2];
            values.append(f.values);
            // Cells give a coarse choice by range, and the six comparisons then test the box
            // itself. The IN subquery returns a reference once even if several of its boxes
            // overlap.
            const QString sql = QStringLiteral("WITH cells(low,high) AS (VALUES ") + runs
                + QStringLiteral(") SELECT r.id AS id FROM refs r WHERE r.rowid IN (SELECT b.ref_row FROM cells CROSS JOIN color_boxes b "
                                 "ON b.cell BETWEEN cells.low AND cells.high WHERE b.minX<=? AND b.maxX>=? AND b.minY<=? AND "
                                 "b.maxY>=? AND b.minZ<=? AND b.maxZ>=?) AND ") + f.text;
            for (const SqlRow& row : db.query(sql, values))
                ids.insert(row.text(QStringLiteral("id")));
        });
    }
    return ids;
}

// Reads ids with their stored scores for a single family without a modifier. Nothing returned
// means the caller must score candidates itself, while an empty list is a full answer: no
// reference has the colour.
std::optional<std::vector<std::pair<QString, double>>> ReferenceIndex::familyScores(const ReferenceColorIntent& intent,
                                                                                    const ReferenceQuery& query,
                                                                                    const ParsedReferenceQuery& parsed)
{
    // The stored score is the family's own, reached without the tolerance
    // or exactness a query sets; the mass limit stands for the threshold.
    if (intent.targets.size() != 1 || !intent.targets.front().family || intent.targets.front().modifier)
        return std::nullopt;
    ReferenceQuery c = query;
    c.color.clear();
    ParsedReferenceQuery p = parsed;
    p.color.reset();
    const Condition f = conditions(c, p, false);
    QVariantList values{*intent.targets.front().family, massThreshold(query)};
    values.append(f.values);
    // The callback reads columns by position, so both variants must select the id first and the
    // score second.
    const QString sql = f.text == QLatin1String("1")
        ? QStringLiteral("SELECT cf.ref,cf.score FROM color_families cf WHERE cf.family=? AND cf.mass>=? AND 1")
        : QStringLiteral("SELECT r.id,cf.score FROM color_families cf JOIN refs r ON r.rowid=cf.ref_row WHERE cf.family=? AND cf.mass>=? AND ") + f.text;
    std::vector<std::pair<QString, double>> found;
    database_->read([&](Database& db) {
        db.forEachRow(sql, values, [&](sqlite3_stmt* row) {
            found.emplace_back(Database::columnText(row, 0),
                               sqlite3_column_double(row, 1));
        });
    });
    return found;
}

// Returns one word for each input word in the same order, so the caller can compare the lists to
// see whether anything changed. A word with no close vocabulary term comes back as it was.
QStringList ReferenceIndex::correctedImpl(const QStringList& words)
{
    // The vocabulary table is a view over the terms of refs_fts. It must exist before the read
    // below, and creating it is a write, so it gets its own step. Later calls find it and change
    // nothing.
    database_->write([](Database& db) {
        db.execute(QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS refs_vocab USING fts5vocab(refs_fts,'row')"));
    });
    return database_->read([&](Database& db) {
        QStringList result;
        for (const QString& word : words) {
            const QString folded = searchNormalized(word);
            const qsizetype length = graphemeCount(folded);
            // In a word of under four graphemes a single edit changes too much to be a likely
            // typo, and very long ones are left alone.
            if (length < 4 || length > 32) {
                result.append(word);
                continue;
            }
            if (db.scalar(QStringLiteral("SELECT count(*) FROM refs_vocab WHERE term=?"), {folded}).toInt() >= 1) {
                result.append(word);
                continue;
            }
            QString replacement = word;
            // Only terms with the same first grapheme and a length within one are compared, at
            // most 200, the most frequent first. The first within one edit is taken, so "chaire"
            // can become "chair", while a mistake in the first letter is not corrected.
            for (const SqlRow& row : db.query(QStringLiteral("SELECT term FROM refs_vocab WHERE term LIKE ? AND length(term) "
                                                             "BETWEEN ? AND ? ORDER BY cnt DESC LIMIT 200"),
                     {graphemePrefix(folded, 1) + QLatin1Char('%'), length - 1, length + 1})) {
                const QString term = row.text(QStringLiteral("term"));
                if (editDistance(folded, term) <= 1) {
                    replacement = term;
                    break;
                }
            }
            result.append(replacement);
        }
        return result;
    });
}

// Levenshtein distance counted in graphemes, so a letter with a combining mark is one edit.
// Insertion, deletion and substitution cost 1 each, and two swapped neighbours therefore cost 2.
int ReferenceIndex::editDistance(const QString& a, const QString& b)
{
    auto graphemes = [](const QString& text) {
        QStringList list;
        qsizetype count = graphemeCount(text);
        QString rest = text;
        for (qsizetype i = 0; i < count; ++i) {
            const QString g = graphemePrefix(rest, 1);
            // Each grapheme is normalised so that composed and decomposed forms compare equal. The
            // text is advanced by the size before normalising, as the two sizes can differ.
            list.append(nfcText(g));
            rest = rest.mid(g.size());
        }
        return list;
    };
    const QStringList x = graphemes(a);
    const QStringList y = graphemes(b);
    // Only two rows of the table are kept. previous[j] starts as j, the cost of building j
    // graphemes from nothing, which is also the answer when the first text is empty.
    std::vector<int> previous(y.size() + 1), current(y.size() + 1);
    for (qsizetype j = 0; j <= y.size(); ++j)
        previous[j] = static_cast<int>(j);
    for (qsizetype i = 1; i <= x.size(); ++i) {
        current[0] = static_cast<int>(i);
        // The three choices are deletion, insertion, and a match or substitution. For "cat" and
        // "cart" the last row is 3, 2, 1, 1, 1, so the distance is 1.
        for (qsizetype j = 1; j <= y.size(); ++j)
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1)});
        // After the swap the finished row is in previous, which is why the result is read from
        // there and not from current.
        std::swap(previous, current);
    }
    return previous[y.size()];
}

} // namespace quorvel
