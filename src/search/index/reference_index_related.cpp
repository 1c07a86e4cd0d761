/*
 * Finds the references related to a seed reference and ranks them, and holds the record filter and
 * the canvas-note text search that draw on the same index. A related search copies a view of the
 * index, picks candidates from database lookups or the whole view, scores them in chunks on a
 * thread pool, then refines colours, holds back repeats and cuts the page. Scoring relies on the
 * view staying alive, because candidates and hits are pointers into it. Word prints computed along
 * the way go back into a shared cache, but only if no entry was forgotten since the view was
 * taken.
 */
#include "search/index/reference_index.h"

#include "values/canonical_text.h"
#include "platform/uuid_text.h"
#include "search/index/index_support.h"
#include "search/types/search_text.h"

#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <array>
#include <cmath>
#include <shared_mutex>
#include <iterator>
#include <numeric>

namespace quorvel {

namespace {

// Both colour checks in `matches` go through here, so a single named colour and the colour words
// of the query text are judged under the same query settings.
double colourScore(const ReferenceColorIntent& intent, const ReferenceColorDescriptor& descriptor,
                   const ReferenceQuery& query)
{
    return intent.score(descriptor, query.dominantColor, query.exactColor, query.colorTolerance / 100);
}

// Keeps note texts short when they are quoted inside a reason.
QString first80(const QString& text)
{
    return graphemePrefix(text, 80);
}

// One ground for a relation: the mode it counts towards, its strength, and the text shown for it
// on the page.
struct Signal {
    RelationshipMode mode;
    double score;
    QString reason;
};

// Hands `take` the words that relate references by content: the folded
// title and evidence split at every character that is neither a letter nor
// a digit, words of four characters or more that are not stop words, the
// first 128 such words counted.
template <typename Take>
void forEachContentWord(const ReferenceRecord& record, Take&& take)
{
    // Words are looked up here after folding, so an entry has to be written in its folded form or
    // it would not match.
    static const QSet<QString> stopWords = {QStringLiteral("reference"), QStringLiteral("image"), QStringLiteral("untitled"),
        QStringLiteral("study"), QStringLiteral("sample"), QStringLiteral("note"), QStringLiteral("palette"),
        QStringLiteral("video"), QStringLiteral("link")};
    QStringList texts;
    for (const SearchEvidence& item : record.evidence)
        texts.append(item.text);
    const QString text = searchNormalized(record.title + QLatin1Char(' ') + texts.join(QLatin1Char('\n')));
    int counted = 0;
    qsizetype start = -1;
    // Closes the word that ends before `end`. It returns false only once the word limit is
    // reached, which tells the scan to stop; a run of separators or a skipped word returns true.
    const auto finish = [&](qsizetype end) {
        if (start < 0)
            return true;
        // The view points into the local `text`, so `take` must copy or hash the word and not keep
        // the view after the call.
        const QStringView word = QStringView(text).mid(start, end - start);
        start = -1;
        // The length is in UTF-16 units, so a letter that needs a surrogate pair counts as two.
        if (word.size() < 4 || stopWords.contains(word.toString()))
            return true;
        // Only words that passed the test above use up the limit, and repeats use it up too. The
        // 128th word is still handed on; the 129th ends the scan.
        if (counted++ >= 128)
            return false;
        take(word);
        return true;
    };
    qsizetype i = 0;
    while (i < text.size()) {
        // Remembers where the character begins, since `i` may move on by two units. A word then
        // starts or ends at a whole character and never between surrogates.
        const qsizetype at = i;
        char32_t c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        }
        ++i;
        if (QChar::isLetterOrNumber(c)) {
            if (start < 0)
                start = at;
        } else if (!finish(at)) {
            return;
        }
    }
    // Text that ends in a letter or digit has no separator after it, so the last word is closed
    // here.
    finish(text.size());
}

// A record's content words as sorted, distinct 64-bit hashes: overlaps are
// counted by one merge instead of set operations on strings.
std::vector<quint64> contentWordPrint(const ReferenceRecord& record)
{
    std::vector<quint64> print;
    // The hash seed is fixed because prints of different records are compared with each other;
    // differing seeds would make equal words look different. Two words that happen to share a hash
    // count as the same word.
    forEachContentWord(record, [&](QStringView word) { print.push_back(qHash(word, size_t(0x51ed27)) ); });
    std::sort(print.begin(), print.end());
    // `std::unique` only removes neighbours, so it depends on the sort just before it.
    print.erase(std::unique(print.begin(), print.end()), print.end());
    return print;
}

// Both lists must be sorted and free of repeats, as `contentWordPrint` leaves them. For {2, 5, 9}
// and {5, 9, 11} the merge steps past 2, counts 5 and 9, stops at the end of the first list and
// returns 2.
qsizetype sharedWords(const std::vector<quint64>& a, const std::vector<quint64>& b)
{
    qsizetype shared = 0;
    auto x = a.begin();
    auto y = b.begin();
    while (x != a.end() && y != b.end()) {
        if (*x < *y) {
            ++x;
        } else if (*y < *x) {
            ++y;
        } else {
            ++shared;
            ++x;
            ++y;
        }
    }
    return shared;
}

// The signals of one candidate, on the stack: most candidates of a large
// workspace are scored and dropped, and only the page needs their texts.
struct Signals {
    // One pair of records gives at most nine signals: one each for label, source, palette,
    // closeness, content and appearance, and three for equal person fields. Anyone adding further
    // kinds should raise this, because `add` drops whatever does not fit without a sign.
    static constexpr int kCapacity = 10;
    // Elements from `count` onwards are not initialised, so loops and sorts must stop at `count`.
    std::array<Signal, kCapacity> items;
    int count = 0;
    void add(RelationshipMode mode, double score, const QString& reason)
    {
        if (count < kCapacity)
            items[static_cast<size_t>(count++)] = {mode, score, reason};
    }
};

// A candidate that scored; its reasons are worked out again for the page.
struct ScoredCandidate {
    // `id` and `record` point into the view the search runs on and are valid only as long as it
    // lives.
    const QString* id = nullptr;
    const ReferenceRecord* record = nullptr;
    // Position in the candidate list, which is also the position of the word print; `reasonsOf`
    // needs it to evaluate the candidate again.
    size_t index = 0;
    double score = 0;
    // Number of signals behind the score. The colour refinement lowers it, and a hit left with
    // none is removed.
    int reasons = 0;
    bool palette = false;
    // Set when the finer colour comparison rejects the palette match, so that the page leaves out
    // that reason.
    bool paletteDropped = false;
};

constexpr size_t kScoringChunk = 2048;

// `reasonsOf` recognises the palette reason by this text, so the signal has to be added with the
// same constant.
const QString kPaletteReason = QStringLiteral("Similar palette");
const QString kNearbyReason = QStringLiteral("Nearby on canvas");
const QString kCopiedFrom = QStringLiteral("copiedFrom");

} // namespace

// Tests one record against the structured filters and stops at the first that fails. The free
// terms in `parsed.terms` are not looked at here; `relatedImpl` checks them itself. With
// `ignoringKinds` set, records pass whatever their kind.
bool ReferenceIndex::matches(const ReferenceRecord& record, const ReferenceQuery& query,
                             const ParsedReferenceQuery& parsed, bool ignoringKinds)
{
    if (parsed.hasAnnotation && (!record.annotations || record.annotations->isEmpty()))
        return false;
    // Every term has to occur in some annotation, but different terms may be found in different
    // annotations.
    for (const QString& word : parsed.annotationTerms) {
        const QString folded = searchNormalized(word);
        if (!record.annotations)
            return false;
        const bool found = std::any_of(record.annotations->begin(), record.annotations->end(),
            [&](const ElementAnnotation& a) { return foldedContains(searchNormalized(a.body), folded); });
        if (!found)
            return false;
    }
    // An absent set means all boards, while a set that is present but empty lets no record
    // through.
    if (query.boardIDs && !query.boardIDs->contains(record.boardID))
        return false;
    if (!ignoringKinds) {
        // Kinds from the filter and from the typed query are joined, so a record needs to be of
        // one of them, not of one from each source.
        QSet<QString> kinds = query.kinds;
        kinds.unite(parsed.kinds);
        if (!kinds.isEmpty() && !kinds.contains(record.kind))
            return false;
    }
    // A domain typed into the query takes the place of the one in the filter; the two are not
    // combined.
    const QString domain = parsed.domain ? *parsed.domain : query.domain;
    if (!domain.isEmpty() && !searchContains(record.domain, domain))
        return false;
    if (parsed.title && !searchContains(record.title, *parsed.title))
        return false;
    if (parsed.author) {
        const QString author = searchNormalized(*parsed.author);
        bool found = false;
        // Looks at field names that merely contain "author" or "artist", whatever their case, and
        // stops at the first value that holds the wanted name.
        for (auto it = record.fields.cbegin(); it != record.fields.cend() && !found; ++it) {
            const QString key = it.key().toLower();
            if (key.contains(QLatin1String("author")) || key.contains(QLatin1String("artist")))
                found = foldedContains(searchNormalized(it.value()), author);
        }
        if (!found)
            return false;
    }
    if (!parsed.excluded.isEmpty()) {
        // Folded once for all excluded words, and built only when there are any, since this runs
        // for each candidate of a search.
        const QString text = searchNormalized(record.title + QLatin1Char(' ') + record.searchBody() + QLatin1Char(' ')
            + record.metadataText() + QLatin1Char(' ') + record.source);
        for (const QString& word : parsed.excluded) {
            if (foldedContains(text, searchNormalized(word)))
                return false;
        }
    }
    if (query.minWidth && !(record.pixelWidth >= *query.minWidth))
        return false;
    if (query.minDuration && !(record.duration >= *query.minDuration))
        return false;
    // Any other aspect value, including an empty one, filters nothing.
    if (query.aspect == QLatin1String("Landscape") || query.aspect == QLatin1String("Portrait")
        || query.aspect == QLatin1String("Square")) {
        // The pixel size decides where a pixel height is known; otherwise the size on the canvas
        // stands in. Ratios of exactly 0.9 and 1.1 count as Square, so the three classes do not
        // overlap.
        const double t = record.pixelHeight > 0 ? record.pixelWidth / record.pixelHeight : record.width / record.height;
        if (query.aspect == QLatin1String("Landscape") && !(t > 1.1))
            return false;
        if (query.aspect == QLatin1String("Portrait") && !(t < 0.9))
            return false;
        if (query.aspect == QLatin1String("Square") && !(t >= 0.9 && t <= 1.1))
            return false;
    }
    if (query.after && !(record.updatedAt >= *query.after))
        return false;
    if (query.before && !(record.updatedAt <= *query.before))
        return false;
    // As with the domain, a typed colour replaces the filter's colour. A colour from which no
    // target can be made rejects the record instead of being ignored.
    const QString colour = parsed.color ? *parsed.color : query.color;
    if (!colour.isEmpty()) {
        if (!record.colorDescriptor)
            return false;
        const ReferenceColorIntent intent(QStringList{}, colour, true);
        if (intent.targets.empty() || !(colourScore(intent, *record.colorDescriptor, query) > 0))
            return false;
    }
    // Colour words recognised in the text are a further condition: a record must satisfy both
    // these and the single colour above when both are given.
    if (!parsed.colorIntent.targets.empty()) {
        if (!record.colorDescriptor || !(colourScore(parsed.colorIntent, *record.colorDescriptor, query) > 0))
            return false;
    }
    return true;
}

// The words as text, needed to build a full-text query for the seed; scoring uses the hashed print
// of the same words.
QSet<QString> ReferenceIndex::contentWords(const ReferenceRecord& record)
{
    QSet<QString> words;
    forEachContentWord(record, [&](QStringView word) { words.insert(word.toString()); });
    return words;
}

// Closeness of two references on one board, from 0 to 1. It falls off exponentially with the gap,
// measured in units of the smaller item's size. With sizes 200 and 300 the scale is 200, so a gap
// of 100 gives exp(-0.5), about 0.61.
double ReferenceIndex::proximity(const ReferenceRecord& a, const ReferenceRecord& b)
{
    if (a.isInWaitingRoom() || b.isInWaitingRoom() || a.boardID != b.boardID)
        return 0;
    const double sa = std::sqrt(a.width * a.height);
    const double sb = std::sqrt(b.width * b.height);
    const QRectF ra = a.bounds(), rb = b.bounds();
    // A reference lying inside another, such as on a large backdrop, says little. 0.08 stays under
    // the 0.12 that the callers ask for, so enclosure alone makes no Nearby signal.
    if (rectEncloses(ra, rb) || rectEncloses(rb, ra))
        return 0.08;
    const double dx = std::max(ra.left() - rb.right(), rb.left() - ra.right());
    const double dy = std::max(ra.top() - rb.bottom(), rb.top() - ra.bottom());
    // Negative distances mean overlap along that axis and count as zero. Items side by side are
    // thus measured straight across, diagonal ones from corner to corner.
    const double gap = std::hypot(std::max(dx, 0.0), std::max(dy, 0.0));
    // The limits keep tiny items from having almost no reach and huge ones from reaching across
    // the board.
    const double scale = std::clamp(std::min(sa, sb), 40.0, 600.0);
    if (!(gap < 4 * scale))
        return 0;
    // The comparisons are strict, so items that only touch have a gap of 0 and score 1.0, while
    // overlapping ones score 0.35.
    const bool intersects = ra.left() < rb.right() && rb.left() < ra.right() && ra.top() < rb.bottom() && rb.top() < ra.bottom();
    return std::exp(-gap / scale) * (intersects ? 0.35 : 1.0);
}

// Finds the notes whose text holds the terms, all of them or any one as `anyTerm` says. It joins
// the hits of two full-text tables: the general one, and the note table for matches on pieces of a
// word.
QStringList ReferenceIndex::canvasTextCandidates(const ParsedReferenceQuery& parsed,
                                                 const std::optional<QSet<QUuid>>& boardIDs, bool anyTerm)
{
    // Without terms the MATCH expression would be empty, and without notes there is nothing to
    // find.
    if (noteIDs_.isEmpty() || parsed.terms.isEmpty())
        return {};
    // Only the boards are carried into the SQL condition, so the caller's other filters play no
    // part in this lookup.
    ReferenceQuery boardOnly;
    boardOnly.boardIDs = boardIDs;
    const Condition c = conditions(boardOnly, ParsedReferenceQuery(QString(), true), false);
    QStringList pieces;
    QStringList folded;
    QStringList longTerms;
    for (const QString& term : parsed.terms) {
        pieces.append(ftsQuoted(term, true));
        const QString f = searchNormalized(term);
        folded.append(f);
        // Shorter terms are left out of this query because a trigram index holds nothing shorter
        // than three characters. They still go into `folded` for the check further down.
        if (f.size() >= 3)
            longTerms.append(ftsQuoted(f, false));
    }
    const QString joiner = anyTerm ? QStringLiteral(" OR ") : QStringLiteral(" AND ");
    QSet<QString> result;
    database_->read([&](Database& db) {
        // The MATCH text comes first in the list because its placeholder precedes those of the
        // condition.
        QVariantList values{pieces.join(joiner)};
        values.append(c.values);
        for (const SqlRow& row : db.query(QStringLiteral("SELECT r.id FROM refs_fts CROSS JOIN refs r ON r.rowid=refs_fts.rowid "
                                                         "WHERE refs_fts MATCH ? AND r.kind='note' AND ") + c.text, values))
            result.insert(row.text(QStringLiteral("id")));
        if (longTerms.isEmpty())
            return;
        QVariantList trigramValues{longTerms.join(joiner)};
        trigramValues.append(c.values);
        for (const SqlRow& row : db.query(QStringLiteral("SELECT r.id FROM refs_note_fts CROSS JOIN refs r ON "
                                                         "r.rowid=refs_note_fts.rowid WHERE refs_note_fts MATCH ? AND ") + c.text,
                 trigramValues)) {
            const QString id = row.text(QStringLiteral("id"));
            const auto it = records_.constFind(id);
            if (it == records_.constEnd())
                continue;
            const std::optional<QString> note = it->noteText();
            if (!note)
                continue;
            // The row is checked against the whole term list, as short terms were missing from the
            // MATCH. For "ab wall" the table is asked only for "wall"; when all terms are
            // required, a note without "ab" is dropped here.
            const QString text = searchNormalized(*note);
            const auto contained = [&](const QString& term) { return foldedContains(text, term); };
            const bool ok = anyTerm ? std::any_of(folded.begin(), folded.end(), contained)
                                    : std::all_of(folded.begin(), folded.end(), contained);
            if (ok)
                result.insert(id);
        }
    });
    QStringList ids(result.begin(), result.end());
    // A `QSet` has no fixed order, so the ids are sorted to give the same list each time.
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Goes from the id to a feature key and from there to the features, so references with the same
// key share one entry. The pointer leads into this view and must not outlive it.
const ReferenceFeatures* ReferenceIndex::RelatedView::featuresOf(const QString& id) const
{
    const auto it = features.constFind(featureKeys.value(id));
    return it == features.constEnd() ? nullptr : &*it;
}

// Raising `writes` under the same lock tells a running search that its view is out of date.
// Without that, it could put back a print made from the old text right after the removal.
void ReferenceIndex::ContentWordCache::forget(const QStringList& ids)
{
    const std::lock_guard lock(mutex);
    ++writes;
    for (const QString& id : ids)
        words.remove(id);
}

// Must run on the index, as `related` arranges, so that the copied tables agree with one another.
// The write count is taken along with them to tell later whether prints made from these records
// may still be cached.
ReferenceIndex::RelatedView ReferenceIndex::relatedView() const
{
    RelatedView view;
    view.records = records_;
    view.featureKeys = featureKeys_;
    view.features = features_;
    view.dismissed = dismissed_;
    view.labelByReference = labelByReference_;
    view.labelMembers = labelMembers_;
    view.copiesOf = copiesOf_;
    view.hasSemanticFeatures = hasSemanticFeatures_;
    view.writes = wordCache_->writes;
    return view;
}

// `limit` cuts the finished ranking and does not reduce the number of candidates scored.
QList<ReferenceHit> ReferenceIndex::related(const QString& seed, RelationshipMode mode,
                                            const std::optional<QSet<QUuid>>& boardIDs, int limit,
                                            const ReferenceQuery& filters)
{
    // Only the view is taken on the index: a related search over every
    // reference must not keep other searches waiting.
    const RelatedView view = onIndex([&] { return relatedView(); });
    return relatedImpl(view, seed, mode, boardIDs, limit, filters);
}

// Adds what the canvas labels tie to the seed: its own label, the other members of that label and,
// if the seed is itself a label, its members. The seed may end up in the set; scoring leaves it
// out.
void ReferenceIndex::widenByLabels(const RelatedView& view, const QString& seedID, QSet<QString>& ids)
{
    const auto edge = view.labelByReference.constFind(seedID);
    if (edge != view.labelByReference.constEnd()) {
        ids.insert(edge->label);
        for (const ReferenceLabelGraph::Edge& member : view.labelMembers.value(edge->label))
            ids.insert(member.reference);
    }
    for (const ReferenceLabelGraph::Edge& member : view.labelMembers.value(seedID))
        ids.insert(member.reference);
}

// References whose bounds lie near enough to the seed's to score in `proximity`, found through the
// bounds table. Waiting room items have no neighbours, which also holds for labels here.
QSet<QString> ReferenceIndex::spatialCandidates(const RelatedView& view, const ReferenceRecord& seed, bool labels)
{
    if (seed.isInWaitingRoom())
        return {};
    const double product = seed.width * seed.height;
    const double s = product > 0 ? std::sqrt(product) : 0;
    // `proximity` gives up at four times the smaller item's scale, which is never above the seed's
    // own, so this box loses no neighbour. A 200 by 200 seed gets a margin of 800 on each side.
    const double margin = 4 * std::clamp(s, 40.0, 600.0);
    const QRectF box = seed.bounds().adjusted(-margin, -margin, margin, margin);
    QSet<QString> ids;
    database_->read([&](Database& db) {
        for (const SqlRow& row : db.query(QStringLiteral("SELECT r.id FROM ref_bounds b JOIN refs r ON r.rowid=b.id WHERE "
                                                         "b.minX<=? AND b.maxX>=? AND b.minY<=? AND b.maxY>=? AND r.board=?"),
                 {box.right(), box.left(), box.bottom(), box.top(), uuidText(seed.boardID)}))
            ids.insert(row.text(QStringLiteral("id")));
    });
    // Labelled references count in Nearby mode at whatever distance, so the box alone would miss
    // them.
    if (labels)
        widenByLabels(view, seed.id(), ids);
    return ids;
}

// References that share at least one content word with the seed, on any board; the caller's board
// filter is applied during scoring. A seed without content words gets only its label relatives.
QSet<QString> ReferenceIndex::contentCandidates(const RelatedView& view, const ReferenceRecord& seed,
                                                const QSet<QString>& words, bool labels)
{
    QSet<QString> ids;
    if (!words.isEmpty()) {
        QStringList sorted(words.begin(), words.end());
        std::sort(sorted.begin(), sorted.end());
        QStringList pieces;
        for (const QString& word : sorted)
            pieces.append(ftsQuoted(word, false));
        database_->read([&](Database& db) {
            for (const SqlRow& row : db.query(QStringLiteral("SELECT r.id FROM refs_fts CROSS JOIN refs r ON "
                                                             "r.rowid=refs_fts.rowid WHERE refs_fts MATCH ?"),
                     {pieces.join(QStringLiteral(" OR "))}))
                ids.insert(row.text(QStringLiteral("id")));
        });
    }
    if (labels)
        widenByLabels(view, seed.id(), ids);
    return ids;
}

// The strength and wording of a label tie between two references on the same board. A direct tie,
// where one is the label of the other, is looked for first and uses the weight of its edge.
std::optional<std::pair<double, QString>> ReferenceIndex::labelSignal(const RelatedView& view, const ReferenceRecord& a,
                                                                      const ReferenceRecord& b)
{
    if (a.boardID != b.boardID)
        return std::nullopt;
    const QString aID = a.id(), bID = b.id();
    const auto edgeB = view.labelByReference.constFind(bID);
    const auto edgeA = view.labelByReference.constFind(aID);
    const bool hasB = edgeB != view.labelByReference.constEnd();
    const bool hasA = edgeA != view.labelByReference.constEnd();
    if (hasB && edgeB->label == aID)
        return std::pair(edgeB->weight, edgeB->relation + QStringLiteral(": ") + first80(a.noteText().value_or(a.title)));
    if (hasA && edgeA->label == bID)
        return std::pair(edgeA->weight, edgeA->relation + QStringLiteral(": ") + first80(b.noteText().value_or(b.title)));
    if (hasA && hasB && edgeA->label == edgeB->label) {
        const auto label = view.records.constFind(edgeA->label);
        const QString text = label != view.records.constEnd() ? label->noteText().value_or(QString()) : QString();
        // Two members of one label are tied less closely than a member and its label: weights 0.9
        // and 0.8 give 0.85 * 0.8 = 0.68. A label absent from the view leaves the quoted text
        // empty.
        return std::pair(0.85 * std::min(edgeA->weight, edgeB->weight), QStringLiteral("Shared canvas label: ") + first80(text));
    }
    return std::nullopt;
}

// Works entirely on the view, apart from the database lookups for candidates and the word cache.
// An unknown seed gives an empty list.
QList<ReferenceHit> ReferenceIndex::relatedImpl(const RelatedView& view, const QString& seedID, RelationshipMode mode,
                                                const std::optional<QSet<QUuid>>& boardIDs, int limit,
                                                const ReferenceQuery& filters)
{
    const auto seedIt = view.records.constFind(seedID);
    if (seedIt == view.records.constEnd())
        return {};
    const ReferenceRecord& seed = *seedIt;
    const ReferenceFeatures* seedFeatures = view.featuresOf(seedID);
    const ParsedReferenceQuery parsed(filters.text, filters.inferColors.value_or(true));
    const QSet<QString> seedWords = contentWords(seed);
    const std::vector<quint64> seedPrint = contentWordPrint(seed);
    const bool labels = filters.includeCanvasLabels.value_or(true);
    const bool hasPersonFields = seed.fields.contains(QStringLiteral("author")) || seed.fields.contains(QStringLiteral("artist"))
        || seed.fields.contains(QStringLiteral("language"));

    // The candidates, as pointers into the view (which outlives the run).
    std::vector<std::pair<const QString*, const ReferenceRecord*>> candidates;
    const auto take = [&](const QSet<QString>& ids) {
        candidates.reserve(ids.size());
        for (const QString& id : ids) {
            // The lookups read the database as it is now, which may be newer than the view, so ids
            // the view does not know are skipped.
            const auto it = view.records.constFind(id);
            if (it != view.records.constEnd())
                candidates.emplace_back(&it.key(), &*it);
        }
    };
    bool everything = false;
    switch (mode) {
    case RelationshipMode::Nearby:
        take(spatialCandidates(view, seed, labels));
        break;
    case RelationshipMode::Content:
        // Similar meaning or an equal author can tie references that have no word in common, so
        // the word lookup is enough only when neither can occur.
        if (!view.hasSemanticFeatures && !hasPersonFields)
            take(contentCandidates(view, seed, seedWords, labels));
        else
            everything = true;
        break;
    case RelationshipMode::All: {
        // A seed with none of these properties relates mainly by place, words, labels or copying,
        // and those have lookups of their own. This spares scoring the whole workspace.
        const bool bare = (!seedFeatures || (!seedFeatures->vector && !seedFeatures->printData)) && seed.colors.empty()
            && !seed.colorDescriptor && seed.source.isEmpty() && seed.domain.isEmpty() && seed.assetIdentity.isEmpty()
            && !hasPersonFields;
        if (bare) {
            QSet<QString> ids = spatialCandidates(view, seed, labels);
            ids.unite(contentCandidates(view, seed, seedWords, labels));
            // Copies are followed both ways: those made from the seed, and just below, the one the
            // seed was made from.
            ids.unite(view.copiesOf.value(seedID));
            const auto copied = seed.fields.constFind(QStringLiteral("copiedFrom"));
            if (copied != seed.fields.constEnd())
                ids.insert(*copied);
            take(ids);
        } else {
            everything = true;
        }
        break;
    }
    // The remaining modes have no lookup to narrow them, so each record is scored.
    default:
        everything = true;
    }
    if (everything) {
        candidates.reserve(view.records.size());
        for (auto it = view.records.cbegin(); it != view.records.cend(); ++it)
            candidates.emplace_back(&it.key(), &*it);
    }

    QStringList foldedTerms;
    for (const QString& term : parsed.terms)
        foldedTerms.append(searchNormalized(term));
    // Left empty when the seed is not a copy; an empty optional equals no id, so the comparison in
    // `evaluate` needs no extra test.
    const std::optional<QString> seedCopied = seed.fields.contains(QStringLiteral("copiedFrom"))
        ? std::optional(seed.fields.value(QStringLiteral("copiedFrom"))) : std::nullopt;
    // Dismissals are stored as "seed>candidate" and so have a direction: "A>B" hides B in a search
    // from A, but does not by itself hide A in a search from B.
    const QString dismissedPrefix = seedID + QLatin1Char('>');

    // The content words of each candidate: cached, or computed once here
    // and kept for the next search.
    const bool needsWords = mode != RelationshipMode::Nearby;
    // Nearby mode returns before words are compared, so it needs no prints. In the other modes the
    // slot must be filled before `evaluate` is called for that index.
    std::vector<std::shared_ptr<const std::vector<quint64>>> prints(needsWords ? candidates.size() : 0);

    // The candidate's kept signals, strongest first; false when the filters
    // rule it out.
    const auto evaluate = [&](size_t index, Signals& kept) {
        const QString& id = *candidates[index].first;
        const ReferenceRecord& candidate = *candidates[index].second;
        if (id == seedID || (boardIDs && !boardIDs->contains(candidate.boardID))
            || (!view.dismissed.isEmpty() && view.dismissed.contains(dismissedPrefix + id))
            || !matches(candidate, filters, parsed, false))
            return false;
        if (!foldedTerms.isEmpty()) {
            const QString text = searchNormalized(candidate.title + QLatin1Char(' ') + candidate.searchBody()
                + QLatin1Char(' ') + candidate.metadataText());
            if (!std::all_of(foldedTerms.begin(), foldedTerms.end(), [&](const QString& t) { return foldedContains(text, t); }))
                return false;
        }
        const std::optional<std::pair<double, QString>> label
            = labels && !view.labelByReference.isEmpty() ? labelSignal(view, seed, candidate) : std::nullopt;
        if (mode == RelationshipMode::Nearby) {
            const double p = proximity(seed, candidate);
            if (!label && p <= 0)
                return false;
            const double w = label ? label->first : 0;
            if (!(std::max(p, w) > 0.12))
                return false;
            // The score takes the stronger of the two, but the label's text is shown whenever
            // there is one. Closeness 0.7 with a label weight of 0.5 gives 0.7 and the label as
            // reason.
            kept.add(RelationshipMode::Nearby, std::max(p, w), label ? label->second : kNearbyReason);
            return true;
        }
        Signals all;
        if (label)
            all.add(RelationshipMode::Content, label->first, label->second);
        const auto candidateCopiedIt = candidate.fields.constFind(kCopiedFrom);
        const bool candidateCopiedSeed = candidateCopiedIt != candidate.fields.constEnd() && *candidateCopiedIt == seedID;
        // The chain yields at most one Source signal, so two references from the same page are not
        // counted again for the same website. That weak tie, 0.3, applies only if nothing before
        // it did.
        if ((candidate.font && candidate.font->sourceReferenceID == seedID) || (seed.font && seed.font->sourceReferenceID == id))
            all.add(RelationshipMode::Source, 1.0, QStringLiteral("Extracted typography"));
        else if (!seed.assetIdentity.isEmpty() && seed.assetIdentity == candidate.assetIdentity)
            all.add(RelationshipMode::Source, 1.0, QStringLiteral("Same asset"));
        else if (!seed.source.isEmpty() && seed.source == candidate.source)
            all.add(RelationshipMode::Source, 1.0, QStringLiteral("Same page"));
        else if (candidateCopiedSeed || seedCopied == id)
            all.add(RelationshipMode::Source, 1.0, QStringLiteral("Copied reference"));
        else if (!seed.domain.isEmpty() && seed.domain == candidate.domain)
            all.add(RelationshipMode::Source, 0.3, QStringLiteral("Same website"));
        // Only the coarse comparison is made here because it runs for each candidate; the finer
        // one follows for the best hits.
        const double palette = seed.colorDescriptor && candidate.colorDescriptor
            ? ReferenceColorDescriptor::coarse(*seed.colorDescriptor, *candidate.colorDescriptor)
            : ReferenceColor::palette(seed.colors, candidate.colors);
        if (palette > 0.45)
            all.add(RelationshipMode::Colors, palette, kPaletteReason);
        const double p = proximity(seed, candidate);
        if (p > 0.12)
            all.add(RelationshipMode::Nearby, p, kNearbyReason);
        const ReferenceFeatures* candidateFeatures = seedFeatures ? view.featuresOf(id) : nullptr;
        std::optional<double> cosine;
        if (seedFeatures && candidateFeatures)
            cosine = ReferenceIntelligence::cosine(seedFeatures->vector, candidateFeatures->vector);
        // Word overlap is consulted only when meaning gives no match, so that likeness of content
        // is not counted twice.
        if (cosine && *cosine > 0.5) {
            all.add(RelationshipMode::Content, *cosine, QStringLiteral("Similar meaning"));
        } else {
            const std::vector<quint64>& words = *prints[index];
            // Measured against the shorter word list, so a brief note can match a long text. Three
            // shared words of 10 and 40 give 0.3 and pass, two of 8 give 0.25 and do not. The 1
            // prevents a division by zero when a list is empty.
            const double overlap = double(sharedWords(words, seedPrint))
                / double(std::max<size_t>(1, std::min(seedPrint.size(), words.size())));
            if (overlap > 0.25)
                all.add(RelationshipMode::Content, overlap, QStringLiteral("Shared content"));
        }
        if (seedFeatures && seedFeatures->printData && candidateFeatures && candidateFeatures->printData) {
            const std::optional<double> a = intelligence_->appearance(*seedFeatures->printData, *candidateFeatures->printData);
            if (a && *a > 0.35)
                all.add(RelationshipMode::Appearance, *a, QStringLiteral("Similar appearance"));
        }
        if (hasPersonFields) {
            for (const QString& key : {QStringLiteral("author"), QStringLiteral("artist"), QStringLiteral("language")}) {
                const auto own = seed.fields.constFind(key);
                if (own != seed.fields.constEnd() && candidate.fields.contains(key) && candidate.fields.value(key) == *own)
                    all.add(RelationshipMode::Content, 0.25, QStringLiteral("Same ") + key);
            }
        }
        // Filtering comes last: a single mode keeps only its own signals, and a candidate left
        // with none is dropped.
        for (int i = 0; i < all.count; ++i) {
            const Signal& signal = all.items[static_cast<size_t>(i)];
            if (mode == RelationshipMode::All || signal.mode == mode)
                kept.add(signal.mode, signal.score, signal.reason);
        }
        // Sorts the filled part only. Signals of equal score keep the order in which they were
        // added.
        std::stable_sort(kept.items.begin(), kept.items.begin() + kept.count,
            [](const Signal& x, const Signal& y) { return x.score > y.score; });
        return kept.count > 0;
    };
    // Evaluates the hit a second time to get its texts, which scoring did not keep. This is cheap
    // because it happens only for hits on the page.
    const auto reasonsOf = [&](const ScoredCandidate& hit) {
        Signals kept;
        evaluate(hit.index, kept);
        QStringList reasons;
        for (int i = 0; i < kept.count; ++i) {
            const QString& reason = kept.items[static_cast<size_t>(i)].reason;
            if (!(hit.paletteDropped && reason == kPaletteReason))
                reasons.append(reason);
        }
        return reasons;
    };

    // Scored in chunks across the pool; the chunks keep candidate order.
    std::vector<std::pair<size_t, size_t>> ranges;
    // With 5000 candidates the ranges are 0 to 2048, 2048 to 4096 and 4096 to 5000, the end not
    // included.
    for (size_t from = 0; from < candidates.size(); from += kScoringChunk)
        ranges.emplace_back(from, std::min(candidates.size(), from + kScoringChunk));
    std::vector<std::vector<ScoredCandidate>> scored(ranges.size());
    std::vector<std::vector<size_t>> computed(ranges.size());
    {
        std::vector<size_t> order(ranges.size());
        std::iota(order.begin(), order.end(), size_t(0));
        const BlockingPoolWait wait;
        // The call returns once all chunks are done, so capturing locals by reference holds. Each
        // chunk writes only its own entries of `scored`, `computed` and `prints`, which is why
        // these need no lock.
        QtConcurrent::blockingMap(order, [&](size_t chunk) {
            if (needsWords) {
                // Held just for the lookups, so chunks can read side by side. The copied shared
                // pointers keep a print alive even if `forget` removes it from the cache
                // meanwhile.
                const std::shared_lock lock(wordCache_->mutex);
                for (size_t i = ranges[chunk].first; i < ranges[chunk].second; ++i) {
                    const auto cached = wordCache_->words.constFind(*candidates[i].first);
                    if (cached != wordCache_->words.constEnd())
                        prints[i] = *cached;
                }
            }
            for (size_t i = ranges[chunk].first; i < ranges[chunk].second; ++i) {
                // Missing prints are computed outside the lock and noted, so that they can be
                // stored together after the run.
                if (needsWords && !prints[i]) {
                    prints[i] = std::make_shared<const std::vector<quint64>>(contentWordPrint(*candidates[i].second));
                    computed[chunk].push_back(i);
                }
                Signals kept;
                if (!evaluate(i, kept))
                    continue;
                double total = 0;
                bool palette = false;
                for (int k = 0; k < kept.count; ++k) {
                    const Signal& signal = kept.items[static_cast<size_t>(k)];
                    // In All mode the signals add up, closeness at 0.8 of its value: same page
                    // 1.0, palette 0.6 and closeness 0.5 give 2.0. In a single mode the strongest
                    // signal is the score.
                    total = mode == RelationshipMode::All
                        ? total + signal.score * (signal.mode == RelationshipMode::Nearby ? 0.8 : 1.0)
                        : std::max(total, signal.score);
                    palette = palette || signal.mode == RelationshipMode::Colors;
                }
                scored[chunk].push_back({candidates[i].first, candidates[i].second, i, total, kept.count, palette, false});
            }
        });
    }
    {
        const std::unique_lock lock(wordCache_->mutex);
        // Test and inserts share one exclusive lock, so `forget` cannot slip in between. If the
        // count has moved since the view was taken, none of the new prints are kept, as they may
        // describe old text.
        if (wordCache_->writes == view.writes) {
            for (const std::vector<size_t>& chunk : computed) {
                for (const size_t i : chunk)
                    wordCache_->words.insert(*candidates[i].first, prints[i]);
            }
        }
    }
    std::vector<ScoredCandidate> hits;
    for (std::vector<ScoredCandidate>& chunk : scored)
        std::move(chunk.begin(), chunk.end(), std::back_inserter(hits));

    // Equal scores are ordered by id, so the result does not depend on the order in which
    // candidates were gathered.
    const auto byScore = [](const ScoredCandidate& a, const ScoredCandidate& b) {
        if (a.score != b.score)
            return a.score > b.score;
        return *a.id < *b.id;
    };
    std::sort(hits.begin(), hits.end(), byScore);
    if (mode == RelationshipMode::Colors && seed.colorDescriptor) {
        // Only the best 64 by the coarse score go on to the finer comparison, so with a colour
        // descriptor on the seed this mode returns at most 64 hits, whatever the limit.
        hits.resize(std::min<size_t>(hits.size(), 64));
        std::vector<ScoredCandidate> kept;
        for (ScoredCandidate& hit : hits) {
            if (!hit.record->colorDescriptor)
                continue;
            // The finer similarity replaces the coarse score altogether, and 0.35 or less drops
            // the hit. The new scores make a second sort necessary.
            const double s = ReferenceColorDescriptor::similarity(*seed.colorDescriptor, *hit.record->colorDescriptor);
            if (s > 0.35) {
                hit.score = s;
                kept.push_back(hit);
            }
        }
        hits = std::move(kept);
        std::sort(hits.begin(), hits.end(), byScore);
    }
    if (mode == RelationshipMode::All && seed.colorDescriptor) {
        // Just the first 32 are refined; hits further down keep their coarse palette share.
        const size_t n = std::min<size_t>(hits.size(), 32);
        for (size_t i = 0; i < n; ++i) {
            ScoredCandidate& hit = hits[i];
            if (!hit.palette || !hit.record->colorDescriptor)
                continue;
            const double c = ReferenceColorDescriptor::coarse(*seed.colorDescriptor, *hit.record->colorDescriptor);
            const double s = ReferenceColorDescriptor::similarity(*seed.colorDescriptor, *hit.record->colorDescriptor);
            // Swaps the coarse palette share of the sum for the finer one. From a total of 1.2
            // with a coarse 0.6, a similarity of 0.5 gives 1.1, while 0.3 takes the share away and
            // leaves 0.6.
            hit.score += (s > 0.35 ? s : 0) - c;
            if (s <= 0.35) {
                hit.paletteDropped = true;
                --hit.reasons;
            }
        }
        // Removes the hits whose palette match was their only reason, since nothing is left to
        // show for them.
        hits.erase(std::remove_if(hits.begin(), hits.end(), [](const ScoredCandidate& h) { return h.reasons <= 0; }),
            hits.end());
        std::sort(hits.begin(), hits.end(), byScore);
    }
    if (mode == RelationshipMode::All) {
        std::stable_sort(hits.begin(), hits.end(), [](const ScoredCandidate& a, const ScoredCandidate& b) { return a.score > b.score; });
        QHash<QString, int> counters;
        std::vector<ScoredCandidate> main, deferred;
        for (const ScoredCandidate& hit : hits) {
            // Hits count as repeats if they share an asset or, where no asset is known, the
            // source. Those with neither are never held back.
            const QString& key = !hit.record->assetIdentity.isEmpty() ? hit.record->assetIdentity : hit.record->source;
            // The first two of a group keep their place; from the third on they move behind all
            // other hits, still in score order. The page may therefore show a lower score before a
            // higher one.
            if (!key.isEmpty() && counters.value(key) >= 2) {
                deferred.push_back(hit);
            } else {
                main.push_back(hit);
                counters[key] += 1;
            }
        }
        hits = std::move(main);
        hits.insert(hits.end(), deferred.begin(), deferred.end());
    }
    QList<ReferenceHit> page;
    // A negative limit counts as 0 and gives an empty page.
    const size_t count = std::min<size_t>(hits.size(), static_cast<size_t>(std::max(limit, 0)));
    page.reserve(static_cast<qsizetype>(count));
    for (size_t i = 0; i < count; ++i)
        page.append({*hits[i].record, hits[i].score, reasonsOf(hits[i]), std::nullopt});
    return page;
}

} // namespace quorvel
