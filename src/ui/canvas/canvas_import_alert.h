#pragma once

#include <QObject>
#include <QPointer>

#include <QMessageBox>

#include <functional>
#include <optional>

namespace quorvel {

class InfiniteCanvasView;

// Shows a canvas's failures in alerts: one "Media could not be added" alert
// while the view holds an import error, and one "Couldn’t Open Link" alert
// while it holds an open error, each text following its error; OK, or
// closing the alert any other way, clears the error. It never blocks: the
// alerts are window-modal and opened, not executed.
class CanvasImportAlert : public QObject {
    Q_OBJECT

public:
    explicit CanvasImportAlert(InfiniteCanvasView* view);

    static inline const QString title = QStringLiteral("Media could not be added");
    static inline const QString openTitle = QStringLiteral("Couldn’t Open Link");

    // The alerts on screen, if any.
    QMessageBox* box() const { return box_; }
    QMessageBox* openBox() const { return openBox_; }

private:
    void follow(QPointer<QMessageBox>& box, const QString& boxTitle, const std::optional<QString>& error,
                std::function<void()> clear);

    InfiniteCanvasView* view_;
    QPointer<QMessageBox> box_;
    QPointer<QMessageBox> openBox_;
};

} // namespace quorvel
