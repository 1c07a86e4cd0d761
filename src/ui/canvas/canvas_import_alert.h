#pragma once

#include <QObject>
#include <QPointer>

#include <QMessageBox>

namespace quorvel {

class InfiniteCanvasView;

// Shows a canvas's import failures: one "Media could not be added" alert
// while the view holds an import error, its text following the error; OK,
// or closing it any other way, clears the error. It never blocks: the alert
// is window-modal and opened, not executed.
class CanvasImportAlert : public QObject {
    Q_OBJECT

public:
    explicit CanvasImportAlert(InfiniteCanvasView* view);

    static inline const QString title = QStringLiteral("Media could not be added");

    // The alert on screen, if any.
    QMessageBox* box() const { return box_; }

private:
    void follow();

    InfiniteCanvasView* view_;
    QPointer<QMessageBox> box_;
};

} // namespace quorvel
