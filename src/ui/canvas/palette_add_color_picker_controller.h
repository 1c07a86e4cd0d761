#pragma once

#include "ui/canvas/palette_color_window.h"
#include "values/color.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

namespace quorvel {

// One owner's hold on the shared colour window (each palette card and the
// canvas tool bar keep their own). A session runs from open() to finish():
// it reports every colour the user picks or applies, and when it ends (the
// window closes, the owner finishes, or any controller opens a new session)
// it saves its last colour and calls the owner's close callback once.
class PaletteAddColorPickerController final : public QObject {
    Q_OBJECT

public:
    explicit PaletteAddColorPickerController(QObject* parent = nullptr);
    ~PaletteAddColorPickerController() override;

    // `onCancel` undoes what the session did when the user cancels; without
    // it, cancelling reports the initial colour again.
    void open(const Color& initialColor, const PanelAnchor& anchor, std::function<void()> onClose,
        std::function<void(const Color&)> onColorChange, std::function<void()> onCancel = {});
    void finish();
    // "Cancel" and Escape: the session's colours are given up, none is
    // saved, and the window closes.
    void cancel();
    // The Apply button and Return in the hex field.
    void applyHex();

    // The controller whose session drives the window now, if any.
    static PaletteAddColorPickerController* activeController();
    // This controller's session is running and the window is shown.
    bool isDriving() const;
    // Refused hex entries (each one beeps).
    int refusedEntries() const { return refused_; }

private:
    void colorChanged(const Color& colour);
    void place(PaletteColorWindow& window, const PanelAnchor& anchor);

    std::function<void(const Color&)> onColorChange_;
    std::function<void()> onClose_;
    std::function<void()> onCancel_;
    Color initialColor_;
    std::optional<Color> lastColor_;
    std::optional<PanelAnchor> lastAnchor_;
    QList<QMetaObject::Connection> connections_;
    int refused_ = 0;
};

} // namespace quorvel
