#pragma once

#include "values/youtube_video.h"
#include "platform/clock.h"

#include <QObject>
#include <QPointer>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace quorvel {

class EmbeddedWebView;
class EmbeddedWebViewFactory;
class YouTubePlayerCoordinator;

// One embedded player of a video-site tile: a web view with a private
// profile that shows the video's embed page. It registers its stop action
// with the coordinator and loads only while its tile owns the slot; a page
// that neither finishes nor fails within 15 seconds is stopped and reported
// as failed. Destroying it tears the web view down (the slot is left to the
// tile). Main thread only.
class YouTubeWebPlayer final : public QObject {
    Q_OBJECT
public:
    static constexpr double kLoadTimeoutSeconds = 15;

    struct Actions {
        std::function<void()> onLoaded;
        std::function<void()> onFailure;
    };

    // `factory` null: the module is missing, and the player reports a failure
    // (asynchronously) once it holds the slot.
    YouTubeWebPlayer(const YouTubeVideo& video, const QUuid& ownerID, YouTubePlayerCoordinator& players,
        EmbeddedWebViewFactory* factory, std::shared_ptr<Clock> clock, QWidget* parent, Actions actions);
    ~YouTubeWebPlayer() override;

    // The web view's widget (null without the module).
    QWidget* widget() const;
    // Whether the coordinator accepted this player (and the page was asked for).
    bool attached() const { return attached_; }
    bool timeoutArmed() const { return timeout_.has_value(); }
    void setActions(Actions actions) { actions_ = std::move(actions); }

    // Opens a main-frame link or window in the browser after the web-address
    // check; the one way out of the player.
    static void openInBrowser(const QUrl& url);

private:
    void armTimeout();
    void cancelTimeout();
    void finished();
    void failed(int code);
    void tearDown();
    void report(const std::function<void()>& action);

    YouTubeVideo video_;
    QUuid ownerID_;
    std::shared_ptr<Clock> clock_;
    Actions actions_;
    std::unique_ptr<EmbeddedWebView> view_;
    std::optional<Clock::TimerId> timeout_;
    bool attached_ = false;
};

} // namespace quorvel
