#include "search/index/reference_index.h"

#include "values/canonical_text.h"
#include "platform/uuid_text.h"
#include "search/index/index_support.h"
#include "search/types/search_text.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

double colourScore(const ReferenceColorIntent& intent, const ReferenceColorDescriptor& descriptor,
                   const ReferenceQuery& query)
{
    return intent.score(descriptor, query.dominantColor, query.exactColor, query.colorTolerance / 100);
}

QString first80(const QString& text)
{
    return graphemePrefix(text, 80);
}

struct Signal {
    RelationshipMode mode;
    double score;
    QString reason;
};

} // namespace

bool ReferenceIndex::matches(const ReferenceRecord& record, const ReferenceQuery& query,
                             const ParsedReferenceQuery& parsed, bool ignoringKinds)
{
    if (parsed.hasAnnotation && (!record.annotations || record.annotations->isEmpty()))
        return false;
    for (const QString& word : parsed.annotationTerms) {
        const QString folded = searchNormalized(word);
        if (!record.annotations)
            return false;
        const bool found = std::any_of(record.annotations->begin(), record.annotations->end(),
            [&](const ElementAnnotation& a) { return foldedContains(searchNormalized(a.body), folded); });
        if (!found)
            return false;
    }
    if (query.boardIDs && !query.boardIDs->contains(record.boardID))
        return false;
    if (!ignoringKinds) {
        QSet<QString> kinds = query.kinds;
        kinds.unite(parsed.kinds);
        if (!kinds.isEmpty() && !kinds.contains(record.kind))
            return false;
    }
    const QString domain = parsed.domain ? *parsed.domain : query.domain;
    if (!domain.isEmpty() && !searchContains(record.domain, domain))
        return false;
    if (parsed.title && !searchContains(record.title, *parsed.title))
        return false;
    if (parsed.author) {
        const QString author = searchNormalized(*parsed.author);
        bool found = false;
        for (auto it = record.fields.cbegin(); it != record.fields.cend() && !found; ++it) {
            const QString key = it.key().toLower();
            if (key.contains(QLatin1String("author")) || key.contains(QLatin1String("artist")))
                found = foldedContains(searchNormalized(it.value()), author);
        }
        if (!found)
            return false;
    }
    if (!parsed.excluded.isEmpty()) {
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
    if (query.aspect == QLatin1String("Landscape") || query.aspect == QLatin1String("Portrait")
        || query.aspect == QLatin1String("Square")) {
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
    const QString colour = parsed.color ? *parsed.color : query.color;
    if (!colour.isEmpty()) {
        if (!record.colorDescriptor)
            return false;
        const ReferenceColorIntent intent(QStringList{}, colour, true);
        if (intent.targets.empty() || !(colourScore(intent, *record.colorDescriptor, query) > 0))
            return false;
    }
    if (!parsed.colorIntent.targets.empty()) {
        if (!record.colorDescriptor || !(colourScore(parsed.colorIntent, *record.colorDescriptor, query) > 0))
            return false;
    }
    return true;
}

QSet<QString> ReferenceIndex::contentWords(const ReferenceRecord& record)
{
    static const QSet<QString> stopWords = {QStringLiteral("reference"), QStringLiteral("image"), QStringLiteral("untitled"),
        QStringLiteral("study"), QStringLiteral("sample"), QStringLiteral("note"), QStringLiteral("palette"),
        QStringLiteral("video"), QStringLiteral("link")};
    static const QRegularExpression separator(QStringLiteral("[^\\p{L}\\p{N}]+"), QRegularExpression::UseUnicodePropertiesOption);
    QStringList texts;
    for (const SearchEvidence& item : record.evidence)
        texts.append(item.text);
    const QString text = searchNormalized(record.title + QLatin1Char(' ') + texts.join(QLatin1Char('\n')));
    QSet<QString> words;
    int counted = 0;
    for (const QString& word : text.split(separator, Qt::SkipEmptyParts)) {
        if (word.size() < 4 || stopWords.contains(word))
            continue;
        if (counted++ >= 128)
            break;
        words.insert(word);
    }
    return words;
}

double ReferenceIndex::proximity(const ReferenceRecord& a, const ReferenceRecord& b)
{
    if (a.isInWaitingRoom() || b.isInWaitingRoom() || a.boardID != b.boardID)
        return 0;
    const double sa = std::sqrt(a.width * a.height);
    const double sb = std::sqrt(b.width * b.height);
    const QRectF ra = a.bounds(), rb = b.bounds();
    if (rectEncloses(ra, rb) || rectEncloses(rb, ra))
        return 0.08;
    const double dx = std::max(ra.left() - rb.right(), rb.left() - ra.right());
    const double dy = std::max(ra.top() - rb.bottom(), rb.top() - ra.bottom());
    const double gap = std::hypot(std::max(dx, 0.0), std::max(dy, 0.0));
    const double scale = std::clamp(std::min(sa, sb), 40.0, 600.0);
    if (!(gap < 4 * scale))
        return 0;
    const bool intersects = ra.left() < rb.right() && rb.left() < ra.right() && ra.top() < rb.bottom() && rb.top() < ra.bottom();
    return std::exp(-gap / scale) * (intersects ? 0.35 : 1.0);
}

QStringList ReferenceIndex::canvasTextCandidates(const ParsedReferenceQuery& parsed,
                                                 const std::optional<QSet<QUuid>>& boardIDs, bool anyTerm)
{
    if (noteIDs_.isEmpty() || parsed.terms.isEmpty())
        return {};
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
        if (f.size() >= 3)
            longTerms.append(ftsQuoted(f, false));
    }
    const QString joiner = anyTerm ? QStringLiteral(" OR ") : QStringLiteral(" AND ");
    QSet<QString> result;
    database_->read([&](Database& db) {
        QVariantList values{pieces.join(joiner)};
        values.append(c.values);
        for (const SqlRow& row : db.query(QStringLiteral("SELECT r.id FROM refs_fts JOIN refs r ON r.rowid=refs_fts.rowid "
                                                         "WHERE refs_fts MATCH ? AND r.kind='note' AND ") + c.text, values))
            result.insert(row.text(QStringLiteral("id")));
        if (longTerms.isEmpty())
            return;
        QVariantList trigramValues{longTerms.join(joiner)};
        trigramValues.append(c.values);
        for (const SqlRow& row : db.query(QStringLiteral("SELECT r.id FROM refs_note_fts JOIN refs r ON "
                                                         "r.rowid=refs_note_fts.rowid WHERE refs_note_fts MATCH ? AND ") + c.text,
                 trigramValues)) {
            const QString id = row.text(QStringLiteral("id"));
            const auto it = records_.constFind(id);
            if (it == records_.constEnd())
                continue;
            const std::optional<QString> note = it->noteText();
            if (!note)
                continue;
            const QString text = searchNormalized(*note);
            const auto contained = [&](const QString& term) { return foldedContains(text, term); };
            const bool ok = anyTerm ? std::any_of(folded.begin(), folded.end(), contained)
                                    : std::all_of(folded.begin(), folded.end(), contained);
            if (ok)
                result.insert(id);
        }
    });
    QStringList ids(result.begin(), result.end());
    std::sort(ids.begin(), ids.end());
    return ids;
}

void ReferenceIndex::widenByLabels(const QString& seedID, QSet<QString>& ids) const
{
    const auto edge = labelByReference_.constFind(seedID);
    if (edge != labelByReference_.constEnd()) {
        ids.insert(edge->label);
        for (const ReferenceLabelGraph::Edge& member : labelMembers_.value(edge->label))
            ids.insert(member.reference);
    }
    for (const ReferenceLabelGraph::Edge& member : labelMembers_.value(seedID))
        ids.insert(member.reference);
}

QList<ReferenceRecord> ReferenceIndex::recordsOf(const QSet<QString>& ids) const
{
    QList<ReferenceRecord> result;
    for (const QString& id : ids) {
        const auto it = records_.constFind(id);
        if (it != records_.constEnd())
            result.append(*it);
    }
    return result;
}

QList<ReferenceRecord> ReferenceIndex::spatialCandidates(const ReferenceRecord& seed, bool labels)
{
    if (seed.isInWaitingRoom())
        return {};
    const double product = seed.width * seed.height;
    const double s = product > 0 ? std::sqrt(product) : 0;
    const double margin = 4 * std::clamp(s, 40.0, 600.0);
    const QRectF box = seed.bounds().adjusted(-margin, -margin, margin, margin);
    QSet<QString> ids;
    database_->read([&](Database& db) {
        for (const SqlRow& row : db.query(QStringLiteral("SELECT r.id FROM ref_bounds b JOIN refs r ON r.rowid=b.id WHERE "
                                                         "b.minX<=? AND b.maxX>=? AND b.minY<=? AND b.maxY>=? AND r.board=?"),
                 {box.right(), box.left(), box.bottom(), box.top(), uuidText(seed.boardID)}))
            ids.insert(row.text(QStringLiteral("id")));
    });
    if (labels)
        widenByLabels(seed.id(), ids);
    return recordsOf(ids);
}

QList<ReferenceRecord> ReferenceIndex::contentCandidates(const ReferenceRecord& seed, const QSet<QString>& words, bool labels)
{
    QSet<QString> ids;
    if (!words.isEmpty()) {
        QStringList sorted(words.begin(), words.end());
        std::sort(sorted.begin(), sorted.end());
        QStringList pieces;
        for (const QString& word : sorted)
            pieces.append(ftsQuoted(word, false));
        database_->read([&](Database& db) {
            for (const SqlRow& row : db.query(QStringLiteral("SELECT r.id FROM refs_fts JOIN refs r ON "
                                                             "r.rowid=refs_fts.rowid WHERE refs_fts MATCH ?"),
                     {pieces.join(QStringLiteral(" OR "))}))
                ids.insert(row.text(QStringLiteral("id")));
        });
    }
    if (labels)
        widenByLabels(seed.id(), ids);
    return recordsOf(ids);
}

std::optional<std::pair<double, QString>> ReferenceIndex::labelSignal(const ReferenceRecord& a, const ReferenceRecord& b) const
{
    if (a.boardID != b.boardID)
        return std::nullopt;
    const QString aID = a.id(), bID = b.id();
    const auto edgeB = labelByReference_.constFind(bID);
    const auto edgeA = labelByReference_.constFind(aID);
    const bool hasB = edgeB != labelByReference_.constEnd();
    const bool hasA = edgeA != labelByReference_.constEnd();
    if (hasB && edgeB->label == aID)
        return std::pair(edgeB->weight, edgeB->relation + QStringLiteral(": ") + first80(a.noteText().value_or(a.title)));
    if (hasA && edgeA->label == bID)
        return std::pair(edgeA->weight, edgeA->relation + QStringLiteral(": ") + first80(b.noteText().value_or(b.title)));
    if (hasA && hasB && edgeA->label == edgeB->label) {
        const auto label = records_.constFind(edgeA->label);
        const QString text = label != records_.constEnd() ? label->noteText().value_or(QString()) : QString();
        return std::pair(0.85 * std::min(edgeA->weight, edgeB->weight), QStringLiteral("Shared canvas label: ") + first80(text));
    }
    return std::nullopt;
}

QList<ReferenceHit> ReferenceIndex::relatedImpl(const QString& seedID, RelationshipMode mode,
                                                const std::optional<QSet<QUuid>>& boardIDs, int limit,
                                                const ReferenceQuery& filters)
{
    const auto seedIt = records_.constFind(seedID);
    if (seedIt == records_.constEnd())
        return {};
    const ReferenceRecord seed = *seedIt;
    const ReferenceFeatures* seedFeatures = featuresOf(seedID);
    const ParsedReferenceQuery parsed(filters.text, filters.inferColors.value_or(true));
    const QSet<QString> seedWords = contentWords(seed);
    const bool labels = filters.includeCanvasLabels.value_or(true);
    const bool hasPersonFields = seed.fields.contains(QStringLiteral("author")) || seed.fields.contains(QStringLiteral("artist"))
        || seed.fields.contains(QStringLiteral("language"));

    QList<ReferenceRecord> candidates;
    bool everything = false;
    switch (mode) {
    case RelationshipMode::Nearby:
        candidates = spatialCandidates(seed, labels);
        break;
    case RelationshipMode::Content:
        if (!hasSemanticFeatures_ && !hasPersonFields)
            candidates = contentCandidates(seed, seedWords, labels);
        else
            everything = true;
        break;
    case RelationshipMode::All: {
        const bool bare = (!seedFeatures || (!seedFeatures->vector && !seedFeatures->printData)) && seed.colors.empty()
            && !seed.colorDescriptor && seed.source.isEmpty() && seed.domain.isEmpty() && seed.assetIdentity.isEmpty()
            && !hasPersonFields;
        if (bare) {
            QSet<QString> ids;
            for (const ReferenceRecord& r : spatialCandidates(seed, labels))
                ids.insert(r.id());
            for (const ReferenceRecord& r : contentCandidates(seed, seedWords, labels))
                ids.insert(r.id());
            ids.unite(copiesOf_.value(seedID));
            const auto copied = seed.fields.constFind(QStringLiteral("copiedFrom"));
            if (copied != seed.fields.constEnd())
                ids.insert(*copied);
            candidates = recordsOf(ids);
        } else {
            everything = true;
        }
        break;
    }
    default:
        everything = true;
    }
    if (everything)
        candidates = records_.values();

    QStringList foldedTerms;
    for (const QString& term : parsed.terms)
        foldedTerms.append(searchNormalized(term));

    QList<ReferenceHit> hits;
    for (const ReferenceRecord& candidate : std::as_const(candidates)) {
        const QString id = candidate.id();
        if (id == seedID || (boardIDs && !boardIDs->contains(candidate.boardID))
            || dismissed_.contains(seedID + QLatin1Char('>') + id) || !matches(candidate, filters, parsed, false))
            continue;
        if (!foldedTerms.isEmpty()) {
            const QString text = searchNormalized(candidate.title + QLatin1Char(' ') + candidate.searchBody()
                + QLatin1Char(' ') + candidate.metadataText());
            if (!std::all_of(foldedTerms.begin(), foldedTerms.end(), [&](const QString& t) { return foldedContains(text, t); }))
                continue;
        }
        const std::optional<std::pair<double, QString>> label = labels ? labelSignal(seed, candidate) : std::nullopt;
        if (mode == RelationshipMode::Nearby) {
            const double p = proximity(seed, candidate);
            if (!label && p <= 0)
                continue;
            const double w = label ? label->first : 0;
            if (!(std::max(p, w) > 0.12))
                continue;
            hits.append({candidate, std::max(p, w), {label ? label->second : QStringLiteral("Nearby on canvas")}, std::nullopt});
            continue;
        }
        QList<Signal> signalList;
        if (label)
            signalList.append({RelationshipMode::Content, label->first, label->second});
        const std::optional<QString> seedCopied = seed.fields.contains(QStringLiteral("copiedFrom"))
            ? std::optional(seed.fields.value(QStringLiteral("copiedFrom"))) : std::nullopt;
        const std::optional<QString> candidateCopied = candidate.fields.contains(QStringLiteral("copiedFrom"))
            ? std::optional(candidate.fields.value(QStringLiteral("copiedFrom"))) : std::nullopt;
        if ((candidate.font && candidate.font->sourceReferenceID == seedID) || (seed.font && seed.font->sourceReferenceID == id))
            signalList.append({RelationshipMode::Source, 1.0, QStringLiteral("Extracted typography")});
        else if (!seed.assetIdentity.isEmpty() && seed.assetIdentity == candidate.assetIdentity)
            signalList.append({RelationshipMode::Source, 1.0, QStringLiteral("Same asset")});
        else if (!seed.source.isEmpty() && seed.source == candidate.source)
            signalList.append({RelationshipMode::Source, 1.0, QStringLiteral("Same page")});
        else if (candidateCopied == seedID || seedCopied == id)
            signalList.append({RelationshipMode::Source, 1.0, QStringLiteral("Copied reference")});
        else if (!seed.domain.isEmpty() && seed.domain == candidate.domain)
            signalList.append({RelationshipMode::Source, 0.3, QStringLiteral("Same website")});
        const double palette = seed.colorDescriptor && candidate.colorDescriptor
            ? ReferenceColorDescriptor::coarse(*seed.colorDescriptor, *candidate.colorDescriptor)
            : ReferenceColor::palette(seed.colors, candidate.colors);
        if (palette > 0.45)
            signalList.append({RelationshipMode::Colors, palette, QStringLiteral("Similar palette")});
        const double p = proximity(seed, candidate);
        if (p > 0.12)
            signalList.append({RelationshipMode::Nearby, p, QStringLiteral("Nearby on canvas")});
        const ReferenceFeatures* candidateFeatures = featuresOf(id);
        std::optional<double> cosine;
        if (seedFeatures && candidateFeatures)
            cosine = ReferenceIntelligence::cosine(seedFeatures->vector, candidateFeatures->vector);
        if (cosine && *cosine > 0.5) {
            signalList.append({RelationshipMode::Content, *cosine, QStringLiteral("Similar meaning")});
        } else {
            const QSet<QString> words = contentWords(candidate);
            const double overlap = double(QSet<QString>(words).intersect(seedWords).size())
                / std::max<qsizetype>(1, std::min(seedWords.size(), words.size()));
            if (overlap > 0.25)
                signalList.append({RelationshipMode::Content, overlap, QStringLiteral("Shared content")});
        }
        if (seedFeatures && seedFeatures->printData && candidateFeatures && candidateFeatures->printData) {
            const std::optional<double> a = intelligence_->appearance(*seedFeatures->printData, *candidateFeatures->printData);
            if (a && *a > 0.35)
                signalList.append({RelationshipMode::Appearance, *a, QStringLiteral("Similar appearance")});
        }
        for (const QString& key : {QStringLiteral("author"), QStringLiteral("artist"), QStringLiteral("language")}) {
            const auto own = seed.fields.constFind(key);
            if (own != seed.fields.constEnd() && candidate.fields.contains(key) && candidate.fields.value(key) == *own)
                signalList.append({RelationshipMode::Content, 0.25, QStringLiteral("Same ") + key});
        }
        QList<Signal> kept;
        for (const Signal& signal : std::as_const(signalList)) {
            if (mode == RelationshipMode::All || signal.mode == mode)
                kept.append(signal);
        }
        if (kept.isEmpty())
            continue;
        double score = 0;
        for (const Signal& signal : std::as_const(kept))
            score = mode == RelationshipMode::All ? score + signal.score * (signal.mode == RelationshipMode::Nearby ? 0.8 : 1.0)
                                                  : std::max(score, signal.score);
        std::stable_sort(kept.begin(), kept.end(), [](const Signal& x, const Signal& y) { return x.score > y.score; });
        QStringList reasons;
        for (const Signal& signal : std::as_const(kept))
            reasons.append(signal.reason);
        hits.append({candidate, score, reasons, std::nullopt});
    }
    const auto byScore = [](const ReferenceHit& a, const ReferenceHit& b) {
        if (a.score != b.score)
            return a.score > b.score;
        return a.record.id() < b.record.id();
    };
    std::sort(hits.begin(), hits.end(), byScore);
    if (mode == RelationshipMode::Colors && seed.colorDescriptor) {
        hits = hits.mid(0, 64);
        QList<ReferenceHit> kept;
        for (ReferenceHit& hit : hits) {
            if (!hit.record.colorDescriptor)
                continue;
            const double s = ReferenceColorDescriptor::similarity(*seed.colorDescriptor, *hit.record.colorDescriptor);
            if (s > 0.35) {
                hit.score = s;
                kept.append(hit);
            }
        }
        hits = kept;
        std::sort(hits.begin(), hits.end(), byScore);
    }
    if (mode == RelationshipMode::All && seed.colorDescriptor) {
        const int n = std::min<int>(static_cast<int>(hits.size()), 32);
        for (int i = 0; i < n; ++i) {
            ReferenceHit& hit = hits[i];
            if (!hit.reasons.contains(QStringLiteral("Similar palette")) || !hit.record.colorDescriptor)
                continue;
            const double c = ReferenceColorDescriptor::coarse(*seed.colorDescriptor, *hit.record.colorDescriptor);
            const double s = ReferenceColorDescriptor::similarity(*seed.colorDescriptor, *hit.record.colorDescriptor);
            hit.score += (s > 0.35 ? s : 0) - c;
            if (s <= 0.35)
                hit.reasons.removeAll(QStringLiteral("Similar palette"));
        }
        hits.erase(std::remove_if(hits.begin(), hits.end(), [](const ReferenceHit& h) { return h.reasons.isEmpty(); }), hits.end());
        std::sort(hits.begin(), hits.end(), byScore);
    }
    if (mode == RelationshipMode::All) {
        std::stable_sort(hits.begin(), hits.end(), [](const ReferenceHit& a, const ReferenceHit& b) { return a.score > b.score; });
        QHash<QString, int> counters;
        QList<ReferenceHit> main, deferred;
        for (const ReferenceHit& hit : std::as_const(hits)) {
            const QString key = !hit.record.assetIdentity.isEmpty() ? hit.record.assetIdentity : hit.record.source;
            if (!key.isEmpty() && counters.value(key) >= 2) {
                deferred.append(hit);
            } else {
                main.append(hit);
                counters[key] += 1;
            }
        }
        hits = main + deferred;
    }
    return hits.mid(0, std::max(limit, 0));
}

} // namespace quorvel
