/*
 * Lays out a card that puts an AI proposal to the user and turns its three buttons into actions.
 * The constructor only builds and connects the widgets; setProposal stores the proposal and fills
 * in the icon, the texts and the state of Approve. Decline and Approve call the coordinator
 * directly, while Review only emits a signal for the owner to act on. The coordinator's changed
 * signal leads back to refreshEnabled, so the banner keeps no approval state of its own.
 */
#include "ui/canvas/ai_approval_banner.h"

#include "ai/quorvel_mcp_app_coordinator.h"
#include "ui/controls/quorvel_button.h"
#include "ui/controls/quorvel_style.h"
#include "ui/controls/symbol_icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace quorvel {

namespace {

// The title also ends the object name, so "Review" gives "ai.banner.Review"; changing a title
// changes the name the button is found by.
QuorvelButton* bannerButton(const QString& title, QuorvelButtonKind kind, QWidget* parent)
{
    auto* button = new QuorvelButton(parent);
    button->setObjectName(QStringLiteral("ai.banner.") + title);
    button->setText(title);
    button->setStyle(QuorvelButtonStyle{kind, QuorvelButtonSize::Compact, QuorvelButtonTone::Automatic});
    return button;
}

} // namespace

QString AIApprovalBanner::sublineFor(bool destructive)
{
    return destructive ? QStringLiteral("Nothing changes unless you approve. You can undo it afterwards.")
                       : QStringLiteral("Nothing changes unless you approve.");
}

AIApprovalBanner::AIApprovalBanner(QuorvelMCPAppCoordinator& mcp, QWidget* parent)
    : AIStatusCard(Shape::Rounded, true, parent)
    , mcp_(mcp)
{
    setObjectName(QStringLiteral("ai.banner"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(QMargins(12, 12, 12, 12) + kShadow);
    row->setSpacing(10);
    icon_ = new QLabel(this);
    icon_->setObjectName(QStringLiteral("ai.banner.symbol"));
    icon_->setFixedSize(16, 16);
    row->addWidget(icon_, 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    summary_ = aiPlainLabel(QStringLiteral("ai.banner.summary"), 12, QFont::DemiBold, AIStatusColours::primary(), this);
    summary_->setWordWrap(true);
    subline_ = aiPlainLabel(QStringLiteral("ai.banner.subline"), 11, QFont::Normal, AIStatusColours::secondary(), this);
    subline_->setWordWrap(true);
    column->addWidget(summary_);
    column->addWidget(subline_);
    // Stretch 1 gives the text column the spare width, which keeps the buttons at the end of the
    // row.
    row->addLayout(column, 1);
    row->addSpacing(4);

    review_ = bannerButton(QStringLiteral("Review"), QuorvelButtonKind::Secondary, this);
    decline_ = bannerButton(QStringLiteral("Decline"), QuorvelButtonKind::Secondary, this);
    approve_ = bannerButton(QStringLiteral("Approve"), QuorvelButtonKind::Primary, this);
    for (QuorvelButton* button : {review_, decline_, approve_})
        row->addWidget(button, 0, Qt::AlignVCenter);

    // The handlers read proposal_ when clicked, so a reused banner acts on the proposal it shows
    // now without new connections.
    connect(review_, &QAbstractButton::clicked, this, [this] { Q_EMIT reviewRequested(proposal_.id); });
    connect(decline_, &QAbstractButton::clicked, this, [this] { mcp_.declineProposal(proposal_.id); });
    // The approval waits on the boards; meanwhile the coordinator marks it
    // running, which disables this button (a second click does nothing).
    connect(approve_, &QAbstractButton::clicked, this, [this] {
        // The local copy keeps the id steady for the whole call, even if setProposal replaces
        // proposal_ meanwhile.
        const QString id = proposal_.id;
        mcp_.approveProposal(id);
    });
    connect(&mcp_, &QuorvelMCPAppCoordinator::changed, this, &AIApprovalBanner::refreshEnabled);
}

void AIApprovalBanner::setProposal(const AIProposal& proposal)
{
    proposal_ = proposal;
    symbol_ = proposal.destructive ? QStringLiteral("exclamationmark.triangle.fill") : QStringLiteral("hand.raised.fill");
    const QColor colour = proposal.destructive ? AIStatusColours::orange()
                                               : QuorvelStyle::accent.resolve(QuorvelStyle::appearanceOf(this)).toColor();
    icon_->setPixmap(SymbolIcons::pixmap(symbol_, colour, 16, devicePixelRatioF()));
    summary_->setText(proposal.summary);
    subline_->setText(sublineFor(proposal.destructive));
    setAccessibleName(proposal.summary);
    // A reused banner may still have Approve disabled on account of the previous proposal.
    refreshEnabled();
}

void AIApprovalBanner::refreshEnabled()
{
    approve_->setEnabled(!mcp_.isApproving(proposal_.id));
}

} // namespace quorvel
