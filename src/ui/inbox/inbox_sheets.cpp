/*
 * Opens the detail and destination sheets when InboxView signals for them, and tells the view when
 * they finish. The sheets delete themselves on close, so detail_ and picker_ are guarded pointers
 * that turn null by themselves.
 */
#include "ui/inbox/inbox_sheets.h"

#include "inbox/inbox_model.h"
#include "ui/inbox/inbox_destination_picker.h"
#include "ui/inbox/inbox_view.h"
#include "workspace/workspace_store.h"

namespace quorvel {

InboxSheets::InboxSheets(InboxView& view, InboxDetail::Options detailOptions)
    : QObject(&view)
    , view_(view)
    , detailOptions_(std::move(detailOptions))
{
    connect(&view, &InboxView::detailRequested, this, &InboxSheets::showDetail);
    connect(&view, &InboxView::destinationsRequested, this, &InboxSheets::showPicker);
}

void InboxSheets::showDetail(const QUuid& id)
{
    const std::optional<BoardInfo> inbox = view_.workspace().inbox();
    std::optional<CanvasElement> element;
    for (const CanvasElement& item : view_.model().items()) {
        if (item.id == id)
            element = item;
    }
    // The view sets its preview ID before it asks for the sheet. With no sheet to close later, the
    // ID is cleared here, or keysApply() would go on refusing keys.
    if (!inbox || !element) {
        view_.setPreviewID(std::nullopt);
        return;
    }
    if (detail_)
        detail_->close();
    auto* sheet = new InboxDetail(*element, *inbox, detailOptions_, view_.window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (detail_ == sheet)
            view_.setPreviewID(std::nullopt);
    });
    detail_ = sheet;
    sheet->open();
}

void InboxSheets::showPicker(bool copy)
{
    if (picker_)
        picker_->close();
    QPointer<InboxView> view(&view_);
    auto* sheet = new InboxDestinationPicker(view_.workspace(), copy, {}, view_.window());
    // Filing comes first and the sheet is accepted after it. chooseDestination() has by then
    // lowered the view's destinations flag, so the finished handler finds nothing left to change.
    // Either side may be gone, hence both guards.
    QPointer<InboxDestinationPicker> guard(sheet);
    // The screen files the shown selection of this moment; the sheet goes.
    sheet->setOnChoose([view, guard](const BoardInfo& board, bool copyItems) {
        if (view)
            view->chooseDestination(board, copyItems);
        if (guard)
            guard->accept();
    });
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (picker_ == sheet)
            view_.setShowDestinations(false);
    });
    picker_ = sheet;
    sheet->open();
}

} // namespace quorvel
