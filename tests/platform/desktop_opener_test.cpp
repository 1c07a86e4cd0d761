// Opening an address through the desktop's launchers, with stand-ins on
// PATH: whether one answered is told, so that a desktop without a browser
// or file manager never fails unseen.
#include "platform/desktop_opener.h"

#include "support/desktop_launchers.h"
#include "support/test_support.h"

#include <QObject>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace quorvel::testing {
namespace {

TEST(DesktopOpener, TellsWhetherALauncherOpenedTheAddress)
{
    const QUrl page(QStringLiteral("https://example.org/a page?x=1"));
    struct Case {
        const char* name;
        // An empty optional means that launcher is not on PATH; a number is the code it exits
        // with. So {3, 0, nullopt} has xdg-open fail and gio succeed.
        DesktopLaunchers::Codes codes;
        bool opened;
        bool gioAsked;
    };
    const Case cases[] = {
        {"xdg-open opens it", {0, 0, std::nullopt}, true, false},
        {"xdg-open finds no browser, gio opens it", {3, 0, std::nullopt}, true, true},
        {"no xdg-open, gio opens it", {std::nullopt, 0, std::nullopt}, true, true},
        {"both fail", {4, 2, std::nullopt}, false, true},
        {"neither is installed", {std::nullopt, std::nullopt, std::nullopt}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopLaunchers launchers(c.codes);
        QObject context;
        std::optional<bool> answer;
        DesktopOpener::open(page, &context, [&](bool opened) { answer = opened; });
        ASSERT_TRUE(processEventsUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(*answer, c.opened);
        if (c.codes.xdgOpen) {
            // The space in the address must reach the launcher percent-encoded, as a%20page, and
            // as a single argument.
            EXPECT_EQ(launchers.calls(QStringLiteral("xdg-open")).trimmed(), page.toString(QUrl::FullyEncoded));
        }
        EXPECT_EQ(!launchers.calls(QStringLiteral("gio")).isEmpty(), c.gioAsked);
        if (c.gioAsked) {
            // Unlike xdg-open, gio needs the subcommand open before the address.
            EXPECT_EQ(launchers.calls(QStringLiteral("gio")).trimmed(), QStringLiteral("open ") + page.toString(QUrl::FullyEncoded));
        }
    }
}

TEST(DesktopOpener, AFolderIsHandedOverAsItsPathAndAGoneContextHearsNothing)
{
    // Both launchers fail, so gio is reached as well, and its recorded call shows that the first
    // attempt went on after its context had died.
    DesktopLaunchers launchers({1, 1, std::nullopt});
    TempFolder folder;
    bool answered = false;
    {
        QObject context;
        DesktopOpener::open(QUrl::fromLocalFile(folder.path()), &context, [&](bool) { answered = true; });
    }
    // The launchers still run to their end; nobody is told.
    ASSERT_TRUE(processEventsUntil([&] { return !launchers.calls(QStringLiteral("gio")).isEmpty(); }));
    EXPECT_EQ(launchers.calls(QStringLiteral("xdg-open")).trimmed(), folder.path());
    QObject later;
    // Starts as true, so that only the callback can make it false.
    bool laterAnswer = true;
    bool laterTold = false;
    DesktopOpener::open(QUrl::fromLocalFile(folder.path()), &later, [&](bool opened) {
        laterAnswer = opened;
        laterTold = true;
    });
    ASSERT_TRUE(processEventsUntil([&] { return laterTold; }));
    EXPECT_FALSE(laterAnswer);
    // Checked last, after the event loop has also carried a whole second attempt, which gives a
    // stray first answer time to show up.
    EXPECT_FALSE(answered);
}

} // namespace
} // namespace quorvel::testing
