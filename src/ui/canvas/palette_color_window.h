#pragma once

#include "values/color.h"

#include <QPointer>
#include <QRect>
#include <QWidget>

class QColorDialog;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quorvel {

class QuorvelSavedColors;

// Where a colour window opens beside the control that opened it: the
// control's screen rectangle (`rect`) and an identity, so that re-opening
// for the same control leaves the window where the user may have put it.
struct PanelAnchor {
    QPointer<QWidget> view;
    QRectF rect;       // in `view`'s coordinates
    QString identity;  // which control of `view`

    bool sameAs(const PanelAnchor& other) const
    {
        return view && view == other.view && identity == other.identity;
    }
};

// The grid of saved colours under the picker: newest first, ten a row; a
// click picks that colour.
class PaletteSavedColorGrid final : public QWidget {
    Q_OBJECT

public:
    static constexpr int columns = 10;
    static constexpr int cell = 22;

    explicit PaletteSavedColorGrid(QWidget* parent = nullptr);
    void setKeys(const QStringList& keys);
    const QStringList& keys() const { return keys_; }
    QRect cellRect(int index) const;
    QSize sizeHint() const override;

Q_SIGNALS:
    void picked(const QString& key);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QStringList keys_;
};

// The one colour window of the process: a picker (no alpha, reporting
// while the user drags), a hex field with Apply, and the saved colours.
// It is not modal; a controller drives it for one session at a time.
class PaletteColorWindow final : public QWidget {
    Q_OBJECT

public:
    static PaletteColorWindow& shared();

    QColorDialog* picker() const { return picker_; }
    QLineEdit* hexField() const { return hexField_; }
    QPushButton* applyButton() const { return applyButton_; }
    PaletteSavedColorGrid* savedGrid() const { return grid_; }
    // "OK" keeps the picked colour, "Cancel" (and Escape) gives it up.
    QDialogButtonBox* buttons() const { return buttons_; }
    QLabel* savedPlaceholder() const { return savedPlaceholder_; }

    // Hides the picker's own grid of custom colours and its "Add to Custom
    // Colors" button: the saved colours take their place.
    static void hideUnusedCustomColors(QColorDialog& dialog);

    // Shows a colour without reporting it as picked.
    void showColor(const Color& colour);
    Color currentColor() const;
    void setHexText(const QString& text);

    // The saved list shown and written (the user's own unless a test sets
    // another).
    QuorvelSavedColors& savedColors() const;
    void setSavedColors(QuorvelSavedColors* list);
    void reloadSavedGrid();

    // Top-left corner for a window of `window` size beside `anchor` (screen
    // coordinates) within `visible`: 14 points right of it, else 14 left,
    // clamped to the visible area, top edges level.
    static QPoint placement(const QRectF& anchor, QSize window, const QRect& visible);
    // The size of the window with the frame the window manager puts around
    // it: its own once shown, else that of `framedLike` (a window of the
    // same window manager).
    QSize framedSize(const QWidget* framedLike) const;
    // Whether the window system lets an application place its windows.
    static bool placesWindows();

Q_SIGNALS:
    void colorChanged(const quorvel::Color& colour);
    void applyRequested();
    void cancelRequested();
    void closing();

protected:
    void closeEvent(QCloseEvent* event) override;
    // Escape cancels and Return confirms (the embedded picker would hide
    // itself on either).
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    explicit PaletteColorWindow(QWidget* parent = nullptr);

    QColorDialog* picker_ = nullptr;
    QLineEdit* hexField_ = nullptr;
    QPushButton* applyButton_ = nullptr;
    PaletteSavedColorGrid* grid_ = nullptr;
    QLabel* savedPlaceholder_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
    QuorvelSavedColors* saved_ = nullptr;
    bool showing_ = false;
};

} // namespace quorvel
