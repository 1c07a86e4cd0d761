/*
 * Replays a scripted drag of the first card through a chosen engine, times the engine's work in
 * each frame and writes a report and a geometry trace. start() resets the state and hands the
 * clock to tick(), which advances the elapsed time, runs one engine, records the figures and calls
 * finish() once the run time is over. When a movie is wanted, beginRecording() starts the clock
 * instead, after the recorder is running. Drags by hand use the same clock and nodes through
 * manualTick(), so each way of starting first calls stopRecording(). The output folder is
 * optional, and without it no files are written.
 */
#include "ui/app/canvas_layout_lab_run.h"

#include "canvas_engine/canvas_grid.h"
#include "canvas_engine/canvas_original_layout.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSaveFile>
#include <QTimer>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

namespace quorvel {

namespace {

// The grid is 70 × 128 = 8960 units wide, and the constructor's camera x of 4480 is half of that,
// so change them together. A pitch of 128 with cards of 96 leaves gaps of 32.
constexpr int kGridColumns = 70;
constexpr double kGridPitch = 128;
constexpr double kGridCard = 96;

void writeAtomically(const QString& path, const QString& text)
{
    // QSaveFile writes to a temporary file and replaces the target in commit(), so a reader never
    // finds a half-written report.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return; // the lab's files are a convenience: a failed write loses no user data
    file.write(text.toUtf8());
    file.commit();
}

double nowSeconds()
{
    // The steady clock does not jump when the system time is changed, so differences between two
    // readings are usable as durations.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

QString yesNo(bool yes) { return yes ? QStringLiteral("yes") : QStringLiteral("no"); }

} // namespace

// MARK: settings and formats

int CanvasLayoutLabSettings::parseCount(const QString& text)
{
    // One leading plus is removed by hand, and the checks below refuse a second sign: "+5" gives
    // 5, while "++5" and "+-5" give 4. A number too large for int fails in toInt and also gives 4.
    // "-3" is accepted as -3, which sceneRectangles() treats like any count below five.
    QString digits = text;
    if (digits.startsWith(u'+'))
        digits = digits.mid(1);
    bool ok = false;
    const int value = digits.toInt(&ok, 10);
    // toInt accepts surrounding spaces; the count does not.
    if (!ok || digits.isEmpty() || digits.trimmed() != digits || digits.startsWith(u'+')
        || (text.startsWith(u'+') && digits.startsWith(u'-')))
        return 4;
    return value;
}

CanvasLayoutLabSettings CanvasLayoutLabSettings::read(const std::function<std::optional<QString>(const char*)>& lookup)
{
    CanvasLayoutLabSettings s;
    if (const auto v = lookup("QUORVEL_LAB_ENGINE"))
        s.engine = *v;
    if (const auto v = lookup("QUORVEL_LAB_SCENARIO"))
        s.scenario = *v;
    s.count = parseCount(lookup("QUORVEL_LAB_COUNT").value_or(QStringLiteral("4")));
    // An unset variable compares unequal to "1", so both switches are off unless the value is
    // exactly "1".
    s.rich = lookup("QUORVEL_LAB_RICH") == QStringLiteral("1");
    s.output = lookup("QUORVEL_LAB_OUTPUT");
    s.record = lookup("QUORVEL_LAB_RECORD") == QStringLiteral("1");
    return s;
}

CanvasLayoutLabSettings CanvasLayoutLabSettings::fromEnvironment()
{
    return read([](const char* name) -> std::optional<QString> {
        // The check keeps unset apart from set but empty; qEnvironmentVariable alone returns an
        // empty string for both.
        if (!qEnvironmentVariableIsSet(name))
            return std::nullopt;
        return qEnvironmentVariable(name);
    });
}

QString CanvasLayoutLabFormat::number(double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    QString text = QString::fromLatin1(buffer, result.ptr - buffer);
    // to_chars writes 340 without a point, so ".0" is added. Infinity and NaN have no point either
    // and stay as they are.
    if (!text.contains(u'.') && std::isfinite(value))
        text += QStringLiteral(".0");
    return text;
}

double CanvasLayoutLabFormat::percentile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // Rounding down picks a measured value and never interpolates. With five values and q = 0.95,
    // 4 × 0.95 = 3.8 gives index 3, the second largest.
    const auto index = static_cast<size_t>(std::floor(static_cast<double>(n - 1) * q));
    return values[std::min(n - 1, index)];
}

QString CanvasLayoutLabFormat::geometryRow(int frame, double time, int item, const CanvasRect& rect)
{
    return QStringLiteral("%1,%2,%3,%4,%5,%6,%7")
        .arg(frame)
        .arg(number(time))
        .arg(item)
        .arg(number(rect.x), number(rect.y), number(rect.width), number(rect.height));
}

QString CanvasLayoutLabFormat::percentiles(const char* label, const std::vector<double>& values)
{
    return QString::asprintf("%s p50 %.3f p95 %.3f p99 %.3f ms", label, percentile(values, 0.5),
        percentile(values, 0.95), percentile(values, 0.99));
}

// MARK: scene

QList<QRectF> CanvasLayoutLabRun::sceneRectangles(const QString& scenario, int count)
{
    // From five cards up the scenario's layout is ignored and a grid is filled row by row: card 71
    // lands in column 1, row 1, at (128, 128). Any smaller count, zero and negatives included,
    // gives the four fixed cards below. The scene therefore has at least four cards, which front()
    // and the index 3 used elsewhere depend on.
    if (count >= 5) {
        QList<QRectF> grid;
        grid.reserve(count);
        for (int i = 0; i < count; ++i)
            grid.push_back(QRectF((i % kGridColumns) * kGridPitch, (i / kGridColumns) * kGridPitch, kGridCard,
                kGridCard));
        return grid;
    }
    if (scenario == QStringLiteral("twins") || scenario == QStringLiteral("regrab"))
        return {QRectF(0, 0, 96, 96), QRectF(112, 0, 64, 40), QRectF(112, 56, 40, 40), QRectF(208, -80, 240, 256)};
    // The chain's cards stand in a row with gaps of 16, so pushing the first one to the right
    // reaches the others in turn.
    return {QRectF(0, 0, 64, 64), QRectF(80, 0, 64, 64), QRectF(160, 0, 64, 64), QRectF(240, -64, 240, 192)};
}

QList<CanvasElement> CanvasLayoutLabRun::sceneElements(const QList<QRectF>& rectangles)
{
    QList<CanvasElement> elements;
    elements.reserve(rectangles.size());
    for (qsizetype i = 0; i < rectangles.size(); ++i) {
        const QString text = i == 3 ? QStringLiteral("Large card") : QString::number(i + 1);
        elements.push_back(CanvasElement(rectangles[i].topLeft(), rectangles[i].size(), i,
            CanvasElementKind::note(text)));
    }
    return elements;
}

// The card rests, moves 340 right, wobbles by up to 2 around that point, returns, rests, then
// moves 200 right and 350 down. At t = 1.35 the first move is half done: 340 × 0.65 / 1.3 = 170.
// The last leg ends at 5.3 + 0.8 = 6.1, which is commitTime, so moving one means moving the other.
// These are absolute positions, which works because the first card starts at (0, 0).
QPointF CanvasLayoutLabRun::scriptedTarget(double t)
{
    if (t < 0.7)
        return {0, 0};
    if (t < 2.0)
        return {340 * (t - 0.7) / 1.3, 0};
    if (t < 2.8)
        return {340 + 2 * std::sin(30 * (t - 2.0)), 0};
    if (t < 4.1)
        return {340 * (1 - (t - 2.8) / 1.3), 0};
    if (t < 4.6)
        return {0, 0};
    if (t < 5.3)
        return {200 * (t - 4.6) / 0.7, 0};
    return {200, std::min(350 * (t - 5.3) / 0.8, 350.0)};
}

// regrab_ is read from settings_, not from the parameter, which has been moved from by then. This
// relies on settings_ being declared before regrab_.
CanvasLayoutLabRun::CanvasLayoutLabRun(CanvasLayoutLabSettings settings, std::unique_ptr<CanvasFrameTickSource> ticks,
    QObject* parent)
    : QObject(parent)
    , settings_(std::move(settings))
    , regrab_(settings_.scenario == QStringLiteral("regrab"))
{
    clock_ = ticks ? new CanvasFrameClock(std::move(ticks), this) : new CanvasFrameClock(this);
    geometryRows_ = {QString::fromLatin1(CanvasLayoutLabFormat::geometryHeader)};
    const QList<QRectF> rectangles = sceneRectangles(settings_.scenario, settings_.count);
    elements_ = sceneElements(rectangles);
    // With the integrated engine the cards' geometry comes from the interaction, so nodes are made
    // for at most the first 16 cards. The other engines move their cards through the nodes and
    // need one for each.
    const qsizetype nodeCount = settings_.engine == QStringLiteral("integrated")
        ? std::min<qsizetype>(rectangles.size(), tracedCards)
        : rectangles.size();
    for (qsizetype i = 0; i < nodeCount; ++i)
        nodes_.push_back(std::make_shared<CanvasGeometryNode>(CanvasRect::from(rectangles[i])));
    document_ = std::make_unique<CanvasDocument>(elements_);
    integrated_ = std::make_unique<CanvasInteraction>(elements_);

    CanvasCamera camera;
    if (settings_.count < 5) {
        camera.position = QPointF(440, 180);
        camera.zoom = 0.85;
    } else {
        double maxY = 1;
        if (!rectangles.isEmpty()) {
            maxY = rectangles.front().bottom();
            for (const QRectF& r : rectangles)
                maxY = std::max(maxY, r.bottom());
        }
        camera.position = QPointF(4480, maxY / 2);
        // Fits the grid's height into 450 view units, with zoom at most 0.11. One row has maxY 96,
        // and 450 / 96 is cut to 0.11; 4900 cards fill 70 rows with maxY 8928 and get about 0.05.
        camera.zoom = std::min(450 / maxY, 0.11);
    }
    document_->setCamera(camera);
    document_->setSelection({elements_.front().id});
    // Edits made on the board canvas reach the snapshot file this way too, not just the scripted
    // commits.
    connect(document_.get(), &CanvasDocument::elementsChanged, this,
        [this] { snapshot(document_->elements()); });
}

CanvasLayoutLabRun::~CanvasLayoutLabRun()
{
    clock_->stop();
    // The closure is taken out of the member before it runs, so it is called once even if it leads
    // back into stopRecording().
    if (stopRecording_)
        std::exchange(stopRecording_, nullptr)();
}

void CanvasLayoutLabRun::setStatus(const QString& status)
{
    status_ = status;
    Q_EMIT statusChanged(status_);
}

void CanvasLayoutLabRun::stopRecording()
{
    clock_->stop();
    if (stopRecording_)
        std::exchange(stopRecording_, nullptr)();
}

// MARK: replay

void CanvasLayoutLabRun::start()
{
    // The clock must stop before the state is reset, or a frame of the previous replay could run
    // on half-reset values.
    stopRecording();
    elapsed_ = 0;
    frames_ = 0;
    finished_ = false;
    committed_ = false;
    regrabBase_.reset();
    regrabDone_ = false;
    // The document may hold the last replay's layout or the user's edits, so the original scene is
    // put back before the drag begins. The element ids stay the same from one replay to the next.
    document_->applySharedElements(elements_);
    document_->setSelection({elements_.front().id});
    integrated_->configure(elements_);
    integrated_->begin(elements_, {elements_.front().id});
    durations_.clear();
    intervals_.clear();
    geometryRows_ = {QString::fromLatin1(CanvasLayoutLabFormat::geometryHeader)};
    if (settings_.engine == QStringLiteral("new"))
        motion_ = std::make_unique<CanvasMotionSession>(elements_);
    else
        motion_.reset();
    for (size_t i = 0; i < nodes_.size(); ++i)
        nodes_[i]->setRect(CanvasRect::from(elements_[static_cast<qsizetype>(i)].rect()));
    if (settings_.output) {
        QDir().mkpath(*settings_.output); // a folder that cannot be made only loses the files
        // Written after the folder exists, since QFile does not create folders. The file then
        // shows the starting layout even before anything is committed.
        snapshot(document_->elements());
        if (settings_.record) {
            // Deferred to the event loop because start() can be called from the window's show
            // event, which should finish before the window is recorded. The clock stays stopped
            // until beginRecording() starts it.
            QTimer::singleShot(0, this, [this] { beginRecording(false); });
            return;
        }
    } else if (settings_.record) {
        // A movie was asked for but there is no folder to put it in, so the scene is reset and no
        // replay runs.
        return;
    }
    QPointer<CanvasLayoutLabRun> self(this);
    clock_->start([self](double dt) {
        if (self)
            self->tick(dt);
    });
}

// Copies only the rectangles the session reports as changed, so cards at rest cause no repaint.
// The caller must make sure motion_ is set. Indices without a node or a presented rectangle are
// skipped.
void CanvasLayoutLabRun::writeNodes(const std::vector<int>& changed)
{
    const auto& presented = motion_->presentation().rectangles();
    for (const int i : changed) {
        if (i >= 0 && static_cast<size_t>(i) < nodes_.size() && static_cast<size_t>(i) < presented.size())
            nodes_[static_cast<size_t>(i)]->setRect(presented[static_cast<size_t>(i)]);
    }
}

void CanvasLayoutLabRun::commitIntegrated(const QHash<QUuid, CanvasElement>& layout)
{
    // The interaction is told of the layout before the document takes it; in the other order, code
    // reacting to the commit would run while the interaction did not yet know of it.
    integrated_->setExpectedCommit(layout);
    document_->commitLayout(layout, {});
}

// Feeds the interaction in two stages: the first card follows the script until the commit, then
// the regrab scenario pulls the fourth card. The else keeps the commit and the new grab in
// different frames, however long a frame is.
void CanvasLayoutLabRun::tickIntegrated(double t, double dt, const CanvasElement& scripted)
{
    const QUuid firstID = elements_.front().id;
    if (!committed_) {
        CanvasElement target = scripted;
        // The first frame at or after commitTime snaps the target to the grid and ends the drag.
        // committed_ makes this happen once, although later frames also satisfy the test.
        if (t >= commitTime) {
            target.position = QPointF(CanvasGrid::roundSnap(target.position.x()),
                CanvasGrid::roundSnap(target.position.y()));
            committed_ = true;
        }
        if (CanvasMotionSession* session = integrated_->motion()) {
            const bool ended = t >= commitTime;
            session->update({{firstID, target}}, ended);
            if (ended)
                commitIntegrated(session->finalLayout());
        }
    } else if (regrab_ && !regrabDone_ && t >= 6.15) {
        if (!regrabBase_) {
            const QList<CanvasElement> current = document_->elements();
            if (current.size() >= 4) {
                // The base is taken from the document after the commit, so the second drag starts
                // where the first one left the card. Later frames measure from this base and do
                // not add up steps.
                regrabBase_ = current[3];
                regrabStart_ = t;
                integrated_->begin(current, {elements_[3].id});
            } else {
                regrabDone_ = true; // the user removed cards: nothing to grab again
            }
        }
        if (regrabBase_) {
            CanvasElement second = *regrabBase_;
            // Moves the card 60 to the left over 0.6 seconds. With a start at 6.15, the frame at
            // 6.45 is half way and 30 to the left. The start is the time of the first frame past
            // 6.15, so at 6.75 the move may be slightly short of 60 before it is snapped.
            second.position.rx() -= 60 * std::min((t - regrabStart_) / 0.6, 1.0);
            const bool ended = t >= 6.75;
            if (ended) {
                second.position = QPointF(CanvasGrid::roundSnap(second.position.x()),
                    CanvasGrid::roundSnap(second.position.y()));
                regrabDone_ = true;
            }
            if (CanvasMotionSession* session = integrated_->motion()) {
                session->update({{elements_[3].id, second}}, ended);
                if (ended)
                    commitIntegrated(session->finalLayout());
            }
        }
    }
    // Runs in each frame, also after the commits, so the cards can go on settling once the drag
    // has ended.
    integrated_->frame(dt);
}

void CanvasLayoutLabRun::tick(double dt)
{
    elapsed_ += dt;
    frames_ += 1;
    intervals_.push_back(dt * 1000);
    const double t = elapsed_;
    CanvasElement target = elements_.front();
    target.position = scriptedTarget(t);
    const QUuid firstID = target.id;

    // The timed part covers the engine alone; building the trace rows and the status text below is
    // left out of the work figure.
    const double begun = nowSeconds();
    if (settings_.engine == QStringLiteral("integrated")) {
        tickIntegrated(t, dt, target);
    } else if (settings_.engine == QStringLiteral("original")) {
        // This engine keeps no motion between frames: the layout is solved from the starting scene
        // each time and written straight to the nodes. A card missing from the result goes back to
        // its scene position, so it does not keep a push from an earlier frame.
        const auto resolved = CanvasOriginalLayout::resolveCollisions(elements_, {firstID}, {{firstID, target}}, false);
        for (size_t i = 0; i < nodes_.size(); ++i) {
            const CanvasElement& scene = elements_[static_cast<qsizetype>(i)];
            const auto found = resolved.constFind(scene.id);
            const QPointF position = found != resolved.constEnd() ? found->position : scene.position;
            nodes_[i]->setRect(CanvasRect(position.x(), position.y(), scene.size.width(), scene.size.height()));
        }
    } else if (motion_) {
        // The drag counts as ended in every frame from commitTime on, and the steps continue until
        // the run is over so the trace shows the cards settling.
        motion_->update({{firstID, target}}, t >= commitTime);
        writeNodes(motion_->step(dt));
    }
    const double work = (nowSeconds() - begun) * 1000;
    durations_.push_back(work);

    // At most 16 cards are traced, which keeps the row count bounded for large grids. Four cards
    // over about 438 frames, 7.3 seconds at 60 a second, give about 1752 rows.
    const qsizetype traced = std::min<qsizetype>(elements_.size(), tracedCards);
    for (qsizetype i = 0; i < traced; ++i) {
        const CanvasRect rect = settings_.engine == QStringLiteral("integrated")
            ? integrated_->geometry(elements_[i])->rect()
            : nodes_[static_cast<size_t>(i)]->rect();
        geometryRows_.push_back(CanvasLayoutLabFormat::geometryRow(frames_, elapsed_, static_cast<int>(i), rect));
    }
    // At 60 frames a second the status changes twice a second.
    if (frames_ % 30 == 0)
        setStatus(QString::asprintf("%.2fs \u00b7 frame work %.3f ms \u00b7 ", elapsed_, work)
            + (settings_.record ? QStringLiteral("recording (excluded from benchmark)") : QStringLiteral("measuring")));
    if (elapsed_ >= runSeconds)
        finish();
}

QString CanvasLayoutLabRun::report() const
{
    QString text = QStringLiteral("renderer ")
        + (settings_.rich ? QStringLiteral("rich") : QStringLiteral("overview enabled")) + u'\n';
    text += QStringLiteral("%1 %2 frames\n").arg(settings_.engine).arg(frames_);
    text += CanvasLayoutLabFormat::percentiles("work", durations_) + u'\n';
    text += CanvasLayoutLabFormat::percentiles("interval", intervals_) + u'\n';
    text += QStringLiteral("recording ") + yesNo(settings_.record) + u'\n';
    // The interaction measures its own frames, so these figures are added beside the work measured
    // around the whole engine call. The line is left out when there are none, as percentile()
    // would print zeros.
    if (settings_.engine == QStringLiteral("integrated") && !integrated_->frameCosts().empty()) {
        const auto& costs = integrated_->frameCosts();
        text += QString::asprintf("integrated frame p50 %.3f p95 %.3f p99 %.3f ms; max visible %d\n",
            CanvasLayoutLabFormat::percentile(costs, 0.5), CanvasLayoutLabFormat::percentile(costs, 0.95),
            CanvasLayoutLabFormat::percentile(costs, 0.99), integrated_->maxVisibleCount());
    }
    return text;
}

void CanvasLayoutLabRun::finish()
{
    // Stopping first ends the movie and the clock, so no further frame can add rows while the
    // files are written.
    stopRecording();
    finished_ = true;
    const QString text = report();
    // The status label is a single line, so the report's line breaks become dots there; the file
    // keeps them.
    setStatus(QString(text).replace(u'\n', QStringLiteral(" \u00b7 ")));
    if (settings_.output) {
        writeAtomically(*settings_.output + QStringLiteral("/report.txt"), text);
        writeAtomically(*settings_.output + QStringLiteral("/geometry.csv"), geometryRows_.join(u'\n'));
    }
}

// Rewrites the whole layout in place on each document change. "item" is the position in the list,
// not an id, so removing a card renumbers those after it.
void CanvasLayoutLabRun::snapshot(const QList<CanvasElement>& elements)
{
    if (!settings_.output)
        return;
    QJsonArray items;
    for (qsizetype i = 0; i < elements.size(); ++i) {
        const CanvasElement& e = elements[i];
        items.append(QJsonObject{{QStringLiteral("item"), static_cast<qint64>(i)},
            {QStringLiteral("x"), e.position.x()}, {QStringLiteral("y"), e.position.y()},
            {QStringLiteral("width"), e.size.width()}, {QStringLiteral("height"), e.size.height()}});
    }
    QFile file(*settings_.output + QStringLiteral("/live-document.json"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QJsonDocument(items).toJson(QJsonDocument::Indented));
}

// MARK: manual drags and recording

void CanvasLayoutLabRun::drag(QSizeF translation, bool beginning, bool ended)
{
    // A new drag takes over from a running replay or an earlier drag, and starts its session from
    // the original scene.
    if (beginning) {
        stopRecording();
        motion_ = std::make_unique<CanvasMotionSession>(elements_);
    }
    CanvasElement target = elements_.front();
    // The translation is the whole distance since the press, so it is added to the scene position
    // and not to the last target.
    target.position += QPointF(translation.width(), translation.height());
    if (motion_)
        motion_->update({{target.id, target}}, ended);
    if (beginning) {
        QPointer<CanvasLayoutLabRun> self(this);
        clock_->start([self](double dt) {
            if (self)
                self->manualTick(dt);
        });
    }
}

void CanvasLayoutLabRun::manualTick(double dt)
{
    if (!motion_)
        return;
    writeNodes(motion_->step(dt));
    // Frames go on after the pointer is released until the session has settled; stopping here
    // avoids ticking for cards at rest.
    if (motion_->settled())
        clock_->stop();
}

void CanvasLayoutLabRun::startManual()
{
    stopRecording();
    // beginRecording() reads the output folder without checking it, so this test has to come
    // first. The running replay is stopped either way.
    if (!settings_.output)
        return;
    QTimer::singleShot(0, this, [this] { beginRecording(true); });
}

void CanvasLayoutLabRun::beginRecording(bool manual)
{
    const QString filename = manual ? QStringLiteral("manual.mp4") : QStringLiteral("replay.mp4");
    // With no recorder set, the same failure path is taken as when a recorder gives a reason.
    std::variant<std::function<void()>, QString> started
        = recorder_ ? recorder_(*settings_.output, filename)
                    : std::variant<std::function<void()>, QString>(QStringLiteral("Window recording is unavailable"));
    if (const QString* error = std::get_if<QString>(&started)) {
        setStatus(QStringLiteral("Recording failed: ") + *error);
        writeAtomically(*settings_.output + QStringLiteral("/recording-error.txt"), status_);
        // A failed start leaves the clock stopped, so the replay does not run without its movie.
        return;
    }
    // Stored before the clock starts, so that finish() or a hidden window can close the movie.
    stopRecording_ = std::get<std::function<void()>>(started);
    if (manual) {
        setStatus(QStringLiteral("Recording real pointer interaction"));
        // No clock is started for a manual movie, so the script does not compete with the pointer.
        // It lasts until stopRecording() is called.
        return;
    }
    QPointer<CanvasLayoutLabRun> self(this);
    // The replay starts only once the recorder is running, so the movie includes the script from
    // its beginning.
    clock_->start([self](double dt) {
        if (self)
            self->tick(dt);
    });
}

} // namespace quorvel
