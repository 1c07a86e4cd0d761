#pragma once

#include "values/youtube_video.h"

#include <QString>
#include <QUrl>

namespace quorvel {

// Where the embedded player's page comes from, and which addresses its main
// frame may show: the privacy-enhanced embed host (with or without "www."),
// its scheme, a path under "/embed/", and the empty page used to stop it.
// Tests and end-to-end runs put a local page in the embed's place through a
// loopback origin; nothing else can be put there.
class YouTubeEmbedOrigin {
public:
    // The address of the video's embed page.
    static QUrl embedURL(const YouTubeVideo& video);
    // Whether the main frame may navigate to `url`.
    static bool allowsMainFrame(const QUrl& url);

    // Serves the embed page from `origin` (scheme http or https, a loopback
    // IP address, an optional port, no path). Throws std::invalid_argument
    // for anything else, so a mistaken hook never points the player at the
    // network.
    static void setForTesting(const QUrl& origin);
    static void clearForTesting();
    // Reads the hook from QUORVEL_TEST_EMBED_ORIGIN when it is set; throws
    // like setForTesting for a value that is not a loopback origin.
    static void adoptFromEnvironment();
    static bool isLoopbackOrigin(const QUrl& origin);
};

} // namespace quorvel
