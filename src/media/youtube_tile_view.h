#pragma once

#include "values/youtube_video.h"

#include <QObject>
#include <QSizeF>
#include <QString>
#include <QUuid>

namespace quorvel {

class YouTubePlayerCoordinator;

// What a video-site tile's media area shows.
enum class YouTubeTileCard {
    PlayerLoading, // the player, with the loading badge over it
    Player,
    Failure,       // "Player unavailable. Open on YouTube." and "Retry player"
    Load,          // "Load YouTube player" and "Playback connects to YouTube"
    Zoom,          // "Zoom in to play"
};

// One link element whose address names a video of the video-sharing site,
// as the canvas shows it: a dark media area over a white footer. The player
// is loaded only on the user's request, one tile in the process at a time,
// and given up whenever the tile becomes too small, leaves the visible part
// of the canvas, goes away, changes its video, or the application loses
// focus or the system goes to sleep; after any release the user loads it
// again. The canvas feeds the inputs in, draws the card from the state and
// places the player; `changed` asks for a repaint.
class YouTubeTileView final : public QObject {
    Q_OBJECT
public:
    static constexpr double kFooterHeight = 56;
    static constexpr double kPlayableSide = 200;

    static inline const QString kLoadingText = QStringLiteral("Loading YouTube player…");
    static inline const QString kLoadingAccessibilityLabel = QStringLiteral("Loading YouTube player");
    static inline const QString kFailureText = QStringLiteral("Player unavailable. Open on YouTube.");
    static inline const QString kRetryTitle = QStringLiteral("Retry player");
    static inline const QString kLoadTitle = QStringLiteral("Load YouTube player");
    static inline const QString kLoadNote = QStringLiteral("Playback connects to YouTube");
    static inline const QString kZoomText = QStringLiteral("Zoom in to play");
    static inline const QString kSiteName = QStringLiteral("YouTube");
    static inline const QString kUnloadHelp = QStringLiteral("Unload YouTube player");
    static inline const QString kOpenHelp = QStringLiteral("Open on YouTube");

    YouTubeTileView(const YouTubeVideo& video, const QString& title, QSizeF size, double zoom, bool mediaVisible,
        YouTubePlayerCoordinator& players, QObject* parent = nullptr);
    // Going away releases the player.
    ~YouTubeTileView() override;

    // Media area height in canvas points: what is left above the footer.
    static double mediaHeight(QSizeF size);
    static bool isPlayable(QSizeF size, double zoom);

    // Inputs from the canvas, on every frame that shows the tile. A change
    // that ends playback releases the player.
    void setInputs(const YouTubeVideo& video, const QString& title, QSizeF size, double zoom, bool mediaVisible);
    // The tile left the canvas (its element went, or the canvas is hidden).
    void disappear();
    void applicationResignedActive();
    void systemWillSleep();

    // Actions.
    void load();
    void unload();
    // Opens the canonical watch page in the browser; the player is untouched.
    bool open() const;

    // The player's reports.
    void playerLoaded();
    void playerFailed();

    const QUuid& ownerID() const { return ownerID_; }
    const YouTubeVideo& video() const { return video_; }
    const QString& title() const { return title_; }
    QSizeF size() const { return size_; }
    double zoom() const { return zoom_; }
    bool mediaVisible() const { return mediaVisible_; }
    bool loading() const { return loading_; }
    bool failed() const { return failed_; }
    bool activated() const;
    bool playable() const { return isPlayable(size_, zoom_); }
    YouTubeTileCard card() const;
    bool showsPlayer() const;
    QString accessibilityLabel() const;

Q_SIGNALS:
    void changed();

private:
    void automaticRelease();

    YouTubePlayerCoordinator& players_;
    QUuid ownerID_;
    YouTubeVideo video_;
    QString title_;
    QSizeF size_;
    double zoom_ = 1;
    bool mediaVisible_ = false;
    bool loading_ = false;
    bool failed_ = false;
};

} // namespace quorvel
