#pragma once

#include "ai/changes/ai_change_records.h"
#include "workspace/board_info.h"

#include <QList>
#include <QPointer>
#include <QFrame>
#include <QWidget>

#include <optional>

class QLabel;


namespace quorvel {

class AIChangeCenter;
class QuorvelButton;
class QuorvelMCPAppCoordinator;

// Where an AI tool suggests filing one Waiting Room item, as a small capsule
// under the item's card: an arrow, the destination with the suggested
// labels, and buttons to accept, to file into another board instead, or to
// dismiss. The chip decides nothing itself: accepting goes to the AI
// coordinator, dismissing to the change center, and the outcome shows on the
// message line. While an accept runs its buttons are disabled, so a double
// click files once.
class AISuggestionChip final : public QWidget {
    Q_OBJECT

public:
    static constexpr double kLeadingInset = 7;
    static constexpr double kVerticalInset = 2;
    static constexpr double kSpacing = 4;
    static constexpr double kFillOpacity = 0.12;
    static constexpr double kPickerWidth = 240;
    static constexpr double kPickerMaxListHeight = 240;

    AISuggestionChip(const AISuggestion& suggestion, const QList<BoardInfo>& boards, QuorvelMCPAppCoordinator* mcp,
                     AIChangeCenter* center, QWidget* parent = nullptr);
    ~AISuggestionChip() override;

    // The destination and, after " · ", the labels joined with ", ".
    static QString destinationLine(const AISuggestion& suggestion);
    // The chip's help tag: "<client>: <reason>", or "Suggested by <client>".
    static QString helpText(const AISuggestion& suggestion);

    const AISuggestion& suggestion() const { return suggestion_; }
    QLabel* destinationLabel() const { return destination_; }
    QuorvelButton* acceptButton() const { return accept_; }
    QuorvelButton* chooseButton() const { return choose_; }
    QuorvelButton* dismissButton() const { return dismiss_; }
    // The board picker while it is open.
    QFrame* picker() const { return picker_; }
    bool choosing() const { return picker_ && picker_->isVisible(); }
    bool accepting() const { return accepting_; }

    void acceptSuggestion();
    void openPicker();
    // A picker row: closes the picker, then files into that board.
    void chooseBoard(const BoardInfo& board);
    void dismissSuggestion();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void runAccept(const std::optional<BoardInfo>& overrideBoard);
    void setBusy(bool busy);
    void elide();

    AISuggestion suggestion_;
    QList<BoardInfo> boards_;
    QPointer<QuorvelMCPAppCoordinator> mcp_;
    QPointer<AIChangeCenter> center_;
    QLabel* arrow_ = nullptr;
    QLabel* destination_ = nullptr;
    QString destinationText_;
    QuorvelButton* accept_ = nullptr;
    QuorvelButton* choose_ = nullptr;
    QuorvelButton* dismiss_ = nullptr;
    QPointer<QFrame> picker_;
    bool accepting_ = false;
};

} // namespace quorvel
