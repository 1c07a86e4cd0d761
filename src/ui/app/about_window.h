#pragma once

#include "ui/app/app_version.h"

#include <QMessageBox>

namespace quorvel {

// The application's About window: its name and version, with the
// application's icon and one OK button. A message box sizes itself for its
// text alone, which leaves a window manager too little title bar for the
// title: this one is wide enough for both.
class AboutWindow : public QMessageBox {
    Q_OBJECT

public:
    AboutWindow(const VersionInfo& version, QWidget* parent = nullptr);

    static QString title() { return QStringLiteral("About Quorvel"); }
    // Room a window manager's title bar takes beside the title (buttons,
    // margins), so the whole title shows above a box this narrow.
    static constexpr int kTitleBarRoom = 160;
    static QString text(const VersionInfo& version);

protected:
    // The box sizes itself as it shows and again on every layout request
    // (a window manager's frame, a font change): the title's room is added
    // after each.
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    int titleWidth() const;
    void widenForTitle();
};

} // namespace quorvel
