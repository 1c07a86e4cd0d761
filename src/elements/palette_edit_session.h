#pragma once

#include "elements/palette_card_layout.h"
#include "platform/clock.h"
#include "values/palette_data.h"

#include <QObject>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace quorvel {

// The editing of one palette card: renaming, adding, recolouring and
// removing swatches, and the session that brackets a run of such edits so
// that the board records it as one undo step. It never writes the board: it
// reads the palette from its owner at every step and reports each edit as
// the whole new name and swatch list. A colour edit ends the session 1.0 s
// after the latest one, unless the name field has the keyboard or this
// card's colour window is still open (those end it themselves).
class PaletteEditSession final : public QObject {
    Q_OBJECT

public:
    struct Callbacks {
        // The palette as the board has it now; none once the element is gone.
        std::function<std::optional<PaletteData>()> palette;
        std::function<void()> editStart;
        std::function<void(const QString& name, const QList<PaletteSwatch>& swatches)> change;
        std::function<void()> editEnd;
        // Whether this card's colour window session is still running.
        std::function<bool()> pickerOpen;
    };

    static constexpr double sessionEndDelay = 1.0;

    PaletteEditSession(Callbacks callbacks, std::shared_ptr<Clock> clock, QObject* parent = nullptr);

    bool isOpen() const { return open_; }
    // Opens the session unless one is open.
    void open();
    // Ends the session now; voids a scheduled end.
    void finish();
    // Ends the session 1.0 s from now unless a later edit reschedules it.
    void scheduleFinish();

    // The add button: closes the inspector, forgets the previous run's
    // swatch and appends one swatch in the pending colour. The owner ends
    // its colour window's previous session before and opens it after.
    void startAddRun();
    // A colour picked during an add run: it becomes the pending colour and
    // recolours the run's swatch (or appends one when that swatch is gone).
    void pickForAddRun(const Color& colour);
    void addColor(const Color& colour);
    Color pendingColor() const { return pendingColor_; }
    std::optional<QUuid> pendingAddedSwatchID() const { return pendingAddedSwatchID_; }

    // A colour picked for an existing swatch; ignored when the swatch is gone
    // or the colour has the swatch's own hex code.
    void recolour(const QUuid& swatchID, const Color& colour);
    // Removes a swatch unless it is the palette's last one.
    bool remove(const QUuid& swatchID);

    // Renaming. A click on the name starts it only while the card is selected.
    bool startRenaming(bool selected);
    void setNameFocused(bool focused);
    void editName(const QString& text);
    // The board's name changed: the field follows unless the user is typing.
    void paletteNameChanged(const QString& name);
    bool editingName() const { return editingName_; }
    bool nameFocused() const { return nameFocused_; }
    const QString& nameDraft() const { return nameDraft_; }

    // The card lost its selection, or went away: hover and inspector clear,
    // renaming stops and the session ends.
    void deselected();

    PaletteSwatchInteraction interaction;

private:
    void report(const PaletteData& palette, const QList<PaletteSwatch>& swatches);
    QString currentName(const PaletteData& palette) const;

    Callbacks callbacks_;
    std::shared_ptr<Clock> clock_;
    bool open_ = false;
    QUuid generation_ = QUuid::createUuid();
    std::optional<QUuid> pendingAddedSwatchID_;
    Color pendingColor_ { 0.35, 0.48, 0.88, 1 };
    QString nameDraft_;
    bool editingName_ = false;
    bool nameFocused_ = false;
};

} // namespace quorvel
