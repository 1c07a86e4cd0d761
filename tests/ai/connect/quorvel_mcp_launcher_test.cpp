#include "ai/connect/quorvel_mcp_connector.h"
#include "ai/connect/quorvel_mcp_integration.h"
#include "connect_fixture.h"

#include <QJsonDocument>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quorvel {
namespace {

using testing::ConnectFixture;

struct UmaskGuard {
    explicit UmaskGuard(mode_t mask) : previous(::umask(mask)) {}
    ~UmaskGuard() { ::umask(previous); }
    mode_t previous;
};

TEST(Launcher, IsWrittenWithItsLinesAndMode)
{
    ConnectFixture fixture;
    QuorvelMCPConnector connector = fixture.connector();
    connector.appExecutable = QStringLiteral("/opt/Studio's Apps/quorvel");
    const UmaskGuard mask(077);
    EXPECT_EQ(connector.writeShim(), fixture.launcher());
    EXPECT_EQ(testing::fileMode(fixture.launcher()), 0755);
    EXPECT_EQ(QString::fromUtf8(testing::readFileBytes(fixture.launcher())),
              QStringLiteral("#!/bin/sh\n"
                             "# Written by Quorvel. It is refreshed every time Quorvel launches; do not edit.\n"
                             "app='/opt/Studio'\\''s Apps/quorvel'\n"
                             "if [ ! -x \"$app\" ]; then\n"
                             "  echo \"Quorvel was not found at $app. Open Quorvel once to repair this connection.\" >&2\n"
                             "  exit 1\n"
                             "fi\n"
                             "exec \"$app\" \"$@\"\n"));
}

TEST(Launcher, AnUnchangedLauncherKeepsItsFileButGetsItsMode)
{
    ConnectFixture fixture;
    const QuorvelMCPConnector connector = fixture.connector();
    connector.writeShim();
    struct stat before {};
    ::stat(QFile::encodeName(fixture.launcher()).constData(), &before);
    ::chmod(QFile::encodeName(fixture.launcher()).constData(), 0600);
    connector.writeShim();
    struct stat after {};
    ::stat(QFile::encodeName(fixture.launcher()).constData(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(testing::fileMode(fixture.launcher()), 0755);
}

TEST(Launcher, RefreshingFollowsTheAppOnlyWhereALauncherExists)
{
    ConnectFixture fixture;
    QuorvelMCPConnector connector = fixture.connector();
    connector.refreshShimIfPresent();
    EXPECT_FALSE(QFileInfo::exists(fixture.launcher()));
    connector.writeShim();
    connector.appExecutable = QStringLiteral("/moved/quorvel");
    connector.refreshShimIfPresent();
    EXPECT_TRUE(testing::readFileBytes(fixture.launcher()).contains("app='/moved/quorvel'\n"));
    connector.appExecutable.reset();
    EXPECT_NO_THROW(connector.refreshShimIfPresent());
    EXPECT_THROW(connector.configJSON(), QuorvelMCPConnectError);
}

TEST(Launcher, StartsTheAppWithItsArgumentsAndExplainsWhenTheAppIsGone)
{
    ConnectFixture fixture;
    QuorvelMCPConnector connector = fixture.connector();
    const QString app = fixture.root.file(QStringLiteral("Studio's Apps/quorvel"));
    ConnectFixture::writeScript(app, QStringLiteral("#!/bin/sh\necho \"app:$*\"\n"));
    connector.appExecutable = app;
    connector.writeShim();
    QProcess run;
    run.start(fixture.launcher(), {QStringLiteral("--mcp"), QStringLiteral("two words")});
    ASSERT_TRUE(run.waitForFinished(60000));
    EXPECT_EQ(run.exitCode(), 0);
    EXPECT_EQ(run.readAllStandardOutput(), QByteArray("app:--mcp two words\n"));

    QFile::remove(app);
    run.start(fixture.launcher(), {QStringLiteral("--mcp")});
    ASSERT_TRUE(run.waitForFinished(60000));
    EXPECT_EQ(run.exitCode(), 1);
    EXPECT_EQ(QString::fromUtf8(run.readAllStandardError()),
              QStringLiteral("Quorvel was not found at ") + app + QStringLiteral(". Open Quorvel once to repair this connection.\n"));
}

TEST(ClientConfigurations, JsonAndEditorLinkNameTheLauncher)
{
    ConnectFixture fixture;
    const QuorvelMCPConnector connector = fixture.connector();
    EXPECT_EQ(connector.configJSON(), QStringLiteral("{\n"
                                                     "    \"mcpServers\": {\n"
                                                     "        \"quorvel\": {\n"
                                                     "            \"args\": [\n"
                                                     "                \"--mcp\"\n"
                                                     "            ],\n"
                                                     "            \"command\": \"%1\"\n"
                                                     "        }\n"
                                                     "    }\n"
                                                     "}\n")
                                          .arg(fixture.launcher()));
    EXPECT_TRUE(QFileInfo(fixture.launcher()).isExecutable()) << "copying the configuration writes the launcher";

    const QString link = connector.cursorInstallURL().toString(QUrl::FullyEncoded);
    const QString prefix = QStringLiteral("cursor://anysphere.cursor-deeplink/mcp/install?name=quorvel&config=");
    ASSERT_TRUE(link.startsWith(prefix)) << link.toStdString();
    const QString encoded = link.mid(prefix.size());
    EXPECT_FALSE(encoded.contains(u'=') || encoded.contains(u'+') || encoded.contains(u'/') || encoded.contains(u'&'));
    const QByteArray base64 = QByteArray::fromPercentEncoding(encoded.toLatin1());
    const QByteArray expectedJson = "{\"args\":[\"--mcp\"],\"command\":\"" + fixture.launcher().toUtf8() + "\"}";
    EXPECT_EQ(base64, expectedJson.toBase64());
    EXPECT_EQ(encoded, QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(expectedJson.toBase64()))));
    EXPECT_TRUE(encoded.contains(QLatin1String("%2F")) || encoded.contains(QLatin1String("%3D")) || encoded.contains(QLatin1String("%2B")));
}

TEST(ClientConfigurations, TerminalCommandsPerClient)
{
    const QString path = QStringLiteral("/home/me/Studio's/quorvel-mcp");
    const struct {
        QString client;
        QString command;
    } cases[] = {
        {QStringLiteral("claude"), QStringLiteral("claude mcp add --scope user --transport stdio quorvel -- '/home/me/Studio'\\''s/quorvel-mcp' --mcp")},
        {QStringLiteral("codex"), QStringLiteral("codex mcp add quorvel -- '/home/me/Studio'\\''s/quorvel-mcp' --mcp")},
        {QStringLiteral("Claude"), QString()},
        {QStringLiteral(""), QString()},
    };
    for (const auto& item : cases)
        EXPECT_EQ(QuorvelMCPIntegration::command(item.client, path), item.command);
}

} // namespace
} // namespace quorvel
