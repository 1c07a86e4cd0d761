#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// In a build with the undefined-behaviour sanitizer, a finding stops the
// program, whatever the sanitizer's run-time options say: a test that met
// undefined behaviour and went on would pass with the finding in its log.
TEST(UndefinedBehaviourTest, AFindingStopsTheProgram)
{
#ifndef QUORVEL_UNDEFINED_BEHAVIOUR_SANITIZED
    GTEST_SKIP() << "only a build with the undefined-behaviour sanitizer can tell";
#else
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("UBSAN_OPTIONS"));
    child.setProcessEnvironment(environment);
    child.start(QStringLiteral(QUORVEL_UNDEFINED_BEHAVIOUR_CHILD), {});
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(child.waitForFinished(60000));
    const std::string errors = child.readAllStandardError().toStdString();
    EXPECT_NE(errors.find("runtime error: signed integer overflow"), std::string::npos) << errors;
    EXPECT_TRUE(child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) << errors;
    EXPECT_TRUE(child.readAllStandardOutput().isEmpty());
#endif
}

} // namespace
} // namespace quorvel
