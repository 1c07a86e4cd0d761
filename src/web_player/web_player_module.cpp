/*
 * Creates the web engine view behind the EmbeddedWebView interface and passes its ownership to the
 * caller.
 */
#include "web_player/web_player_module.h"

#include "web_player/web_engine_embedded_view.h"

namespace quorvel {

std::unique_ptr<EmbeddedWebView> WebPlayerModule::create(QWidget* parent, EmbeddedWebView::Configuration configuration)
{
    return std::make_unique<WebEngineEmbeddedView>(parent, std::move(configuration));
}

} // namespace quorvel
