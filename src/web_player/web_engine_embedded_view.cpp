#include "web_player/web_engine_embedded_view.h"

#include "web_player/web_player_user_input.h"

#include <QMutexLocker>
#include <QWebEngineDownloadRequest>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace quorvel {

void WebPlayerRefererInterceptor::setTarget(const QUrl& url, const QByteArray& referer)
{
    QMutexLocker lock(&mutex_);
    target_ = url;
    referer_ = referer;
}

void WebPlayerRefererInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info)
{
    QMutexLocker lock(&mutex_);
    if (!target_.isEmpty() && info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame
        && info.requestUrl() == target_)
        info.setHttpHeader("Referer", referer_);
}

WebPlayerPage::WebPlayerPage(QWebEngineProfile* profile, EmbeddedWebView::Configuration configuration,
    WebPlayerUserInput& input, QObject* parent)
    : QWebEnginePage(profile, parent)
    , configuration_(std::move(configuration))
    , input_(input)
{
}

void WebPlayerPage::openIfUserAsked(const QUrl& url)
{
    // The engine reports a script's element.click() and a dispatched click
    // event as a followed link too: only a press or key of the user's own,
    // just before, lets one through.
    if (input_.take() && configuration_.openInBrowser)
        configuration_.openInBrowser(url);
}

bool WebPlayerPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    if (url.isEmpty())
        return false;
    // A link inside an embedded frame navigates that frame.
    if (!isMainFrame)
        return true;
    // A link the user follows in the main frame leaves for the browser; the
    // player stays on its page.
    if (type == NavigationTypeLinkClicked) {
        openIfUserAsked(url);
        return false;
    }
    // Script, form, redirect or history: only the embed page and the empty
    // page may replace what the tile shows.
    return configuration_.mainFrameAllowed && configuration_.mainFrameAllowed(url);
}

WebEngineEmbeddedView::WebEngineEmbeddedView(QWidget* parent, Configuration configuration)
{
    // A profile without a storage name is off the record: nothing the page
    // stores outlives this player or reaches another one.
    profile_ = new QWebEngineProfile;
    interceptor_ = new WebPlayerRefererInterceptor(profile_);
    profile_->setUrlRequestInterceptor(interceptor_);
    QObject::connect(profile_, &QWebEngineProfile::downloadRequested, profile_,
        [](QWebEngineDownloadRequest* download) { download->cancel(); });

    input_ = new WebPlayerUserInput(configuration.clock, profile_);
    page_ = new WebPlayerPage(profile_, std::move(configuration), *input_, nullptr);
    QWebEngineSettings* settings = page_->settings();
    settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, true);
    settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
    settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
    refuseEverythingAsked();

    // A new window is never made; one the user asked for opens in the
    // browser, one a script asked for on its own is dropped.
    QObject::connect(page_, &QWebEnginePage::newWindowRequested, page_,
        [page = page_](QWebEngineNewWindowRequest& request) {
            if (request.isUserInitiated())
                page->openIfUserAsked(request.requestedUrl());
        });
    QObject::connect(page_, &QWebEnginePage::loadingChanged, page_, [this](const QWebEngineLoadingInfo& info) {
        if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) {
            if (handlers_.finished)
                handlers_.finished();
        } else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
            // An error status from the server still shows a page.
            if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain) {
                if (handlers_.finished)
                    handlers_.finished();
            } else if (handlers_.failed) {
                handlers_.failed(info.errorCode());
            }
        }
    });
    QObject::connect(page_, &QWebEnginePage::renderProcessTerminated, page_, [this] {
        if (handlers_.processEnded)
            handlers_.processEnded();
    });

    view_ = new QWebEngineView(parent);
    view_->setPage(page_);
    view_->setContextMenuPolicy(Qt::NoContextMenu);
    input_->watch(view_);
}

void WebEngineEmbeddedView::refuseEverythingAsked()
{
    QWebEnginePage* page = page_;
    QObject::connect(page_, &QWebEnginePage::featurePermissionRequested, page_,
        [page](const QUrl& origin, QWebEnginePage::Feature feature) {
            page->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
        });
    QObject::connect(page_, &QWebEnginePage::fullScreenRequested, page_,
        [](QWebEngineFullScreenRequest request) { request.reject(); });
    QObject::connect(page_, &QWebEnginePage::registerProtocolHandlerRequested, page_,
        [](QWebEngineRegisterProtocolHandlerRequest request) { request.reject(); });
    QObject::connect(page_, &QWebEnginePage::fileSystemAccessRequested, page_,
        [](QWebEngineFileSystemAccessRequest request) { request.reject(); });
}

WebEngineEmbeddedView::~WebEngineEmbeddedView()
{
    handlers_ = {};
    // The page must go before its profile, and the view before the page.
    delete view_.data();
    delete page_;
    delete profile_;
}

QWidget* WebEngineEmbeddedView::widget()
{
    return view_.data();
}

void WebEngineEmbeddedView::setHandlers(Handlers handlers)
{
    handlers_ = std::move(handlers);
}

void WebEngineEmbeddedView::load(const QUrl& url, const QByteArray& referer)
{
    interceptor_->setTarget(url, referer);
    page_->load(url);
}

void WebEngineEmbeddedView::stopLoading()
{
    page_->triggerAction(QWebEnginePage::Stop);
}

void WebEngineEmbeddedView::tearDown()
{
    handlers_ = {};
    interceptor_->setTarget({}, {});
    page_->runJavaScript(QStringLiteral(
        "document.querySelectorAll('video, audio').forEach(function (m) { try { m.pause(); } catch (e) {} });"));
    page_->triggerAction(QWebEnginePage::ExitFullScreen);
    page_->triggerAction(QWebEnginePage::Stop);
    page_->setHtml(QString());
}

} // namespace quorvel
