#include "ui/app/about_window.h"

#include <QApplication>
#include <QFontMetrics>
#include <QIcon>
#include <QStyle>

namespace quorvel {

QString AboutWindow::text(const VersionInfo& version)
{
    return QStringLiteral("<b>Quorvel</b><br>Version %1 (%2)")
        .arg(version.label().toHtmlEscaped(), version.buildText().toHtmlEscaped());
}

AboutWindow::AboutWindow(const VersionInfo& version, QWidget* parent)
    : QMessageBox(parent)
{
    setWindowTitle(title());
    setText(text(version));
    setTextFormat(Qt::RichText);
    const QIcon icon = QApplication::windowIcon();
    if (!icon.isNull()) {
        const int edge = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
        setIconPixmap(icon.pixmap(edge, edge));
    }
    setStandardButtons(QMessageBox::Ok);
}

int AboutWindow::titleWidth() const
{
    return QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).horizontalAdvance(title()) + kTitleBarRoom;
}

void AboutWindow::widenForTitle()
{
    if (width() < titleWidth())
        setFixedWidth(titleWidth());
}

void AboutWindow::showEvent(QShowEvent* event)
{
    QMessageBox::showEvent(event);
    widenForTitle();
}

bool AboutWindow::event(QEvent* event)
{
    const bool handled = QMessageBox::event(event);
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::FontChange
        || event->type() == QEvent::StyleChange)
        widenForTitle();
    return handled;
}

} // namespace quorvel
