#include "ui/canvas/canvas_import_alert.h"

#include "ui/canvas/infinite_canvas_view.h"

#include <QMessageBox>

namespace quorvel {

CanvasImportAlert::CanvasImportAlert(InfiniteCanvasView* view)
    : QObject(view)
    , view_(view)
{
    connect(view, &InfiniteCanvasView::importErrorChanged, this, &CanvasImportAlert::follow);
}

void CanvasImportAlert::follow()
{
    const std::optional<QString>& error = view_->importError();
    if (!error) {
        if (box_)
            box_->close();
        return;
    }
    if (box_) {
        box_->setText(*error);
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Warning, title, *error, QMessageBox::Ok, view_->window());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box_ = box;
    // However the alert goes away, the error goes with it.
    connect(box, &QMessageBox::finished, view_, [view = view_] {
        if (view->importError())
            view->clearImportError();
    });
    box->open();
}

} // namespace quorvel
