/*
 * Scores groups of references against a design request and returns them best first, each with
 * readable reasons. Search hits are scaled by the largest hit, summed for a group's best members
 * and joined by a coverage share and a heading bonus. Groups holding a selected item come first
 * whatever their score, and other groups without a score are left out.
 */
#include "ai/read/design_context_ranker.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvel {

namespace {

// Splits a title into lower-case words at whatever is not a letter, number or mark. Matching is
// exact, so keywords must be lower-case too.
QStringList rankerTitleWords(const QString& title)
{
    QStringList words;
    QString current;
    for (const char32_t c : title.toLower().toUcs4()) {
        if (QChar::isLetterOrNumber(c) || QChar::isMark(c)) {
            current.append(QString::fromUcs4(&c, 1));
        } else if (!current.isEmpty()) {
            words.append(current);
            current.clear();
        }
    }
    if (!current.isEmpty())
        words.append(current);
    return words;
}

} // namespace

QList<RankedCluster> DesignContextRanker::rank(const QList<ReferenceCluster>& clusters,
                                               const QHash<QString, double>& hits, const QSet<QString>& anchors,
                                               const QStringList& keywords, const QSet<QUuid>& openBoards)
{
    // Starts at the smallest positive double rather than zero, so that empty or all-zero hits give
    // scores of 0 and not a division by zero. With hits of 4 and 2 the scores become 1.0 and 0.5.
    double divisor = std::numeric_limits<double>::denorm_min();
    for (const double value : hits) {
        if (value > divisor)
            divisor = value;
    }

    QList<RankedCluster> ranked;
    for (const ReferenceCluster& cluster : clusters) {
        QList<double> scores;
        for (const QString& id : cluster.memberIDs) {
            const double score = hits.value(id, 0.0) / divisor;
            if (score > 0)
                scores.append(score);
        }
        // Highest first, because the sum below takes only the leading kSummedMembers scores.
        std::stable_sort(scores.begin(), scores.end(), std::greater<double>());

        RankedCluster entry;
        entry.cluster = cluster;
        if (!scores.isEmpty()) {
            double sum = 0;
            for (qsizetype i = 0; i < std::min<qsizetype>(kSummedMembers, scores.size()); ++i)
                sum += scores[i];
            // Two hits of 1.0 and 0.5 among four members give 1.5 + 0.35 * 2 / 4 = 1.675.
            entry.score = sum + kCoverageWeight * double(scores.size()) / double(cluster.memberIDs.size());
            entry.why.append(QStringLiteral("%1 of %2 items match").arg(scores.size()).arg(cluster.memberIDs.size()));
        }
        if (cluster.title) {
            const QStringList words = rankerTitleWords(*cluster.title);
            QStringList matched;
            for (const QString& keyword : keywords) {
                if (words.contains(keyword))
                    matched.append(keyword);
            }
            if (!matched.isEmpty()) {
                // Added once, however many keywords match.
                entry.score += kHeadingBonus;
                entry.why.append(QStringLiteral("heading \"%1\" matches %2").arg(*cluster.title, matched.join(QStringLiteral(", "))));
            }
        }
        entry.selected = std::any_of(cluster.memberIDs.cbegin(), cluster.memberIDs.cend(),
                                     [&](const QString& id) { return anchors.contains(id); });
        if (entry.selected)
            entry.why.append(QStringLiteral("contains your selection"));
        else if (!(entry.score > 0))
            continue;
        if (openBoards.contains(cluster.boardID)) {
            entry.why.append(QStringLiteral("on a board open in Quorvel"));
            // Applied after the filter and on the whole score: 1.675 becomes 2.09375, while a
            // selected group at 0 stays there.
            entry.score *= kOpenBoardFactor;
        }
        ranked.append(entry);
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const RankedCluster& a, const RankedCluster& b) {
        if (a.selected != b.selected)
            return a.selected;
        if (a.score != b.score)
            return a.score > b.score;
        // The id settles equal scores, so that the order does not depend on the input order.
        return a.cluster.id < b.cluster.id;
    });
    return ranked;
}

} // namespace quorvel
