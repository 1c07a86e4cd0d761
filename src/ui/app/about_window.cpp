/*
 * Builds a message box from a VersionInfo: text() makes the HTML body, and the constructor adds
 * title, icon and button.
 */
#include "ui/app/about_window.h"

#include <QApplication>
#include <QIcon>
#include <QStyle>

namespace quorvel {

QString AboutWindow::text(const VersionInfo& version)
{
    // Both values go in through one arg call, so a "%2" inside the label stays as it is.
    return QStringLiteral("<b>Quorvel</b><br>Version %1 (%2)")
        .arg(version.label().toHtmlEscaped(), version.buildText().toHtmlEscaped());
}

AboutWindow::AboutWindow(const VersionInfo& version, QWidget* parent)
    : TitleSizedMessageBox(parent)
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

} // namespace quorvel
