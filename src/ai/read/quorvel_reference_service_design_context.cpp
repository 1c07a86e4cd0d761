/*
 * Answers a free-text design intent with ranked groups of saved references, their layout, shared
 * tokens and a few thumbnails. It settles on one scope, gathers scores from several index searches
 * into one table keyed by reference id, and lets the ranker order the scope's clusters by that
 * table. The same scores then decide which members of a group are shown and which get an image.
 * When images are returned, the revisions behind them are stored as an inspection, whose id a
 * later creation brief can name to check that those references are unchanged.
 */
#include "ai/read/quorvel_reference_service.h"

#include "ai/bridge/quorvel_mcp_failure.h"
#include "ai/bridge/quorvel_mcp_tools.h"
#include "ai/read/design_context_ranker.h"
#include "ai/read/design_intent.h"
#include "ai/read/design_tokens.h"
#include "ai/read/read_text.h"
#include "platform/uuid_text.h"
#include "search/index/reference_index.h"

#include <QLocale>

#include <algorithm>

namespace quorvel {

namespace {

// Bounds the summed data size of all images in one reply; the sum must stay below it. With 2000000
// already used, an image of 97151 still fits and one of 97152 is left out.
constexpr qint64 kDesignContextImageCharacters = 2097152;

// Note text wins whenever the record has it. Otherwise the first evidence whose label doesn't
// mention the clipboard is used, and an empty result makes the caller leave the snippet out.
QString designContextSnippet(const ReferenceRecord& record)
{
    if (const std::optional<QString> note = record.noteText())
        return *note;
    for (const SearchEvidence& evidence : record.evidence) {
        if (!ReadText::mentionsClipboard(evidence.label))
            return evidence.text;
    }
    return QString();
}

} // namespace

QuorvelMCPResponse QuorvelReferenceService::designContext(const QuorvelMCPArguments& arguments, const QString& owner)
{
    // Compared again before the inspection is stored, since the searches and previews in between
    // leave time for a revoke.
    const QUuid started = generation();
    const QString intent = arguments.string(QStringLiteral("intent")).value_or(QString()).trimmed();
    if (intent.isEmpty())
        throw QuorvelMCPFailure(QStringLiteral("INVALID_ARGUMENT"),
            QStringLiteral("Describe what you're designing, for example \"editorial layout references for a quiet reading app\"."));
    const QStringList keywords = DesignIntent::keywords(intent, 8);

    QSet<QString> selected;
    std::optional<QUuid> selectingBoard;
    QList<QuorvelMCPSelection> selecting;
    // The selection counts only when exactly one entry of the grant has elements selected. With
    // two of them it would be unclear which one the request means, so neither is used.
    for (const QuorvelMCPSelection& selection : grant().selections) {
        if (!selection.elementIDs.isEmpty())
            selecting.append(selection);
    }
    if (selecting.size() == 1) {
        selectingBoard = selecting.first().boardID;
        // Written as board, colon, element, the form in which these ids are looked up among the
        // scores below; the scope check further down relies on the board coming first.
        for (const QUuid& element : selecting.first().elementIDs)
            selected.insert(uuidText(*selectingBoard) + u':' + uuidText(element));
    }

    std::optional<QuorvelMCPScope> chosen;
    QString reason;
    const std::optional<QString> scopeType = arguments.string(QStringLiteral("scope_type"));
    const std::optional<QString> scopeID = arguments.string(QStringLiteral("scope_id"));
    // An explicit scope needs both type and id; with just one of them the choice goes on as if
    // none was given. A pair that the grant doesn't hold is refused rather than replaced by a
    // wider scope.
    if (scopeType && scopeID) {
        for (const QuorvelMCPScope& candidate : grant().scopes) {
            if (candidate.id == *scopeID && candidate.type == *scopeType) {
                chosen = candidate;
                break;
            }
        }
        if (!chosen)
            throw QuorvelMCPFailure(QStringLiteral("SCOPE_NOT_FOUND"),
                QStringLiteral("Use quorvel_resolve_reference_context to choose an authorized scope ID and type, or omit scope to search everything you've saved."));
        reason = QStringLiteral("the scope you asked for");
    }
    // Next comes a scope whose title appears in the intent. Titles of one or two characters are
    // skipped because they turn up inside ordinary words. The longest title wins, and the first
    // one on a tie: for "covers for Quiet Reading", a scope "Quiet Reading" (13 characters) beats
    // "Reading" (7).
    if (!chosen) {
        for (const QuorvelMCPScope& candidate : grant().scopes) {
            if (candidate.type == u"workspace" || candidate.title.size() <= 2)
                continue;
            if (!ReadText::localizedContains(intent, candidate.title))
                continue;
            if (!chosen || candidate.title.size() > chosen->title.size())
                chosen = candidate;
        }
        if (chosen)
            reason = QStringLiteral("%1 \"%2\" is named in your request").arg(chosen->type, chosen->title);
    }
    // The selection decides only when the request named no scope, so what happens to be selected
    // never overrides the words of the request.
    if (!chosen && !selected.isEmpty()) {
        for (const QuorvelMCPScope& candidate : grant().scopes) {
            if (candidate.type == u"board" && candidate.id == uuidText(*selectingBoard)) {
                chosen = candidate;
                reason = QStringLiteral("your current selection in Quorvel");
                break;
            }
        }
    }
    if (!chosen) {
        for (const QuorvelMCPScope& candidate : grant().scopes) {
            if (candidate.type == u"workspace") {
                chosen = candidate;
                reason = QStringLiteral("everything you've saved; boards open in Quorvel rank first");
                break;
            }
        }
        if (!chosen)
            throw QuorvelMCPFailure(QStringLiteral("SCOPE_NOT_FOUND"),
                                    QStringLiteral("No workspace is available. Open Quorvel with a workspace and AI access on."));
    }
    const QuorvelMCPScope scope = *chosen;
    // All selected ids share one board, so they are either all inside the scope or all outside it,
    // and one outside id drops the whole selection. The loop must end right after clear, which
    // invalidates its iterators.
    for (const QString& id : selected) {
        const bool inside = std::any_of(scope.boardIDs.cbegin(), scope.boardIDs.cend(),
                                        [&](const QUuid& board) { return id.startsWith(uuidText(board)); });
        if (!inside) {
            selected.clear();
            break;
        }
    }
    // A set has no fixed order. Sorting makes the choice of the first three seeds below and the
    // ids in the reply the same from one request to the next.
    QStringList selectedSorted(selected.cbegin(), selected.cend());
    std::sort(selectedSorted.begin(), selectedSorted.end());

    // At most one batch is enriched per request, with the selected references added to it, and
    // this happens before the searches so that they can use the result.
    const auto [batch, remaining] = index_->enrichmentBatch(scope.boardIDs, 24);
    QStringList enrichIDs = batch + selectedSorted;
    enrichIDs.sort();
    enrichIDs.removeDuplicates();
    index_->enrich(enrichIDs);

    QHash<QString, double> scores;
    QHash<QString, QStringList> reasons;
    // Adds one result list to the shared table. Scores add up over the calls: a reference with 10
    // from the main search and 5 from a single keyword at weight 0.6 ends at 13. Each reason is
    // kept once, and those mentioning the clipboard are dropped.
    const auto absorb = [&](const QList<ReferenceHit>& hits, double weight) {
        for (const ReferenceHit& hit : hits) {
            const QString id = hit.id();
            scores[id] = scores.value(id, 0.0) + hit.score * weight;
            QStringList& list = reasons[id];
            for (const QString& text : hit.reasons) {
                if (!ReadText::mentionsClipboard(text) && !list.contains(text))
                    list.append(text);
            }
        }
    };
    // Also the template for the single-keyword searches and an argument to the related lookups, so
    // a change here reaches all three.
    ReferenceQuery main;
    main.text = keywords.join(u' ');
    main.includeCanvasLabels = true;
    main.boardIDs = scope.boardIDs;
    main.colorTolerance = 18;
    main.aspect = QStringLiteral("Any");
    main.sort = ReferenceSort::Relevance;
    main.limit = 200;
    main.offset = 0;
    main.semantic = true;
    const ReferencePage page = index_->search(main);
    absorb(page.hits, 1.0);
    // With five results or fewer the search is widened to single keywords, six at most, at a lower
    // weight so that a match on one word counts for less. A lone keyword is not tried again, as
    // that would repeat the main search.
    if (page.total <= 5 && keywords.size() >= 2) {
        for (qsizetype i = 0; i < std::min<qsizetype>(6, keywords.size()); ++i) {
            ReferenceQuery single = main;
            single.text = keywords[i];
            absorb(index_->search(single).hits, 0.6);
        }
    }
    // Only the first three selected references, in sorted order, act as seeds, which bounds the
    // number of lookups for a large selection.
    for (qsizetype i = 0; i < std::min<qsizetype>(3, selectedSorted.size()); ++i)
        absorb(index_->related(selectedSorted[i], RelationshipMode::All, scope.boardIDs, 40, main), 0.8);
    suspended(QStringLiteral("search"));
    // Stays at 1 when nothing was found, so a selected reference still gets a positive score and
    // counts as matched.
    double top = 1;
    if (!scores.isEmpty())
        top = *std::max_element(scores.cbegin(), scores.cend());
    // Lifts each selected reference to the best score found. With scores of 12 and 7 and the
    // second one selected, both end at 12; a selected reference that no search returned gets 12
    // too. The top is fixed before the loop, so the selected ones tie with each other.
    for (const QString& id : selectedSorted) {
        scores[id] = scores.contains(id) ? std::max(scores.value(id), top) : std::max(top, 0.0);
        reasons[id].append(QStringLiteral("selected in Quorvel"));
    }

    const QList<ReferenceCluster> clusters = index_->clusters(scope.boardIDs);
    // Filled only for the workspace scope, where boards compete with each other. It takes every
    // selection entry, even one with no elements selected, since the entry itself marks the board
    // as open.
    QSet<QUuid> openBoards;
    if (scope.type == u"workspace") {
        for (const QuorvelMCPSelection& selection : grant().selections)
            openBoards.insert(selection.boardID);
    }
    const QList<RankedCluster> ranked = DesignContextRanker::rank(clusters, scores, selected, keywords, openBoards);

    JsonArray keywordArray;
    for (const QString& keyword : keywords)
        keywordArray.push_back(keyword);
    const JsonObject scopeObject{{QStringLiteral("scope_type"), scope.type}, {QStringLiteral("scope_id"), scope.id},
                                 {QStringLiteral("title"), scope.title}, {QStringLiteral("chosen_because"), reason}};

    // No match is an ordinary reply with its own status, not a failure. It offers board titles and
    // headings from the chosen scope as words to try next, and stores no inspection.
    if (ranked.isEmpty()) {
        QStringList boardTitles;
        for (const QuorvelMCPScope& candidate : grant().scopes) {
            if (candidate.type == u"board" && candidate.boardIDs.intersects(scope.boardIDs))
                boardTitles.append(candidate.title);
        }
        QStringList headings;
        for (const ReferenceCluster& cluster : clusters) {
            // A heading is shown only for a group on a board of this grant.
            if (cluster.title && grant().boards.contains(cluster.boardID))
                headings.append(*cluster.title);
        }
        // Takes the list by value, as it removes repeats and sorts before cutting to twelve; the
        // cut is therefore alphabetical, not by relevance.
        const auto firstTwelve = [](QStringList list) {
            list.removeDuplicates();
            std::sort(list.begin(), list.end());
            JsonArray array;
            for (qsizetype i = 0; i < std::min<qsizetype>(12, list.size()); ++i)
                array.push_back(list[i]);
            return array;
        };
        return QuorvelMCPResponse{
            JsonObject{{QStringLiteral("status"), QStringLiteral("no_matches")},
                       {QStringLiteral("intent"), intent},
                       {QStringLiteral("keywords"), keywordArray},
                       {QStringLiteral("scope"), scopeObject},
                       {QStringLiteral("message"), QStringLiteral("Nothing saved matches that request. Try fewer or different words, or name one of these boards or headings.")},
                       {QStringLiteral("available_boards"), firstTwelve(boardTitles)},
                       {QStringLiteral("available_headings"), firstTwelve(headings)},
                       {QStringLiteral("instructions"), QuorvelMCPTools::instructions()}},
            {}, false};
    }

    const int maxClusters = int(arguments.integer(QStringLiteral("max_clusters"), 4));
    const bool includeImages = arguments.boolean(QStringLiteral("include_images"), true);
    const int maxImages = int(arguments.integer(QStringLiteral("max_images"), 6));
    const int edge = int(arguments.integer(QStringLiteral("image_max_edge"), 384));
    // Images, their summed size and the revisions run across all groups, so groups ranked higher
    // use up the image limits first.
    QList<QuorvelMCPImage> images;
    qint64 imageCharacters = 0;
    QHash<QString, QString> revisions;
    JsonArray groups;
    for (qsizetype g = 0; g < std::min<qsizetype>(maxClusters, ranked.size()); ++g) {
        const RankedCluster& rankedCluster = ranked[g];
        const ReferenceCluster& cluster = rankedCluster.cluster;
        // Members on boards outside the grant are missing from this list and so from the map, and
        // the placement loop skips them.
        const QList<ReferenceRecord> visible = visibleRecords(cluster.memberIDs);
        QHash<QString, ReferenceRecord> byID;
        for (const ReferenceRecord& record : visible)
            byID.insert(record.id(), record);
        QStringList order = cluster.memberIDs;
        // The hero comes first whatever its score, then higher scores, then the smaller id. With
        // hero c at 0 and both a and b at 5, the order is c, a, b. The id as last resort keeps
        // ties from changing between requests.
        std::stable_sort(order.begin(), order.end(), [&](const QString& a, const QString& b) {
            if (cluster.heroID && (a == *cluster.heroID) != (b == *cluster.heroID))
                return a == *cluster.heroID;
            const double sa = scores.value(a, 0.0);
            const double sb = scores.value(b, 0.0);
            if (sa != sb)
                return sa > sb;
            return a < b;
        });
        // This order only picks who is shown. The members are written out in the order of the
        // cluster's placements, which is also the order in which they use up the image limits.
        const QStringList shown = order.mid(0, 12);
        const QStringList firstThree = order.mid(0, 3);
        JsonArray members;
        for (const ReferenceCluster::Placement& placement : cluster.placements) {
            if (!shown.contains(placement.id) || !byID.contains(placement.id))
                continue;
            // The contains check above matters here, because operator[] on a non-const QHash would
            // insert an empty record for a missing id.
            const ReferenceRecord& record = byID[placement.id];
            JsonObject member{{QStringLiteral("reference_id"), placement.id},
                              {QStringLiteral("title"), prefix(ReadText::lastComponentTitle(record.title), 120)},
                              {QStringLiteral("kind"), record.kind},
                              {QStringLiteral("role"), placement.role},
                              {QStringLiteral("matched"), scores.value(placement.id, 0.0) > 0},
                              {QStringLiteral("layout"), JsonObject{{QStringLiteral("x"), ReadText::hundredths(placement.x)},
                                                                   {QStringLiteral("y"), ReadText::hundredths(placement.y)},
                                                                   {QStringLiteral("w"), ReadText::hundredths(placement.width)},
                                                                   {QStringLiteral("h"), ReadText::hundredths(placement.height)}}}};
            const QStringList memberReasons = reasons.value(placement.id);
            if (!memberReasons.isEmpty()) {
                JsonArray list;
                for (qsizetype i = 0; i < std::min<qsizetype>(3, memberReasons.size()); ++i)
                    list.push_back(memberReasons[i]);
                member[QStringLiteral("match_reasons")] = list;
            }
            const QString snippet = prefix(designContextSnippet(record), 200);
            if (!snippet.isEmpty())
                member[QStringLiteral("snippet")] = snippet;
            // The first three members may have an image without any match, so a group has
            // something to look at; the others need a positive score.
            if (includeImages && images.size() < maxImages
                && (firstThree.contains(placement.id) || scores.value(placement.id, 0.0) > 0)) {
                std::optional<QuorvelMCPImage> image;
                // A preview that can't be made costs the member its image, not the client the
                // whole reply.
                try {
                    image = preview(record, edge, std::nullopt);
                } catch (const std::exception&) {
                    image.reset();
                }
                // The grant may have changed while the preview was drawn.
                if (image && grant().boards.contains(record.boardID) && imageCharacters + image->data.size() < kDesignContextImageCharacters) {
                    // The index is the list's size before the append, so the first image gets 0;
                    // appending earlier would make every index point one too far.
                    member[QStringLiteral("image_index")] = int64_t(images.size());
                    imageCharacters += image->data.size();
                    images.append(*image);
                    // Recorded only for references whose image is really returned, since this map
                    // becomes the inspection's coverage.
                    revisions.insert(placement.id, revision(record));
                }
            }
            members.push_back(member);
        }
        JsonArray palette;
        // Palette, fonts and notes come from all visible members of the group, including those
        // beyond the twelve that are listed.
        for (const DesignTokens::Swatch& swatch : DesignTokens::palette(visible, 6))
            palette.push_back(JsonObject{{QStringLiteral("hex"), swatch.hex}, {QStringLiteral("share"), swatch.share}});
        JsonObject tokens{{QStringLiteral("palette"), palette}, {QStringLiteral("palette_note"), QStringLiteral("Sampled from saved previews.")}};
        QStringList families;
        JsonArray notes;
        for (const ReferenceRecord& record : visible) {
            if (record.font && !families.contains(record.font->family))
                families.append(record.font->family);
            if (record.kind == u"note" && notes.size() < 3) {
                if (const std::optional<QString> note = record.noteText())
                    notes.push_back(prefix(*note, 200));
            }
        }
        std::sort(families.begin(), families.end());
        if (!families.isEmpty()) {
            JsonArray fonts;
            for (const QString& family : families)
                fonts.push_back(family);
            tokens[QStringLiteral("fonts")] = fonts;
        }
        if (!notes.empty())
            tokens[QStringLiteral("notes")] = notes;
        JsonArray why;
        for (const QString& text : rankedCluster.why)
            why.push_back(text);
        // The two counts can differ: member_count is the full cluster, members_shown what was
        // written out. Of 20 members twelve are picked, and if one of those is on a board outside
        // the grant, the reply says 20 and 11.
        JsonObject group{{QStringLiteral("cluster_id"), cluster.id},
                         {QStringLiteral("board_id"), uuidText(cluster.boardID)},
                         {QStringLiteral("board_title"), visible.isEmpty() ? QString() : visible.first().boardTitle},
                         {QStringLiteral("arrangement"), cluster.arrangement},
                         {QStringLiteral("member_count"), int64_t(cluster.memberIDs.size())},
                         {QStringLiteral("members_shown"), int64_t(members.size())},
                         {QStringLiteral("score"), ReadText::hundredths(rankedCluster.score)},
                         {QStringLiteral("why"), why},
                         {QStringLiteral("members"), members},
                         {QStringLiteral("tokens"), tokens}};
        if (cluster.title)
            group[QStringLiteral("title")] = *cluster.title;
        if (cluster.heroID)
            group[QStringLiteral("hero_reference_id")] = *cluster.heroID;
        groups.push_back(group);
    }
    JsonArray selectedArray;
    for (const QString& id : selectedSorted)
        selectedArray.push_back(id);
    // Semantic coverage is reported as partial when the batch was smaller than the count that came
    // with it: 24 of 30 gives true, 10 of 10 false.
    JsonObject reply{{QStringLiteral("status"), QStringLiteral("ok")},
                     {QStringLiteral("intent"), intent},
                     {QStringLiteral("keywords"), keywordArray},
                     {QStringLiteral("scope"), scopeObject},
                     {QStringLiteral("clusters"), groups},
                     {QStringLiteral("clusters_found"), int64_t(ranked.size())},
                     {QStringLiteral("clusters_returned"), int64_t(groups.size())},
                     {QStringLiteral("semantic_coverage_partial"), batch.size() < remaining},
                     {QStringLiteral("selected_reference_ids"), selectedArray},
                     {QStringLiteral("next_steps"), JsonArray{
                          QStringLiteral("Call quorvel_inspect_references with reference_ids for full text and larger visuals before making claims."),
                          QStringLiteral("Call quorvel_prepare_creation_brief with chosen reference_ids when you start building."),
                          QStringLiteral("Call quorvel_find_references with seed_reference_id and relationship \"nearby\" to explore around one item.")}},
                     {QStringLiteral("instructions"), QuorvelMCPTools::instructions()}};
    // Without a returned image there is nothing to vouch for, so no context is used up and the
    // reply carries no inspection_id.
    if (!revisions.isEmpty()) {
        requireGeneration(started);
        // Held over both the capacity check and the insert, so no other request can take the room
        // in between. The mutex is recursive, which lets a helper lock it again on this thread.
        const std::lock_guard lock(contextsMutex_);
        capacity(owner);
        const QString inspectionID = uuidText(QUuid::createUuid());
        // The empty first field means no specimen settings, so a brief made from this inspection
        // shows each font with the record's own. As prepare demands coverage of every chosen id,
        // this handle alone is enough only for references that had an image here.
        inspections_.insert(inspectionID, Inspection{{}, owner, generation(), now().addSecs(kInspectionSeconds), revisions});
        reply[QStringLiteral("inspection_id")] = inspectionID;
        reply[QStringLiteral("inspection_note")] = QStringLiteral("Covers only references whose thumbnails were returned here; it lets a creation brief verify they haven't changed.");
    }
    return QuorvelMCPResponse{reply, images, false};
}

} // namespace quorvel
