// Shared main() for every test binary: a QApplication on the offscreen
// platform (widgets, fonts and images all work headless), then GoogleTest.
#include "platform/process_pools.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The process's worker pools stop before the application object goes.
    const quorvel::ProcessPools::StopBeforeExit stopPools;
    QApplication::setApplicationName(QStringLiteral("QuorvelTests"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
