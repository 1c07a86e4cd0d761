// The one Quorvel executable. The mode is chosen from the command line: the
// tool modes run without a window, anything else starts the application.
#include "app/canvas_layout_lab.h"
#include "app/quorvel_application.h"
#include "metadata/isolated_metadata_processor.h"
#include "metadata/metadata_processor_mode.h"

#include <QApplication>
#include <QCoreApplication>
#include <QStringList>
#include <QStyle>
#include <QStyleFactory>

#include <cstdio>

namespace {

// Tool modes served by their own subsystems; until those are built this
// executable says so instead of starting the windowed application.
bool isToolMode(const QStringList& arguments)
{
    static const QStringList tools = {QStringLiteral("--mcp"), QStringLiteral("--mcp-install"), QStringLiteral("--mcp-status"),
                                      QStringLiteral("--mcpb-stage")};
    for (const QString& tool : tools) {
        if (arguments.contains(tool))
            return true;
    }
    const qsizetype host = arguments.indexOf(QStringLiteral("--mcp-test-host"));
    return host >= 0 && host + 2 < arguments.size();
}

} // namespace

int main(int argc, char** argv)
{
    // The helper that runs file-parsing extractors for the application.
    if (quorvel::MetadataProcessorMode::requested(argc, argv))
        return quorvel::MetadataProcessorMode::run(argc, argv);

    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    if (isToolMode(arguments)) {
        QCoreApplication app(argc, argv);
        std::fprintf(stderr, "Quorvel: this mode is not available in this build.\n");
        return 1;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvel"));
    QApplication::setOrganizationName(QStringLiteral("Quorvel"));
    QApplication::setDesktopFileName(QStringLiteral("quorvel"));
    if (arguments.contains(QStringLiteral("--layout-lab"))) {
        // The lab is its own process with no workspace; it always shows the
        // light scheme so recordings compare.
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(QApplication::style()->standardPalette());
        quorvel::CanvasLayoutLab lab(quorvel::CanvasLayoutLabSettings::fromEnvironment());
        lab.show();
        return QApplication::exec();
    }
    quorvel::IsolatedMetadataProcessor::configure(QCoreApplication::applicationFilePath(),
                                                  {QString::fromLatin1(quorvel::MetadataProcessorMode::kArgument)});
    quorvel::QuorvelApplication application;
    return application.run(arguments);
}
