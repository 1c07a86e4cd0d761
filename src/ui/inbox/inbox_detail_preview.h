#pragma once

#include "ui/inbox/inbox_preview.h"

#include <QUuid>

#include <memory>

namespace quorvel {

class CanvasDocument;

// The detail sheet's interactive preview: the item as the sheet's own board
// document holds it at each moment (nothing when the document no longer
// holds it), with its edits bound to that document: a palette through the
// document's palette editing, a font as one undo step, and a link preview
// fetched again through the board's metadata.
class InboxDetailPreview final : public InboxPreview {
    Q_OBJECT

public:
    InboxDetailPreview(std::shared_ptr<CanvasDocument> document, const QUuid& elementID, QWidget* parent = nullptr);

    // The first element of the document with that id.
    static std::optional<CanvasElement> find(const CanvasDocument& document, const QUuid& elementID);

    const QUuid& elementID() const { return elementID_; }

private:
    void follow();

    std::shared_ptr<CanvasDocument> document_;
    QUuid elementID_;
};

} // namespace quorvel
