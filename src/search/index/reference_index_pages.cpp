#include "search/index/reference_index.h"

#include "platform/uuid_text.h"
#include "search/colour/reference_color_metric.h"
#include "search/index/index_support.h"
#include "search/types/search_text.h"
#include "document/canonical_text.h"

#include <algorithm>

namespace quorvel {

namespace {

QStringList sortedKinds(const ReferenceQuery& query, const ParsedReferenceQuery& parsed)
{
    QSet<QString> kinds = query.kinds;
    kinds.unite(parsed.kinds);
    QStringList list(kinds.begin(), kinds.end());
    std::sort(list.begin(), list.end());
    return list;
}

std::optional<SearchEvidence> firstMatch(const ReferenceRecord& record, const ParsedReferenceQuery& parsed)
{
    QStringList words = parsed.annotationTerms;
    words.append(parsed.terms);
    if (words.isEmpty())
        return std::nullopt;
    QStringList folded;
    for (const QString& word : words)
        folded.append(searchNormalized(word));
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

ReferenceIndex::Condition ReferenceIndex::conditions(const ReferenceQuery& query, const ParsedReferenceQuery& parsed,
                                                     bool ignoringKinds) const
{
    QStringList parts;
    QVariantList values;
    if (query.boardIDs) {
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
    const QString domain = parsed.domain ? *parsed.domain : query.domain;
    if (!domain.isEmpty()) {
        parts.append(QStringLiteral("r.domain LIKE ? ESCAPE '\\'"));
        values.append(likePattern(domain));
    }
    if (parsed.hasAnnotation)
        parts.append(QStringLiteral("EXISTS (SELECT 1 FROM ref_annotations ra WHERE ra.ref=r.id)"));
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
    if (query.aspect == QLatin1String("Landscape"))
        parts.append(QStringLiteral("r.aspect > 1.1"));
    else if (query.aspect == QLatin1String("Portrait"))
        parts.append(QStringLiteral("r.aspect < 0.9"));
    else if (query.aspect == QLatin1String("Square"))
        parts.append(QStringLiteral("r.aspect BETWEEN 0.9 AND 1.1"));
    const QString colour = index_support::colourText(query, parsed);
    if (!colour.isEmpty()) {
        const std::optional<ReferenceColorIntent::Target> target = ReferenceColorIntent::target(colour, std::nullopt);
        std::optional<std::array<double, 3>> oklab;
        if (target && !target->family && target->hex)
            oklab = ReferenceColorMetric::oklab(*target->hex);
        if (target && target->family) {
            parts.append(QStringLiteral("EXISTS (SELECT 1 FROM color_families cf WHERE cf.ref=r.id AND cf.family=? AND cf.mass>=?)"));
            values.append(*target->family);
            values.append(query.dominantColor ? 0.2 : 0.005);
        } else if (oklab) {
            const auto p = ReferenceColorMetric::transform(*oklab);
            const double radius = query.exactColor ? 0.000001 : query.colorTolerance / 100;
            parts.append(QStringLiteral("EXISTS (SELECT 1 FROM color_points cp WHERE cp.ref=r.id AND ((cp.x-?)*(cp.x-?)+(cp.y-?)*(cp.y-?)+(cp.z-?)*(cp.z-?)) <= ?")
                + (query.dominantColor ? QStringLiteral(" AND cp.coverage >= 0.2") : QString()) + QLatin1Char(')'));
            values << p[0] << p[0] << p[1] << p[1] << p[2] << p[2] << radius * radius;
        } else {
            parts.append(QStringLiteral("0"));
        }
    }
    if (parts.isEmpty())
        return {QStringLiteral("1"), {}};
    return {parts.join(QStringLiteral(" AND ")), values};
}

QStringList ReferenceIndex::filteredIDs(const ReferenceQuery& query, const ParsedReferenceQuery& parsed)
{
    const Condition c = conditions(query, parsed, false);
    QStringList ids;
    database_->read([&](Database& db) {
        for (const SqlRow& row : db.query(QStringLiteral("SELECT r.id FROM refs r WHERE ") + c.text, c.values))
            ids.append(row.text(QStringLiteral("id")));
    });
    return ids;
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
    ReferenceHit hit{record, 1.0, {}, firstMatch(record, parsed)};
    if (!parsed.annotationTerms.isEmpty())
        hit.reasons = {QStringLiteral("Annotation")};
    else if (!index_support::colourText(query, parsed).isEmpty())
        hit.reasons = {query.exactColor ? QStringLiteral("Exact color") : QStringLiteral("Similar color")};
    return hit;
}

ReferencePage ReferenceIndex::browse(const ReferenceQuery& query, const ParsedReferenceQuery& parsed)
{
    const Condition a = conditions(query, parsed, false);
    const Condition b = conditions(query, parsed, true);
    ReferencePage page;
    QStringList ids;
    database_->read([&](Database& db) {
        page.total = db.scalar(QStringLiteral("SELECT COUNT(*) FROM refs r WHERE ") + a.text, a.values).toInt();
        QVariantList values = a.values;
        values << query.clampedLimit() << query.clampedOffset();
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
    const Condition t = conditions(query, parsed, true);
    QVariantList values{expression};
    values.append(t.values);
    QStringList ids;
    database_->read([&](Database& db) {
        for (const SqlRow& row : db.query(QStringLiteral("SELECT r.id FROM refs_fts JOIN refs r ON r.rowid=refs_fts.rowid "
                                                         "WHERE refs_fts MATCH ? AND ") + t.text
                     + QStringLiteral(" ORDER BY bm25(refs_fts,8,1,2,5),r.id"), values))
            ids.append(row.text(QStringLiteral("id")));
    });
    return ids;
}

std::optional<ReferencePage> ReferenceIndex::textPage(const ReferenceQuery& query, const ParsedReferenceQuery& parsed)
{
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

    QString sql = QStringLiteral("WITH lexical AS MATERIALIZED (SELECT r.id,CASE WHEN r.title=? OR lower(refs_fts.source)=? "
                                 "THEN 10.0 ELSE 2.0 END AS score,bm25(refs_fts,8,1,2,5) AS rank FROM refs_fts CROSS JOIN "
                                 "refs r ON r.rowid=refs_fts.rowid WHERE refs_fts MATCH ? AND ") + t.text;
    QVariantList values{term, term, fts};
    values.append(t.values);
    sql += QStringLiteral("), guides AS MATERIALIZED (SELECT r.id FROM refs_fts CROSS JOIN refs r ON r.rowid=refs_fts.rowid "
                          "WHERE refs_fts MATCH ? AND r.kind='note' AND ") + g.text;
    values.append(fts);
    values.append(g.values);
    if (term.size() >= 3) {
        sql += QStringLiteral(" UNION SELECT r.id FROM refs_note_fts CROSS JOIN refs r ON r.rowid=refs_note_fts.rowid "
                              "WHERE refs_note_fts MATCH ? AND ") + g.text;
        values.append(ftsQuoted(term, false));
        values.append(g.values);
    }
    sql += QStringLiteral("), candidates AS (SELECT id,score,1 AS direct,rank FROM lexical UNION ALL SELECT r.id,CASE WHEN "
                          "r.title=? THEN 10.0 ELSE 2.0 END,1,NULL FROM guides g CROSS JOIN refs r ON r.id=g.id WHERE ") + t.text;
    values.append(term);
    values.append(t.values);
    if (query.includeCanvasLabels.value_or(true)) {
        sql += QStringLiteral(" UNION ALL SELECT e.ref,e.weight*1.5,0,NULL FROM guides g CROSS JOIN label_edges e ON "
                              "e.label=g.id CROSS JOIN refs r ON r.id=e.ref WHERE ") + t.text;
        values.append(t.values);
    }
    sql += QStringLiteral("), grouped AS (SELECT id,MAX(score) AS score,MAX(direct) AS direct,MIN(rank) AS rank FROM "
                          "candidates GROUP BY id), eligible AS MATERIALIZED (SELECT g.*,r.kind,r.updated,r.pending FROM "
                          "grouped g CROSS JOIN refs r INDEXED BY refs_page ON r.id=g.id), filtered AS (SELECT * FROM eligible");
    if (!kinds.isEmpty()) {
        sql += QStringLiteral(" WHERE kind IN (") + index_support::marks(kinds.size()) + QLatin1Char(')');
        for (const QString& kind : kinds)
            values.append(kind);
    }
    QString inner, outer;
    switch (query.sort) {
    case ReferenceSort::Relevance:
        inner = QStringLiteral("score DESC,COALESCE(rank,0),updated DESC,id");
        outer = QStringLiteral("page.score DESC,COALESCE(page.rank,0),page.updated DESC,page.id");
        break;
    case ReferenceSort::Newest:
        inner = QStringLiteral("updated DESC,score DESC,id");
        outer = QStringLiteral("page.updated DESC,page.score DESC,page.id");
        break;
    case ReferenceSort::Oldest:
        inner = QStringLiteral("updated ASC,score DESC,id");
        outer = QStringLiteral("page.updated ASC,page.score DESC,page.id");
        break;
    }
    sql += QStringLiteral("), page AS (SELECT * FROM filtered ORDER BY ") + inner;
    sql += QStringLiteral(" LIMIT ? OFFSET ?), stats AS (SELECT COUNT(*) AS total,COALESCE(SUM(pending),0) AS pendingTotal FROM "
                          "filtered), facets AS (SELECT SUM(kind='note') AS notes,SUM(kind='image') AS images,"
                          "SUM(kind='palette') AS palettes,SUM(kind='link') AS links,SUM(kind='video') AS videos,"
                          "SUM(kind='font') AS fonts FROM eligible) SELECT page.id,page.score,page.direct,stats.*,facets.* "
                          "FROM stats CROSS JOIN facets LEFT JOIN page ON 1 ORDER BY ") + outer;
    values << query.clampedLimit() << query.clampedOffset();

    const std::vector<SqlRow> rows = database_->read([&](Database& db) { return db.query(sql, values); });
    if (rows.empty())
        return std::nullopt;
    const SqlRow& first = rows.front();
    const std::optional<qint64> total = first.optionalInteger(QStringLiteral("total"));
    if (!total || *total <= 0)
        return std::nullopt;
    ReferencePage page;
    page.total = static_cast<int>(*total);
    static const QList<std::pair<QString, QString>> facetColumns = {
        {QStringLiteral("note"), QStringLiteral("notes")}, {QStringLiteral("image"), QStringLiteral("images")},
        {QStringLiteral("palette"), QStringLiteral("palettes")}, {QStringLiteral("link"), QStringLiteral("links")},
        {QStringLiteral("video"), QStringLiteral("videos")}, {QStringLiteral("font"), QStringLiteral("fonts")}};
    for (const auto& [kind, column] : facetColumns) {
        const std::optional<qint64> n = first.optionalInteger(column);
        if (n && *n > 0)
            page.kindCounts.insert(kind, static_cast<int>(*n));
    }
    for (const SqlRow& row : rows) {
        const std::optional<QString> id = row.optionalText(QStringLiteral("id"));
        if (!id)
            continue;
        const auto it = records_.constFind(*id);
        if (it == records_.constEnd())
            continue;
        const double score = row.real(QStringLiteral("score"));
        if (row.integer(QStringLiteral("direct")) == 0) {
            const auto edge = labelByReference_.constFind(*id);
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
        ReferenceHit hit{*it, score, {}, firstMatch(*it, parsed)};
        hit.reasons = hit.match ? QStringList{hit.match->label, QStringLiteral("Text match")} : QStringList{QStringLiteral("Text match")};
        page.hits.append(hit);
    }
    page.pending = static_cast<int>(first.optionalInteger(QStringLiteral("pendingTotal")).value_or(0));
    page.semanticAvailable = hasSemanticFeatures_;
    return page;
}

} // namespace quorvel
