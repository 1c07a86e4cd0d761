/*
 * Answers two read requests about the scopes of a grant: the list of them, and a summary of the
 * reference groups found on one scope's boards. The public methods hand their work to inSlotLater
 * and return a future, while the counterparts ending in Now build the JSON reply. A summary takes
 * its clusters from index_, puts the largest first, cuts the list, and samples titles and colours
 * from the records that visibleRecords returns.
 */
#include "ai/read/quorvel_reference_service.h"

#include "ai/read/design_tokens.h"
#include "ai/read/read_text.h"
#include "search/index/reference_index.h"

#include <algorithm>

namespace quorvel {

namespace {

// Shared by the list and the summary, so both describe a scope alike; boards appear as a count,
// without their ids.
JsonObject scopeResourceEntry(const QuorvelMCPScope& scope)
{
    return JsonObject{{QStringLiteral("scope_id"), scope.id},
                      {QStringLiteral("scope_type"), scope.type},
                      {QStringLiteral("title"), scope.title},
                      {QStringLiteral("board_count"), int64_t(scope.boardIDs.size())}};
}

} // namespace

QFuture<QuorvelMCPResponse> QuorvelReferenceService::listScopes()
{
    return inSlotLater([](QuorvelReferenceService& self) { return self.listScopesNow(); });
}

QuorvelMCPResponse QuorvelReferenceService::listScopesNow() const
{
    JsonArray scopes;
    for (const QuorvelMCPScope& scope : grant().scopes) {
        // Tested before the append, so a grant with 51 scopes yields 50 entries.
        if (scopes.size() >= 50)
            break;
        scopes.push_back(scopeResourceEntry(scope));
    }
    return QuorvelMCPResponse{JsonObject{{QStringLiteral("status"), QStringLiteral("ok")}, {QStringLiteral("scopes"), scopes}}, {}, false};
}

QFuture<QuorvelMCPResponse> QuorvelReferenceService::scopeSummary(const QString& scopeID)
{
    // scopeID is captured by copy, as the caller's string may be gone by the time the lambda runs.
    return inSlotLater([scopeID](QuorvelReferenceService& self) {
        // An exception derived from std::exception becomes an ordinary failure reply here, so the
        // caller gets a code and a message instead of a throwing future.
        try {
            return self.scopeSummaryNow(scopeID);
        } catch (const std::exception&) {
            return QuorvelMCPResponse::failure(QStringLiteral("REFERENCE_UNAVAILABLE"),
                QStringLiteral("Saved reference evidence could not be read. Refresh Quorvel and retry; no board was changed."));
        }
    });
}

QuorvelMCPResponse QuorvelReferenceService::scopeSummaryNow(const QString& scopeID)
{
    const auto found = std::find_if(grant().scopes.cbegin(), grant().scopes.cend(), [&](const QuorvelMCPScope& s) { return s.id == scopeID; });
    if (found == grant().scopes.cend())
        return QuorvelMCPResponse::failure(QStringLiteral("SCOPE_NOT_FOUND"),
                                           QStringLiteral("Unknown scope. List quorvel://scope resources again."));
    const QuorvelMCPScope scope = *found;
    QList<ReferenceCluster> clusters = index_->clusters(scope.boardIDs);
    // The sort is stable, so clusters of equal size keep the order the index gave them: sizes 3,
    // 9, 3 become 9, 3, 3 with the two threes unswapped.
    std::stable_sort(clusters.begin(), clusters.end(), [](const ReferenceCluster& a, const ReferenceCluster& b) {
        return a.memberIDs.size() > b.memberIDs.size();
    });
    // Taken before the cut: 55 clusters report group_count 55 and groups_shown 40.
    const qsizetype groupCount = clusters.size();
    if (clusters.size() > 40)
        clusters.resize(40);
    JsonArray groups;
    for (const ReferenceCluster& cluster : clusters) {
        // Only members on boards of this grant are read or shown.
        const QList<ReferenceRecord> records = visibleRecords(cluster.memberIDs);
        JsonArray titles;
        for (qsizetype i = 0; i < std::min<qsizetype>(4, records.size()); ++i) {
            const ReferenceRecord& record = records[i];
            // The sample is the canvas text if there is one, then for a note its first evidence
            // labelled Note, and otherwise the title.
            QString sample = record.title;
            if (record.canvasText) {
                sample = *record.canvasText;
            } else if (record.kind == u"note") {
                for (const SearchEvidence& evidence : record.evidence) {
                    if (evidence.label == u"Note") {
                        sample = evidence.text;
                        break;
                    }
                }
            }
            titles.push_back(prefix(sample, 60));
        }
        JsonArray palette;
        for (const DesignTokens::Swatch& swatch : DesignTokens::palette(records, 4))
            palette.push_back(swatch.hex);
        JsonObject group{{QStringLiteral("cluster_id"), cluster.id},
                         {QStringLiteral("arrangement"), cluster.arrangement},
                         {QStringLiteral("member_count"), int64_t(cluster.memberIDs.size())},
                         {QStringLiteral("sample_titles"), titles},
                         {QStringLiteral("palette"), palette}};
        // An untitled cluster has no title key at all, not an empty one.
        if (cluster.title)
            group[QStringLiteral("title")] = *cluster.title;
        groups.push_back(group);
    }
    return QuorvelMCPResponse{
        JsonObject{{QStringLiteral("status"), QStringLiteral("ok")},
                   {QStringLiteral("scope"), scopeResourceEntry(scope)},
                   {QStringLiteral("group_count"), int64_t(groupCount)},
                   {QStringLiteral("groups_shown"), int64_t(groups.size())},
                   {QStringLiteral("groups"), groups},
                   {QStringLiteral("hint"), QStringLiteral("Call quorvel_get_design_context to see thumbnails and layout for the groups that fit a request.")}},
        {}, false};
}

} // namespace quorvel
