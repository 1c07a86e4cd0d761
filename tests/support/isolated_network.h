#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace quorvel::testing {

// Addresses the isolated network gives its loopback device besides
// 127.0.0.1: a documentation address that counts as public internet, and
// one from the benchmarking block, which the public-web rules refuse.
inline const QString kIsolatedPublicAddress = QStringLiteral("203.0.113.10");
inline const QString kIsolatedBenchmarkAddress = QStringLiteral("198.18.0.10");

// Runs the current test again in a child process inside a network namespace
// of its own that holds only the loopback device (with the two addresses
// above on it), so nothing it sends can leave the machine. Returns true in
// that child, where the test goes on; in the calling process it waits for
// the child, fails the test when the child failed, and returns false.
//
//   if (!insideIsolatedNetwork()) return;
inline bool insideIsolatedNetwork()
{
    if (qEnvironmentVariable("QUORVEL_TEST_ISOLATED_NETWORK") == u"1")
        return true;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString filter = QString::fromUtf8(test->test_suite_name()) + u'.' + QString::fromUtf8(test->name());
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUORVEL_TEST_ISOLATED_NETWORK"), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    const QString setUp = QStringLiteral("ip link set lo up && ip addr add %1/32 dev lo && ip addr add %2/32 dev lo && exec \"$0\" \"$@\"")
                              .arg(kIsolatedPublicAddress, kIsolatedBenchmarkAddress);
    // -r: a user namespace of its own, so this works with or without privilege.
    child.start(QStringLiteral("unshare"), { QStringLiteral("-r"), QStringLiteral("-n"), QStringLiteral("--"), QStringLiteral("sh"),
                                             QStringLiteral("-c"), setUp, QCoreApplication::applicationFilePath(),
                                             QStringLiteral("--gtest_filter=") + filter });
    child.waitForStarted();
    child.waitForFinished(120000);
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.constData();
    EXPECT_EQ(child.exitCode(), 0) << output.constData();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();
    return false;
}

} // namespace quorvel::testing
