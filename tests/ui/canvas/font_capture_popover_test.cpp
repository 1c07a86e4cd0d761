#include "ui/canvas/font_capture_popover.h"

#include <QDir>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(FontCapture, AddressCheck)
{
    struct Case {
        const char* text;
        std::optional<QString> accepted;
    };
    const std::vector<Case> cases{
        {"", std::nullopt},
        {"fonts.google.com/specimen/Inter", QStringLiteral("https://fonts.google.com/specimen/Inter")},
        {"example.com/page", std::nullopt},
        {"ftp://host/x.ttf", std::nullopt},
        {"HTTPS://cdn.example.com/Font.WOFF2", QStringLiteral("https://cdn.example.com/Font.WOFF2")},
        {"https://cdn.example.com/a.ttf?v=3", QStringLiteral("https://cdn.example.com/a.ttf?v=3")},
        {"  https://fontshare.com/fonts/satoshi  ", QStringLiteral("https://fontshare.com/fonts/satoshi")},
        {"https://cdn.example.com/a\n.ttf", std::nullopt},
        {"example.com/?next=https://x.com/a.ttf", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<QUrl> url = FontCapturePopover::checkedAddress(QString::fromLatin1(c.text));
        EXPECT_EQ(url ? std::optional<QString>(url->toString()) : std::nullopt, c.accepted) << c.text;
    }
}

TEST(FontCapture, RefusedAddressShowsTheLineAndKeepsTheText)
{
    FontCapturePopover popover;
    popover.open();
    QSignalSpy submitted(&popover, &FontCapturePopover::urlSubmitted);
    for (const char* text : {"example.com/page", "ftp://host/x.ttf"}) {
        popover.field()->setText(QString::fromLatin1(text));
        QTest::keyClick(popover.field(), Qt::Key_Return);
        EXPECT_EQ(popover.error(), "Paste a Google Fonts or Fontshare family URL, or a direct font-file URL.") << text;
        EXPECT_EQ(popover.field()->text(), QString::fromLatin1(text));
    }
    EXPECT_EQ(submitted.count(), 0);
    popover.field()->setText(QStringLiteral("fonts.google.com/specimen/Inter"));
    QTest::keyClick(popover.field(), Qt::Key_Return);
    ASSERT_EQ(submitted.count(), 1);
    const QString shots = qEnvironmentVariable("QUORVEL_SHOT_DIR");
    if (!shots.isEmpty()) {
        // The field was last submitted with an accepted address, so a refused one is entered again
        // to get the error line into the picture.
        popover.field()->setText(QStringLiteral("example.com/page"));
        popover.submit();
        QDir().mkpath(shots);
        popover.grab().save(QDir(shots).filePath(QStringLiteral("font-capture-popover.png")));
    }
}

} // namespace
} // namespace quorvel
