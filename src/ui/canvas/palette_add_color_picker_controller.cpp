/*
 * Runs picking sessions on the one shared PaletteColorWindow, with a static slot naming the
 * controller in charge. open() ends the session in that slot, shows the start colour, connects the
 * window's signals and takes the slot. Picked and applied colours are stored in lastColor_ and
 * passed to the owner's callback. Hiding the window leads to finish(), which saves lastColor_;
 * cancel() clears it first, so nothing is saved.
 */
#include "ui/canvas/palette_add_color_picker_controller.h"

#include "media/canvas_palette_importer.h"
#include "media/quorvel_saved_colors.h"

#include <QApplication>
#include <QColorDialog>
#include <QLineEdit>
#include <QScreen>

namespace quorvel {

namespace {

// The QPointer turns null when its controller is destroyed, so the slot cannot dangle.
QPointer<PaletteAddColorPickerController>& pickerActiveSlot()
{
    static QPointer<PaletteAddColorPickerController> active;
    return active;
}

} // namespace

PaletteAddColorPickerController::PaletteAddColorPickerController(QObject* parent) : QObject(parent) {}

// Destroying a controller ends its session silently: no colour is saved and the close callback
// does not run.
PaletteAddColorPickerController::~PaletteAddColorPickerController()
{
    for (const auto& connection : std::as_const(connections_))
        disconnect(connection);
    if (pickerActiveSlot() == this)
        pickerActiveSlot() = nullptr;
}

PaletteAddColorPickerController* PaletteAddColorPickerController::activeController()
{
    return pickerActiveSlot();
}

bool PaletteAddColorPickerController::isDriving() const
{
    return pickerActiveSlot() == this && PaletteColorWindow::shared().isVisible();
}

// If this controller already has a session, that one is finished too, and its old close callback
// runs before the new callbacks are stored.
void PaletteAddColorPickerController::open(const Color& initialColor, const PanelAnchor& anchor,
    std::function<void()> onClose, std::function<void(const Color&)> onColorChange, std::function<void()> onCancel)
{
    PaletteColorWindow& window = PaletteColorWindow::shared();
    // Whichever session drives the window ends first, saving its colour.
    if (PaletteAddColorPickerController* active = pickerActiveSlot())
        active->finish();
    // With the slot empty and the callback dropped, putting the start colour into the window does
    // not count as a pick.
    pickerActiveSlot() = nullptr;
    onColorChange_ = nullptr;

    window.showColor(initialColor);
    window.setHexText(initialColor.hexRGB());
    onColorChange_ = std::move(onColorChange);
    onClose_ = std::move(onClose);
    onCancel_ = std::move(onCancel);
    initialColor_ = initialColor.opaqueSRGB();
    connections_.append(connect(&window, &PaletteColorWindow::closing, this, [this] { finish(); }));
    connections_.append(connect(&window, &PaletteColorWindow::colorChanged, this, &PaletteAddColorPickerController::colorChanged));
    connections_.append(connect(&window, &PaletteColorWindow::applyRequested, this, &PaletteAddColorPickerController::applyHex));
    connections_.append(connect(&window, &PaletteColorWindow::cancelRequested, this, &PaletteAddColorPickerController::cancel));
    pickerActiveSlot() = this;
    place(window, anchor);
    window.show();
    window.raise();
    window.activateWindow();
    window.reloadSavedGrid();
}

void PaletteAddColorPickerController::place(PaletteColorWindow& window, const PanelAnchor& anchor)
{
    const bool same = lastAnchor_ && lastAnchor_->sameAs(anchor);
    const bool visible = window.isVisible();
    lastAnchor_ = anchor;
    if (!anchor.view || !anchor.view->window() || !PaletteColorWindow::placesWindows())
        return;
    // A window already open for the same anchor stays where it is, even if the user has dragged it
    // away.
    if (visible && same)
        return;
    // The anchor's rectangle is relative to its view, while placement() works in screen
    // coordinates.
    const QRectF rect = anchor.rect.translated(QPointF(anchor.view->mapToGlobal(QPoint(0, 0))));
    const QScreen* screen = anchor.view->screen() ? anchor.view->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : rect.toAlignedRect();
    // The window's whole frame, title bar included, must fit on the screen
    // of the window that opened it.
    window.adjustSize();
    window.move(PaletteColorWindow::placement(rect, window.framedSize(anchor.view->window()), area));
}

void PaletteAddColorPickerController::colorChanged(const Color& colour)
{
    if (pickerActiveSlot() != this || !PaletteColorWindow::shared().isVisible())
        return;
    const Color opaque = colour.opaqueSRGB();
    PaletteColorWindow::shared().setHexText(opaque.hexRGB());
    // Unset until the user picks something, so opening and closing the window without a pick saves
    // nothing.
    lastColor_ = opaque;
    if (onColorChange_)
        onColorChange_(opaque);
}

void PaletteAddColorPickerController::applyHex()
{
    PaletteColorWindow& window = PaletteColorWindow::shared();
    if (pickerActiveSlot() != this || !window.isVisible())
        return;
    // Text that does not parse leaves the session and the field as they were; it is counted and
    // answered with a beep.
    const std::optional<Color> colour = CanvasPaletteImporter::color(window.hexField()->text());
    if (!colour) {
        ++refused_;
        QApplication::beep();
        return;
    }
    // showColor() sends no colorChanged, so the owner hears of the applied colour once, from the
    // call at the end.
    window.showColor(*colour);
    window.setHexText(colour->hexRGB());
    lastColor_ = *colour;
    // An applied colour is saved at once.
    window.savedColors().add(*colour);
    window.reloadSavedGrid();
    if (onColorChange_)
        onColorChange_(*colour);
}

void PaletteAddColorPickerController::cancel()
{
    PaletteColorWindow& window = PaletteColorWindow::shared();
    if (pickerActiveSlot() != this)
        return;
    // Without onCancel the initial colour is reported back, but just when a colour was picked or
    // applied before; otherwise the owner has nothing to undo.
    if (onCancel_)
        onCancel_();
    else if (lastColor_ && onColorChange_)
        onColorChange_(initialColor_);
    // This must come before close(): closing hides the window, which calls finish(), and that
    // would save the colour.
    lastColor_.reset();
    // A hidden window sends no closing signal, so the session is then ended directly.
    if (window.isVisible())
        window.close();
    else
        finish();
}

// Ends the session without closing the window. A second call finds no callback and no colour, so
// it neither saves nor reports again.
void PaletteAddColorPickerController::finish()
{
    for (const auto& connection : std::as_const(connections_))
        disconnect(connection);
    connections_.clear();
    onColorChange_ = nullptr;
    // The callback is taken out and called last, when the slot is free and the session's state is
    // cleared. A moved-from std::function has no defined content, hence the explicit null.
    std::function<void()> onClose = std::move(onClose_);
    onClose_ = nullptr;
    onCancel_ = nullptr;
    if (lastColor_) {
        PaletteColorWindow::shared().savedColors().add(*lastColor_);
        PaletteColorWindow::shared().reloadSavedGrid();
    }
    lastColor_.reset();
    if (pickerActiveSlot() == this)
        pickerActiveSlot() = nullptr;
    if (onClose)
        onClose();
}

} // namespace quorvel
