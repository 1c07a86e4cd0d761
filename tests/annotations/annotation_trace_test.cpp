// The open-latency trace: lines by pointer and by keyboard, labels, and
// only the user's own regular files as flag, label and trace.

#include "annotations/annotation_open_latency_trace.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {
namespace {

namespace Trace = AnnotationOpenLatencyTrace;

// Points the trace at files in a temporary folder and at a clock moved by hand. The environment is
// replaced globally, and its clock captures this fixture, so TearDown() must reset it before the
// fixture is destroyed.
class AnnotationTraceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Trace::Environment env;
        env.flagPath = folder.file(QStringLiteral("enabled"));
        env.labelPath = folder.file(QStringLiteral("label"));
        env.tracePath = folder.file(QStringLiteral("trace.jsonl"));
        env.uptime = [this] { return now; };
        Trace::setEnvironment(env);
    }
    void TearDown() override { Trace::resetEnvironment(); }

    // An empty file is enough: its presence is what turns the trace on.
    void enable() { testing::writeFileBytes(folder.file(QStringLiteral("enabled")), QByteArray()); }
    QList<QJsonObject> lines() const
    {
        QList<QJsonObject> result;
        const QByteArray bytes = testing::readFileBytes(folder.file(QStringLiteral("trace.jsonl")));
        for (const QByteArray& line : bytes.split('\n')) {
            // The piece after the last line break is empty and is no record.
            if (!line.isEmpty())
                result.append(QJsonDocument::fromJson(line).object());
        }
        return result;
    }
    // Plays one complete opening: 10 ms from begin to update and 5 ms more to the draw, 15 ms in
    // all. Begin and draw must carry the same id for a line to be written.
    void open(const QUuid& id)
    {
        Trace::begin(id);
        now += 0.010;
        Trace::updated(id);
        now += 0.005;
        Trace::drawn(id);
    }

    testing::TempFolder folder;
    double now = 100;
};

TEST_F(AnnotationTraceTest, OffWithoutTheFlag)
{
    Trace::pointerEvent(true, now, 1);
    open(QUuid::createUuid());
    EXPECT_FALSE(QFile::exists(folder.file(QStringLiteral("trace.jsonl"))));
}

TEST_F(AnnotationTraceTest, PointerAndKeyboardLines)
{
    enable();
    const struct {
        const char* name;
        bool click;
        // Seconds between the release and the opening; 0.02 still counts as the cause, 5.0 does
        // not.
        double releaseAge;
        QString input;
        // A line tied to a click carries five more fields than one without.
        qsizetype keys;
    } cases[] = {
        { "keyboard", false, 0, "accessibility_or_keyboard", 4 },
        { "click", true, 0.02, "pointer", 9 },
        { "release too old", true, 5.0, "accessibility_or_keyboard", 4 },
    };
    for (const auto& c : cases) {
        // Removing the file leaves only this case's line to be counted, and clearing the current
        // release keeps the previous click from attaching to it.
        QFile::remove(folder.file(QStringLiteral("trace.jsonl")));
        Trace::setCurrentRelease(std::nullopt);
        if (c.click) {
            Trace::pointerEvent(true, now, 7);
            now += 0.08;
            Trace::pointerEvent(false, now, 7);
            // The number matches the one given with the pointer events, which ties this opening to
            // that release.
            Trace::setCurrentRelease(7);
            now += c.releaseAge;
        }
        open(QUuid::createUuid());
        const QList<QJsonObject> written = lines();
        ASSERT_EQ(written.size(), 1) << c.name;
        EXPECT_EQ(written[0].value("input").toString(), c.input) << c.name;
        EXPECT_EQ(written[0].keys().size(), c.keys) << c.name;
        EXPECT_EQ(written[0].value("label").toString(), QStringLiteral("unlabelled")) << c.name;
        // Time runs from begin() for a click as well, so the 80 ms press and the release age are
        // not included. The tolerance covers rounding in the summed clock.
        EXPECT_NEAR(written[0].value("action_to_draw_ms").toDouble(), 15, 1e-6) << c.name;
    }
    // A release in another window does not attach.
    QFile::remove(folder.file(QStringLiteral("trace.jsonl")));
    Trace::pointerEvent(true, now, 7);
    Trace::pointerEvent(false, now, 7);
    // No time has passed since the release, so the differing number, 8 against 7, is the sole
    // reason it does not attach.
    Trace::setCurrentRelease(8);
    open(QUuid::createUuid());
    EXPECT_EQ(lines().first().value("input").toString(), QStringLiteral("accessibility_or_keyboard"));
}

TEST_F(AnnotationTraceTest, OneLinePerOpenAtTheFirstDrawAfterAnUpdate)
{
    enable();
    const QUuid first = QUuid::createUuid();
    const QUuid second = QUuid::createUuid();
    Trace::begin(first);
    Trace::begin(second); // drops the first without a line
    Trace::drawn(second); // before an update: nothing
    // The first id was dropped by the second begin, so neither this update nor its draw below may
    // write anything.
    Trace::updated(first);
    Trace::updated(second);
    Trace::drawn(first);
    Trace::drawn(second);
    Trace::drawn(second);
    // The line comes from the second id's first draw after its update; the repeated draw finds the
    // opening already finished.
    EXPECT_EQ(lines().size(), 1);
}

TEST_F(AnnotationTraceTest, LabelsAreTrimmedAndOnlyOwnRegularFilesCount)
{
    enable();
    testing::writeFileBytes(folder.file(QStringLiteral("label")), "  run one\n");
    open(QUuid::createUuid());
    // The label is looked up for each opening, so removing the file between two of them affects
    // the second line only.
    QFile::remove(folder.file(QStringLiteral("label")));
    open(QUuid::createUuid());
    ASSERT_EQ(lines().size(), 2);
    EXPECT_EQ(lines()[0].value("label").toString(), QStringLiteral("run one"));
    EXPECT_EQ(lines()[1].value("label").toString(), QStringLiteral("unlabelled"));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(folder.file(QStringLiteral("trace.jsonl"))).constData(), &info), 0);
    // The trace is readable and writable by its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A planted link as trace file is not followed; a linked flag is no flag.
    const QString victim = folder.file(QStringLiteral("victim"));
    testing::writeFileBytes(victim, "keep");
    // The name must be free, since symlink() fails on an existing path.
    QFile::remove(folder.file(QStringLiteral("trace.jsonl")));
    ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(),
                  QFile::encodeName(folder.file(QStringLiteral("trace.jsonl"))).constData()), 0);
    open(QUuid::createUuid());
    EXPECT_EQ(testing::readFileBytes(victim), QByteArray("keep"));

    // The link's target is an ordinary file that exists, so only the link itself can be the reason
    // for the refusal. Tracing was on until here, so the answer must also follow the flag as it is
    // now.
    QFile::remove(folder.file(QStringLiteral("enabled")));
    ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(),
                  QFile::encodeName(folder.file(QStringLiteral("enabled"))).constData()), 0);
    EXPECT_FALSE(Trace::enabled());
}

} // namespace
} // namespace quorvel
