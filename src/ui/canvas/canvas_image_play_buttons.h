#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QUuid>

#include <functional>

namespace quorvel {

class CanvasControlRegions;
class CanvasImageTile;
class ImmediateButton;
class QuorvelTooltipModifier;

// The play/pause buttons of the animated GIF tiles of one canvas. The canvas
// paints the tiles into cached card pictures; their buttons are real child
// widgets laid over the cards, so they act on the press (the shared
// immediate buttons' way), show hover and press feedback, carry the shared
// tooltip and an accessible name, and count as media controls of their
// element, so the canvas leaves their clicks alone.
class CanvasImagePlayButtons final : public QObject {
    Q_OBJECT

public:
    // One GIF tile on screen: its card rectangle in the canvas and the
    // element's rotation (degrees about the card's centre).
    struct Placement {
        QUuid id;
        CanvasImageTile* tile = nullptr;
        QRectF viewRect;
        double rotation = 0;
    };
    using Source = std::function<QList<Placement>()>;

    CanvasImagePlayButtons(QWidget* canvas, CanvasControlRegions* regions, Source source);
    ~CanvasImagePlayButtons() override;

    // Places the buttons after the current turn of the event loop (several
    // requests in one turn place them once): buttons move outside painting.
    void scheduleSync();
    // Places, relabels and prunes the buttons now.
    void sync();

    // The button of an element's tile, if it shows one.
    ImmediateButton* button(const QUuid& id) const;
    int buttonCount() const { return int(buttons_.size()); }

    // Where the button of a tile drawn in `rect` lies, rotation applied to
    // its centre (a widget cannot turn, so the button stays level).
    static QRectF buttonRect(const CanvasImageTile& tile, const QRectF& rect, double rotation);

private:
    struct Entry {
        QPointer<ImmediateButton> button;
        QPointer<QuorvelTooltipModifier> tooltip;
        QPointer<CanvasImageTile> tile;
    };
    Entry& entryFor(const QUuid& id, CanvasImageTile* tile);
    static void label(Entry& entry);

    QWidget* canvas_;
    CanvasControlRegions* regions_;
    Source source_;
    QHash<QUuid, Entry> buttons_;
    bool syncQueued_ = false;
};

} // namespace quorvel
