#pragma once

#include <QString>
#include <QStringList>

namespace quorvel {

// The one text folding of the search index: canonical decomposition, every
// non-spacing mark removed, full Unicode case folding (not the Turkic
// variant), recomposed. "Ébène" and "ebene" fold alike, "Straße" folds to
// "strasse", "ﬁ" to "fi", "İ" to "i", final "ς" to "σ"; "ı" and "ø" have no
// decomposition and stay themselves.
QString searchNormalized(const QString& text);

// Plain substring containment of two folded texts; an empty needle is
// contained in nothing.
bool foldedContains(const QString& foldedHaystack, const QString& foldedNeedle);

// Folds both sides, then foldedContains.
bool searchContains(const QString& haystack, const QString& needle);

// A LIKE pattern (escape character "\") matching the folded text anywhere.
QString likePattern(const QString& text);

// A term quoted for an FTS5 expression: double quotes doubled, wrapped in
// double quotes, followed by "*" when it is a prefix query.
QString ftsQuoted(const QString& term, bool prefix);

} // namespace quorvel
