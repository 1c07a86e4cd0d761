#include "ui/inbox/inbox_detail_preview.h"

#include "document/canvas_document.h"

namespace quorvel {

InboxDetailPreview::InboxDetailPreview(std::shared_ptr<CanvasDocument> document, const QUuid& elementID, QWidget* parent)
    : InboxPreview(find(*document, elementID), false, parent)
    , document_(std::move(document))
    , elementID_(elementID)
{
    CanvasDocument* doc = document_.get();
    const QUuid id = elementID_;
    Callbacks callbacks;
    // A failed link preview is fetched again by the board's metadata; a board
    // that is not open has nothing to fetch with, and that is dropped.
    callbacks.onRetryPreview = [doc, id] { doc->retryBoardLinkPreview(id); };
    callbacks.onFontChange = [doc, id](const FontElementData& data) { doc->updateFont(id, data); };
    makeInteractive(doc, std::move(callbacks));
    connect(doc, &CanvasDocument::elementsChanged, this, &InboxDetailPreview::follow);
}

std::optional<CanvasElement> InboxDetailPreview::find(const CanvasDocument& document, const QUuid& elementID)
{
    for (const CanvasElement& element : document.elements()) {
        if (element.id == elementID)
            return element;
    }
    return std::nullopt;
}

void InboxDetailPreview::follow()
{
    setElement(find(*document_, elementID_));
}

} // namespace quorvel
