#pragma once

#include "elements/palette_copy_feedback.h"
#include "values/palette_data.h"

#include <QFrame>

#include <functional>
#include <memory>

class QLabel;
class QToolButton;
class QAction;

namespace quorvel {

class PaletteHoverIconButton;

// The small bar shown beside one swatch: its hex code, Copy (which turns
// into a check mark for 1.2 s), Edit, and a menu with "Remove color".
// Escape dismisses it. The bar belongs to one swatch: a bar for another
// swatch is a new bar.
class PaletteColorInspector final : public QFrame {
    Q_OBJECT

public:
    struct Callbacks {
        std::function<void()> onEdit;
        std::function<void()> onRemove;
        std::function<void()> onDismiss;
    };

    PaletteColorInspector(const PaletteSwatch& swatch, int index, bool canRemove, Callbacks callbacks,
        std::shared_ptr<Clock> clock = nullptr, QWidget* parent = nullptr);

    const PaletteSwatch& swatch() const { return swatch_; }
    QLabel* hexLabel() const { return hex_; }
    PaletteHoverIconButton* copyButton() const { return copy_; }
    PaletteHoverIconButton* editButton() const { return edit_; }
    QToolButton* moreButton() const { return more_; }
    QAction* removeAction() const { return remove_; }
    bool didCopy() const { return feedback_->didCopy(); }

    // Writes exactly the seven-character code as plain text.
    void copyCode();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    PaletteSwatch swatch_;
    Callbacks callbacks_;
    QLabel* hex_ = nullptr;
    PaletteHoverIconButton* copy_ = nullptr;
    PaletteHoverIconButton* edit_ = nullptr;
    QToolButton* more_ = nullptr;
    QAction* remove_ = nullptr;
    PaletteCopyFeedback* feedback_ = nullptr;
};

} // namespace quorvel
