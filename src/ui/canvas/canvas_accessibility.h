#pragma once

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QString>
#include <QUuid>

namespace quorvel {

class InfiniteCanvasView;
struct CanvasElement;

// The text under which a painted control gives its automation identifier
// ("video.play", …): the first of the texts Qt leaves to applications.
inline constexpr QAccessible::Text kCanvasAccessibleIdentifier = QAccessible::UserText;

// What a screen reader hears for a card: a note its text (or how to start
// one), a link card its title, site and address, an image whether it is a
// picture or an animated GIF; the kinds still drawn plainly their name.
QString canvasCardAccessibilityLabel(const CanvasElement& element, const QString& imageLabel = QString());

// The canvas as screen readers see it: its floating panels, then one item
// per card on screen, in paint order, each with its label and place.
class CanvasAccessible final : public QAccessibleWidget {
public:
    explicit CanvasAccessible(InfiniteCanvasView* view);
    ~CanvasAccessible() override;

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;

    // Installs the factory that gives every canvas this interface (once).
    static void install();

private:
    InfiniteCanvasView* view() const;
    QAccessibleInterface* card(const QUuid& id) const;
    void prune() const;

    mutable QHash<QUuid, QAccessible::Id> cards_;
};

} // namespace quorvel
