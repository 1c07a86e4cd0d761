/*
 * Ties each of the view's two error values to a message box of its own. A change signal leads to
 * follow(), which opens the box, updates its text or closes it, and the box's finished signal runs
 * the closure that clears the error.
 */
#include "ui/canvas/canvas_import_alert.h"

#include "ui/canvas/infinite_canvas_view.h"

#include <QMessageBox>

namespace quorvel {

CanvasImportAlert::CanvasImportAlert(InfiniteCanvasView* view)
    : QObject(view)
    , view_(view)
{
    connect(view, &InfiniteCanvasView::importErrorChanged, this, [this] {
        follow(box_, title, view_->importError(), [view = view_] {
            // Closing the box because the error is gone also ends in finished; this check then
            // avoids clearing it again.
            if (view->importError())
                view->clearImportError();
        });
    });
    connect(view, &InfiniteCanvasView::openErrorChanged, this, [this] {
        follow(openBox_, openTitle, view_->openError(), [view = view_] {
            if (view->openError())
                view->clearOpenError();
        });
    });
}

void CanvasImportAlert::follow(QPointer<QMessageBox>& box, const QString& boxTitle, const std::optional<QString>& error,
                               std::function<void()> clear)
{
    if (!error) {
        if (box)
            box->close();
        return;
    }
    if (box) {
        box->setText(*error);
        return;
    }
    auto* alert = new QMessageBox(QMessageBox::Warning, boxTitle, *error, QMessageBox::Ok, view_->window());
    // Deletion on close also nulls the guarded pointer, so the next error opens a new box.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    box = alert;
    // However the alert goes away, the error goes with it.
    connect(alert, &QMessageBox::finished, view_, std::move(clear));
    alert->open();
}

} // namespace quorvel
