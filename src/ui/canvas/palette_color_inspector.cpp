/*
 * Builds a fixed-size bar for one swatch and hands Edit, Remove and Escape to the owner through
 * callbacks. Copying is done here: copyCode() fills the clipboard and tells the feedback object,
 * whose changed signal switches the button's symbol and help text there and back. The labels are
 * written once, in the constructor.
 */
#include "ui/canvas/palette_color_inspector.h"

#include "ui/canvas/palette_hover_icon_button.h"
#include "ui/controls/symbol_icons.h"

#include <QAction>
#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QToolButton>

namespace quorvel {

// The index counts from 0 and the spoken names from 1, so index 0 is read out as "color 1".
PaletteColorInspector::PaletteColorInspector(const PaletteSwatch& swatch, int index, bool canRemove,
    Callbacks callbacks, std::shared_ptr<Clock> clock, QWidget* parent)
    : QFrame(parent)
    , swatch_(swatch)
    , callbacks_(std::move(callbacks))
{
    // Without keyboard focus the bar would not receive the Escape that keyPressEvent() waits for.
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_StyledBackground, false);
    const QString position = QString::number(index + 1);
    const QString code = swatch.color.hexRGB();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 6, 6, 6);
    row->setSpacing(2);

    hex_ = new QLabel(code, this);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(11);
    mono.setWeight(QFont::Medium);
    hex_->setFont(mono);
    hex_->setContentsMargins(6, 0, 6, 0);
    hex_->setStyleSheet(QStringLiteral("color: rgba(0,0,0,0.55);"));
    hex_->setAccessibleName(QStringLiteral("Active color ") + position + QStringLiteral(", ") + code);
    row->addWidget(hex_);

    feedback_ = new PaletteCopyFeedback(std::move(clock), this);
    copy_ = new PaletteHoverIconButton(QStringLiteral("doc.on.doc"), QStringLiteral("Copy HEX code for color ") + position,
        QStringLiteral("Copy HEX code"), 1, this);
    connect(copy_, &QAbstractButton::clicked, this, &PaletteColorInspector::copyCode);
    // True shows the check mark, and false brings back the copy symbol and its help text.
    connect(feedback_, &PaletteCopyFeedback::changed, this, [this](bool copied) {
        copy_->setSymbol(copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"));
        copy_->setHelp(copied ? QStringLiteral("Copied") : QStringLiteral("Copy HEX code"));
    });
    row->addWidget(copy_);

    edit_ = new PaletteHoverIconButton(QStringLiteral("pencil"), QStringLiteral("Edit color ") + position,
        QStringLiteral("Edit color"), 1, this);
    // Callbacks may be left empty; calling an empty std::function would throw, so each is tested
    // first.
    connect(edit_, &QAbstractButton::clicked, this, [this] {
        if (callbacks_.onEdit)
            callbacks_.onEdit();
    });
    row->addWidget(edit_);

    more_ = new QToolButton(this);
    more_->setAutoRaise(true);
    more_->setFixedSize(26, 26);
    more_->setIcon(SymbolIcons::icon(QStringLiteral("ellipsis"), QColor(0, 0, 0, 200), 11));
    // A plain click opens the menu at once. The style sheet below removes the arrow Qt would add,
    // leaving just the ellipsis.
    more_->setPopupMode(QToolButton::InstantPopup);
    more_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    more_->setAccessibleName(QStringLiteral("More options for color ") + position);
    auto* menu = new QMenu(more_);
    remove_ = menu->addAction(QStringLiteral("Remove color"));
    // A disabled action is not triggered by the user, so onRemove stays silent when the swatch may
    // not be removed.
    remove_->setEnabled(canRemove);
    remove_->setProperty("accessibleName", QStringLiteral("Remove color ") + position);
    connect(remove_, &QAction::triggered, this, [this] {
        if (callbacks_.onRemove)
            callbacks_.onRemove();
    });
    more_->setMenu(menu);
    row->addWidget(more_);
    // This comes last because the size hint is worked out from the widgets already in the row.
    setFixedSize(sizeHint());
}

void PaletteColorInspector::copyCode()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    auto* data = new QMimeData;
    data->setText(swatch_.color.hexRGB());
    // The clipboard takes ownership of the data, so it must not be deleted here.
    clipboard->setMimeData(data);
    feedback_->copied();
}

void PaletteColorInspector::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        if (callbacks_.onDismiss)
            callbacks_.onDismiss();
        // Accepting the key keeps Escape from travelling on to the parent widget.
        event->accept();
        return;
    }
    QFrame::keyPressEvent(event);
}

void PaletteColorInspector::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side puts the one-pixel outline on whole pixels: a bar 100 wide is
    // outlined from 0.5 to 99.5.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(QColor(0, 0, 0, 26), 1));
    painter.setBrush(QColor(252, 252, 252));
    painter.drawRoundedRect(r, 9, 9);
}

} // namespace quorvel
