#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QUuid>
#include <QWidget>

#include <optional>

class QAction;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace quorvel {

class AnnotationBodyEditor;
class AnnotationSession;
class CanvasControlHitRegion;
class CanvasControlRegions;
class CanvasDocument;
class CanvasVideoCommands;

// The card beside an annotation's anchor that shows the one annotation open
// in the session: read it, edit its body, save, re-attach, delete or close.
// It keeps no state of its own: everything comes from the session's draft
// at each refresh. Its whole area is an annotation control of the canvas.
class AnnotationFloatingNote final : public QWidget {
    Q_OBJECT

public:
    AnnotationFloatingNote(CanvasDocument& document, AnnotationSession& session, CanvasControlRegions& regions,
                           CanvasVideoCommands& videoCommands, QWidget* canvas);

    // Shows the session's draft pointing at `anchor` (view point), or hides
    // the card without a draft. `matches` is false for an anchor that no
    // longer fits its element.
    void refresh(QPointF anchor, bool matches, QSizeF viewport, const QList<QRectF>& keepClear = {});

    // Stores the draft through the document, or shows the refusal.
    void save();

    AnnotationBodyEditor* editor() const { return editor_; }
    QToolButton* actionsButton() const { return actions_; }
    // The actions of the layout shown: "Edit", "Reattach…", "Delete".
    QList<QAction*> actions() const;
    QPushButton* saveButton() const { return saveButton_; }
    QLabel* errorLabel() const { return error_; }
    QLabel* bodyLabel() const { return body_; }
    QLabel* oversizeLabel() const { return oversize_; }
    QWidget* bodyViewport() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void writeBody(const QString& text);
    void edit();
    void reattach();
    void remove();

    CanvasDocument& document_;
    AnnotationSession& session_;
    CanvasControlRegions& regions_;
    CanvasVideoCommands& videoCommands_;
    std::optional<QUuid> shownID_;
    std::optional<QUuid> registeredID_;
    CanvasControlHitRegion* hitRegion_ = nullptr;

    QWidget* editing_ = nullptr;
    QWidget* reading_ = nullptr;
    AnnotationBodyEditor* editor_ = nullptr;
    QToolButton* actions_ = nullptr;
    QToolButton* readingActions_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    QScrollArea* bodyScroll_ = nullptr;
    QLabel* body_ = nullptr;
    QLabel* attention_ = nullptr;
    QLabel* oversize_ = nullptr;
    // An input was cut at the body's limit; its notice stays until the
    // body gets shorter or another annotation is shown.
    bool inputCut_ = false;
    QLabel* error_ = nullptr;
};

} // namespace quorvel
