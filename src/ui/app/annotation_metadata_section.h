#pragma once

#include <QPointer>
#include <QUuid>
#include <QWidget>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace quorvel {

class CanvasDocument;

// The inspector's list of one element's annotations: a header with the
// count (and, when editable, a button that starts placing on the element),
// then one row per annotation with its body, an "AI" mark for notes an AI
// tool wrote, the anchor's label and a warning when the anchor no longer
// fits or lies outside the image's crop. Editable rows open their
// annotation on the canvas. Changes nothing itself.
class AnnotationMetadataSection final : public QWidget {
    Q_OBJECT

public:
    AnnotationMetadataSection(CanvasDocument* document, const QUuid& elementID, bool editable,
                              QWidget* parent = nullptr);

    // What the section shows, for tests and accessibility.
    struct Row {
        QString body;
        QString label;
        QString status;          // "", "Needs attention" or "Outside crop"
        QString badgeDescription; // empty without the AI mark
    };
    QString title() const;
    QList<Row> rows() const { return rows_; }
    QToolButton* addButton() const { return add_; }
    QList<QWidget*> rowWidgets() const { return rowWidgets_; }

private:
    void rebuild();

    QPointer<CanvasDocument> document_;
    QUuid elementID_;
    bool editable_ = false;
    QVBoxLayout* column_ = nullptr;
    QLabel* title_ = nullptr;
    QToolButton* add_ = nullptr;
    QWidget* header_ = nullptr;
    QList<Row> rows_;
    QList<QWidget*> rowWidgets_;
};

} // namespace quorvel
