#pragma once

#include "ui/video/embedded_web_view.h"

#include <QObject>

namespace quorvel {

// The entry of the web engine module that the application loads on its
// first embedded player.
class WebPlayerModule final : public QObject, public EmbeddedWebViewFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QuorvelEmbeddedWebViewFactory_iid)
    Q_INTERFACES(quorvel::EmbeddedWebViewFactory)
public:
    std::unique_ptr<EmbeddedWebView> create(QWidget* parent, EmbeddedWebView::Configuration configuration) override;
};

} // namespace quorvel
