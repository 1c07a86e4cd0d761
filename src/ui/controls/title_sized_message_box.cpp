/*
 * Keeps a message box from being narrower than its title, by measuring the title in the title bar
 * font and widening the box after Qt has sized it.
 */
#include "ui/controls/title_sized_message_box.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>

namespace quorvel {

int TitleSizedMessageBox::widthForTitle(const QString& title)
{
    return QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).horizontalAdvance(title) + kTitleBarRoom;
}

void TitleSizedMessageBox::widenForTitle()
{
    const int wanted = widthForTitle(windowTitle());
    // The width only grows here, so the layout request a resize may cause finds it already met and
    // ends.
    if (width() < wanted)
        setFixedWidth(wanted);
}

void TitleSizedMessageBox::showEvent(QShowEvent* event)
{
    QMessageBox::showEvent(event);
    widenForTitle();
}

bool TitleSizedMessageBox::event(QEvent* event)
{
    const bool handled = QMessageBox::event(event);
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::FontChange
        || event->type() == QEvent::StyleChange || event->type() == QEvent::WindowTitleChange)
        widenForTitle();
    return handled;
}

} // namespace quorvel
