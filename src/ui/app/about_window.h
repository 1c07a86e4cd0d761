#pragma once

#include "ui/app/app_version.h"

#include "ui/controls/title_sized_message_box.h"

namespace quorvel {

// The application's About window: its name and version, with the
// application's icon and one OK button, wide enough for its title.
class AboutWindow : public TitleSizedMessageBox {
    Q_OBJECT

public:
    AboutWindow(const VersionInfo& version, QWidget* parent = nullptr);

    static QString title() { return QStringLiteral("About Quorvel"); }
    static QString text(const VersionInfo& version);
};

} // namespace quorvel
