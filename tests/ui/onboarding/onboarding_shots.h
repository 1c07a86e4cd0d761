#pragma once

#include <QDir>
#include <QString>
#include <QWidget>

namespace quorvel::testing {

// Saves what the widget shows as <name>.png in QUORVEL_SHOT_DIR, when set,
// so the screens can be looked at.
inline void saveShot(QWidget* widget, const char* name)
{
    const QString folder = qEnvironmentVariable("QUORVEL_SHOT_DIR");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    widget->grab().save(QDir(folder).filePath(QString::fromLatin1(name) + QStringLiteral(".png")));
}

} // namespace quorvel::testing
