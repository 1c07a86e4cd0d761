/*
 * Cleans, checks, merges and removes element labels. Labels are stored as written but compared
 * through lowered(), so two that differ only in case count as the same one.
 */
#include "document/element_labels.h"

#include "values/canonical_text.h"

#include <QSet>

namespace quorvel {

namespace ElementLabels {

// Normalising comes last so that a composed accented letter and its letter-plus-accent form give
// the same key.
QString lowered(const QString& label)
{
    return nfcText(label.toLower());
}

std::optional<QString> clean(const QString& label)
{
    QStringList pieces;
    QString current;
    for (QChar c : label) {
        if (c.isSpace()) {
            if (!current.isEmpty())
                pieces.append(current);
            current.clear();
        } else {
            current.append(c);
        }
    }
    if (!current.isEmpty())
        pieces.append(current);
    const QString joined = pieces.join(QLatin1Char(' '));
    // The length is counted after folding, so surplus whitespace does not use up the limit.
    if (joined.isEmpty() || graphemeCount(joined) > kMaxLabelCharacters)
        return std::nullopt;
    if (joined.contains(QLatin1Char(',')))
        return std::nullopt;
    return joined;
}

bool valid(const QStringList& labels)
{
    if (labels.size() > kMaxLabels)
        return false;
    QSet<QString> seen;
    for (const QString& label : labels) {
        // A label must already be in its clean form; " sea" fails here rather than being
        // corrected.
        const std::optional<QString> cleaned = clean(label);
        if (!cleaned || *cleaned != label)
            return false;
        const QString key = lowered(label);
        if (seen.contains(key))
            return false;
        seen.insert(key);
    }
    return true;
}

// Existing labels are kept untouched and in order; new ones are cleaned and appended until the
// list is full. Vocabulary keys must come from lowered(): with "sea" mapped to "Sea", adding "SEA"
// appends "Sea".
QStringList merge(const QStringList& labels, const QStringList& adding, const QHash<QString, QString>& vocabulary)
{
    QStringList result = labels;
    QSet<QString> collected;
    for (const QString& label : labels)
        collected.insert(lowered(label));
    for (const QString& text : adding) {
        const std::optional<QString> cleaned = clean(text);
        if (!cleaned)
            continue;
        if (result.size() >= kMaxLabels)
            continue;
        const QString key = lowered(*cleaned);
        if (collected.contains(key))
            continue;
        collected.insert(key);
        const auto known = vocabulary.constFind(key);
        result.append(known != vocabulary.constEnd() ? *known : *cleaned);
    }
    return result;
}

QStringList remove(const QStringList& labels, const QStringList& removing)
{
    // These texts are lowered but not cleaned, so their whitespace has to match the label's.
    QSet<QString> gone;
    for (const QString& text : removing)
        gone.insert(lowered(text));
    QStringList result;
    for (const QString& label : labels) {
        if (!gone.contains(lowered(label)))
            result.append(label);
    }
    return result;
}

} // namespace ElementLabels

} // namespace quorvel
