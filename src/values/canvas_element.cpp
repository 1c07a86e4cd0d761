/*
 * Builds board elements, compares them and collects their ids. Both constructors draw a fresh id,
 * so two elements built from the same arguments are not equal, while copying an element keeps its
 * id.
 */
#include "values/canvas_element.h"

#include "values/canonical_text.h"
#include "platform/uuid_text.h"

namespace quorvel {

CanvasElement::CanvasElement()
    : id(makeUuid())
{
}

CanvasElement::CanvasElement(const QPointF& position, const QSizeF& size, qint64 zIndex, const CanvasElementKind& kind)
    : id(makeUuid())
    , position(position)
    , size(size)
    , zIndex(zIndex)
    , kind(kind)
{
}

// File name and labels go through the text helpers, so canonically equivalent spellings count as
// equal. Numbers use plain ==, so a rotation of 0.1 + 0.2 differs from 0.3.
bool operator==(const CanvasElement& a, const CanvasElement& b)
{
    // QPointF and QSizeF compare fuzzily; elements compare exactly.
    return a.id == b.id && a.position.x() == b.position.x() && a.position.y() == b.position.y()
        && a.size.width() == b.size.width() && a.size.height() == b.size.height() && a.rotation == b.rotation
        && a.zIndex == b.zIndex && a.kind == b.kind && a.noteStyle == b.noteStyle
        && sameText(a.originalFilename, b.originalFilename) && a.pasteOrigin == b.pasteOrigin
        && a.annotations == b.annotations && a.capture == b.capture && sameTexts(a.labels, b.labels)
        && a.provenance == b.provenance;
}

QList<QUuid> elementIDs(const QList<CanvasElement>& elements)
{
    QList<QUuid> ids;
    ids.reserve(elements.size());
    for (const CanvasElement& element : elements)
        ids.append(element.id);
    return ids;
}

} // namespace quorvel
