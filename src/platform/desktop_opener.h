#pragma once

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace quorvel {

// Opens an address with the desktop's handler for it (a web page in the
// browser, a folder in the file manager) and tells whether one answered.
//
// The launchers are tried in order, xdg-open and then gio, each as a child
// process: one that cannot start or ends with a failure hands over to the
// next. Qt's own opener only says whether a launcher started, so a launcher
// that finds no browser would fail unseen.
class DesktopOpener {
public:
    // `answered` runs once on the main thread, in `context` (not at all when
    // the context is gone): true when a launcher ended well, false when none
    // could open the address. A launcher that keeps running (a browser may
    // stay in front of it) never answers.
    static void open(const QUrl& url, QObject* context, std::function<void(bool opened)> answered);

    // The launcher commands for `url`, program first, in the order tried.
    static QList<QStringList> launchers(const QUrl& url);
};

} // namespace quorvel
