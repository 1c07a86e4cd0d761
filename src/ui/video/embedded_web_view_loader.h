#pragma once

#include <QString>

namespace quorvel {

class EmbeddedWebViewFactory;

// Loads the web engine module on the first embedded player, from the folder
// of the executable (or the folder set for tests), and keeps it loaded.
class EmbeddedWebViewLoader {
public:
    // The module's factory, or null (logged once) when it cannot be loaded.
    static EmbeddedWebViewFactory* factory();
    // Where to look for the module instead of the executable's folder.
    static void setDirectory(const QString& directory);
    static QString modulePath();
    // Whether the module has been loaded into the process.
    static bool loaded();
};

} // namespace quorvel
