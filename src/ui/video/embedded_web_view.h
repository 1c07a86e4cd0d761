#pragma once

#include "platform/clock.h"

#include <QByteArray>
#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>

class QWidget;

namespace quorvel {

// One embedded web page, as the video-site player needs it. The web engine
// behind it is large, so it lives in a module of its own that is loaded on
// the first player (see EmbeddedWebViewLoader); the rest of the application
// knows only this interface.
class EmbeddedWebView {
public:
    // Chromium's code for a cancelled request.
    static constexpr int kAbortedErrorCode = -3;

    struct Handlers {
        std::function<void()> finished;       // the main frame finished loading
        std::function<void(int)> failed;      // the main frame failed, with the engine's error code
        std::function<void()> processEnded;   // the page's renderer process ended
    };

    struct Configuration {
        // Which addresses the main frame may show; everything else is cancelled.
        std::function<bool(const QUrl&)> mainFrameAllowed;
        // A user-initiated link or window for the main frame; the handler
        // re-checks the address before the browser gets it. It is called
        // only shortly after a real press or key reached the view, and once
        // per such input: a page's script cannot open the browser itself.
        std::function<void(const QUrl&)> openInBrowser;
        // Times that window; the system clock when null.
        std::shared_ptr<Clock> clock;
    };

    virtual ~EmbeddedWebView() = default;

    // The view to place over the tile; owned by this object.
    virtual QWidget* widget() = 0;
    virtual void setHandlers(Handlers handlers) = 0;
    // Loads `url` with one added request header, "Referer".
    virtual void load(const QUrl& url, const QByteArray& referer) = 0;
    virtual void stopLoading() = 0;
    // Pauses every media element, stops loading, drops the handlers and
    // replaces the page with an empty one. Safe to run more than once.
    virtual void tearDown() = 0;
};

class EmbeddedWebViewFactory {
public:
    virtual ~EmbeddedWebViewFactory() = default;
    // A new view with a private, off-the-record profile of its own, which
    // goes with the view.
    virtual std::unique_ptr<EmbeddedWebView> create(QWidget* parent, EmbeddedWebView::Configuration configuration) = 0;
};

} // namespace quorvel

#define QuorvelEmbeddedWebViewFactory_iid "com.quorvel.canvas.EmbeddedWebViewFactory/1"
Q_DECLARE_INTERFACE(quorvel::EmbeddedWebViewFactory, QuorvelEmbeddedWebViewFactory_iid)
