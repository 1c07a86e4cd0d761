/*
 * Drives the latency trace through its static functions and reads back the JSON lines it writes. A
 * flag file switches tracing on; begin() then starts a sample, and an update followed by a draw on
 * a matching surface and revision completes it and appends one line. The fixture supplies the
 * paths and a clock moved by hand, so the expected milliseconds can be worked out exactly. Other
 * tests cover what may stand at the flag and output paths: links and a FIFO must neither be
 * followed nor hold up the caller.
 */
#include "inspector/metadata_latency_trace.h"

#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

using TraceEvent = MetadataLatencyTrace::InputEvent;

// Gives each test its own folder, flag and output path. The trace is configured through static
// calls, so whatever SetUp() installs outlasts the fixture unless TearDown() clears it.
class MetadataLatencyTraceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        flag = folder.file(QStringLiteral("enabled"));
        output = folder.file(QStringLiteral("trace.jsonl"));
        // The lambda reads the member when it is called, so raising `clock` in a test moves the
        // trace's time at once.
        MetadataLatencyTrace::configureForTesting(flag, output, [this] { return clock; });
    }
    // The installed lambda holds `this`; replacing it here keeps later calls from reading a
    // destroyed fixture.
    void TearDown() override { MetadataLatencyTrace::configureForTesting({}, {}, {}); }

    // An empty file is enough: its presence switches tracing on, not its content.
    void enable() { writeFileBytes(flag, QByteArray()); }
    QList<QByteArray> lines() const
    {
        QList<QByteArray> result = readFileBytes(output).split('\n');
        // Splitting "a\n" gives "a" and an empty piece, which is not a line. A last line without a
        // line break is kept.
        if (!result.isEmpty() && result.back().isEmpty())
            result.pop_back();
        return result;
    }
    // An update then a draw of one probe, a few milliseconds apart.
    void probe(const QString& surface, const QString& revision)
    {
        // The clock counts in seconds: the update comes 4 ms after the action and the draw 3 ms
        // later, 7 ms in all.
        clock += 0.004;
        MetadataLatencyTrace::updated(surface, revision);
        clock += 0.003;
        MetadataLatencyTrace::drawn(surface, revision);
    }

    TempFolder folder;
    QString flag;
    QString output;
    double clock = 100;
};

} // namespace

TEST_F(MetadataLatencyTraceTest, WithoutTheFlagNothingIsMeasuredOrWritten)
{
    MetadataLatencyTrace::begin(QStringLiteral("Selection update"), QStringLiteral("selection"), QStringLiteral("A"),
                                TraceEvent { TraceEvent::Kind::LeftMouseDown, 99 });
    EXPECT_FALSE(MetadataLatencyTrace::hasPending());
    probe(QStringLiteral("summary"), QStringLiteral("A"));
    EXPECT_FALSE(QFile::exists(output));
}

TEST_F(MetadataLatencyTraceTest, ACompletedSampleWritesOneLineWithTheSixKeysInOrder)
{
    enable();
    // The event is stamped 99.99 and the clock stands at 100, so the input came 10 ms before the
    // action.
    MetadataLatencyTrace::begin(QStringLiteral("Selection update"), QStringLiteral("selection"), QStringLiteral("A"),
                                TraceEvent { TraceEvent::Kind::LeftMouseDown, 99.99 });
    ASSERT_TRUE(MetadataLatencyTrace::hasPending());
    probe(QStringLiteral("summary"), QStringLiteral("A"));
    EXPECT_FALSE(MetadataLatencyTrace::hasPending());
    const auto written = lines();
    ASSERT_EQ(written.size(), 1);
    const QByteArray line = written.front();
    const QList<QByteArray> keys = { "\"action\"", "\"action_to_draw_ms\"", "\"action_to_view_update_ms\"", "\"event_to_action_ms\"",
                                     "\"event_to_draw_ms\"", "\"surface\"" };
    // Starting at -1 lets a key at any position pass first. A missing key gives -1 from indexOf(),
    // which is never greater than `at`, so it fails too.
    qsizetype at = -1;
    for (const QByteArray& key : keys) {
        const qsizetype next = line.indexOf(key);
        EXPECT_GT(next, at) << key.constData();
        at = next;
    }
    const QJsonObject object = QJsonDocument::fromJson(line).object();
    EXPECT_EQ(object.value(QStringLiteral("action")).toString(), QStringLiteral("Selection update"));
    EXPECT_EQ(object.value(QStringLiteral("surface")).toString(), QStringLiteral("summary"));
    EXPECT_NEAR(object.value(QStringLiteral("event_to_action_ms")).toDouble(), 10, 1e-6);
    EXPECT_NEAR(object.value(QStringLiteral("action_to_view_update_ms")).toDouble(), 4, 1e-6);
    EXPECT_NEAR(object.value(QStringLiteral("action_to_draw_ms")).toDouble(), 7, 1e-6);
    // The event at 99.99 and the draw at 100.007 lie 17 ms apart, the 10 ms before the action plus
    // the 7 ms after it.
    EXPECT_NEAR(object.value(QStringLiteral("event_to_draw_ms")).toDouble(), 17, 1e-6);
    // Neither the action nor the surface text contains these pairs, so a match could only come
    // from spacing between JSON tokens.
    EXPECT_FALSE(line.contains(": ") || line.contains(", ")) << "compact";
    // The mask drops the file type bits; what is left must let the owner alone read and write.
    EXPECT_EQ(fileMode(output) & 0777, 0600);
}

TEST_F(MetadataLatencyTraceTest, SamplesCompleteOnlyOnTheirSurfaceAndRevision)
{
    enable();
    struct Case {
        const char* name;
        QString surface;
        // Empty means that a probe of any revision on the surface completes the sample.
        std::optional<QString> revision;
        TraceEvent::Kind kind;
        QString probeSurface;
        QString probeRevision;
        bool written;
    };
    // A sample on "selection" can be completed by "panel" as well as by "summary", but "details"
    // is not completed by "panel". The revision has to agree unless none was given.
    const Case cases[] = {
        { "old revision drawn", QStringLiteral("selection"), QStringLiteral("B"), TraceEvent::Kind::LeftMouseDown, QStringLiteral("summary"), QStringLiteral("A"), false },
        { "panel stands for selection", QStringLiteral("selection"), QStringLiteral("B"), TraceEvent::Kind::LeftMouseUp, QStringLiteral("panel"), QStringLiteral("B"), true },
        { "any revision", QStringLiteral("panel"), std::nullopt, TraceEvent::Kind::KeyDown, QStringLiteral("panel"), QStringLiteral("X"), true },
        { "other surface", QStringLiteral("details"), QStringLiteral("true"), TraceEvent::Kind::LeftMouseDown, QStringLiteral("panel"), QStringLiteral("true"), false },
        { "scroll starts nothing", QStringLiteral("panel"), std::nullopt, TraceEvent::Kind::Other, QStringLiteral("panel"), QStringLiteral("X"), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting without a file makes its existence afterwards the answer for this row alone. A
        // sample still pending from the "other surface" row cannot disturb the last one, whose
        // probe is on "panel" and not "details".
        QFile::remove(output);
        MetadataLatencyTrace::begin(QStringLiteral("Action"), c.surface, c.revision, TraceEvent { c.kind, clock });
        probe(c.probeSurface, c.probeRevision);
        EXPECT_EQ(QFile::exists(output), c.written);
    }
}

TEST_F(MetadataLatencyTraceTest, ADrawBeforeTheUpdateDoesNotComplete)
{
    enable();
    MetadataLatencyTrace::begin(QStringLiteral("Expand details"), QStringLiteral("details"), QStringLiteral("true"),
                                TraceEvent { TraceEvent::Kind::LeftMouseDown, clock });
    // No update has been seen yet, so this draw may still show the old content; the sample has to
    // wait for an update and the draw after it.
    MetadataLatencyTrace::drawn(QStringLiteral("details"), QStringLiteral("true"));
    EXPECT_TRUE(MetadataLatencyTrace::hasPending());
    QFile::remove(flag); // a started sample still completes
    probe(QStringLiteral("details"), QStringLiteral("true"));
    EXPECT_EQ(lines().size(), 1);
}

TEST_F(MetadataLatencyTraceTest, NeverWritesThroughALinkOrIntoAFileOfAnotherKind)
{
    enable();
    const QString target = folder.file(QStringLiteral("victim"));
    writeFileBytes(target, "keep");
    // The output path is now a link to an existing regular file, so a plain open for appending
    // would add the line to "victim".
    ASSERT_TRUE(QFile::link(target, output));
    MetadataLatencyTrace::begin(QStringLiteral("Open from summary"), QStringLiteral("panel"), std::nullopt,
                                TraceEvent { TraceEvent::Kind::LeftMouseDown, clock });
    probe(QStringLiteral("panel"), QStringLiteral("R"));
    EXPECT_FALSE(MetadataLatencyTrace::hasPending()) << "the sample is consumed";
    EXPECT_EQ(readFileBytes(target), QByteArray("keep"));

    // A flag that is a link (someone else's plant) does not enable tracing.
    QFile::remove(flag);
    // Removes the link, not the file it points to, so the target is still there for the next step.
    QFile::remove(output);
    // The target exists, so a check that follows links would find the flag present. Tracing stays
    // off only if the link itself is noticed.
    ASSERT_TRUE(QFile::link(target, flag));
    MetadataLatencyTrace::begin(QStringLiteral("Open from summary"), QStringLiteral("panel"), std::nullopt,
                                TraceEvent { TraceEvent::Kind::LeftMouseDown, clock });
    EXPECT_FALSE(MetadataLatencyTrace::hasPending());
}

TEST_F(MetadataLatencyTraceTest, AFifoAtTheOutputNeitherHoldsTheWindowNorGetsTheLine)
{
    enable();
    const QByteArray fifo = QFile::encodeName(output);
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    // Run twice, with and without a reader on the FIFO. The sample must be used up both times
    // although its line cannot be written, or it would stay pending.
    const auto sample = [&] {
        MetadataLatencyTrace::begin(QStringLiteral("Open from summary"), QStringLiteral("panel"), std::nullopt,
                                    TraceEvent { TraceEvent::Kind::LeftMouseDown, clock });
        probe(QStringLiteral("panel"), QStringLiteral("R"));
        EXPECT_FALSE(MetadataLatencyTrace::hasPending()) << "the sample is consumed";
    };
    // With a reader at the other end an opening would not wait, but the
    // reader would see a writer come and go (a hang-up once it left).
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);
    // O_NONBLOCK lets the reading end open at once although nobody is writing; without it the test
    // itself would wait here.
    ASSERT_GE(reader, 0);
    sample();
    // poll() reports POLLHUP whether or not it is asked for, so requesting POLLIN is enough. The
    // zero timeout makes it return at once.
    pollfd watched { reader, POLLIN, 0 };
    ASSERT_GE(::poll(&watched, 1, 0), 0);
    ::close(reader);
    // Checked after the reader is closed, so a failure leaves no descriptor open. It also ends the
    // test there, before the second sample could block on a trace that does open the FIFO.
    ASSERT_EQ(watched.revents & POLLHUP, 0) << "the trace opened the FIFO";
    // Without a reader, an opening for writing would wait for one forever.
    sample();
}

TEST_F(MetadataLatencyTraceTest, AppendsAndNeverRewrites)
{
    enable();
    writeFileBytes(output, "earlier\n");
    for (int i = 0; i < 2; ++i) {
        // begin() gets no event of its own below, so the input time has to be recorded before it
        // is called.
        MetadataLatencyTrace::recordInputEvent(TraceEvent::Kind::KeyDown, clock);
        MetadataLatencyTrace::begin(QStringLiteral("Close panel"), QStringLiteral("panel"), std::nullopt);
        probe(QStringLiteral("panel"), QStringLiteral("x"));
    }
    const auto written = lines();
    // The earlier line plus one for each of the two rounds; a trace that truncated the file would
    // lose the first.
    ASSERT_EQ(written.size(), 3);
    EXPECT_EQ(written.front(), QByteArray("earlier"));
}

TEST(MetadataLatencyRevision, SortedUpperCaseIdsJoinedByCommas)
{
    // The id ending in 2 is passed first and must come out second, so the revision does not depend
    // on the order in which ids are given.
    const QUuid a = QUuid::fromString(QStringLiteral("{0a000000-0000-0000-0000-000000000002}"));
    const QUuid b = QUuid::fromString(QStringLiteral("{0a000000-0000-0000-0000-000000000001}"));
    EXPECT_EQ(MetadataLatencyTrace::selectionRevision({ a, b }),
              QStringLiteral("0A000000-0000-0000-0000-000000000001,0A000000-0000-0000-0000-000000000002"));
    EXPECT_EQ(MetadataLatencyTrace::selectionRevision({}), QString());
}
