/*
 * Answers a search for saved references, started either by a text query or by a seed reference
 * whose relatives are wanted. find() validates the arguments, has the index enrich a small batch
 * of records, runs one of the two searches and brings both to the same list of hits. That list is
 * cut to 200, filtered by grant and scope, freed of repeated assets and turned into items with
 * revisions, cluster details and reasons. The order matters: enrichment precedes the search so
 * that new features can count, and the generation check comes last before paging.
 */
#include "ai/read/quorvel_reference_service.h"

#include "ai/bridge/quorvel_mcp_failure.h"
#include "ai/read/read_text.h"
#include "ai/read/reference_group_expansion.h"
#include "search/types/parsed_reference_query.h"
#include "platform/uuid_text.h"
#include "search/index/reference_index.h"

#include <algorithm>

namespace quorvel {

namespace {

QuorvelMCPFailure findInvalid(const QString& message)
{
    return QuorvelMCPFailure(QStringLiteral("INVALID_ARGUMENT"), message);
}

// A missing key gives an empty list, just like an empty array, and elements that are not strings
// are dropped without an error.
QStringList findStrings(const QuorvelMCPArguments& arguments, const QString& key)
{
    QStringList strings;
    const auto found = arguments.values().find(key);
    if (found == arguments.values().end())
        return strings;
    for (const JsonValue& element : found->second.toArray()) {
        if (element.isString())
            strings.append(element.toString());
    }
    return strings;
}

// Prefers the passage that matched. If that passage is labelled as clipboard content the snippet
// stays empty, with no other evidence put in its place; without a match, the first entry not so
// labelled is used.
QString findSnippet(const ReferenceHit& hit)
{
    if (hit.match)
        return ReadText::mentionsClipboard(hit.match->label) ? QString() : hit.match->text;
    for (const SearchEvidence& evidence : hit.record.evidence) {
        if (!ReadText::mentionsClipboard(evidence.label))
            return evidence.text;
    }
    return QString();
}

} // namespace

QuorvelMCPResponse QuorvelReferenceService::find(const QuorvelMCPArguments& arguments, const QString& owner)
{
    const QUuid started = generation();
    const QuorvelMCPScope scope = this->scope(arguments);
    const std::optional<QString> query = arguments.string(QStringLiteral("query"));
    const std::optional<QString> seed = arguments.string(QStringLiteral("seed_reference_id"));
    // Equal means both given or neither given, and both cases are refused. An empty query counts
    // as given, which is how browsing works.
    if (query.has_value() == seed.has_value())
        throw findInvalid(QStringLiteral("Supply query OR seed_reference_id. Use query: \"\" to browse."));
    const std::optional<QString> relationship = arguments.string(QStringLiteral("relationship"));
    if (query && relationship)
        throw findInvalid(QStringLiteral("relationship applies only to seed_reference_id searches."));
    const QStringList kinds = findStrings(arguments, QStringLiteral("kinds"));
    const QString colour = arguments.string(QStringLiteral("color_hex")).value_or(QString());
    const QString domain = arguments.string(QStringLiteral("source_domain")).value_or(QString());
    const bool nearbyLabels = arguments.boolean(QStringLiteral("use_nearby_labels"), true);
    const auto expansionValue = arguments.values().find(QStringLiteral("group_expansion"));
    // Expansion is on unless the argument is a boolean false; a string "false" leaves it on.
    const bool expansion = !(expansionValue != arguments.values().end() && expansionValue->second.isBool()
                             && !expansionValue->second.toBool());
    if (!colour.isEmpty() && !ReferenceColor::lab(colour))
        throw findInvalid(QStringLiteral("color_hex must be a valid hexadecimal color such as #D8C7AE."));
    const int limit = arguments.values().count(QStringLiteral("limit")) && arguments.values().at(QStringLiteral("limit")).isInteger()
        ? int(arguments.integer(QStringLiteral("limit"), 12))
        : 12;

    // Used by both kinds of search: a seed search passes it along with an empty text, so the
    // filters for kind, domain and colour reach related() as well.
    ReferenceQuery search;
    search.text = query.value_or(QString());
    search.includeCanvasLabels = nearbyLabels;
    search.boardIDs = scope.boardIDs;
    search.kinds = QSet<QString>(kinds.cbegin(), kinds.cend());
    search.domain = domain;
    search.color = colour;
    search.exactColor = false;
    search.colorTolerance = 18;
    search.dominantColor = false;
    search.aspect = QStringLiteral("Any");
    search.sort = ReferenceSort::Relevance;
    search.limit = 200;
    search.offset = 0;
    search.semantic = true;

    // Reads the seed afresh at each call. It runs before the enrichment, so an outside seed is
    // refused before any work is done for it, and again before related(), since the seed's board
    // may have changed meanwhile.
    const auto seedInScope = [&]() {
        const ReferenceRecord seedRecord = record(*seed);
        if (!scope.boardIDs.contains(seedRecord.boardID))
            throw QuorvelMCPFailure(QStringLiteral("ACCESS_DENIED"),
                                    QStringLiteral("Seed is outside this scope. Choose a scope containing the seed."));
    };

    // At most 24 records are requested per call, which bounds the delay a search pays for
    // enrichment. Further calls work through the rest.
    const auto [batch, remaining] = index_->enrichmentBatch(scope.boardIDs, 24);
    QStringList enrichIDs = batch;
    if (seed) {
        seedInScope();
        enrichIDs.append(*seed);
    }
    // The seed may already be in the batch, so duplicates are removed before enriching.
    enrichIDs.sort();
    enrichIDs.removeDuplicates();
    index_->enrich(enrichIDs);
    suspended(QStringLiteral("enrich"));
    // With 30 remaining and a batch of 24, 6 are reported and coverage counts as partial. The seed
    // is not subtracted, as it need not belong to the batch.
    const int featuresRemaining = std::max<int>(0, remaining - int(batch.size()));

    QList<ReferenceHit> entries;
    int total = 0;
    int pending = 0;
    JsonValue correction = nullptr;
    bool semantic = false;
    // Stays null for a text query, which tells the client that the question does not arise; false
    // would mean that it is unavailable.
    JsonValue appearance = nullptr;
    int expandedCount = 0;
    if (query) {
        const ReferencePage page = index_->search(search);
        entries = page.hits;
        total = page.total;
        pending = page.pending;
        if (page.correction)
            correction = *page.correction;
        semantic = page.semanticAvailable;
        if (expansion) {
            QList<std::pair<QString, double>> pairs;
            for (const ReferenceHit& hit : entries)
                pairs.append({hit.id(), hit.score});
            // Adds references placed near the hits, judged by their cluster. They are reported
            // through group_expanded_count, and total keeps the number the search itself gave.
            const QList<ReferenceGroupExpansion::Addition> additions =
                ReferenceGroupExpansion::expand(pairs, index_->clusters(scope.boardIDs), 8, 0.5);
            expandedCount = int(additions.size());
            for (const ReferenceGroupExpansion::Addition& addition : additions) {
                const std::optional<ReferenceRecord> added = index_->record(addition.id);
                const std::optional<ReferenceRecord> anchor = index_->record(addition.withID);
                if (!added || !anchor)
                    continue;
                // The reason names the hit that brought the addition in, by its note text or else
                // its title, so the client can see why something that did not match is listed.
                const QString label = prefix(anchor->noteText().value_or(anchor->title), 60);
                QString reason = QStringLiteral("Placed with \"%1\"").arg(label);
                if (addition.heading)
                    reason += QStringLiteral(" under \"%1\"").arg(*addition.heading);
                entries.append(ReferenceHit{*added, addition.score, {reason}, std::nullopt});
            }
            // Additions were appended at the end and must move to the place their score earns, or
            // the cut to 200 would drop them first. Ties go by id, which keeps the order the same
            // between calls.
            std::stable_sort(entries.begin(), entries.end(), [](const ReferenceHit& a, const ReferenceHit& b) {
                if (a.score != b.score)
                    return a.score > b.score;
                return a.id() < b.id();
            });
        }
    } else {
        seedInScope();
        // A missing or unknown relationship falls back to all of them instead of failing.
        const RelationshipMode mode = relationshipModeFromString(relationship.value_or(QStringLiteral("all"))).value_or(RelationshipMode::All);
        // Asks for one more than the 200 that are kept. If 201 come back, total is 201 and
        // snapshot_truncated turns true, although the real number of relatives stays unknown.
        entries = index_->related(*seed, mode, scope.boardIDs, 201, search);
        const auto [semanticAvailable, appearanceAvailable] = index_->relationshipFeatureAvailability(*seed, scope.boardIDs);
        semantic = semanticAvailable;
        appearance = appearanceAvailable;
        total = int(entries.size());
        pending = int(std::count_if(entries.cbegin(), entries.cend(), [](const ReferenceHit& hit) { return hit.record.pending; }));
    }
    suspended(QStringLiteral("search"));

    // Every entry passes the grant test of this moment and the scope: an
    // index hit, an expansion addition or a related hit on a board that is
    // not granted never reaches the reply.
    QList<ReferenceHit> snapshot;
    QSet<QString> seen;
    if (entries.size() > 200)
        entries.resize(200);
    for (const ReferenceHit& entry : entries) {
        if (!grant().boards.contains(entry.record.boardID) || !scope.boardIDs.contains(entry.record.boardID))
            continue;
        // An asset saved twice on one board is listed once, by its first and so best placed hit,
        // while copies on different boards both stay. Records without an asset identity are told
        // apart by their id.
        const QString key = entry.record.assetIdentity.isEmpty() ? entry.id()
                                                                 : entry.record.assetIdentity + u':' + uuidText(entry.record.boardID);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        snapshot.append(entry);
    }

    QList<ReferenceRecord> snapshotRecords;
    for (const ReferenceHit& entry : snapshot)
        snapshotRecords.append(entry.record);
    // The result is matched to the snapshot by position, so snapshotRecords must keep the same
    // order and length.
    const QStringList computed = QuorvelReferenceService::revisions(snapshotRecords);
    QHash<QString, QString> revisions;
    for (qsizetype i = 0; i < snapshot.size(); ++i)
        revisions.insert(snapshot[i].id(), computed[i]);
    // Holds pointers into clusters, declared next, so that list must stay unchanged while the
    // items are built. If two clusters name the same member, the first one wins.
    QHash<QString, const ReferenceCluster*> clusterOf;
    const QList<ReferenceCluster> clusters = index_->clusters(scope.boardIDs);
    for (const ReferenceCluster& cluster : clusters) {
        for (const QString& member : cluster.memberIDs) {
            if (!clusterOf.contains(member))
                clusterOf.insert(member, &cluster);
        }
    }
    JsonArray items;
    for (const ReferenceHit& entry : snapshot) {
        JsonObject item = summary(entry.record, revisions.value(entry.id()));
        // A reference outside any cluster yields a null pointer, and its item then has no cluster
        // keys at all.
        if (const ReferenceCluster* cluster = clusterOf.value(entry.id())) {
            item[QStringLiteral("cluster_id")] = cluster->id;
            item[QStringLiteral("cluster_title")] = cluster->title ? JsonValue(*cluster->title) : JsonValue(nullptr);
            item[QStringLiteral("cluster_arrangement")] = cluster->arrangement;
        }
        JsonArray reasons;
        for (const QString& reason : entry.reasons) {
            if (!ReadText::mentionsClipboard(reason))
                reasons.push_back(reason);
        }
        item[QStringLiteral("match_reasons")] = reasons;
        item[QStringLiteral("snippet")] = prefix(findSnippet(entry), 800);
        items.push_back(item);
    }

    // total_count may exceed snapshot_count, since dropped duplicates and boards outside the grant
    // are not subtracted. Without expansion, 150 hits with 10 duplicates give 150 and 140, and the
    // snapshot is not called truncated.
    const JsonObject base{
        {QStringLiteral("status"), items.empty() ? QStringLiteral("no_matches") : QStringLiteral("ok")},
        {QStringLiteral("total_count"), int64_t(total)},
        {QStringLiteral("snapshot_count"), int64_t(items.size())},
        {QStringLiteral("group_expanded_count"), int64_t(expandedCount)},
        {QStringLiteral("snapshot_truncated"), total > 200},
        {QStringLiteral("pending_count"), int64_t(pending)},
        {QStringLiteral("native_features_remaining"), int64_t(featuresRemaining)},
        {QStringLiteral("semantic_coverage_partial"), featuresRemaining > 0},
        {QStringLiteral("semantic_available"), semantic},
        {QStringLiteral("appearance_available"), appearance},
        {QStringLiteral("correction"), correction},
        {QStringLiteral("applied_scope_id"), scope.id},
        {QStringLiteral("applied_query"), query.value_or(QString())},
        {QStringLiteral("use_nearby_labels"), nearbyLabels},
        {QStringLiteral("message"), items.empty()
             ? QStringLiteral("No saved references match. Retry fewer terms or remove a filter within the same scope.")
             : QStringLiteral("Inspect candidates before making visual claims. Snapshot is bounded to 200 candidates.")},
    };
    requireGeneration(started);
    // The whole snapshot is handed over; limit sets the page size and does not shorten the
    // snapshot.
    return page(items, base, QStringLiteral("quorvel_find_references"), owner, limit, revisions, kPageBudget);
}

} // namespace quorvel
