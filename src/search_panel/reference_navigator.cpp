#include "search_panel/reference_navigator.h"

#include "annotations/annotation_operations.h"
#include "document/canvas_document.h"

#include <algorithm>

namespace quorvel {

bool ReferenceNavigator::reveal(const ReferenceHit& hit, CanvasDocument& document)
{
    if (!document.boardID() || *document.boardID() != hit.record.boardID)
        return false;
    const QList<CanvasElement>& elements = document.elements();
    const auto element = std::find_if(elements.cbegin(), elements.cend(),
                                      [&](const CanvasElement& candidate) { return candidate.id == hit.record.elementID; });
    if (element == elements.cend())
        return false;
    const QUuid id = element->id;
    document.revealElement(id);
    // A match inside an annotation opens that annotation in the floating
    // note; one deleted since the index saw it leaves the element shown.
    if (hit.match && hit.match->annotationID)
        AnnotationOperations::revealAnnotation(document, *hit.match->annotationID, id);
    if (hit.match && hit.match->box) {
        QList<double> box(hit.match->box->cbegin(), hit.match->box->cend());
        document.setMetadataHighlight(MetadataHighlight {id, {box}});
    } else {
        document.setMetadataHighlight(std::nullopt);
    }
    return true;
}

} // namespace quorvel
