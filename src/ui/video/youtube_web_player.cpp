#include "ui/video/youtube_web_player.h"

#include "ui/video/embedded_web_view.h"
#include "media/youtube_embed_origin.h"
#include "media/youtube_player_coordinator.h"
#include "values/web_address.h"
#include "platform/logging.h"

#include <QDesktopServices>
#include <QWidget>

namespace quorvel {

YouTubeWebPlayer::YouTubeWebPlayer(const YouTubeVideo& video, const QUuid& ownerID, YouTubePlayerCoordinator& players,
    EmbeddedWebViewFactory* factory, std::shared_ptr<Clock> clock, QWidget* parent, Actions actions)
    : QObject(parent)
    , video_(video)
    , ownerID_(ownerID)
    , clock_(clock ? std::move(clock) : Clock::system())
    , actions_(std::move(actions))
{
    // The stop action holds this player weakly: a removed player is never
    // kept alive by the slot, and an action that outlives it does nothing.
    QPointer<YouTubeWebPlayer> self(this);
    attached_ = players.attach(ownerID_, [self] {
        if (self)
            self->tearDown();
    });
    if (!attached_)
        return; // the tile lost the slot meanwhile: load nothing, report nothing
    if (factory) {
        EmbeddedWebView::Configuration configuration;
        configuration.mainFrameAllowed = [](const QUrl& url) { return YouTubeEmbedOrigin::allowsMainFrame(url); };
        configuration.openInBrowser = [](const QUrl& url) { openInBrowser(url); };
        configuration.clock = clock_;
        view_ = factory->create(parent, std::move(configuration));
    }
    if (!view_) {
        clock_->schedule(0, this, [this] { report(actions_.onFailure); });
        return;
    }
    view_->setHandlers({
        [this] { finished(); },
        [this](int code) { failed(code); },
        [this] {
            cancelTimeout();
            report(actions_.onFailure);
        },
    });
    armTimeout();
    view_->load(YouTubeEmbedOrigin::embedURL(video_), YouTubeVideo::clientOrigin().toString(QUrl::FullyEncoded).toUtf8());
}

YouTubeWebPlayer::~YouTubeWebPlayer()
{
    tearDown();
    // The view (and with it the page and its profile) goes now.
    view_.reset();
}

QWidget* YouTubeWebPlayer::widget() const
{
    return view_ ? view_->widget() : nullptr;
}

void YouTubeWebPlayer::openInBrowser(const QUrl& url)
{
    if (const auto checked = validWebURL(url.toString(QUrl::FullyEncoded)))
        QDesktopServices::openUrl(*checked);
    else
        qCInfo(lcCanvas, "The embedded player kept a link that is not a web address");
}

void YouTubeWebPlayer::armTimeout()
{
    cancelTimeout();
    timeout_ = clock_->schedule(kLoadTimeoutSeconds, this, [this] {
        timeout_.reset();
        if (view_)
            view_->stopLoading();
        report(actions_.onFailure);
    });
}

void YouTubeWebPlayer::cancelTimeout()
{
    if (timeout_)
        clock_->cancel(*timeout_);
    timeout_.reset();
}

void YouTubeWebPlayer::finished()
{
    cancelTimeout();
    report(actions_.onLoaded);
}

void YouTubeWebPlayer::failed(int code)
{
    // A cancelled request (our own navigation policy cancels some) is no
    // failure; if the page then never finishes, the time-out says so.
    if (code == EmbeddedWebView::kAbortedErrorCode)
        return;
    cancelTimeout();
    report(actions_.onFailure);
}

void YouTubeWebPlayer::tearDown()
{
    cancelTimeout();
    if (view_)
        view_->tearDown();
}

void YouTubeWebPlayer::report(const std::function<void()>& action)
{
    // A copy: the action may end this player.
    if (const std::function<void()> run = action)
        run();
}

} // namespace quorvel
