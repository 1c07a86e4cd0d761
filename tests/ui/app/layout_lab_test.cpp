/*
 * Replays the layout lab without a screen or a real clock and checks its settings, scenes, number
 * formats, engines and output files. Settings come from a map in place of the process environment;
 * makeRun() joins them to a tick source that never ticks, and replay() then starts the run and
 * steps it by 1/60 s until it finishes. Geometry rows collected on the way are turned back into
 * rectangles by parseTrace() for the overlap and end position checks. A run is started before it
 * is ticked, and starting it again clears its trace.
 */
#include "ui/app/canvas_lab_recorder.h"
#include "ui/app/canvas_layout_lab_run.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace quorvel {
namespace {

// The replay is driven tick by tick by the test, never by the screen.
class SilentTicks final : public CanvasFrameTickSource {
public:
    // Reports success but drops the sink, so the run believes it is being driven while time moves
    // only through direct calls to tick().
    bool start(Sink) override { return true; }
    void stop() override {}
};

// A name missing from the map reads as nullopt, which keeps an unset variable apart from one set
// to empty text. The lambda refers to the local map, so it is good only during the read() call.
CanvasLayoutLabSettings settingsFrom(std::map<std::string, QString> env)
{
    return CanvasLayoutLabSettings::read([&env](const char* name) -> std::optional<QString> {
        const auto it = env.find(name);
        if (it == env.end())
            return std::nullopt;
        return it->second;
    });
}

std::unique_ptr<CanvasLayoutLabRun> makeRun(std::map<std::string, QString> env)
{
    return std::make_unique<CanvasLayoutLabRun>(settingsFrom(std::move(env)), std::make_unique<SilentTicks>());
}

void replay(CanvasLayoutLabRun& run)
{
    run.start();
    // A thousand ticks are about 16.7 seconds of replay time. The guard makes a run that never
    // finishes fail its test instead of hanging it.
    for (int guard = 0; !run.finished() && guard < 1000; ++guard)
        run.tick(1.0 / 60.0);
}

struct TracedRect {
    int frame;
    int item;
    QRectF rect;
};

// Expects seven fields in a row, in the order of the trace header. The time in f[1] is left out
// because the checks go by frame and item.
QList<TracedRect> parseTrace(const QStringList& rows)
{
    QList<TracedRect> traced;
    // Row 0 is the header, so reading starts at 1.
    for (qsizetype i = 1; i < rows.size(); ++i) {
        const QStringList f = rows[i].split(u',');
        traced.push_back({f[0].toInt(), f[2].toInt(),
            QRectF(f[3].toDouble(), f[4].toDouble(), f[5].toDouble(), f[6].toDouble())});
    }
    return traced;
}

TEST(LayoutLabSettings, CountTextChoosesTheScene)
{
    struct Case {
        std::optional<QString> count;
        int cards;
    };
    // A count is taken when the whole text is a positive number that fits: "+5" gives 5 cards.
    // Text such as " 5", "5x" or "+-5", the values 0 and -3, and the oversized number all fall
    // back to the four-card scene.
    const QList<Case> cases{{std::nullopt, 4}, {"abc", 4}, {"", 4}, {"0", 4}, {"-3", 4}, {" 5", 4}, {"5x", 4},
        {"99999999999999", 4}, {"+-5", 4}, {"5", 5}, {"+5", 5}, {"70", 70}, {"71", 71}};
    for (const Case& c : cases) {
        std::map<std::string, QString> env;
        if (c.count)
            env["QUORVEL_LAB_COUNT"] = *c.count;
        const auto settings = settingsFrom(env);
        EXPECT_EQ(CanvasLayoutLabRun::sceneRectangles(settings.scenario, settings.count).size(), c.cards)
            << c.count.value_or("(unset)").toStdString();
    }
}

TEST(LayoutLabSettings, ScenesAndDefaults)
{
    const auto defaults = settingsFrom({});
    EXPECT_EQ(defaults.engine, "new");
    EXPECT_EQ(defaults.scenario, "chain");
    EXPECT_FALSE(defaults.output);
    EXPECT_FALSE(defaults.rich);
    EXPECT_FALSE(defaults.record);
    // The flag is not a general truth value: the word "true" leaves recording off, while "1" is
    // what switches a flag on in these tests.
    EXPECT_FALSE(settingsFrom({{"QUORVEL_LAB_RECORD", "true"}}).record);
    EXPECT_TRUE(settingsFrom({{"QUORVEL_LAB_RICH", "1"}}).rich);

    const QList<QRectF> chain{QRectF(0, 0, 64, 64), QRectF(80, 0, 64, 64), QRectF(160, 0, 64, 64),
        QRectF(240, -64, 240, 192)};
    const QList<QRectF> twins{QRectF(0, 0, 96, 96), QRectF(112, 0, 64, 40), QRectF(112, 56, 40, 40),
        QRectF(208, -80, 240, 256)};
    EXPECT_EQ(CanvasLayoutLabRun::sceneRectangles("chain", 4), chain);
    // Scenario names are matched by case, so "Twins" is unknown and falls back to the chain. The
    // regrab scenario starts from the same rectangles as twins.
    EXPECT_EQ(CanvasLayoutLabRun::sceneRectangles("Twins", 4), chain);
    EXPECT_EQ(CanvasLayoutLabRun::sceneRectangles("twins", 4), twins);
    EXPECT_EQ(CanvasLayoutLabRun::sceneRectangles("regrab", 4), twins);

    const auto five = CanvasLayoutLabRun::sceneRectangles("twins", 5);
    // Further cards are 96-point squares on a 128-point pitch, 70 to a row. Index 4 gives x = 4 *
    // 128 = 512, index 69 is the last of the first row, and index 70 wraps to x 0, y 128.
    EXPECT_EQ(five[4], QRectF(512, 0, 96, 96));
    const auto grid = CanvasLayoutLabRun::sceneRectangles("chain", 71);
    EXPECT_EQ(grid[69], QRectF(69 * 128, 0, 96, 96));
    EXPECT_EQ(grid[70], QRectF(0, 128, 96, 96));

    const auto elements = CanvasLayoutLabRun::sceneElements(chain);
    // Small cards are labelled from 1 while indexes start at 0, and the fourth has a name instead
    // of a number. The zIndex follows the position in the list.
    EXPECT_EQ(*elements[0].kind.noteText(), "1");
    EXPECT_EQ(*elements[2].kind.noteText(), "3");
    EXPECT_EQ(*elements[3].kind.noteText(), "Large card");
    EXPECT_EQ(elements[3].zIndex, 3);
    EXPECT_EQ(elements[0].noteStyle, NoteStyle());
}

TEST(LayoutLabFormat, NumbersPercentilesAndRows)
{
    EXPECT_EQ(CanvasLayoutLabFormat::number(340), "340.0");
    EXPECT_EQ(CanvasLayoutLabFormat::number(-64), "-64.0");
    EXPECT_EQ(CanvasLayoutLabFormat::number(0), "0.0");
    EXPECT_EQ(CanvasLayoutLabFormat::number(0.5), "0.5");
    // These digits are the shortest text that reads back as the same double, so a trace written
    // this way loses no precision. Whole values still carry ".0".
    EXPECT_EQ(CanvasLayoutLabFormat::number(1.0 / 60.0), "0.016666666666666666");
    EXPECT_EQ(CanvasLayoutLabFormat::number(0.1 + 0.2), "0.30000000000000004");

    // The results fit an index of p * (n - 1), rounded down, into the sorted values. For 1, 2, 3,
    // 4 that is 0.5 * 3 = 1.5, index 1, value 2; and 0.95 * 3 = 2.85, index 2, value 3. The
    // largest value is not reached even at 0.99.
    EXPECT_EQ(CanvasLayoutLabFormat::percentile({4, 1, 3, 2}, 0.5), 2);
    EXPECT_EQ(CanvasLayoutLabFormat::percentile({4, 1, 3, 2}, 0.95), 3);
    EXPECT_EQ(CanvasLayoutLabFormat::percentile({4, 1, 3, 2}, 0.99), 3);
    EXPECT_EQ(CanvasLayoutLabFormat::geometryRow(7, 0.25, 2, CanvasRect(160, 0, 64, 64)),
        "7,0.25,2,160.0,0.0,64.0,64.0");
}

TEST(LayoutLabTarget, ScriptedPath)
{
    EXPECT_EQ(CanvasLayoutLabRun::scriptedTarget(0.5), QPointF(0, 0));
    // Samples at 1.35, 4.95 and 5.7 catch moves halfway: 170 of 340, 100 of 200 and 175 of 350.
    // Interpolated points get a tolerance, while the rests at the origin and at (200, 350) must be
    // exact.
    EXPECT_NEAR(CanvasLayoutLabRun::scriptedTarget(1.35).x(), 170, 1e-9);
    EXPECT_NEAR(CanvasLayoutLabRun::scriptedTarget(2.0).x(), 340, 1e-9);
    EXPECT_EQ(CanvasLayoutLabRun::scriptedTarget(4.3), QPointF(0, 0));
    EXPECT_NEAR(CanvasLayoutLabRun::scriptedTarget(4.95).x(), 100, 1e-9);
    EXPECT_EQ(CanvasLayoutLabRun::scriptedTarget(7.0), QPointF(200, 350));
    EXPECT_NEAR(CanvasLayoutLabRun::scriptedTarget(5.7).y(), 175, 1e-9);
}

TEST(LayoutLabReplay, FirstFrameOfTheDefaultSceneAndStatusCadence)
{
    auto run = makeRun({});
    run->start();
    run->tick(1.0 / 60.0);
    const QStringList& rows = run->geometryRows();
    // The header and one row for each of the four cards.
    ASSERT_EQ(rows.size(), 5);
    EXPECT_EQ(rows[0], "frame,time,item,x,y,width,height");
    EXPECT_EQ(rows[1], "1,0.016666666666666666,0,0.0,0.0,64.0,64.0");
    EXPECT_EQ(rows[2], "1,0.016666666666666666,1,80.0,0.0,64.0,64.0");
    EXPECT_EQ(rows[3], "1,0.016666666666666666,2,160.0,0.0,64.0,64.0");
    EXPECT_EQ(rows[4], "1,0.016666666666666666,3,240.0,-64.0,240.0,192.0");
    EXPECT_EQ(run->status(), "Ready");
    // One tick has been made already, so 29 more bring the run to 30 frames, the 0.50 s named in
    // the status. After the first frame the text was still "Ready".
    for (int i = 1; i < 30; ++i)
        run->tick(1.0 / 60.0);
    EXPECT_TRUE(run->status().startsWith("0.50s \u00b7 frame work ")) << run->status().toStdString();
    EXPECT_TRUE(run->status().endsWith(" ms \u00b7 measuring"));
}

TEST(LayoutLabReplay, EnginesKeepCardsApartAndEndWhereTheScriptSays)
{
    for (const QString engine : {"new", "original", "integrated"}) {
        for (const QString scenario : {"chain", "twins"}) {
            SCOPED_TRACE((engine + " " + scenario).toStdString());
            auto run = makeRun({{"QUORVEL_LAB_ENGINE", engine}, {"QUORVEL_LAB_SCENARIO", scenario}});
            replay(*run);
            ASSERT_TRUE(run->finished());
            EXPECT_GE(run->elapsed(), CanvasLayoutLabRun::runSeconds);
            const QList<TracedRect> trace = parseTrace(run->geometryRows());
            // Four rows a frame, in card order, is what lets the loop below step by 4 and use f +
            // a as card a of the same frame.
            ASSERT_EQ(trace.size(), run->frames() * 4);
            // The reference resolver pushes by whole grid steps from the
            // scene each frame and may let cards cross; only the solver
            // engines promise clearance.
            for (qsizetype f = 0; engine != "original" && f < trace.size(); f += 4) {
                for (int a = 0; a < 4; ++a)
                    for (int b = a + 1; b < 4; ++b) {
                        const QRectF overlap = trace[f + a].rect.intersected(trace[f + b].rect);
                        // Both sides of the overlap must exceed the tolerance, so cards that share
                        // an edge or differ by rounding do not count as overlapping.
                        ASSERT_FALSE(overlap.width() > 1e-6 && overlap.height() > 1e-6)
                            << "frame " << trace[f].frame << " cards " << a << "," << b;
                    }
            }
            // The first row of the last frame is card 0, the dragged one. The integrated engine
            // ends on a 16-point grid: 200 / 16 = 12.5 goes to 13, or 208, and 350 / 16 = 21.875
            // goes to 22, or 352. The other two stay at the script's own end point.
            const QRectF last = trace[trace.size() - 4].rect;
            if (engine == "integrated")
                EXPECT_EQ(last.topLeft(), QPointF(208, 352));
            else
                EXPECT_EQ(last.topLeft(), QPointF(200, 350));
        }
    }
}

TEST(LayoutLabReplay, IntegratedCommitIsSnappedAndRegrabMovesTheFourthCard)
{
    auto run = makeRun({{"QUORVEL_LAB_ENGINE", "integrated"}, {"QUORVEL_LAB_SCENARIO", "regrab"}});
    replay(*run);
    const QList<CanvasElement> committed = run->document().elements();
    ASSERT_EQ(committed.size(), 4);
    // (200, 350) snapped with halves away from zero.
    EXPECT_EQ(committed[0].position, QPointF(208, 352));
    // The fourth card, untouched by the first drag at x 208, is taken 60
    // points left and committed snapped: 148 becomes 144.
    EXPECT_EQ(committed[3].position, QPointF(144, -80));

    // The same rectangles without the second drag: the fourth card keeps x 208, so the move to 144
    // above comes from the regrab.
    auto single = makeRun({{"QUORVEL_LAB_ENGINE", "integrated"}, {"QUORVEL_LAB_SCENARIO", "twins"}});
    replay(*single);
    EXPECT_EQ(single->document().elements()[3].position, QPointF(208, -80));
}

TEST(LayoutLabOutput, ReportTraceAndLiveDocumentFiles)
{
    QTemporaryDir dir;
    // Neither directory exists yet, so the run has to create the whole path before it writes.
    const QString output = dir.path() + "/out/nested";
    auto run = makeRun({{"QUORVEL_LAB_OUTPUT", output}, {"QUORVEL_LAB_COUNT", "5"}});
    replay(*run);
    const QString report = QString::fromUtf8(testing::readFileBytes(output + "/report.txt"));
    const QStringList lines = report.split(u'\n');
    // Five lines, the last ending in a newline, split into six entries with an empty one at the
    // end.
    ASSERT_EQ(lines.size(), 6) << report.toStdString();
    EXPECT_EQ(lines[0], "renderer overview enabled");
    EXPECT_EQ(lines[1], QString("new %1 frames").arg(run->frames()));
    const QRegularExpression work(R"(^work p50 \d+\.\d{3} p95 \d+\.\d{3} p99 \d+\.\d{3} ms$)");
    EXPECT_TRUE(work.match(lines[2]).hasMatch()) << lines[2].toStdString();
    // The intervals come from the tick lengths passed in, 1/60 s or 16.667 ms, so their text is
    // exact. The work times above are measured, so only their shape is checked.
    EXPECT_EQ(lines[3], "interval p50 16.667 p95 16.667 p99 16.667 ms");
    EXPECT_EQ(lines[4], "recording no");
    EXPECT_EQ(lines[5], "");
    EXPECT_EQ(run->status(), QString(report).replace("\n", " \u00b7 "));

    const QByteArray csv = testing::readFileBytes(output + "/geometry.csv");
    // Without a closing newline the split yields no empty entry, and the row count below is
    // exactly the header plus five rows a frame.
    EXPECT_FALSE(csv.endsWith('\n'));
    const QStringList rows = QString::fromUtf8(csv).split(u'\n');
    EXPECT_EQ(rows[0], "frame,time,item,x,y,width,height");
    EXPECT_EQ(rows.size(), 1 + run->frames() * 5);
    EXPECT_EQ(rows[5], "1,0.016666666666666666,4,512.0,0.0,96.0,96.0");
    EXPECT_TRUE(QFile::exists(output + "/live-document.json"));

    // Replay starts a fresh trace.
    run->start();
    // Only the header is left.
    EXPECT_EQ(run->geometryRows().size(), 1);
    EXPECT_EQ(run->frames(), 0);
}

TEST(LayoutLabOutput, IntegratedReportNamesTheEngineFramesAndRichRenderer)
{
    QTemporaryDir dir;
    qputenv("QUORVEL_LAB_OUTPUT", dir.path().toUtf8()); // the engine records frame costs only then
    auto run = makeRun({{"QUORVEL_LAB_OUTPUT", dir.path()}, {"QUORVEL_LAB_ENGINE", "integrated"},
        {"QUORVEL_LAB_RICH", "1"}});
    // The variable is cleared before the replay, so the engine must have read it while the run was
    // being built. The run's own output path came through the map and is not affected.
    qunsetenv("QUORVEL_LAB_OUTPUT");
    replay(*run);
    const QStringList lines = run->report().split(u'\n');
    // The six entries of the plain report plus the engine's frame line, which sits at index 5
    // before the closing empty one.
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(lines[0], "renderer rich");
    EXPECT_TRUE(lines[1].startsWith("integrated "));
    const QRegularExpression engine(
        R"(^integrated frame p50 \d+\.\d{3} p95 \d+\.\d{3} p99 \d+\.\d{3} ms; max visible \d+$)");
    EXPECT_TRUE(engine.match(lines[5]).hasMatch()) << lines[5].toStdString();
}

TEST(LayoutLabRecording, WithoutOutputNothingRuns)
{
    // Recording is asked for without a directory to write to. Starting then leaves the run idle,
    // with no frame and no error in the status.
    auto run = makeRun({{"QUORVEL_LAB_RECORD", "1"}});
    run->start();
    QCoreApplication::processEvents();
    EXPECT_EQ(run->status(), "Ready");
    EXPECT_EQ(run->frames(), 0);
}

TEST(LayoutLabRecording, StartFailureIsReportedInStatusAndErrorFile)
{
    QTemporaryDir dir;
    auto run = makeRun({{"QUORVEL_LAB_RECORD", "1"}, {"QUORVEL_LAB_OUTPUT", dir.path()}});
    // The real recorder is started with no window to record, so its own failure text travels
    // through the run to the status and the error file.
    run->setRecorder([](const QString& directory, const QString& filename) {
        return CanvasLabRecorder::start(directory, filename);
    });
    run->start();
    // The failure arrives through the event loop, so the test waits for the status to leave
    // "Ready" before it reads the file.
    ASSERT_TRUE(testing::processEventsUntil([&] { return run->status() != "Ready"; }));
    EXPECT_EQ(run->status(), "Recording failed: QA window unavailable for recording");
    EXPECT_EQ(testing::readFileBytes(dir.path() + "/recording-error.txt"),
        "Recording failed: QA window unavailable for recording");
    EXPECT_EQ(run->frames(), 0);
    EXPECT_TRUE(run->report().contains("recording yes"));
}

TEST(LayoutLabRecording, FrameSizeIsWholeEvenPoints)
{
    // Each side is cut to a whole number and then down to an even one: 757.5 becomes 757 and then
    // 756, and 1 becomes 0.
    EXPECT_EQ(CanvasLabRecorder::frameSize(QSizeF(1201, 757.5)), QSize(1200, 756));
    EXPECT_EQ(CanvasLabRecorder::frameSize(QSizeF(901.7, 600)), QSize(900, 600));
    EXPECT_EQ(CanvasLabRecorder::frameSize(QSizeF(1, 0.5)), QSize(0, 0));
}

} // namespace
} // namespace quorvel
