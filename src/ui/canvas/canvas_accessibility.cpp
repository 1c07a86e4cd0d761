/*
 * Presents the painted canvas to assistive technology as a tree: the canvas holds its child
 * widgets and then its cards, and a card holds palette swatches or video controls. Painted items
 * are not QObjects, so each interface is made on first request, registered with Qt and remembered
 * by its id in the parent's hash. Interfaces store keys rather than content and look the rest up
 * in the view on each call, so they follow changes and report themselves invalid once their item
 * is gone. Each parent deletes the interfaces it registered, which takes down the whole subtree.
 * CanvasAccessible::install() hooks this into Qt and has to run before Qt first builds an
 * interface for a canvas.
 */
#include "ui/canvas/canvas_accessibility.h"

#include "ui/canvas/canvas_video_tiles.h"
#include "ui/canvas/infinite_canvas_view.h"
#include "ui/canvas/palette_tile_controls.h"
#include "values/canvas_element.h"
#include "values/youtube_video.h"

#include <QAccessible>
#include <QPointer>
#include <QWindow>

namespace quorvel {

namespace {

using Case = CanvasElementKind::Case;

// One swatch of a palette card: a button that opens its colour inspector.
class PaletteSwatchAccessible final : public QAccessibleInterface {
public:
    // The parent is kept as an id, not a pointer, so that parent() yields null rather than a
    // dangling pointer once the card's interface has been deleted.
    PaletteSwatchAccessible(InfiniteCanvasView* view, const QUuid& card, const QUuid& swatch, QAccessible::Id parent)
        : view_(view)
        , card_(card)
        , swatch_(swatch)
        , parent_(parent)
    {
    }

    // Searches by swatch id on each call, so the result follows reordering. It is -1 when the
    // view, the card or the swatch no longer exists, which is also what makes isValid() false.
    int index() const
    {
        const PaletteData* data = palette();
        if (!data)
            return -1;
        for (int i = 0; i < data->swatches.size(); ++i)
            if (data->swatches[i].id == swatch_)
                return i;
        return -1;
    }
    bool isValid() const override { return view_ && view_->cardIDs().contains(card_) && index() >= 0; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QList<std::pair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation) const override
    {
        return {};
    }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::accessibleInterface(parent_); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    QString text(QAccessible::Text t) const override
    {
        // An index of 0 or more also shows that palette() is not null, which the Name branch
        // relies on when it dereferences it.
        const int i = index();
        if (i < 0)
            return {};
        if (t == QAccessible::Name)
            return PaletteTileControls::swatchAccessibilityLabel(i, palette()->swatches[i].color);
        if (t == QAccessible::Description)
            return PaletteTileControls::swatchAccessibilityHint();
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override
    {
        // The tile rectangle is in view coordinates while Qt expects screen coordinates, hence
        // mapToGlobal. Without a rectangle the result is an empty QRect.
        const std::optional<QRectF> r = view_ ? view_->paletteTiles()->swatchViewRect(card_, index()) : std::nullopt;
        return r ? QRect(view_->mapToGlobal(r->topLeft().toPoint()), r->size().toSize()) : QRect();
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.selectable = true;
        s.selected = view_ && view_->paletteTiles()->inspecting(card_, swatch_);
        s.invalid = !isValid();
        return s;
    }

private:
    // Finds the card in the document anew each time. The result is null when the view is gone, no
    // element has the card's id, or the element holds no palette, so callers must check it.
    const PaletteData* palette() const
    {
        if (!view_)
            return nullptr;
        for (const CanvasElement& e : view_->document()->elements())
            if (e.id == card_)
                return e.kind.paletteData();
        return nullptr;
    }

    // Assistive technology can hold an interface longer than the view lives; QPointer then reads
    // as null, and the methods test for that.
    QPointer<InfiniteCanvasView> view_;
    QUuid card_;
    QUuid swatch_;
    QAccessible::Id parent_;
};

// One painted control of a video card (its centre button, the capture
// button, the player and its control bar with the bar's buttons and
// slider). It holds the card's id and the control's key and reads the rest
// from the card's video tile each time.
class VideoControlAccessible final : public QAccessibleInterface {
public:
    VideoControlAccessible(InfiniteCanvasView* view, const QUuid& card, const QString& key, QAccessible::Id parent)
        : view_(view)
        , card_(card)
        , key_(key)
        , parent_(parent)
    {
    }
    // The children belong to Qt's registry, so they are released through their ids. Deleting one
    // runs this same destructor for it, and so removes the controls nested below.
    ~VideoControlAccessible() override
    {
        for (const QAccessible::Id id : std::as_const(children_))
            QAccessible::deleteAccessibleInterface(id);
    }

    // Returns the controls of one card as a flat list, in which each entry names its parent's key.
    // The view and the card's presence are checked before the tiles are asked, so a missing view
    // or card gives an empty list.
    static QList<CanvasVideoTiles::AccessibleControl> controls(InfiniteCanvasView* view, const QUuid& card)
    {
        if (!view || !view->cardIDs().contains(card))
            return {};
        return view->videoTiles().accessibleControls(card);
    }
    // The keys of the controls directly under `parent` (empty: the card).
    static QStringList keysUnder(InfiniteCanvasView* view, const QUuid& card, const QString& parent)
    {
        // The order of the flat list is kept, and a child's index is its position in this result.
        // child(), childCount() and indexOfChild() all count with it and so agree.
        QStringList keys;
        for (const CanvasVideoTiles::AccessibleControl& c : controls(view, card))
            if (c.parent == parent)
                keys.append(c.key);
        return keys;
    }

    bool isValid() const override { return control().has_value(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QList<std::pair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation) const override
    {
        return {};
    }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::accessibleInterface(parent_); }
    QAccessibleInterface* child(int index) const override
    {
        const QStringList keys = keysUnder(view_, card_, key_);
        if (index < 0 || index >= keys.size())
            return nullptr;
        // The lookup goes by key, not index, so a control keeps the same interface when others
        // appear or vanish before it.
        if (const auto known = children_.constFind(keys[index]); known != children_.constEnd())
            return QAccessible::accessibleInterface(*known);
        // uniqueId() registers this interface if it has no id yet, so the child always gets a
        // parent id it can resolve. It takes a non-const pointer, hence the cast.
        auto* made = new VideoControlAccessible(view_, card_, keys[index],
            QAccessible::uniqueId(const_cast<VideoControlAccessible*>(this)));
        children_.insert(keys[index], QAccessible::registerAccessibleInterface(made));
        return made;
    }
    int childCount() const override { return int(keysUnder(view_, card_, key_).size()); }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // Only children already handed out can match, so searching the hash is enough and creates
        // nothing. If the control has since disappeared, indexOf() turns the answer into -1.
        for (auto it = children_.constBegin(); it != children_.constEnd(); ++it)
            if (QAccessible::accessibleInterface(it.value()) == child)
                return int(keysUnder(view_, card_, key_).indexOf(it.key()));
        return -1;
    }

    QString text(QAccessible::Text t) const override
    {
        const auto c = control();
        if (!c)
            return {};
        if (t == QAccessible::Name)
            return c->name;
        if (t == QAccessible::Value)
            return c->value;
        // The identifier travels under an application-defined text role, apart from the name that
        // is read aloud.
        if (t == kCanvasAccessibleIdentifier)
            return c->identifier;
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override
    {
        const auto c = control();
        // A control is found only while the view exists, so view_ needs no check of its own here.
        return c ? QRect(view_->mapToGlobal(c->area.topLeft().toPoint()), c->area.size().toSize()) : QRect();
    }
    QAccessible::Role role() const override
    {
        const auto c = control();
        return c ? c->role : QAccessible::NoRole;
    }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.invalid = !isValid();
        return s;
    }

private:
    // Fetches the control's current state by key. An empty result means that the view, the card or
    // the control is gone, and the callers answer with empty values.
    std::optional<CanvasVideoTiles::AccessibleControl> control() const
    {
        for (const CanvasVideoTiles::AccessibleControl& c : controls(view_, card_))
            if (c.key == key_)
                return c;
        return std::nullopt;
    }

    QPointer<InfiniteCanvasView> view_;
    QUuid card_;
    QString key_;
    QAccessible::Id parent_;
    // Mutable because child() is const in Qt's interface yet creates and records children on
    // demand.
    mutable QHash<QString, QAccessible::Id> children_;
};

// One card on screen. It holds the card's id only: what it reads comes from
// the canvas each time, and it turns invalid when the card leaves.
class CardAccessible final : public QAccessibleInterface {
public:
    CardAccessible(InfiniteCanvasView* view, const QUuid& id)
        : view_(view)
        , id_(id)
    {
    }

    bool isValid() const override { return view_ && view_->cardIDs().contains(id_); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QList<std::pair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation) const override
    {
        return {};
    }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    // The view is a QObject, so Qt can find its interface from the object itself, and no parent id
    // has to be stored.
    QAccessibleInterface* parent() const override { return view_ ? QAccessible::queryAccessibleInterface(view_) : nullptr; }
    // A palette card's swatches are its children, and a video card's
    // painted controls.
    QAccessibleInterface* child(int index) const override
    {
        // Swatches come first and video controls continue the numbering. With 5 swatches, index 4
        // is the last swatch and index 5 asks for control 0. With none, index 0 goes straight to
        // control 0, while a negative index falls through to the null return below.
        const QList<QUuid> ids = swatchIDs();
        if (index >= ids.size())
            return videoControl(index - int(ids.size()));
        if (index < 0)
            return nullptr;
        if (const auto known = swatches_.constFind(ids[index]); known != swatches_.constEnd())
            return QAccessible::accessibleInterface(*known);
        auto* made = new PaletteSwatchAccessible(view_, id_, ids[index],
            QAccessible::uniqueId(const_cast<CardAccessible*>(this)));
        swatches_.insert(ids[index], QAccessible::registerAccessibleInterface(made));
        return made;
    }
    int childCount() const override
    {
        // An empty parent key selects the controls directly under the card; nested ones are
        // counted by their own parent.
        return int(swatchIDs().size() + VideoControlAccessible::keysUnder(view_, id_, QString()).size());
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        for (auto it = swatches_.constBegin(); it != swatches_.constEnd(); ++it)
            if (QAccessible::accessibleInterface(it.value()) == child)
                return int(swatchIDs().indexOf(it.key()));
        for (auto it = controls_.constBegin(); it != controls_.constEnd(); ++it) {
            if (QAccessible::accessibleInterface(it.value()) == child) {
                const int at = int(VideoControlAccessible::keysUnder(view_, id_, QString()).indexOf(it.key()));
                // Mirrors the offset in child(): control 1 behind 5 swatches is child 6. A
                // vanished control must stay -1, since adding the offset would turn it into a
                // valid-looking index.
                return at < 0 ? -1 : int(swatchIDs().size()) + at;
            }
        }
        return -1;
    }
    // Both hashes hold ids registered by this card, and nothing else here releases them, so a new
    // kind of child needs its own loop.
    ~CardAccessible() override
    {
        for (const QAccessible::Id id : std::as_const(swatches_))
            QAccessible::deleteAccessibleInterface(id);
        for (const QAccessible::Id id : std::as_const(controls_))
            QAccessible::deleteAccessibleInterface(id);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name || !view_)
            return {};
        return view_->cardAccessibilityLabel(id_);
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override
    {
        if (!view_)
            return {};
        const std::optional<QRectF> r = view_->cardViewRect(id_);
        return r ? QRect(view_->mapToGlobal(r->topLeft().toPoint()), r->size().toSize()) : QRect();
    }

    QAccessible::Role role() const override { return QAccessible::Graphic; }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.selectable = true;
        s.selected = view_ && view_->document()->selection().contains(id_);
        s.invalid = !isValid();
        return s;
    }

private:
    // Takes an index that child() has already reduced by the number of swatches. The interfaces
    // are cached by key, as in VideoControlAccessible::child().
    QAccessibleInterface* videoControl(int index) const
    {
        const QStringList keys = VideoControlAccessible::keysUnder(view_, id_, QString());
        if (index < 0 || index >= keys.size())
            return nullptr;
        if (const auto known = controls_.constFind(keys[index]); known != controls_.constEnd())
            return QAccessible::accessibleInterface(*known);
        auto* made = new VideoControlAccessible(view_, id_, keys[index], QAccessible::uniqueId(const_cast<CardAccessible*>(this)));
        controls_.insert(keys[index], QAccessible::registerAccessibleInterface(made));
        return made;
    }

    // Lists the swatches in palette order, which fixes their child indexes. A card without a
    // palette gives an empty list, so its controls start at 0.
    QList<QUuid> swatchIDs() const
    {
        QList<QUuid> ids;
        if (!view_)
            return ids;
        for (const CanvasElement& e : view_->document()->elements()) {
            if (e.id == id_ && e.kind.paletteData()) {
                for (const PaletteSwatch& s : e.kind.paletteData()->swatches)
                    ids.append(s.id);
            }
        }
        return ids;
    }

    QPointer<InfiniteCanvasView> view_;
    QUuid id_;
    mutable QHash<QUuid, QAccessible::Id> swatches_;
    mutable QHash<QString, QAccessible::Id> controls_;
};

// Qt offers each factory the object's class name and then those of its base classes, so a subclass
// of the view is matched too. The name check is what justifies the static_cast, and null lets Qt
// go on looking.
QAccessibleInterface* canvasFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("quorvel::InfiniteCanvasView") && object && object->isWidgetType())
        return new CanvasAccessible(static_cast<InfiniteCanvasView*>(object));
    return nullptr;
}

} // namespace

// Builds the spoken name from the element alone; imageLabel matters for images only and falls back
// to "Image" when empty.
QString canvasCardAccessibilityLabel(const CanvasElement& element, const QString& imageLabel)
{
    const CanvasElementKind& kind = element.kind;
    switch (kind.kindCase()) {
    case Case::Note: {
        const QString* text = kind.noteText();
        return text && !text->isEmpty() ? *text : QStringLiteral("Empty note. Double-click to edit.");
    }
    case Case::Link: {
        const LinkCardData* link = kind.linkData();
        // Tested before the general link label, because a video link is announced by its title
        // without site name or address.
        if (YouTubeVideo::fromURL(link->url))
            return QStringLiteral("YouTube video: ") + link->title;
        return QStringLiteral("Link preview: ") + link->title + QStringLiteral(", ") + link->siteName
            + QStringLiteral(". ") + link->url.toString();
    }
    case Case::Image: return imageLabel.isEmpty() ? QStringLiteral("Image") : imageLabel;
    case Case::Palette: {
        const QString name = kind.paletteData()->name;
        return name.isEmpty() ? QStringLiteral("Color palette") : QStringLiteral("Color palette ") + name;
    }
    case Case::Font: return QStringLiteral("Font ") + kind.fontData()->family;
    case Case::Video: return QStringLiteral("Video: ") + kind.videoAsset()->filename;
    }
    return {};
}

CanvasAccessible::CanvasAccessible(InfiniteCanvasView* view)
    : QAccessibleWidget(view, QAccessible::Canvas, QStringLiteral("Canvas"))
{
}

// Cards still registered when the canvas interface goes are deleted here; each takes its swatches
// and controls with it.
CanvasAccessible::~CanvasAccessible()
{
    for (const QAccessible::Id id : std::as_const(cards_))
        QAccessible::deleteAccessibleInterface(id);
}

void CanvasAccessible::install()
{
    // A function-local static is initialised once, so repeated calls do not install the factory
    // again.
    static const bool installed = [] {
        QAccessible::installFactory(canvasFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

InfiniteCanvasView* CanvasAccessible::view() const
{
    // The constructor accepts nothing but an InfiniteCanvasView, so the widget kept by the base
    // class can be cast back.
    return static_cast<InfiniteCanvasView*>(widget());
}

// Cards that left the screen give their interfaces back.
void CanvasAccessible::prune() const
{
    const QList<QUuid>& onScreen = view()->cardIDs();
    for (auto it = cards_.begin(); it != cards_.end();) {
        if (onScreen.contains(it.key())) {
            ++it;
            continue;
        }
        // The interface is deleted while its id is still at hand, then the entry is dropped.
        // erase() returns the next entry, which is why the loop advances the iterator itself only
        // for cards that stay.
        QAccessible::deleteAccessibleInterface(it.value());
        it = cards_.erase(it);
    }
}

// Gives the same interface for a card as long as it stays registered, so clients can compare
// pointers. A card that was pruned and comes back gets a new one.
QAccessibleInterface* CanvasAccessible::card(const QUuid& id) const
{
    if (const auto known = cards_.constFind(id); known != cards_.constEnd())
        return QAccessible::accessibleInterface(*known);
    auto* made = new CardAccessible(view(), id);
    cards_.insert(id, QAccessible::registerAccessibleInterface(made));
    return made;
}

int CanvasAccessible::childCount() const
{
    // Counting is the one place that prunes. child() and indexOfChild() leave the hash alone, so
    // an interface for a departed card remains, marked invalid, until the next count.
    prune();
    return QAccessibleWidget::childCount() + int(view()->cardIDs().size());
}

QAccessibleInterface* CanvasAccessible::child(int index) const
{
    // The base class counts the child widgets, and the cards follow them. With 2 panels and 3
    // cards, index 3 is card 1 and index 5 is out of range.
    const int panels = QAccessibleWidget::childCount();
    if (index < panels)
        return QAccessibleWidget::child(index);
    const QList<QUuid>& onScreen = view()->cardIDs();
    const int at = index - panels;
    if (at < 0 || at >= onScreen.size())
        return nullptr;
    return card(onScreen[at]);
}

int CanvasAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    const int panels = QAccessibleWidget::childCount();
    for (auto it = cards_.constBegin(); it != cards_.constEnd(); ++it) {
        if (QAccessible::accessibleInterface(it.value()) == child) {
            const int at = int(view()->cardIDs().indexOf(it.key()));
            // Adds the panel count back, the reverse of child(). A card that has left the screen
            // but is not yet pruned answers -1.
            return at < 0 ? -1 : panels + at;
        }
    }
    return QAccessibleWidget::indexOfChild(child);
}

} // namespace quorvel
