// Carrying the text anchors of a note's annotations across an edit of the
// note's text. A quote is found again by its stored position, or else by its
// passage and context; what cannot be carried is marked "unresolved".

#include "values/element_annotation.h"

#include "values/canonical_text.h"
#include "values/canonical_search.h"

#include <algorithm>
#include <optional>

namespace quorvel {

namespace {

// Adds the mark and keeps the quote. Since rebased() skips marked anchors, later edits there leave
// the mark in place.
void markUnresolved(ElementAnnotation& annotation)
{
    annotation.anchor.extra.insert(QStringLiteral("unresolved"), true);
}

} // namespace

// Treats the edit as one changed span between a common head and tail. From "abc def" to "abc XX
// def", head is 4, tail 3, changedEnd 4 and shift 3: a quote of "def" moves from 4 to 7, "abc"
// stays at 0, and "c d", which straddles the insertion, is marked.
QList<ElementAnnotation> ElementAnnotation::rebased(const QList<ElementAnnotation>& annotations,
                                                    const QString& oldText, const QString& newText)
{
    if (annotations.isEmpty() || sameText(oldText, newText))
        return annotations;

    const qsizetype oldLength = oldText.size();
    const qsizetype newLength = newText.size();
    qsizetype head = 0;
    while (head < oldLength && head < newLength && oldText[head] == newText[head])
        ++head;
    // Stops the tail from counting units the head already took: from "aa" to "aaa" the head is 2,
    // so the tail must be 0.
    const qsizetype tailLimit = std::min(oldLength, newLength) - head;
    qsizetype tail = 0;
    while (tail < tailLimit && oldText[oldLength - 1 - tail] == newText[newLength - 1 - tail])
        ++tail;
    const qsizetype changedEnd = oldLength - tail;
    const qsizetype shift = newLength - oldLength;

    QList<ElementAnnotation> result = annotations;
    for (ElementAnnotation& annotation : result) {
        AnnotationAnchor& anchor = annotation.anchor;
        if (anchor.target != QLatin1String("text") || !anchor.text)
            continue;
        const QJsonValue unresolved = anchor.extra.value(QStringLiteral("unresolved"));
        if (unresolved.isBool() && unresolved.toBool())
            continue;
        // Located in the old text because head and changedEnd are offsets into it.
        const std::optional<AnnotationTextRange> range = anchor.text->resolve(oldText);
        if (!range)
            continue;

        std::optional<qsizetype> location;
        if (range->location >= changedEnd)
            location = range->location + shift;
        else if (range->location + range->length <= head)
            location = range->location;

        if (location && *location >= 0 && *location + range->length <= newLength
            && canonicalEqual(QStringView(newText).mid(*location, range->length), anchor.text->exact)) {
            // Rebuilt from the new text, so the next edit starts from a quote that matches it.
            anchor.text = AnnotationTextQuote::make(newText, { *location, range->length });
        } else {
            markUnresolved(annotation);
        }
    }
    return result;
}

} // namespace quorvel
