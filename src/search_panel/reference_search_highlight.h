#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace quorvel {

// Where the query's free words occur in a result's text, found without
// regard to case or diacritics and without a locale: each grapheme cluster
// is folded on its own, and an index map leads every folded position back
// to the cluster it came from, so a range always covers whole clusters of
// the original text.
class ReferenceSearchHighlight {
public:
    using Range = std::pair<qsizetype, qsizetype>; // start and length in UTF-16 units

    ReferenceSearchHighlight() = delete;

    // The terms a query text emphasises: its free terms with colour words
    // read as colours (a quoted phrase is one term; exclusions and field
    // words are none).
    static QStringList terms(const QString& queryText);
    // Every occurrence of every term in `text`, term by term, each searched
    // from the end of the one before; ranges may overlap.
    static QList<Range> ranges(const QString& text, const QStringList& terms);
};

} // namespace quorvel
