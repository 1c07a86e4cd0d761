// The inspector's line on where an AI-made element came from.
#include "ui/inspector/provenance_line.h"
#include "support/test_support.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace quorvel::testing {
namespace {

// Builds an AI-made record with a fixed creation time. Noon UTC is still 4 March at offsets from
// -12 hours to just under +12, which keeps the "Mar 4" of the expected texts steady.
ElementProvenance provenance(std::optional<QString> client, std::optional<QString> fetched, std::optional<QString> asset = std::nullopt)
{
    ElementProvenance p;
    p.author = ElementProvenance::Author::AI;
    p.client = std::move(client);
    p.createdAt = QDateTime(QDate(2026, 3, 4), QTime(12, 0), Qt::UTC);
    p.fetchedFrom = std::move(fetched);
    p.assetURL = std::move(asset);
    return p;
}

TEST(ProvenanceLineText, NamesTheClientTheSiteAndTheDay)
{
    const struct {
        std::optional<QString> client, fetched, asset;
        const char* expected;
        bool clickable;
    } cases[] = {
        {QStringLiteral("acceptance"), QStringLiteral("https://example.com/a"), {}, "Collected by acceptance from example.com · Mar 4", true},
        {QStringLiteral("Claude"), QStringLiteral("https://www.shop.www.example.com/"), {}, "Collected by Claude from shop.example.com · Mar 4", true},
        {QStringLiteral("Claude"), {}, QStringLiteral("http://cdn.example.org/x.png"), "Collected by Claude from cdn.example.org · Mar 4", true},
        {QStringLiteral("Claude"), {}, {}, "Added by Claude · Mar 4", false},
        {QStringLiteral("Claude"), QStringLiteral("not an address"), QStringLiteral("https://example.com"), "Added by Claude · Mar 4", false},
        // Only web addresses name a site or open anything.
        {QStringLiteral("Claude"), QStringLiteral("file:///etc/passwd"), {}, "Added by Claude · Mar 4", false},
        {QStringLiteral("Claude"), QStringLiteral("foo:bar"), {}, "Added by Claude · Mar 4", false},
        // Names a client could hide behind read as a generic AI tool.
        {QString(), {}, {}, "Added by AI tool · Mar 4", false},
        {QStringLiteral("You"), {}, {}, "Added by AI tool · Mar 4", false},
        {QStringLiteral("Quorvel"), {}, {}, "Added by AI tool · Mar 4", false},
        {QStringLiteral("<b>x</b>"), {}, {}, "Added by <b>x</b> · Mar 4", false},
    };
    for (const auto& c : cases) {
        const ElementProvenance p = provenance(c.client, c.fetched, c.asset);
        // The expected texts hold a middle dot outside ASCII, so the char literals are decoded as
        // UTF-8.
        EXPECT_EQ(ProvenanceLine::textFor(p).text, QString::fromUtf8(c.expected));
        ProvenanceLine line(p);
        EXPECT_EQ(line.clickable(), c.clickable) << c.expected;
    }
    const ProvenanceLine::Text text = ProvenanceLine::textFor(provenance(QStringLiteral("Claude"), QStringLiteral("https://www.example.com")));
    EXPECT_EQ(text.text.mid(text.hostStart, text.hostLength), QStringLiteral("example.com"));
}

// A fake xdg-open first on PATH records what would reach the browser.
class ProvenanceLineClick : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bin.isValid());
        QFile script(bin.filePath(QStringLiteral("xdg-open")));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // The script appends its arguments as one line per call, so several openings would all
        // stay visible in the log.
        script.write(QStringLiteral("#!/bin/sh\necho \"$@\" >> %1\n").arg(log()).toUtf8());
        script.close();
        // A program is found through PATH only if it may be executed, so the owner gets that right
        // once the script is written and closed.
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        oldPath = qgetenv("PATH");
        // The old PATH stays behind the new folder, so other programs are still found.
        qputenv("PATH", bin.path().toUtf8() + ':' + oldPath);
    }
    // The environment belongs to the whole process, so a changed PATH would carry over into later
    // tests.
    void TearDown() override { qputenv("PATH", oldPath); }
    QString log() const { return bin.filePath(QStringLiteral("opened.log")); }
    // A log that does not exist yet reads as empty, which lets the test poll it before the script
    // has run.
    QByteArray logged() const
    {
        QFile file(log());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir bin;
    QByteArray oldPath;
};

TEST_F(ProvenanceLineClick, OnlyAWebAddressReachesTheBrowser)
{
    // The web line last: once it is logged, anything the others started
    // would have been logged before it.
    for (const QString& source : {QStringLiteral("file:///etc/passwd"), QStringLiteral("foo:bar"), QStringLiteral("https://example.com/a")}) {
        ProvenanceLine line(provenance(QStringLiteral("Claude"), source));
        line.resize(300, 30);
        line.show();
        QTest::mouseClick(&line, Qt::LeftButton, {}, QPoint(20, 8));
        QApplication::processEvents();
    }
    // The opener runs as a separate process, so its line may arrive after the click has returned;
    // the wait gives it up to five seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return logged().contains("example.com"); }, 5000)) << "the opener on PATH runs";
    // Comparing the whole log, not just searching it, shows that the file: and foo: addresses were
    // not passed on. The newline comes from echo.
    EXPECT_EQ(logged(), QByteArray("https://example.com/a\n"));
}

TEST(ProvenanceLineScreen, DrawsThePlainLine)
{
    QWidget host;
    host.resize(260, 60);
    auto* line = new ProvenanceLine(provenance(QStringLiteral("<b>x</b>"), QStringLiteral("https://www.example.com/a")), &host);
    // The height is asked for the same 240 points the line is given, so text that wraps at that
    // width still fits.
    line->setGeometry(8, 8, 240, line->heightForWidth(240));
    host.show();
    QApplication::processEvents();
    EXPECT_TRUE(saveTestShot(host.grab().toImage(), QStringLiteral("review/provenance.png")));
    // The client's name keeps its angle brackets as plain characters; they are not taken as
    // markup.
    EXPECT_EQ(line->accessibleName(), QStringLiteral("Collected by <b>x</b> from example.com · Mar 4"));
}

} // namespace
} // namespace quorvel::testing
