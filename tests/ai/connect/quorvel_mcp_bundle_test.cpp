/*
 * Checks what staging the MCP bundle leaves on disk: a manifest, a server script and, if asked
 * for, an icon. Most tests go through the executable's --mcpb-stage option, which also covers exit
 * status and output; the last one calls QuorvelMCPBundle::stage() in process and then runs the
 * staged script. The expected tool names are taken from QuorvelMCPTools, so the manifest is held
 * against the definitions themselves.
 */
#include "ai/bridge/quorvel_mcp_tools.h"
#include "ai/connect/quorvel_mcp_bundle.h"
#include "connect_fixture.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using testing::ConnectFixture;

// Text that doesn't parse as a JSON object gives an empty object, not an error, so its keys() list
// is empty.
QJsonObject readManifest(const QString& folder)
{
    return QJsonDocument::fromJson(testing::readFileBytes(folder + QStringLiteral("/manifest.json"))).object();
}

TEST(BundleStaging, WritesTheManifestScriptAndIcon)
{
    ConnectFixture fixture;
    const QString icon = fixture.root.file(QStringLiteral("icon.png"));
    QImage(8, 8, QImage::Format_ARGB32).save(icon);
    // Neither "stage" nor "bundle" exists yet, so staging has to create the parent folder too.
    const QString folder = fixture.root.file(QStringLiteral("stage/bundle"));
    for (int round = 0; round < 2; ++round) {
        const ConnectFixture::Run run = fixture.runApp({QStringLiteral("--mcpb-stage"), folder, QStringLiteral("1.2.3"), icon});
        EXPECT_EQ(run.status, 0) << "staging twice replaces the icon; round " << round;
        EXPECT_EQ(run.out + run.err, QString());
    }
    const QJsonObject manifest = readManifest(folder);
    // keys() returns the names sorted, so a new manifest key belongs at its alphabetical place in
    // this list.
    EXPECT_EQ(manifest.keys(), (QStringList{"author", "compatibility", "description", "display_name", "icon", "keywords",
                                            "long_description", "manifest_version", "name", "prompts_generated", "server",
                                            "tools", "tools_generated", "version"}));
    EXPECT_EQ(manifest.value("version").toString(), QStringLiteral("1.2.3"));
    EXPECT_EQ(manifest.value("icon").toString(), QStringLiteral("icon.png"));
    EXPECT_EQ(manifest.value("compatibility").toObject().value("platforms").toArray(), QJsonArray{QStringLiteral("linux")});
    const QJsonArray tools = manifest.value("tools").toArray();
    // Stops the test here on a mismatch, before the loop below indexes the array. The 18 are 5
    // read tools and 13 write tools; a new tool changes this number and the loop's bound, and a
    // new read tool also the 5 below.
    ASSERT_EQ(tools.size(), 18);
    QStringList expectedNames;
    // Read tools before write tools: the manifest must keep this order, as names are compared by
    // position.
    for (const auto* list : {&QuorvelMCPTools::readDefinitions(), &QuorvelMCPTools::writeDefinitions()}) {
        for (const QuorvelMCPToolDefinition& tool : *list)
            expectedNames.append(tool.name);
    }
    for (int i = 0; i < 18; ++i) {
        // Only these two keys for each tool; input schemas stay out of the manifest.
        EXPECT_EQ(tools[i].toObject().keys(), (QStringList{"description", "name"}));
        EXPECT_EQ(tools[i].toObject().value("name").toString(), expectedNames[i]);
    }
    EXPECT_EQ(QuorvelMCPTools::readDefinitions().size(), 5);
    // Searches the raw bytes, because parsing would turn an escaped "\/" back into "/" and hide
    // the difference. ${__dirname} must also arrive unexpanded.
    const QByteArray text = testing::readFileBytes(folder + QStringLiteral("/manifest.json"));
    EXPECT_TRUE(text.contains("\"${__dirname}/server/quorvel-mcp\"")) << "slashes are not escaped";
    EXPECT_EQ(testing::fileMode(folder + QStringLiteral("/server/quorvel-mcp")), 0755);
    EXPECT_EQ(testing::readFileBytes(folder + QStringLiteral("/icon.png")), testing::readFileBytes(icon));
}

TEST(BundleStaging, WithoutAnIconTheManifestNamesNone)
{
    ConnectFixture fixture;
    const QString folder = fixture.root.file(QStringLiteral("plain"));
    EXPECT_EQ(fixture.runApp({QStringLiteral("--mcpb-stage"), folder, QStringLiteral("2.0")}).status, 0);
    // The key is absent, not empty, when no icon was given.
    EXPECT_FALSE(readManifest(folder).contains(QStringLiteral("icon")));
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/icon.png")));
}

TEST(BundleStaging, UsageAndFailures)
{
    ConnectFixture fixture;
    // The version is missing, which is a usage error with status 2. The folder must not appear, so
    // arguments are checked before anything is written.
    const ConnectFixture::Run usage = fixture.runApp({QStringLiteral("--mcpb-stage"), fixture.root.file(QStringLiteral("x"))});
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.err, QStringLiteral("Usage: --mcpb-stage <directory> <version> [icon.png]\n"));
    EXPECT_FALSE(QFile::exists(fixture.root.file(QStringLiteral("x"))));

    const QString folder = fixture.root.file(QStringLiteral("noicon"));
    const QString missing = fixture.root.file(QStringLiteral("missing.png"));
    // The arguments are complete but the icon doesn't exist, so this is a failure at work with
    // status 1. The manifest and the script are in place by then, and a failed run doesn't take
    // them back.
    const ConnectFixture::Run failed = fixture.runApp({QStringLiteral("--mcpb-stage"), folder, QStringLiteral("1"), missing});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, QStringLiteral("Couldn't stage the MCP bundle: No such file or directory: ") + missing + u'\n');
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/manifest.json"))) << "earlier files stay";
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/server/quorvel-mcp")));
}

TEST(BundleStaging, TheServerScriptHandsOffToTheLauncherOrExplains)
{
    ConnectFixture fixture;
    const QString folder = fixture.root.file(QStringLiteral("b"));
    QuorvelMCPBundle::stage(folder, QStringLiteral("1"), std::nullopt);
    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), fixture.home());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), fixture.dataHome());
    run.setProcessEnvironment(environment);
    // The fixture made the data folder but no launcher, so the script has nothing to hand off to
    // and must explain itself on the error stream.
    run.start(folder + QStringLiteral("/server/quorvel-mcp"), {QStringLiteral("--mcp")});
    ASSERT_TRUE(run.waitForFinished(60000));
    EXPECT_EQ(run.exitCode(), 1);
    EXPECT_EQ(run.readAllStandardError(),
              QByteArray("Quorvel isn't set up on this computer yet. Open Quorvel, choose AI > Connect AI Tools, then restart Claude.\n"));

    // Put where the script looks under XDG_DATA_HOME. It echoes its arguments, so the output
    // "launcher:--mcp" proves both the handoff and that --mcp was passed on.
    ConnectFixture::writeScript(fixture.launcher(), QStringLiteral("#!/bin/sh\necho \"launcher:$*\"\n"));
    // Reuses the same QProcess and its environment, which is possible because the first run has
    // finished.
    run.start(folder + QStringLiteral("/server/quorvel-mcp"), {QStringLiteral("--mcp")});
    ASSERT_TRUE(run.waitForFinished(60000));
    EXPECT_EQ(run.exitCode(), 0);
    EXPECT_EQ(run.readAllStandardOutput(), QByteArray("launcher:--mcp\n"));
}

} // namespace
} // namespace quorvel
