/*
 * Turns one AI proposal into a few lines of text and shows them as a card inside a popup window.
 * The static linesFor() writes all the text, the card's constructor makes one label per line in
 * that order, and lines() reads the labels back. The popover takes its accessible name and
 * description from those same lines, so a change in linesFor() reaches both the screen and
 * assistive technology. showAt() sizes, places and shows the popover and announces the start of a
 * dialog; hiding it announces the end and emits closed().
 */
#include "ui/canvas/ai_proposal_review.h"
#include "platform/dates.h"

#include "ai/write/ai_client_name.h"
#include "ui/canvas/ai_status_card.h"

#include <QAccessibleWidget>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

namespace quorvel {

namespace {

QString shortTime(const QDateTime& time)
{
    return clockTimeText(time);
}

// A popup window is not among the application's accessible children, and a
// frame reads as a border: the popover presents itself as a dialog, named by
// the card's first line, so that assistive technology meets it as one when
// it appears.
QAccessibleInterface* reviewPopoverAccessible(const QString& className, QObject* object)
{
    // Qt offers objects of other classes to this factory too; a null result passes them on to the
    // remaining factories.
    if (className != QLatin1String(AIProposalReviewPopover::staticMetaObject.className()) || !object || !object->isWidgetType())
        return nullptr;
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Dialog);
}

} // namespace

// The order counts, because the constructor styles labels by index: 0 is the title, 1 the summary,
// the rest small print. A detail of "Plan" and "Notes" gives "Affects: Plan, Notes" at index 2;
// with an empty detail that line is left out and "Requested …" moves up to index 2.
QStringList AIProposalReview::linesFor(const AIProposal& proposal)
{
    QStringList lines;
    lines.append(aiClientDisplayName(proposal.client) + QStringLiteral(" asks to change your content"));
    lines.append(proposal.summary);
    if (!proposal.detail.isEmpty())
        lines.append(QStringLiteral("Affects: ") + proposal.detail.join(QStringLiteral(", ")));
    lines.append(QStringLiteral("Requested ") + shortTime(proposal.createdAt) + QStringLiteral(" · expires ")
                 + shortTime(proposal.expiresAt));
    lines.append(proposal.inAppOnly ? QStringLiteral("Deleting your content can only be approved here, in Quorvel.")
                                    : QStringLiteral("You can approve here or in the AI tool."));
    return lines;
}

AIProposalReview::AIProposalReview(const AIProposal& proposal, QWidget* parent)
    : QWidget(parent)
    , proposal_(proposal)
{
    setObjectName(QStringLiteral("ai.review"));
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(8);
    const QStringList texts = linesFor(proposal_);
    const bool hasDetail = !proposal_.detail.isEmpty();
    for (int i = 0; i < texts.size(); ++i) {
        QLabel* label = nullptr;
        if (i == 0)
            label = aiPlainLabel(QStringLiteral("ai.review.title"), 13, QFont::DemiBold, AIStatusColours::primary(), this);
        else if (i == 1)
            label = aiPlainLabel(QStringLiteral("ai.review.summary"), 12, QFont::Normal, AIStatusColours::primary(), this);
        else
            label = aiPlainLabel(QStringLiteral("ai.review.line"), 11, QFont::Normal, AIStatusColours::secondary(), this);
        // Index 2 is the "Affects" line only when the proposal has details; otherwise it is the
        // request time and keeps the general name.
        if (i == 2 && hasDetail)
            label->setObjectName(QStringLiteral("ai.review.affects"));
        label->setWordWrap(true);
        label->setText(texts[i]);
        column->addWidget(label);
        labels_.append(label);
    }
}

QStringList AIProposalReview::lines() const
{
    QStringList texts;
    for (const QLabel* label : labels_)
        texts.append(label->text());
    return texts;
}

AIProposalReviewPopover::AIProposalReviewPopover(const AIProposal& proposal, QWidget* parent)
    : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("ai.review.popover"));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor::fromRgbF(0.99f, 0.988f, 0.982f));
    setPalette(palette);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    review_ = new AIProposalReview(proposal, this);
    layout->addWidget(review_);

    // A static initialiser installs the factory once per process, however many popovers are made.
    // It comes before the accessible name is set, because that call can already make Qt ask for
    // the interface.
    static const bool accessible = [] {
        QAccessible::installFactory(reviewPopoverAccessible);
        return true;
    }();
    Q_UNUSED(accessible);
    const QStringList lines = review_->lines();
    // The title becomes the name and the other lines the description, so nothing is read twice.
    setAccessibleName(lines.value(0));
    setAccessibleDescription(lines.mid(1).join(u'\n'));
}

void AIProposalReviewPopover::showAt(QWidget* anchor)
{
    // Width and height are used for the placement below, so the size has to be settled before the
    // popover is shown.
    adjustSize();
    // Centred under the anchor with a gap of 4: for an anchor 100 wide and a popover 300 wide, x
    // starts 100 left of the anchor's left edge.
    QPoint at = anchor->mapToGlobal(QPoint(anchor->width() / 2 - width() / 2, anchor->height() + 4));
    if (const QScreen* screen = anchor->screen()) {
        const QRect room = screen->availableGeometry();
        // The inner max keeps the upper bound from falling below the lower one, which std::clamp
        // does not allow; on a screen narrower than the popover the left edges line up.
        at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() - width())));
        // Without room below, the popover goes above the anchor, with the same gap of 4.
        if (at.y() + height() > room.bottom())
            at.setY(anchor->mapToGlobal(QPoint(0, 0)).y() - height() - 4);
    }
    move(at);
    show();
    QAccessibleEvent shown(this, QAccessible::DialogStart);
    QAccessible::updateAccessibility(&shown);
}

// Runs however the popover gets hidden, so a click outside and a call to hide() both reach the
// listeners of closed().
void AIProposalReviewPopover::hideEvent(QHideEvent* event)
{
    QFrame::hideEvent(event);
    QAccessibleEvent hidden(this, QAccessible::DialogEnd);
    QAccessible::updateAccessibility(&hidden);
    Q_EMIT closed();
}

void AIProposalReviewPopover::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    painter.setPen(QPen(QColor::fromRgbF(0.11f, 0.12f, 0.14f, 0.18f), 1));
    // The half-pixel inset centres the 1-wide pen on the outermost pixels; on the bare rectangle
    // it would straddle the widget's edge.
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

} // namespace quorvel
