#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace quorvel {

// Searching under canonical equivalence: a precomposed letter matches its
// decomposed form, and combining marks in either order of the same class
// match. The text is held decomposed (NFD) with a map back to its own UTF-16
// positions; a match must start and end where a decomposed segment starts,
// so "e" is not found inside "é".
class CanonicalSearch {
public:
    struct Match {
        qsizetype location = 0;
        qsizetype length = 0;
    };

    explicit CanonicalSearch(QStringView text);

    // The first match of `pattern` (any form) at or after `from`.
    std::optional<Match> find(QStringView pattern, qsizetype from = 0) const;
    // Whether the text before `position` ends with `pattern`, and the text
    // from `position` on starts with it. `position` is a match boundary.
    bool endsBefore(qsizetype position, QStringView pattern) const;
    bool startsAt(qsizetype position, QStringView pattern) const;

    const QString& decomposed() const { return decomposed_; }

private:
    qsizetype decomposedPosition(qsizetype original) const;

    qsizetype size_ = 0;
    QString decomposed_;
    // Per decomposed position (size + 1 entries): the original position where
    // a segment starts there, -1 inside a segment.
    QList<qsizetype> origin_;
    // The segment starts alone, decomposed and original, both ascending.
    QList<qsizetype> boundaries_;
    QList<qsizetype> boundaryOrigins_;
};

// The canonical decomposition of a text.
QString nfdText(QStringView text);

// Canonical equality and the two context tests, each over a window of the
// text only as large as the pattern needs.
bool canonicalEqual(QStringView a, QStringView b);
bool canonicalEndsWith(QStringView text, QStringView pattern);
bool canonicalStartsWith(QStringView text, QStringView pattern);

} // namespace quorvel
