#pragma once

#include <QList>
#include <QSet>
#include <QUuid>
#include <Qt>

#include <optional>

namespace quorvel {

// The Waiting Room's selected items, kept in the order they were selected:
// the earliest selected is the anchor of a Shift-click and where Return,
// Space and the arrows start.
class InboxSelection {
public:
    InboxSelection() = default;
    explicit InboxSelection(const QList<QUuid>& ids);

    bool isEmpty() const { return order_.isEmpty(); }
    qsizetype size() const { return order_.size(); }
    bool contains(const QUuid& id) const { return members_.contains(id); }
    // The earliest selected member, if any.
    std::optional<QUuid> first() const;
    const QList<QUuid>& ordered() const { return order_; }
    const QSet<QUuid>& members() const { return members_; }

    void add(const QUuid& id);
    void remove(const QUuid& id);
    void clear();
    // Keeps only the members `keep` holds, in their order.
    void restrictTo(const QSet<QUuid>& keep);
    // The members that are also in `shown`, in selection order.
    QList<QUuid> shownMembers(const QList<QUuid>& shown) const;

    friend bool operator==(const InboxSelection& a, const InboxSelection& b) { return a.order_ == b.order_; }

private:
    QList<QUuid> order_;
    QSet<QUuid> members_;
};

// How a click on a card changes the selection, given the modifiers held
// (Ctrl stands for the Command key) and the shown list.
InboxSelection inboxClickSelection(const InboxSelection& selection, const QList<QUuid>& shown, const QUuid& clicked,
    Qt::KeyboardModifiers modifiers);

// What a key does on the Waiting Room screen.
enum class InboxKeyAction {
    PassOn,      // not the screen's: the key travels on
    Paste,       // capture the clipboard
    SelectAll,   // select every shown item
    OpenDetail,  // open the first selected item
    Remove,      // remove the selection
    ClearSelection,
    StepBack,
    StepForward,
};

InboxKeyAction inboxKeyAction(int key, Qt::KeyboardModifiers modifiers);

// The selection after one arrow step (+1 or -1) in the shown list: from the
// earliest selected item when it shows, else from before the first item,
// clamped at both ends. Unchanged when nothing shows.
InboxSelection inboxStep(const InboxSelection& selection, const QList<QUuid>& shown, int step);

} // namespace quorvel
