#pragma once

#include "ai/label_renamer.h"

#include <QPointer>
#include <QStringList>
#include <QUuid>
#include <QWidget>

#include <optional>

class QDialog;
class QLabel;
class QLineEdit;

namespace quorvel {

class CanvasDocument;
class LabelChips;

// Label editor for one element in the inspector: one chip per label (with a
// remove button and a menu that renames the label across all boards) and a
// text field whose comma-separated entries are added as labels. Every add
// or remove is one undo step in the document.
class ElementLabelsEditor final : public QWidget {
    Q_OBJECT

public:
    ElementLabelsEditor(CanvasDocument* document, const QUuid& elementID, QWidget* parent = nullptr);
    ~ElementLabelsEditor() override;

    // What a rename started here works with (tests pass their own coordinator, registry and change centre).
    void setRenamerOptions(const LabelRenamerOptions& options) { renamerOptions_ = options; }

    // Adds the field's labels (Return in the field).
    void submit();
    void removeLabel(const QString& label);
    // Opens the rename dialog for one label.
    void beginRename(const QString& label);
    // The rename dialog's buttons.
    void cancelRename();
    void confirmRename();

    QLineEdit* field() const { return field_; }
    const QUuid& elementID() const { return elementID_; }
    LabelChips* chips() const { return chips_; }
    QDialog* renameSheet() const { return sheet_; }
    QLineEdit* renameField() const { return renameField_; }
    // The reason a new name is refused, shown under the field while the dialog stays open.
    QLabel* renameError() const { return renameError_; }
    // Why `newLabel` cannot be a label (ElementLabels::clean refuses it); nothing when it can.
    static std::optional<QString> renameRefusal(const QString& newLabel);
    const std::optional<QString>& renaming() const { return renaming_; }
    // The labels of the edited element, empty when it is gone.
    QStringList labels() const;

Q_SIGNALS:
    // A rename started here has finished its walk.
    void renameFinished(const quorvel::LabelRenamer::Outcome& outcome);

private:
    void refresh();
    void attachChipMenus();
    void fitSheet();
    // Replaces the element's labels as one undoable edit.
    void set(const QStringList& labels);

    QPointer<CanvasDocument> document_;
    QUuid elementID_;
    LabelChips* chips_ = nullptr;
    QLineEdit* field_ = nullptr;
    QDialog* sheet_ = nullptr;
    QLineEdit* renameField_ = nullptr;
    QLabel* sheetTitle_ = nullptr;
    QLabel* renameError_ = nullptr;
    std::optional<QString> renaming_;
    QStringList shown_;
    LabelRenamerOptions renamerOptions_;
};

} // namespace quorvel
