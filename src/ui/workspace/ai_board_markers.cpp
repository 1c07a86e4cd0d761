/*
 * Shows a board's draft label and access icon, and hides itself when neither applies. The
 * constructor builds both labels once, connects to the two sources and calls refresh; each later
 * change signal runs refresh again, which reads the state anew from the sources. Either source may
 * be null: without the center there is no draft label, and without the coordinator the board
 * counts as read and write, which has no icon.
 */
#include "ui/workspace/ai_board_markers.h"

#include "ai/changes/ai_change_center.h"
#include "ai/quorvel_mcp_app_coordinator.h"
#include "ui/controls/quorvel_style.h"
#include "ui/controls/quorvel_tooltip_modifier.h"
#include "ui/controls/symbol_icons.h"

#include <QHBoxLayout>
#include <QLabel>

namespace quorvel {

namespace {

QColor accentOf(const QWidget* widget)
{
    return QuorvelStyle::accent.resolve(QuorvelStyle::appearanceOf(widget)).toColor();
}

} // namespace

AIBoardMarkers::AIBoardMarkers(const BoardInfo& board, QuorvelMCPAppCoordinator* mcp, AIChangeCenter* center, QWidget* parent)
    : QWidget(parent)
    , board_(board)
    , mcp_(mcp)
    , center_(center)
{
    setObjectName(QStringLiteral("sidebar.aiMarkers"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);

    draft_ = new QLabel(this);
    draft_->setObjectName(QStringLiteral("sidebar.aiDraft"));
    draft_->setTextFormat(Qt::PlainText);
    draft_->setText(QString::fromUtf8(kDraftText));
    QFont font = draft_->font();
    font.setPointSizeF(9.5);
    font.setWeight(QFont::DemiBold);
    draft_->setFont(font);
    const QColor accent = accentOf(this);
    const QColor fill = QuorvelStyle::withAlpha(accent, 0.14);
    // The fill is written channel by channel because name() gives #rrggbb and would lose its
    // alpha.
    draft_->setStyleSheet(QStringLiteral("QLabel { color: %1; background: rgba(%2,%3,%4,%5); border-radius: 7px; padding: 1px 5px; }")
                              .arg(accent.name())
                              .arg(fill.red())
                              .arg(fill.green())
                              .arg(fill.blue())
                              .arg(fill.alpha()));
    quorvelHelp(draft_, QString::fromUtf8(kDraftHelp));
    row->addWidget(draft_);

    access_ = new QLabel(this);
    access_->setObjectName(QStringLiteral("sidebar.aiAccess"));
    row->addWidget(access_);

    if (mcp_)
        connect(mcp_, &QuorvelMCPAppCoordinator::changed, this, &AIBoardMarkers::refresh);
    if (center_)
        connect(center_, &AIChangeCenter::changed, this, &AIBoardMarkers::refresh);
    // The signals only announce later changes, so the first state is read here, once both labels
    // exist for refresh to use.
    refresh();
}

std::optional<QString> AIBoardMarkers::markerSymbol(BoardAIAccess access)
{
    switch (access) {
    case BoardAIAccess::ReadOnly:
        return QStringLiteral("lock.fill");
    case BoardAIAccess::Hidden:
        return QStringLiteral("eye.slash");
    case BoardAIAccess::ReadWrite:
        break;
    }
    return std::nullopt;
}

// Must give a text for each access that markerSymbol gives a symbol, because refresh dereferences
// this result whenever there is a symbol.
std::optional<QString> AIBoardMarkers::markerText(BoardAIAccess access)
{
    switch (access) {
    case BoardAIAccess::ReadOnly:
        return QStringLiteral("Read only for AI tools");
    case BoardAIAccess::Hidden:
        return QStringLiteral("Hidden from AI tools");
    case BoardAIAccess::ReadWrite:
        break;
    }
    return std::nullopt;
}

bool AIBoardMarkers::showsDraft() const
{
    return center_ && center_->draftBoards().contains(board_.id);
}

void AIBoardMarkers::refresh()
{
    const bool draft = showsDraft();
    draft_->setVisible(draft);
    const BoardAIAccess access = mcp_ ? mcp_->access(board_.id) : BoardAIAccess::ReadWrite;
    const auto symbol = markerSymbol(access);
    // The pixmap and its texts are made again only when the symbol differs, as from lock to eye. A
    // change to no symbol leaves the old pixmap in place, unseen because the label is hidden
    // below.
    if (symbol != symbol_) {
        symbol_ = symbol;
        if (symbol) {
            QColor secondary = palette().color(QPalette::WindowText);
            secondary.setAlphaF(0.6f);
            access_->setPixmap(SymbolIcons::pixmap(*symbol, secondary, 10, devicePixelRatioF()));
            access_->setAccessibleName(*markerText(access));
            quorvelHelp(access_, *markerText(access));
        }
    }
    access_->setVisible(symbol.has_value());
    // Hiding the whole widget frees its room in a parent layout. The connections still work while
    // it is hidden, so a later change can bring it back.
    setVisible(draft || symbol.has_value());
}

} // namespace quorvel
