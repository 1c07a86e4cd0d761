/*
 * Keeps a duplicate-free selection of ids in the order they were picked, and works out what
 * clicks, keys and arrow steps do to it. A list carries the order and a set answers membership;
 * both change together, so they hold the same ids. The free functions leave the selection they are
 * given untouched and return a new one or an action for the caller to apply.
 */
#include "inbox/inbox_selection.h"

#include <algorithm>

namespace quorvel {

InboxSelection::InboxSelection(const QList<QUuid>& ids)
{
    for (const QUuid& id : ids)
        add(id);
}

std::optional<QUuid> InboxSelection::first() const
{
    if (order_.isEmpty())
        return std::nullopt;
    return order_.first();
}

void InboxSelection::add(const QUuid& id)
{
    if (members_.contains(id))
        return;
    members_.insert(id);
    order_.append(id);
}

void InboxSelection::remove(const QUuid& id)
{
    if (members_.remove(id))
        order_.removeOne(id);
}

void InboxSelection::clear()
{
    order_.clear();
    members_.clear();
}

void InboxSelection::restrictTo(const QSet<QUuid>& keep)
{
    QList<QUuid> kept;
    for (const QUuid& id : std::as_const(order_)) {
        if (keep.contains(id))
            kept.append(id);
    }
    *this = InboxSelection(kept);
}

QList<QUuid> InboxSelection::shownMembers(const QList<QUuid>& shown) const
{
    const QSet<QUuid> showing(shown.begin(), shown.end());
    QList<QUuid> result;
    for (const QUuid& id : order_) {
        if (showing.contains(id))
            result.append(id);
    }
    return result;
}

InboxSelection inboxClickSelection(const InboxSelection& selection, const QList<QUuid>& shown, const QUuid& clicked,
    Qt::KeyboardModifiers modifiers)
{
    // If the anchor or the clicked item is not shown, the click falls through and counts as a
    // Ctrl-click or a plain one.
    if (modifiers.testFlag(Qt::ShiftModifier) && !selection.isEmpty()) {
        const qsizetype anchor = shown.indexOf(*selection.first());
        const qsizetype target = shown.indexOf(clicked);
        if (anchor >= 0 && target >= 0) {
            // With A B C D shown, D the only selected item and a click on B, step is -1 and the
            // order becomes D, C, B; D stays the anchor.
            InboxSelection extended = selection;
            // From the anchor towards the click, so the selection order
            // follows the range as the user swept it.
            const qsizetype step = target >= anchor ? 1 : -1;
            for (qsizetype i = anchor;; i += step) {
                extended.add(shown[i]);
                if (i == target)
                    break;
            }
            return extended;
        }
    }
    if (modifiers.testFlag(Qt::ControlModifier)) {
        InboxSelection toggled = selection;
        if (toggled.contains(clicked))
            toggled.remove(clicked);
        else
            toggled.add(clicked);
        return toggled;
    }
    return InboxSelection({clicked});
}

InboxKeyAction inboxKeyAction(int key, Qt::KeyboardModifiers modifiers)
{
    const Qt::KeyboardModifiers held = modifiers & ~Qt::KeypadModifier;
    // An exact match: Ctrl+Shift+V fails it and is passed on by the test below, while Shift alone
    // passes both, so Shift+Delete still removes.
    if (modifiers == Qt::ControlModifier) {
        if (key == Qt::Key_V)
            return InboxKeyAction::Paste;
        if (key == Qt::Key_A)
            return InboxKeyAction::SelectAll;
    }
    if (held & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return InboxKeyAction::PassOn;
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Space:
        return InboxKeyAction::OpenDetail;
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        return InboxKeyAction::Remove;
    case Qt::Key_Escape:
        return InboxKeyAction::ClearSelection;
    case Qt::Key_Left:
    case Qt::Key_Up:
        return InboxKeyAction::StepBack;
    case Qt::Key_Right:
    case Qt::Key_Down:
        return InboxKeyAction::StepForward;
    default:
        return InboxKeyAction::PassOn;
    }
}

InboxSelection inboxStep(const InboxSelection& selection, const QList<QUuid>& shown, int step)
{
    // Also keeps the clamp below valid, whose upper bound would otherwise be -1.
    if (shown.isEmpty())
        return selection;
    // Stands for the place before the first item: +1 then gives 0, and -1 gives -2, clamped to 0.
    qsizetype current = -1;
    if (const std::optional<QUuid> first = selection.first())
        current = shown.indexOf(*first);
    const qsizetype next = std::clamp<qsizetype>(current + step, 0, shown.size() - 1);
    return InboxSelection({shown[next]});
}

} // namespace quorvel
