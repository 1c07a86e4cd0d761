#pragma once

#include "ui/video/embedded_web_view.h"

#include <QMutex>
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>

class QWebEngineProfile;
class QWebEngineView;

namespace quorvel {

// Adds the "Referer" header to the one page request it is told about.
// Chromium may drop a header set on the request itself, so it goes here.
class WebPlayerRefererInterceptor final : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void setTarget(const QUrl& url, const QByteArray& referer);
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

private:
    QMutex mutex_;
    QUrl target_;
    QByteArray referer_;
};

class WebPlayerUserInput;

// The page of the player: the main frame stays on the allowed addresses,
// links the user clicks in it go to the browser, sub-frames navigate in place.
class WebPlayerPage final : public QWebEnginePage {
    Q_OBJECT
public:
    WebPlayerPage(QWebEngineProfile* profile, EmbeddedWebView::Configuration configuration, WebPlayerUserInput& input,
        QObject* parent);

    // Hands `url` to the browser when a real input permits it.
    void openIfUserAsked(const QUrl& url);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

private:
    EmbeddedWebView::Configuration configuration_;
    WebPlayerUserInput& input_;
};

class WebEngineEmbeddedView final : public EmbeddedWebView {
public:
    WebEngineEmbeddedView(QWidget* parent, Configuration configuration);
    ~WebEngineEmbeddedView() override;

    QWidget* widget() override;
    void setHandlers(Handlers handlers) override;
    void load(const QUrl& url, const QByteArray& referer) override;
    void stopLoading() override;
    void tearDown() override;

private:
    void refuseEverythingAsked();

    Handlers handlers_;
    QWebEngineProfile* profile_ = nullptr;
    WebPlayerRefererInterceptor* interceptor_ = nullptr;
    WebPlayerPage* page_ = nullptr;
    WebPlayerUserInput* input_ = nullptr;
    QPointer<QWebEngineView> view_;
};

} // namespace quorvel
