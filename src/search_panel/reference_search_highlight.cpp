/*
 * Finds the parts of a result's text to emphasise for a query. The words come from terms; ranges
 * folds them and the text alike and searches the folded copy. A table of cluster bounds then leads
 * each match back to the original text.
 */
#include "search_panel/reference_search_highlight.h"

#include "search/types/parsed_reference_query.h"
#include "search/types/search_text.h"

#include <QTextBoundaryFinder>

#include <vector>

namespace quorvel {

QStringList ReferenceSearchHighlight::terms(const QString& queryText)
{
    return ParsedReferenceQuery(queryText, true).terms;
}

QList<ReferenceSearchHighlight::Range> ReferenceSearchHighlight::ranges(const QString& text, const QStringList& terms)
{
    QList<Range> found;
    if (text.isEmpty() || terms.isEmpty())
        return found;
    // The folded text, and for each of its units the cluster it came from.
    QString folded;
    // One entry per folded unit keeps this in step with the folded text: a cluster that folds to
    // nothing adds none, one that folds to two units adds two.
    std::vector<std::pair<qsizetype, qsizetype>> origin;
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (start < text.size()) {
        const qsizetype end = clusters.toNextBoundary();
        const qsizetype stop = end < 0 ? text.size() : end;
        const QString piece = searchNormalized(text.mid(start, stop - start));
        folded += piece;
        for (qsizetype i = 0; i < piece.size(); ++i)
            origin.emplace_back(start, stop);
        start = stop;
    }
    for (const QString& term : terms) {
        const QString needle = searchNormalized(term);
        if (needle.isEmpty())
            continue;
        qsizetype from = 0;
        while (from < folded.size()) {
            const qsizetype at = folded.indexOf(needle, from);
            if (at < 0)
                break;
            // Take "Cafe" followed by a combining accent, 5 units folded to 4: "cafe" ends at
            // folded unit 3, whose cluster spans 3 to 5, so the range is start 0, length 5.
            const qsizetype last = at + needle.size() - 1;
            const qsizetype begin = origin[size_t(at)].first;
            const qsizetype finish = origin[size_t(last)].second;
            found.append({begin, finish - begin});
            from = at + needle.size();
        }
    }
    return found;
}

} // namespace quorvel
