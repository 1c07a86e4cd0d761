#include "ui/video/embedded_web_view_loader.h"

#include "ui/video/embedded_web_view.h"
#include "platform/logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QPluginLoader>
#include <QSurfaceFormat>

// Qt's own setter of the context every shared context joins (QtGui exports
// it; the application object calls it at start when asked to share contexts).
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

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

// The web engine composes its pages through a context shared with the
// widgets'. Asking for sharing before the application object would create
// that context, and load the whole OpenGL stack, at every start; only a
// player needs it, so it is made here, just before the engine loads.
void embeddedWebViewShareContexts()
{
    if (QOpenGLContext::globalShareContext())
        return;
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // As the application object does: the context is published even when it
    // cannot be created (the engine reads its format and then draws in
    // software).
    auto* context = new QOpenGLContext(qGuiApp);
    context->setFormat(QSurfaceFormat::defaultFormat());
    if (!context->create())
        qCInfo(lcCanvas, "No OpenGL context to share with the embedded player; its pages draw in software");
    qt_gl_set_global_share_context(context);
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
    embeddedWebViewShareContexts();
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
