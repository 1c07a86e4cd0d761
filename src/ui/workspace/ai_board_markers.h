#pragma once

#include "ai/access/ai_grant.h"
#include "workspace/board_info.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;

namespace quorvel {

class AIChangeCenter;
class QuorvelMCPAppCoordinator;

// The trailing marks of a board's sidebar row: an "AI draft" capsule for a
// board an AI tool made and the user has not kept yet, and a lock or a
// crossed-out eye for a board whose AI access is limited. Follows the
// coordinator and the change center; empty, it takes no space.
class AIBoardMarkers final : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* kDraftText = "AI draft";
    static constexpr const char* kDraftHelp = "Made by an AI tool. Editing the board, or choosing Keep, makes it yours.";

    AIBoardMarkers(const BoardInfo& board, QuorvelMCPAppCoordinator* mcp, AIChangeCenter* center, QWidget* parent = nullptr);

    // The symbol and text of a limited access; none for read and write.
    static std::optional<QString> markerSymbol(BoardAIAccess access);
    static std::optional<QString> markerText(BoardAIAccess access);

    // What shows now (tests).
    bool showsDraft() const;
    std::optional<QString> shownSymbol() const { return symbol_; }
    QLabel* draftLabel() const { return draft_; }
    QLabel* accessLabel() const { return access_; }

    void refresh();

private:
    BoardInfo board_;
    QPointer<QuorvelMCPAppCoordinator> mcp_;
    QPointer<AIChangeCenter> center_;
    QLabel* draft_ = nullptr;
    QLabel* access_ = nullptr;
    std::optional<QString> symbol_;
};

} // namespace quorvel
