#pragma once

#include "workspace/board_info.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace quorvel {

class QuorvelButton;
class WorkspaceStore;

// The sheet in which the user picks the board that selected Waiting Room
// items go to, or creates one (with a new project if wanted), and chooses
// between moving and copying. It never files anything: the choice goes
// back through `onChoose` and the presenter files and closes the sheet.
// The board list follows the workspace while the sheet is open.
//
// Cancel (or Escape) ends the presentation for good: a creation already
// running still completes, so its board (and project) may appear in the
// workspace, but it is never handed on to be filed.
class InboxDestinationPicker final : public QDialog {
    Q_OBJECT

public:
    using Choose = std::function<void(const BoardInfo& board, bool copy)>;

    static constexpr int kWidth = 480;
    static constexpr int kPadding = 22;
    static constexpr int kRowSpacing = 14;
    static constexpr int kListHeight = 230;
    static constexpr int kListSpacing = 5;
    static constexpr int kProjectHeaderPadding = 8;

    InboxDestinationPicker(WorkspaceStore& workspace, bool copy, Choose onChoose, QWidget* parent = nullptr);
    ~InboxDestinationPicker() override;

    // Where the choice goes (the presenter, which then closes the sheet).
    void setOnChoose(Choose onChoose) { onChoose_ = std::move(onChoose); }

    // View state.
    bool copy() const { return copy_; }
    void setCopy(bool copy);
    const QString& search() const { return search_; }
    std::optional<QUuid> projectID() const { return projectID_; }
    void setProjectID(const std::optional<QUuid>& projectID);
    const std::optional<QString>& error() const { return error_; }
    bool creating() const { return creating_; }
    bool cancelled() const { return cancelled_; }

    // Creates the board (and first the project, when "New project…" is
    // chosen) from the form and hands it on. Does nothing while the create
    // button is disabled.
    void create();
    // Choosing an existing board, as its button does.
    void choose(const BoardInfo& board);

    void reject() override;

    // Parts, for tests and screenshots.
    QLabel* titleLabel() const { return title_; }
    QLineEdit* searchField() const { return searchField_; }
    QList<QuorvelButton*> boardButtons() const;
    QStringList listedTexts() const;
    QLineEdit* boardNameField() const { return boardName_; }
    QComboBox* projectPicker() const { return projectPicker_; }
    QLineEdit* newProjectField() const { return newProject_; }
    QLabel* errorLabel() const { return errorLabel_; }
    QCheckBox* copyToggle() const { return copyToggle_; }
    QuorvelButton* cancelButton() const { return cancel_; }
    QuorvelButton* createButton() const { return create_; }

private:
    void rebuildList();
    void rebuildProjects();
    void refreshState();
    void fail(const QString& message);
    void createBoardIn(const QUuid& projectID);
    void finishCreation(const BoardInfo& board);

    QPointer<WorkspaceStore> workspace_;
    Choose onChoose_;
    bool copy_ = false;
    QString search_;
    std::optional<QUuid> projectID_;
    std::optional<QString> error_;
    bool creating_ = false;
    bool cancelled_ = false;

    QLabel* title_ = nullptr;
    QLineEdit* searchField_ = nullptr;
    QWidget* listContent_ = nullptr;
    QVBoxLayout* listColumn_ = nullptr;
    QLineEdit* boardName_ = nullptr;
    QComboBox* projectPicker_ = nullptr;
    QLineEdit* newProject_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    QCheckBox* copyToggle_ = nullptr;
    QuorvelButton* cancel_ = nullptr;
    QuorvelButton* create_ = nullptr;
};

} // namespace quorvel
