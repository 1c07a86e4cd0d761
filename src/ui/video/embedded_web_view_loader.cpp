#include "ui/video/embedded_web_view_loader.h"

#include "ui/video/embedded_web_view.h"
#include "platform/logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QPluginLoader>

namespace quorvel {

namespace {

struct EmbeddedWebViewModule {
    QString directory;
    bool tried = false;
    EmbeddedWebViewFactory* factory = nullptr;
};

EmbeddedWebViewModule& embeddedWebViewModule()
{
    static EmbeddedWebViewModule module;
    return module;
}

} // namespace

void EmbeddedWebViewLoader::setDirectory(const QString& directory)
{
    embeddedWebViewModule().directory = directory;
}

QString EmbeddedWebViewLoader::modulePath()
{
    const QString& directory = embeddedWebViewModule().directory;
    return QDir(directory.isEmpty() ? QCoreApplication::applicationDirPath() : directory)
        .filePath(QStringLiteral("libquorvel_web_player.so"));
}

bool EmbeddedWebViewLoader::loaded()
{
    return embeddedWebViewModule().factory != nullptr;
}

EmbeddedWebViewFactory* EmbeddedWebViewLoader::factory()
{
    EmbeddedWebViewModule& module = embeddedWebViewModule();
    if (module.tried)
        return module.factory;
    module.tried = true;
    // The loader is never deleted: the module stays for the process's life.
    auto* loader = new QPluginLoader(modulePath());
    QObject* instance = loader->instance();
    module.factory = qobject_cast<EmbeddedWebViewFactory*>(instance);
    if (!module.factory)
        qCWarning(lcCanvas, "The embedded player module could not be loaded: %s",
            qUtf8Printable(loader->errorString()));
    return module.factory;
}

} // namespace quorvel
