/*
 * Turns user edits into reports of the whole palette, bracketed by a start and an end callback. A
 * colour edit or a removal reads the current palette, changes a copy, opens the session, reports
 * the copy and restarts the delayed end. Renaming is bracketed by keyboard focus instead. A
 * delayed end acts only if generation_ still holds the token it was scheduled with.
 */
#include "elements/palette_edit_session.h"

namespace quorvel {

PaletteEditSession::PaletteEditSession(Callbacks callbacks, std::shared_ptr<Clock> clock, QObject* parent)
    : QObject(parent)
    , callbacks_(std::move(callbacks))
    , clock_(clock ? std::move(clock) : Clock::system())
{
    // The palette callback is called unchecked here and below, so the owner must supply it; the
    // others may be empty.
    if (const auto palette = callbacks_.palette())
        nameDraft_ = palette->name;
}

void PaletteEditSession::open()
{
    if (open_)
        return;
    open_ = true;
    if (callbacks_.editStart)
        callbacks_.editStart();
}

void PaletteEditSession::finish()
{
    if (!open_)
        return;
    // Cleared before the callback runs, so a finish() called from within editEnd returns at once.
    open_ = false;
    // A fresh generation matches no scheduled token, so an end still waiting cannot close a
    // session opened after this one.
    generation_ = QUuid::createUuid();
    if (callbacks_.editEnd)
        callbacks_.editEnd();
}

void PaletteEditSession::scheduleFinish()
{
    // Older timers still fire but find their token replaced: edits at 0 s and 0.6 s end the
    // session at 1.6 s, not at 1.0 s.
    const QUuid token = QUuid::createUuid();
    generation_ = token;
    clock_->schedule(sessionEndDelay, this, [this, token] {
        if (generation_ != token)
            return;
        // The field and the colour window end the session themselves.
        if (nameFocused_)
            return;
        if (callbacks_.pickerOpen && callbacks_.pickerOpen())
            return;
        finish();
    });
}

QString PaletteEditSession::currentName(const PaletteData& palette) const
{
    // A colour edit made while the name is being typed must carry the draft, or it would report
    // the board's name over it.
    return nameFocused_ ? nameDraft_ : palette.name;
}

void PaletteEditSession::report(const PaletteData& palette, const QList<PaletteSwatch>& swatches)
{
    if (callbacks_.change)
        callbacks_.change(currentName(palette), swatches);
}

void PaletteEditSession::startAddRun()
{
    interaction.inspectedID.reset();
    // With the old id kept, addColor() would recolour the previous run's swatch instead of
    // appending one.
    pendingAddedSwatchID_.reset();
    addColor(pendingColor_);
}

void PaletteEditSession::pickForAddRun(const Color& colour)
{
    // Kept beyond this run: the next startAddRun() begins with this colour.
    pendingColor_ = colour.opaqueSRGB();
    addColor(colour);
}

void PaletteEditSession::addColor(const Color& colour)
{
    const auto palette = callbacks_.palette();
    if (!palette)
        return;
    open();
    QList<PaletteSwatch> swatches = palette->swatches;
    const Color opaque = colour.opaqueSRGB();
    bool replaced = false;
    if (pendingAddedSwatchID_) {
        for (PaletteSwatch& swatch : swatches) {
            if (swatch.id == *pendingAddedSwatchID_) {
                swatch.color = opaque;
                replaced = true;
                break;
            }
        }
    }
    if (!replaced) {
        const QUuid id = QUuid::createUuid();
        swatches.append(PaletteSwatch { id, opaque });
        // Further picks of the run find this id and recolour the swatch, so dragging through many
        // colours adds one swatch, not many.
        pendingAddedSwatchID_ = id;
    }
    report(*palette, swatches);
    scheduleFinish();
}

void PaletteEditSession::recolour(const QUuid& swatchID, const Color& colour)
{
    const auto palette = callbacks_.palette();
    if (!palette)
        return;
    QList<PaletteSwatch> swatches = palette->swatches;
    const auto found = std::find_if(swatches.begin(), swatches.end(),
        [&](const PaletteSwatch& s) { return s.id == swatchID; });
    if (found == swatches.end())
        return;
    const Color opaque = colour.opaqueSRGB();
    // Colours that agree to 8 bits a channel are no change.
    if (found->color.hexRGB() == opaque.hexRGB())
        return;
    // Opened only after the checks above, so a pick that changes nothing brackets no edit.
    open();
    found->color = opaque;
    report(*palette, swatches);
    scheduleFinish();
}

bool PaletteEditSession::remove(const QUuid& swatchID)
{
    const auto palette = callbacks_.palette();
    if (!palette || palette->swatches.size() <= 1)
        return false;
    QList<PaletteSwatch> swatches = palette->swatches;
    const qsizetype removed = swatches.removeIf([&](const PaletteSwatch& s) { return s.id == swatchID; });
    if (removed == 0)
        return false;
    open();
    report(*palette, swatches);
    QList<QUuid> ids;
    for (const PaletteSwatch& s : swatches)
        ids.append(s.id);
    // Takes the list after the removal, so hover and inspector let go of the removed swatch.
    interaction.retainAvailable(ids);
    scheduleFinish();
    return true;
}

bool PaletteEditSession::startRenaming(bool selected)
{
    if (!selected)
        return false;
    // The session does not open yet; that happens when the field gains focus.
    if (const auto palette = callbacks_.palette())
        nameDraft_ = palette->name;
    editingName_ = true;
    return true;
}

void PaletteEditSession::setNameFocused(bool focused)
{
    if (focused == nameFocused_)
        return;
    nameFocused_ = focused;
    if (focused) {
        open();
        return;
    }
    editingName_ = false;
    // Typed text was reported as it came, so the draft can return to whatever name the board holds
    // now.
    if (const auto palette = callbacks_.palette())
        nameDraft_ = palette->name;
    finish();
}

void PaletteEditSession::editName(const QString& text)
{
    nameDraft_ = text;
    if (!nameFocused_)
        return;
    const auto palette = callbacks_.palette();
    if (!palette)
        return;
    if (callbacks_.change)
        callbacks_.change(nameDraft_, palette->swatches);
}

void PaletteEditSession::paletteNameChanged(const QString& name)
{
    if (!nameFocused_)
        nameDraft_ = name;
}

void PaletteEditSession::deselected()
{
    interaction = {};
    // Set directly rather than through setNameFocused(), whose later focus-out call then finds no
    // change and returns.
    nameFocused_ = false;
    editingName_ = false;
    if (const auto palette = callbacks_.palette())
        nameDraft_ = palette->name;
    finish();
}

} // namespace quorvel
