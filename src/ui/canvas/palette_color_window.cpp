/*
 * Wraps Qt's colour dialog, a hex field, a grid of saved colours and OK and Cancel in one tool
 * window. It decides nothing about a session itself: picks go out as colorChanged, the hex field
 * and Apply as applyRequested, Cancel and Escape as cancelRequested. OK and Return close the
 * window, and hiding it sends closing. Whoever listens sets the hex text and calls
 * reloadSavedGrid() after the saved list changes.
 */
#include "ui/canvas/palette_color_window.h"

#include "media/canvas_palette_importer.h"
#include "media/quorvel_saved_colors.h"

#include <QColorDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace quorvel {

PaletteSavedColorGrid::PaletteSavedColorGrid(QWidget* parent) : QWidget(parent)
{
    setAccessibleName(QStringLiteral("Quorvel Saved"));
}

void PaletteSavedColorGrid::setKeys(const QStringList& keys)
{
    keys_ = keys;
    // The number of rows follows the number of keys, so the layout has to ask for the size hint
    // again.
    updateGeometry();
    update();
}

// Cells fill row by row with 4 pixels between them: the index equal to columns starts the second
// row, at x 0 and y cell + 4.
QRect PaletteSavedColorGrid::cellRect(int index) const
{
    return QRect((index % columns) * (cell + 4), (index / columns) * (cell + 4), cell, cell);
}

QSize PaletteSavedColorGrid::sizeHint() const
{
    // Rounds up, so one key more than columns needs two rows. An empty grid still asks for one.
    const int rows = std::max<int>(1, int((keys_.size() + columns - 1) / columns));
    return QSize(columns * (cell + 4), rows * (cell + 4));
}

void PaletteSavedColorGrid::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < keys_.size(); ++i) {
        const QRectF r = QRectF(cellRect(i)).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(QColor(0, 0, 0, 40), 1));
        painter.setBrush(QColor::fromString(keys_[i]));
        painter.drawRoundedRect(r, 4, 4);
    }
}

void PaletteSavedColorGrid::mousePressEvent(QMouseEvent* event)
{
    // A click in the gap between cells, or after the last one, picks nothing.
    for (int i = 0; i < keys_.size(); ++i) {
        if (cellRect(i).contains(event->position().toPoint())) {
            Q_EMIT picked(keys_[i]);
            return;
        }
    }
}

// Created on first use, and again if the earlier window has been destroyed, since the QPointer is
// then null. Callers should ask again rather than keep the reference.
PaletteColorWindow& PaletteColorWindow::shared()
{
    static QPointer<PaletteColorWindow> window;
    if (!window)
        window = new PaletteColorWindow();
    return *window;
}

PaletteColorWindow::PaletteColorWindow(QWidget* parent) : QWidget(parent, Qt::Tool)
{
    setWindowTitle(QStringLiteral("Colors"));
    // This window does not count when Qt decides whether the last window has closed and the
    // application should quit.
    setAttribute(Qt::WA_QuitOnClose, false);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(8);

    picker_ = new QColorDialog(this);
    // As a plain widget the dialog sits inside the column instead of opening as a window. Qt's own
    // version is required for that, and also for hideUnusedCustomColors(), which searches its
    // child widgets.
    picker_->setWindowFlags(Qt::Widget);
    picker_->setOptions(QColorDialog::NoButtons | QColorDialog::DontUseNativeDialog);
    column->addWidget(picker_);
    picker_->installEventFilter(this);
    connect(picker_, &QColorDialog::currentColorChanged, this, [this](const QColor& colour) {
        // Colours set through showColor() are not the user's picks and are not reported.
        if (!showing_)
            Q_EMIT colorChanged(Color::fromQColor(colour).opaqueSRGB());
    });

    auto* accessory = new QWidget(this);
    accessory->setFixedSize(270, 38);
    hexField_ = new QLineEdit(accessory);
    hexField_->setGeometry(20, 6, 152, 24);
    hexField_->setPlaceholderText(QStringLiteral("#RRGGBB"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    hexField_->setFont(mono);
    hexField_->setAccessibleName(QStringLiteral("HEX color value"));
    applyButton_ = new QPushButton(QStringLiteral("Apply"), accessory);
    applyButton_->setGeometry(182, 5, 76, 26);
    applyButton_->setAutoDefault(false);
    connect(hexField_, &QLineEdit::returnPressed, this, &PaletteColorWindow::applyRequested);
    connect(applyButton_, &QPushButton::clicked, this, &PaletteColorWindow::applyRequested);
    column->addWidget(accessory);

    auto* title = new QLabel(QuorvelSavedColors::listName(), this);
    column->addWidget(title);
    grid_ = new PaletteSavedColorGrid(this);
    column->addWidget(grid_);
    savedPlaceholder_ = new QLabel(QStringLiteral("Colors you pick are saved here."), this);
    savedPlaceholder_->setEnabled(false);
    column->addWidget(savedPlaceholder_);
    // A saved colour goes through the picker without the showing_ flag, so the change is reported
    // like a pick made in the dialog. A key that does not parse is ignored.
    connect(grid_, &PaletteSavedColorGrid::picked, this, [this](const QString& key) {
        if (const auto colour = CanvasPaletteImporter::color(key))
            picker_->setCurrentColor(colour->toQColor());
    });
    hideUnusedCustomColors(*picker_);

    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // OK just closes, which leaves the picked colour in force. Cancel does not close the window
    // here; that is up to the receiver of cancelRequested.
    connect(buttons_, &QDialogButtonBox::accepted, this, &QWidget::close);
    connect(buttons_, &QDialogButtonBox::rejected, this, &PaletteColorWindow::cancelRequested);
    column->addWidget(buttons_);
}

// The dialog gives no access to these parts, so they are found by their translated text. The
// strings must go through QColorDialog::tr() to match in other languages, and a part whose text
// differs stays visible.
void PaletteColorWindow::hideUnusedCustomColors(QColorDialog& dialog)
{
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        // The window's own hex field below is the one place for a code:
        // the dialog's "HTML:" field would be a second.
        if (label->text() == QColorDialog::tr("&Custom colors") || label->text() == QColorDialog::tr("&HTML:")) {
            label->hide();
            // The buddy is the field or grid the label belongs to, and would otherwise remain
            // without its label.
            if (label->buddy())
                label->buddy()->hide();
        }
    }
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        if (button->text() == QColorDialog::tr("&Add to Custom Colors"))
            button->hide();
    }
}

void PaletteColorWindow::showColor(const Color& colour)
{
    // The picker signals the change during setCurrentColor(), so the flag has to surround that
    // call.
    showing_ = true;
    picker_->setCurrentColor(colour.opaqueSRGB().toQColor());
    showing_ = false;
}

Color PaletteColorWindow::currentColor() const
{
    return Color::fromQColor(picker_->currentColor()).opaqueSRGB();
}

void PaletteColorWindow::setHexText(const QString& text)
{
    hexField_->setText(text);
}

// Uses the list given to setSavedColors(), or the shared one when that is null.
QuorvelSavedColors& PaletteColorWindow::savedColors() const
{
    return saved_ ? *saved_ : QuorvelSavedColors::shared();
}

void PaletteColorWindow::setSavedColors(QuorvelSavedColors* list)
{
    saved_ = list;
    reloadSavedGrid();
}

void PaletteColorWindow::reloadSavedGrid()
{
    grid_->setKeys(savedColors().keys());
    // Either the grid or the placeholder text is shown, depending on whether there are keys.
    grid_->setVisible(!grid_->keys().isEmpty());
    savedPlaceholder_->setVisible(grid_->keys().isEmpty());
}

// Gives the size with the window frame, for placing the window before it is shown. A hidden window
// may have no frame yet, so the margins are then borrowed from framedLike. A content size of 400
// by 500 under a title bar 28 high, without borders, gives 400 by 528.
QSize PaletteColorWindow::framedSize(const QWidget* framedLike) const
{
    // Before it is shown the window may not have its final size, so the layout's wish is used
    // instead.
    const QSize inner = isVisible() ? size() : sizeHint().expandedTo(minimumSizeHint());
    QMargins frame;
    const auto marginsOf = [](const QWidget* w) {
        const QRect outer = w->frameGeometry();
        const QRect client = w->geometry();
        return QMargins(client.left() - outer.left(), client.top() - outer.top(), outer.right() - client.right(),
            outer.bottom() - client.bottom());
    };
    if (isVisible())
        frame = marginsOf(this);
    if (frame.isNull() && framedLike && framedLike->isWindow())
        frame = marginsOf(framedLike);
    return inner.grownBy(frame);
}

// Prefers the right side of the anchor with a gap of 14. On a screen from 0 to 1000, a window 300
// wide beside an anchor ending at 140 starts at 154. For an anchor from 860 to 900 it would reach
// 1214, so it goes left, to 546.
QPoint PaletteColorWindow::placement(const QRectF& anchor, QSize window, const QRect& visibleRect)
{
    const QRectF visible(visibleRect);
    const double w = window.width();
    const double h = window.height();
    double x = anchor.right() + 14;
    if (visible.right() < x + w)
        x = anchor.left() - w - 14;
    x = std::max(x, visible.left());
    double y = std::max(anchor.top(), visible.top());
    x = std::min(x, visible.right() - w);
    // The top lines up with the anchor until the bottom would leave the screen: with an anchor at
    // 700, a height of 500 and a screen bottom at 800, the window moves up to 300.
    y = std::min(y, visible.bottom() - h);
    return QPoint(int(std::round(x)), int(std::round(y)));
}

// Wayland does not let an application position its own top-level windows, so a computed place
// would have no effect there.
bool PaletteColorWindow::placesWindows()
{
    return QGuiApplication::platformName() != QStringLiteral("wayland");
}

void PaletteColorWindow::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
}

bool PaletteColorWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Returning true stops the key before the picker handles it. Other keys go on to it as usual.
    if (watched == picker_ && event->type() == QEvent::KeyPress) {
        // The embedded picker would hide itself on either key.
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Escape) {
            Q_EMIT cancelRequested();
            return true;
        }
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            close();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The same two rules for keys that reach the window itself rather than the picker.
void PaletteColorWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        Q_EMIT cancelRequested();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PaletteColorWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Sent from the hide event, so it covers close() as well as a plain hide().
    Q_EMIT closing();
}

} // namespace quorvel
