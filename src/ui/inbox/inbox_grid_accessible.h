#pragma once

#include <QAccessibleWidget>
#include <QHash>
#include <QList>
#include <QUuid>

namespace quorvel {

class InboxGrid;

// The Waiting Room grid as screen readers see it: one element per card in
// view, named by the item's title and kind, selectable, whose default action
// selects the item as a click does; after the cards, the filing suggestion
// chips under them.
class InboxGridAccessible final : public QAccessibleWidget {
public:
    explicit InboxGridAccessible(InboxGrid* grid);
    ~InboxGridAccessible() override;

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;

    // Installs the factory that gives every Waiting Room grid this interface.
    static void install();

private:
    InboxGrid* grid() const;
    QList<QWidget*> chips() const;
    mutable QHash<QUuid, QAccessible::Id> cards_;
};

} // namespace quorvel
