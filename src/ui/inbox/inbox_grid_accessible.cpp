/*
 * Presents the grid to assistive tools as a list whose children are the cards painted last,
 * followed by the visible suggestion chips under them. Cards are not widgets, so child creates an
 * interface for a card when it is first asked for, registers it with Qt and keeps the id in cards_
 * to hand out the same one later. Chips are widgets and go through Qt's own lookup. Since the
 * children come from paintedIDs, their number and indexes can change with any paint.
 */
#include "ui/inbox/inbox_grid_accessible.h"

#include "inbox/inbox_visible.h"
#include "platform/uuid_text.h"
#include "ui/inbox/ai_suggestion_chip.h"
#include "ui/inbox/inbox_grid.h"
#include "ui/inbox/inbox_view.h"

#include <QPointer>
#include <QWindow>

namespace quorvel {

namespace {

// One card of the grid; it reads everything from the grid each time and
// turns invalid once its card leaves the view.
class InboxGridCardAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    InboxGridCardAccessible(InboxGrid* grid, InboxView* view, const QUuid& id)
        : grid_(grid)
        , view_(view)
        , id_(id)
    {
    }

    // A card scrolled out of view becomes invalid, and the same object is valid again once the
    // card is painted.
    bool isValid() const override { return grid_ && view_ && grid_->paintedIDs().contains(id_); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return grid_ ? grid_->window()->windowHandle() : nullptr; }
    QList<std::pair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation) const override
    {
        return {};
    }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return grid_ ? QAccessible::queryAccessibleInterface(grid_) : nullptr; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    QString text(QAccessible::Text which) const override
    {
        if (!view_)
            return {};
        // Looks the item up at each call, so a changed title is read without any update here. An
        // item no longer shown, or another kind of text, gives an empty string.
        for (const CanvasElement& item : view_->visible()) {
            if (item.id != id_)
                continue;
            if (which == QAccessible::Name)
                return InboxItems::title(item) + QStringLiteral(", ") + InboxItems::kindWord(item);
            if (which == QAccessible::DebugDescription)
                return QStringLiteral("inbox.item.") + uuidText(id_);
        }
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override
    {
        if (!grid_)
            return {};
        const std::optional<QRectF> r = grid_->cardViewportRect(id_);
        // The card's frame in screen coordinates; a card that is no longer laid out gives an empty
        // rectangle.
        return r ? QRect(grid_->viewport()->mapToGlobal(r->topLeft().toPoint()), r->size().toSize()) : QRect();
    }

    QAccessible::Role role() const override { return QAccessible::Graphic; }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.selectable = true;
        s.selected = view_ && view_->selection().contains(id_);
        s.invalid = !isValid();
        return s;
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast matters because the class has two bases: the caller gets a void pointer and
        // needs the address of the action part, not of the object's start.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override
    {
        // The press action does what a click without modifier keys does in the grid.
        if (name == pressAction() && view_)
            view_->select(id_, Qt::NoModifier);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<InboxGrid> grid_;
    QPointer<InboxView> view_;
    QUuid id_;
};

QAccessibleInterface* inboxGridFactory(const QString& className, QObject* object)
{
    // The name must equal the class name in Qt's meta object, namespace included, so renaming the
    // class means changing it here. The static_cast relies on this match.
    if (className == QLatin1String("quorvel::InboxGrid") && object && object->isWidgetType())
        return new InboxGridAccessible(static_cast<InboxGrid*>(object));
    return nullptr;
}

} // namespace

InboxGridAccessible::InboxGridAccessible(InboxGrid* grid)
    : QAccessibleWidget(grid, QAccessible::List, QStringLiteral("Waiting Room"))
{
}

InboxGridAccessible::~InboxGridAccessible()
{
    // The cards have no QObject whose destruction would remove them from Qt's registry, so they
    // are deleted here by id.
    for (const QAccessible::Id id : std::as_const(cards_))
        QAccessible::deleteAccessibleInterface(id);
}

void InboxGridAccessible::install()
{
    // Each grid's constructor calls this; the static initialiser registers the factory only the
    // first time.
    static const bool installed = [] {
        QAccessible::installFactory(inboxGridFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

InboxGrid* InboxGridAccessible::grid() const
{
    return static_cast<InboxGrid*>(widget());
}

// After the cards, the open filing suggestions under them, in card order:
// each chip with its own buttons.
QList<QWidget*> InboxGridAccessible::chips() const
{
    QList<QWidget*> shown;
    for (const QUuid& id : grid()->paintedIDs()) {
        if (AISuggestionChip* chip = grid()->suggestionChip(id); chip && chip->isVisible())
            shown.append(chip);
    }
    return shown;
}

int InboxGridAccessible::childCount() const
{
    return int(grid()->paintedIDs().size() + chips().size());
}

QAccessibleInterface* InboxGridAccessible::child(int index) const
{
    const QList<QUuid> ids = grid()->paintedIDs();
    if (index < 0)
        return nullptr;
    // Indexes past the cards belong to the chips: with 8 cards and 2 chips, 8 and 9 are chips and
    // 10 gives null.
    if (index >= ids.size()) {
        const QList<QWidget*> shown = chips();
        const qsizetype at = index - ids.size();
        return at < shown.size() ? QAccessible::queryAccessibleInterface(shown[at]) : nullptr;
    }
    const QUuid id = ids[index];
    if (const auto known = cards_.constFind(id); known != cards_.constEnd()) {
        // The registry may no longer know the id; then a new interface is made and its id replaces
        // the old one.
        if (QAccessibleInterface* existing = QAccessible::accessibleInterface(*known))
            return existing;
    }
    // Needs the grid to be a direct child of its InboxView, as its constructor makes it. With
    // another parent the cast gives null and the card would never be valid.
    auto* made = new InboxGridCardAccessible(grid(), qobject_cast<InboxView*>(grid()->parentWidget()), id);
    cards_.insert(id, QAccessible::registerAccessibleInterface(made));
    return made;
}

int InboxGridAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    for (auto it = cards_.constBegin(); it != cards_.constEnd(); ++it) {
        // A known card that is not painted at the moment gives -1, as indexOf does not find it.
        if (QAccessible::accessibleInterface(it.value()) == child)
            return int(grid()->paintedIDs().indexOf(it.key()));
    }
    if (child) {
        const QList<QWidget*> shown = chips();
        // The inverse of child: with 8 cards the second chip has index 8 + 1 = 9.
        if (const qsizetype at = shown.indexOf(qobject_cast<QWidget*>(child->object())); at >= 0)
            return int(grid()->paintedIDs().size() + at);
    }
    return -1;
}

} // namespace quorvel
