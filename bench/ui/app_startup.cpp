// Process start to the first painted pixels on the X server: quorvel against
// a minimal Qt Widgets program (bench/ui/child/minimal_window.cpp), started
// alternately on a private Xvfb so both see the same machine load. The X
// server's damage reports on the root window say when pixels first change;
// the window's map is noted on the way, and the frame counts as settled at
// the last damage before a second without any (its time and the number of
// damage reports up to it). Reports medians, their ratios, the load average
// and which libraries quorvel had mapped at its first frame.
// QUORVEL_STARTUP_EARLIER=<executable> adds an earlier quorvel build as a
// third side; QUORVEL_STARTUP_SHOTS=<folder> saves each side's first pixels.
//
// The restored-board benchmarks start quorvel on a workspace whose window
// last showed a board (12 pictures, or 2,000): the time to that board's
// first frame on screen (the line quorvel logs once its canvas has painted)
// against the minimal program's first frame plus the same board opened by a
// click in a workspace window of this process (its first canvas paint), each
// measured in turn in one run; and the damage reports until the screen is
// still and the board is drawn (every card in view with its picture, as
// quorvel logs it) against the minimal program's until its screen is still,
// as reports (one per rectangle flushed) and as frames (reports that reach
// the X server back to back). With QUORVEL_STARTUP_SHOTS the first
// measured start saves the screen 0.5 s, 1 s and 3 s after launch. With
// QUORVEL_STARTUP_EARLIER the earlier build's restored start is measured in
// the same rounds, its board on screen by wall and CPU beside this build's.
#include "ui/app/workspace_window.h"
#include "ui/canvas/infinite_canvas_view.h"
#include "document/canvas_document.h"
#include "metadata/isolated_metadata_processor.h"
#include "metadata/metadata_processor_mode.h"
#include "platform/user_defaults.h"
#include "store/board_session_registry.h"
#include "store/board_store.h"
#include "workspace/project_metadata.h"
#include "workspace/workspace_session_store.h"
#include "workspace/workspace_store.h"
#include "../store/analysis_picture.h"

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>
#include <QTemporaryDir>

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using AppStartupClock = std::chrono::steady_clock;

double appStartupMs(AppStartupClock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

pid_t appStartupSpawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment,
                      const posix_spawn_file_actions_t* actions = nullptr)
{
    std::vector<std::string> environment = extraEnvironment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        const std::string key = text.substr(0, text.find('=') + 1);
        const bool replaced = std::any_of(extraEnvironment.begin(), extraEnvironment.end(),
                                          [&](const std::string& extra) { return extra.rfind(key, 0) == 0; });
        if (!replaced)
            environment.push_back(text);
    }
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const std::string& entry : environment)
        env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], actions, nullptr, args.data(), env.data()) != 0)
        return -1;
    return pid;
}

// Ends a started program and waits for it (not timed): SIGTERM first, so
// quorvel leaves its data folder and single-instance socket tidy.
// `log` is the read end of the program's standard error, if it has one: it
// is read empty while the program ends, so a last message never blocks it.
void appStartupStop(pid_t pid, int log = -1)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    char sink[4096];
    bool ended = false;
    for (int step = 0; step < 200 && !ended; ++step) {
        while (log >= 0 && read(log, sink, sizeof sink) > 0) {
        }
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            ended = true;
        else
            usleep(50 * 1000);
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (log >= 0)
        close(log);
}

// The CPU time (user and system, all threads) a running process has used so
// far, from /proc: it does not depend on the machine's load as wall time does.
double appStartupCpuMs(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The fields after the command name, which may hold spaces, in brackets.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const double ticks = fields.at(11).toDouble() + fields.at(12).toDouble();
    return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// This process's own CPU time so far, in milliseconds.
double appStartupOwnCpuMs()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// A private X server for the whole run, on a display number it picks itself.
class AppStartupDisplay {
public:
    AppStartupDisplay()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        server_ = appStartupSpawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1400x900x24",
                                   "-nolisten", "tcp"},
                                  {}, &actions);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        char buffer[32] = {};
        std::string number;
        ssize_t got = 0;
        while ((got = read(fds[0], buffer, sizeof buffer)) > 0) {
            number.append(buffer, static_cast<size_t>(got));
            if (number.find('\n') != std::string::npos)
                break;
        }
        close(fds[0]);
        if (number.empty())
            return;
        name_ = ":" + number.substr(0, number.find('\n'));
        connection_ = xcb_connect(name_.c_str(), nullptr);
        if (xcb_connection_has_error(connection_))
            return;
        const xcb_query_extension_reply_t* damage = xcb_get_extension_data(connection_, &xcb_damage_id);
        if (!damage || !damage->present)
            return;
        damageEvent_ = damage->first_event + XCB_DAMAGE_NOTIFY;
        free(xcb_damage_query_version_reply(connection_, xcb_damage_query_version(connection_, 1, 1), nullptr));
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_damage_create(connection_, xcb_generate_id(connection_), root_, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
        xcb_flush(connection_);
        ready_ = true;
    }

    ~AppStartupDisplay()
    {
        if (connection_)
            xcb_disconnect(connection_);
        appStartupStop(server_);
    }

    bool ready() const { return ready_; }

    // The screen as it stands, for looking at what a start had drawn.
    void saveScreen(const QString& path)
    {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        std::unique_ptr<xcb_get_image_reply_t, decltype(&free)> reply(
            xcb_get_image_reply(connection_,
                                xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, 0, 0,
                                              screen->width_in_pixels, screen->height_in_pixels, ~0u),
                                nullptr),
            &free);
        if (!reply)
            return;
        const QImage image(xcb_get_image_data(reply.get()), screen->width_in_pixels, screen->height_in_pixels,
                           QImage::Format_RGB32);
        image.save(path);
    }
    const std::string& name() const { return name_; }

    struct Start {
        double mappedMs = 0;
        double paintedMs = 0;
        double settledMs = 0;
        // When the program's log said `marker` (0 when none was asked for).
        double markedMs = 0;
        // When it said `drawnMarker` (0 when none was asked for).
        double drawnMs = 0;
        // The program's CPU time at its first pixels and at the marker.
        double paintedCpuMs = 0;
        double markedCpuMs = 0;
        int damageReports = 0;
        // The reports grouped into frames: a flush of many rectangles
        // reaches the X server back to back, one report per rectangle.
        int damageFrames = 0;
        pid_t pid = -1;
        // The read end of its standard error when a marker was asked for.
        int log = -1;
    };

    // What a start waits for beyond its first pixels: a line its log must
    // say before the screen counts as settled, and screenshots to take on
    // the way (milliseconds after launch, the path of each).
    struct Watch {
        std::string marker;
        // A line saying that everything the start shows is drawn; the
        // screen counts as settled no earlier than this.
        std::string drawnMarker;
        std::vector<std::pair<double, QString>> shots;
        // Where to save the screen as the first pixels arrive (none: empty).
        QString firstPixelsShot;
    };

    static constexpr auto kQuietForSettled = std::chrono::milliseconds(1000);
    // Damage reports closer together than this belong to one flush.
    static constexpr auto kSameFrame = std::chrono::milliseconds(3);

    // Starts the program and returns once the X server has its first pixels
    // from it, and the screen has then stayed still for a second (or ten
    // seconds have passed); an empty answer if no pixels came within 20
    // seconds.
    std::optional<Start> startAndAwaitPixels(const std::vector<std::string>& argv,
                                             const std::vector<std::string>& environment, Watch watch = {})
    {
        drain();
        const AppStartupClock::time_point begun = AppStartupClock::now();
        Start start;
        if (watch.marker.empty()) {
            start.pid = appStartupSpawn(argv, environment);
        } else {
            int fds[2];
            if (pipe2(fds, O_CLOEXEC) != 0)
                return std::nullopt;
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
            start.pid = appStartupSpawn(argv, environment, &actions);
            posix_spawn_file_actions_destroy(&actions);
            close(fds[1]);
            fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
            start.log = fds[0];
        }
        if (start.pid <= 0)
            return std::nullopt;
        Progress progress{begun, std::move(watch), {}, false, false, false};
        while (AppStartupClock::now() - begun < std::chrono::seconds(20)) {
            std::unique_ptr<xcb_generic_event_t, decltype(&free)> event(next(start, progress, 100), &free);
            if (!event)
                continue;
            const uint8_t type = event->response_type & 0x7f;
            if (type == XCB_MAP_NOTIFY && !progress.mapped) {
                progress.mapped = true;
                start.mappedMs = appStartupMs(AppStartupClock::now() - begun);
            } else if (type == damageEvent_ && progress.mapped) {
                start.paintedMs = appStartupMs(AppStartupClock::now() - begun);
                start.paintedCpuMs = appStartupCpuMs(start.pid);
                start.settledMs = start.paintedMs;
                start.damageReports = 1;
                start.damageFrames = 1;
                if (!progress.watch.firstPixelsShot.isEmpty())
                    saveScreen(progress.watch.firstPixelsShot);
                awaitSettled(start, progress);
                return start;
            }
        }
        appStartupStop(start.pid, start.log);
        return std::nullopt;
    }

private:
    struct Progress {
        AppStartupClock::time_point begun;
        Watch watch;
        std::string logText;
        bool mapped;
        bool marked;
        bool drawn;
    };

    // The next X event within `waitMs`, or none; reads the program's log
    // and takes the screenshots that fall due on the way.
    xcb_generic_event_t* next(Start& start, Progress& progress, int waitMs)
    {
        if (xcb_generic_event_t* event = xcb_poll_for_event(connection_))
            return event;
        const double now = appStartupMs(AppStartupClock::now() - progress.begun);
        auto& shots = progress.watch.shots;
        while (!shots.empty() && shots.front().first <= now) {
            saveScreen(shots.front().second);
            shots.erase(shots.begin());
        }
        if (!shots.empty())
            waitMs = std::clamp(int(shots.front().first - now), 0, waitMs);
        pollfd waits[2] = {{xcb_get_file_descriptor(connection_), POLLIN, 0}, {start.log, POLLIN, 0}};
        poll(waits, start.log >= 0 ? 2 : 1, waitMs);
        if (start.log >= 0 && (waits[1].revents & POLLIN)) {
            char buffer[4096];
            ssize_t got = 0;
            while ((got = read(start.log, buffer, sizeof buffer)) > 0)
                progress.logText.append(buffer, size_t(got));
            if (!progress.marked && progress.logText.find(progress.watch.marker) != std::string::npos) {
                progress.marked = true;
                start.markedMs = appStartupMs(AppStartupClock::now() - progress.begun);
                start.markedCpuMs = appStartupCpuMs(start.pid);
            }
            if (!progress.drawn && !progress.watch.drawnMarker.empty()
                && progress.logText.find(progress.watch.drawnMarker) != std::string::npos) {
                progress.drawn = true;
                start.drawnMs = appStartupMs(AppStartupClock::now() - progress.begun);
            }
            // Only the tail can still hold the start of a marker.
            if (progress.logText.size() > 65536)
                progress.logText.erase(0, progress.logText.size() - 4096);
        }
        return xcb_poll_for_event(connection_);
    }

    // Counts the damage reports after the first until the screen is still
    // and, with markers, every marker has been logged: a board whose canvas
    // is up but whose cards still wait for their pictures has not settled,
    // however long the screen stays still meanwhile.
    void awaitSettled(Start& start, Progress& progress)
    {
        const bool marking = !progress.watch.marker.empty();
        const bool awaitingDrawn = !progress.watch.drawnMarker.empty();
        const auto limit = marking ? std::chrono::seconds(60) : std::chrono::seconds(10);
        AppStartupClock::time_point last = AppStartupClock::now();
        bool markSeen = false;
        bool drawnSeen = false;
        const auto markersLogged = [&] {
            return (!marking || progress.marked) && (!awaitingDrawn || progress.drawn);
        };
        while ((AppStartupClock::now() - last < kQuietForSettled || !markersLogged())
               && AppStartupClock::now() - progress.begun < limit) {
            // The log can say the board is drawn before the X server reports
            // its pixels: the quiet second starts no earlier than each mark.
            if (progress.marked && !markSeen) {
                markSeen = true;
                last = std::max(last, AppStartupClock::now());
            }
            if (progress.drawn && !drawnSeen) {
                drawnSeen = true;
                last = std::max(last, AppStartupClock::now());
            }
            std::unique_ptr<xcb_generic_event_t, decltype(&free)> event(next(start, progress, 20), &free);
            if (!event || (event->response_type & 0x7f) != damageEvent_)
                continue;
            // A text field's blinking caret never lets the screen be still;
            // a repaint that small does not count as drawing.
            const auto* damage = reinterpret_cast<const xcb_damage_notify_event_t*>(event.get());
            if (int(damage->area.width) * int(damage->area.height) > 24 * 24) {
                const AppStartupClock::time_point now = AppStartupClock::now();
                if (now - last > kSameFrame)
                    ++start.damageFrames;
                last = now;
                start.settledMs = appStartupMs(last - progress.begun);
                ++start.damageReports;
            }
        }
        // Screenshots still due are taken, their damage no longer counted.
        while (!progress.watch.shots.empty() && AppStartupClock::now() - progress.begun < limit)
            free(next(start, progress, 20));
    }

    void drain()
    {
        xcb_flush(connection_);
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_))
            free(event);
    }

    pid_t server_ = -1;
    std::string name_;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    uint8_t damageEvent_ = 0;
    bool ready_ = false;
};

double appStartupMedian(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double appStartupLoad()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// Which of the libraries that should wait for their first call a process has
// mapped, by soname stem.
int appStartupCodecLibrariesMapped(pid_t pid, std::string* names)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = maps.readAll();
    int count = 0;
    for (const char* stem : {"libavcodec", "libavformat", "libavutil", "libswscale", "libheif", "libexiv2",
                             "libtesseract", "liblept", "libQt6WebEngine"}) {
        if (text.contains(QByteArray("/") + stem)) {
            ++count;
            names->append(names->empty() ? "" : " ").append(stem);
        }
    }
    return count;
}

// A start's own folders under `root` (data, cache, configuration, home) on
// the private display, on the workspace `workspace`.
std::vector<std::string> appStartupEnvironment(const AppStartupDisplay& display, const QString& root, const QString& workspace)
{
    const std::string base = root.toStdString();
    return {
        "DISPLAY=" + display.name(),
        "QT_QPA_PLATFORM=xcb",
        "QUORVEL_DATA_HOME=" + base + "/data",
        "XDG_CACHE_HOME=" + base + "/cache",
        "XDG_CONFIG_HOME=" + base + "/config",
        "HOME=" + base + "/home",
        "QUORVEL_MCP_QA_WORKSPACE=" + workspace.toStdString(),
    };
}

void BM_StartToFirstPixels_QuorvelBesideMinimalQt(benchmark::State& state)
{
    AppStartupDisplay display;
    if (!display.ready()) {
        state.SkipWithError("Xvfb with the DAMAGE extension could not be started");
        return;
    }
    const char* quorvel = std::getenv("QUORVEL_STARTUP_EXECUTABLE");
    const std::string quorvelPath = quorvel ? quorvel : QUORVEL_EXECUTABLE;
    QTemporaryDir scratch;
    const QString root = scratch.path();
    for (const char* folder : {"data", "cache", "config", "home", "workspace"})
        QDir(root).mkpath(QString::fromLatin1(folder));
    const std::vector<std::string> environment = appStartupEnvironment(display, root, root + QStringLiteral("/workspace"));
    // The sides started in turn: quorvel, the minimal program and, when
    // QUORVEL_STARTUP_EARLIER names one, an earlier quorvel build to compare
    // with (it shares the data folder, so both open the same workspace).
    struct Side {
        std::string key;
        std::vector<std::string> args;
        std::vector<double> painted;
        std::vector<double> mapped;
        std::vector<double> settled;
        std::vector<double> reports;
    };
    std::vector<Side> sides = {{"quorvel", {quorvelPath}, {}, {}, {}, {}},
                               {"minimal", {MINIMAL_WINDOW_EXECUTABLE}, {}, {}, {}, {}}};
    if (const char* earlier = std::getenv("QUORVEL_STARTUP_EARLIER"); earlier && *earlier)
        sides.push_back({"earlier", {earlier}, {}, {}, {}, {}});

    // One untimed start of each: the first launch creates the workspace and
    // its window session, and every program's files come into the page cache.
    for (const Side& side : sides) {
        const auto warm = display.startAndAwaitPixels(side.args, environment);
        if (!warm) {
            state.SkipWithError(("no pixels from " + side.args.front()).c_str());
            return;
        }
        appStartupStop(warm->pid, warm->log);
    }

    int codecMapped = 0;
    std::string codecNames;
    const double loadBefore = appStartupLoad();
    size_t round = 0;
    for (auto _ : state) {
        // Rotate which program goes first, so none always follows another.
        for (size_t turn = 0; turn < sides.size(); ++turn) {
            Side& side = sides[(round + turn) % sides.size()];
            const auto start = display.startAndAwaitPixels(side.args, environment);
            if (!start) {
                state.SkipWithError("a start drew nothing within 20 seconds");
                return;
            }
            if (const char* shots = std::getenv("QUORVEL_STARTUP_SHOTS"); shots && side.painted.empty())
                display.saveScreen(QString::fromLocal8Bit(shots) + "/" + QString::fromStdString(side.key) + "-first-pixels.png");
            if (side.key == "quorvel") {
                std::string names;
                codecMapped = std::max(codecMapped, appStartupCodecLibrariesMapped(start->pid, &names));
                if (!names.empty())
                    codecNames = names;
            }
            appStartupStop(start->pid, start->log);
            side.painted.push_back(start->paintedMs);
            side.mapped.push_back(start->mappedMs);
            side.settled.push_back(start->settledMs);
            side.reports.push_back(start->damageReports);
        }
        ++round;
    }
    const double own = appStartupMedian(sides[0].painted);
    const double floor = appStartupMedian(sides[1].painted);
    state.counters["p50_ms"] = own;
    state.counters["floor_p50_ms"] = floor;
    state.counters["ratio"] = own / std::max(1e-6, floor);
    state.counters["mapped_p50_ms"] = appStartupMedian(sides[0].mapped);
    state.counters["floor_mapped_p50_ms"] = appStartupMedian(sides[1].mapped);
    const double settled = appStartupMedian(sides[0].settled);
    const double floorSettled = appStartupMedian(sides[1].settled);
    state.counters["settled_p50_ms"] = settled;
    state.counters["floor_settled_p50_ms"] = floorSettled;
    state.counters["settled_ratio"] = settled / std::max(1e-6, floorSettled);
    state.counters["damage_reports_p50"] = appStartupMedian(sides[0].reports);
    state.counters["floor_damage_reports_p50"] = appStartupMedian(sides[1].reports);
    if (sides.size() > 2) {
        const double earlier = appStartupMedian(sides[2].painted);
        state.counters["earlier_p50_ms"] = earlier;
        state.counters["earlier_ratio"] = earlier / std::max(1e-6, floor);
        state.counters["earlier_mapped_p50_ms"] = appStartupMedian(sides[2].mapped);
    }
    state.counters["load_before"] = loadBefore;
    state.counters["load_after"] = appStartupLoad();
    state.counters["codec_libs_at_first_frame"] = codecMapped;
    if (!codecNames.empty())
        state.SetLabel("mapped at the first frame: " + codecNames);
}
BENCHMARK(BM_StartToFirstPixels_QuorvelBesideMinimalQt)->Iterations(20)->Unit(benchmark::kMillisecond);

using namespace quorvel;

void appStartupPump(qint64 ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The boards a restored start shows, made once: a project with a board of 12
// pictures and one of 2,000, in the workspace quorvel starts on and in a copy
// that this process opens by a click (its own index and working copies).
struct RestoredBoards {
    QTemporaryDir scratch;
    QString workspace;
    QString clickWorkspace;
    QUuid small = QUuid::createUuid();
    QUuid large = QUuid::createUuid();

    RestoredBoards()
    {
        // QUORVEL_STARTUP_BOARDS=<folder> keeps the boards there, to start
        // the application on them by hand.
        const QString kept = qEnvironmentVariable("QUORVEL_STARTUP_BOARDS");
        const QDir root(kept.isEmpty() ? scratch.path() : kept);
        qputenv("QUORVEL_DATA_HOME", QFile::encodeName(root.filePath(QStringLiteral("bench-data"))));
        IsolatedMetadataProcessor::configure(QCoreApplication::applicationFilePath(),
                                             {QString::fromLatin1(MetadataProcessorMode::kArgument)});
        workspace = root.filePath(QStringLiteral("workspace"));
        clickWorkspace = root.filePath(QStringLiteral("click-workspace"));
        const QList<CanvasElement> pictures = analysisPictures(2000, 50);
        for (const QString& root : {workspace, clickWorkspace}) {
            const QString project = root + QStringLiteral("/Studio");
            QDir().mkpath(project);
            ProjectMetadata::makeNew().write(project);
            write(project + QStringLiteral("/Small.quorvel"), small, QStringLiteral("Small"), pictures.mid(0, 12));
            write(project + QStringLiteral("/Large.quorvel"), large, QStringLiteral("Large"), pictures);
        }
    }

    static void write(const QString& package, const QUuid& id, const QString& title, const QList<CanvasElement>& elements)
    {
        BoardStore::createEmpty(package, id, title);
        const std::shared_ptr<BoardStore> writer = BoardStore::open(package);
        writer->commit(elements, 1, QUuid());
        writer->saveNow();
        writer->discardWorkingCopy();
    }
};

RestoredBoards& restoredBoards()
{
    static RestoredBoards* boards = new RestoredBoards;
    return *boards;
}

// Notes the first paint of a widget.
class AppStartupPaintWatch : public QObject {
public:
    explicit AppStartupPaintWatch(QWidget* widget) { widget->installEventFilter(this); }
    bool painted = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        painted = painted || event->type() == QEvent::Paint;
        return false;
    }
};

// The board opened by a click in a workspace window of this process that
// has come up and done its own start-up work: the click to the board's
// first canvas paint, in milliseconds (0 when it never came), and the CPU
// time this process used meanwhile in `cpuMs`.
double appStartupOpenByClick(const QUuid& boardID, double* cpuMs)
{
    RestoredBoards& boards = restoredBoards();
    // A data folder of its own: the open makes its working copy anew, as a
    // start does.
    QTemporaryDir data;
    qputenv("QUORVEL_DATA_HOME", QFile::encodeName(data.path()));
    UserDefaults defaults(data.filePath(QStringLiteral("Window.conf")));
    WorkspaceSessionStore sessions(defaults);
    const std::unique_ptr<WorkspaceStore> store = WorkspaceStore::openFolder(boards.clickWorkspace);
    WorkspaceWindowServices services = WorkspaceWindowServices::application();
    services.sessions = &sessions;
    services.defaults = &defaults;
    double ms = 0;
    {
        WorkspaceWindow window(*store, QUuid::createUuid(), services);
        window.resize(1200, 800);
        window.show();
        appStartupPump(1500);
        std::optional<BoardInfo> board;
        for (const BoardInfo& candidate : store->referenceContainers()) {
            if (candidate.id == boardID)
                board = candidate;
        }
        if (board) {
            QElapsedTimer clock;
            clock.start();
            const double cpuBefore = appStartupOwnCpuMs();
            window.open(*board, true);
            std::unique_ptr<AppStartupPaintWatch> watch;
            while (clock.elapsed() < 60000 && !(watch && watch->painted)) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
                if (watch)
                    continue;
                auto* view = window.findChild<InfiniteCanvasView*>();
                if (view && window.document() && view->document() == window.document().get())
                    watch = std::make_unique<AppStartupPaintWatch>(view);
            }
            if (watch && watch->painted) {
                ms = double(clock.nsecsElapsed()) / 1e6;
                *cpuMs = appStartupOwnCpuMs() - cpuBefore;
            }
        }
        window.close();
        BoardSessionRegistry::shared().remove(boardID);
        appStartupPump(300);
    }
    return ms;
}

void appStartupRestored(benchmark::State& state, bool large)
{
    AppStartupDisplay display;
    if (!display.ready()) {
        state.SkipWithError("Xvfb with the DAMAGE extension could not be started");
        return;
    }
    RestoredBoards& boards = restoredBoards();
    const QUuid boardID = large ? boards.large : boards.small;
    const char* quorvel = std::getenv("QUORVEL_STARTUP_EXECUTABLE");
    const std::string quorvelPath = quorvel ? quorvel : QUORVEL_EXECUTABLE;
    QTemporaryDir scratch;
    const QString root = scratch.path();
    for (const char* folder : {"data", "cache", "config", "home"})
        QDir(root).mkpath(QString::fromLatin1(folder));
    // The window's session names the board, as the last run left it.
    {
        UserDefaults defaults(root + QStringLiteral("/data/Settings.conf"));
        WorkspaceSessionStore sessions(defaults);
        WorkspaceWindowSession record = sessions.createWindow(boards.workspace, boardID, QUuid::createUuid());
        record.boardID = boardID;
        sessions.update(record, boards.workspace);
        defaults.sync();
    }
    const std::vector<std::string> environment = appStartupEnvironment(display, root, boards.workspace);
    const std::string marker = "Restored board " + boardID.toString(QUuid::WithoutBraces).toStdString() + " on screen";
    // Logged once a frame of the board shows every card in view with its
    // picture: the repaints count until then and the screen is still.
    const std::string drawnMarker = "Restored board " + boardID.toString(QUuid::WithoutBraces).toStdString() + " drawn";
    const std::vector<std::string> app = {quorvelPath};
    const std::vector<std::string> minimal = {MINIMAL_WINDOW_EXECUTABLE};
    const char* earlierPath = std::getenv("QUORVEL_STARTUP_EARLIER");
    const std::vector<std::string> earlier = earlierPath && *earlierPath ? std::vector<std::string> {earlierPath}
                                                                          : std::vector<std::string> {};

    // One untimed start of each: the first builds the workspace's index and
    // brings every file into the page cache.
    for (const auto* side : {&app, &minimal}) {
        const auto warm = display.startAndAwaitPixels(
            *side, environment, {side == &app ? marker : std::string(), side == &app ? drawnMarker : std::string(), {}, {}});
        if (!warm || (side == &app && warm->markedMs <= 0)) {
            if (warm)
                appStartupStop(warm->pid, warm->log);
            state.SkipWithError("the restored board never came on screen");
            return;
        }
        appStartupStop(warm->pid, warm->log);
    }

    std::vector<double> boardShown, boardDrawn, appFirst, appReports, appFrames, appSettled, floorFirst, floorReports, floorFrames,
        floorSettled, opens;
    int undrawnStarts = 0;
    std::vector<double> boardShownCpu, floorFirstCpu, opensCpu, earlierShown, earlierShownCpu;
    const double loadBefore = appStartupLoad();
    const char* shots = std::getenv("QUORVEL_STARTUP_SHOTS");
    const QString key = large ? QStringLiteral("large") : QStringLiteral("small");
    for (auto _ : state) {
        AppStartupDisplay::Watch watch{marker, drawnMarker, {}, {}};
        if (shots && boardShown.empty()) {
            const QString folder = QString::fromLocal8Bit(shots);
            for (double at : {500.0, 1000.0, 3000.0})
                watch.shots.emplace_back(at, QStringLiteral("%1/restored-%2-%3ms.png").arg(folder, key).arg(int(at)));
            watch.firstPixelsShot = QStringLiteral("%1/restored-%2-first-pixels.png").arg(folder, key);
        }
        const auto start = display.startAndAwaitPixels(app, environment, watch);
        if (!start || start->markedMs <= 0) {
            if (start)
                appStartupStop(start->pid, start->log);
            state.SkipWithError("the restored board never came on screen");
            return;
        }
        appStartupStop(start->pid, start->log);
        boardShown.push_back(start->markedMs);
        boardDrawn.push_back(start->drawnMs);
        undrawnStarts += start->drawnMs <= 0 ? 1 : 0;
        boardShownCpu.push_back(start->markedCpuMs);
        appFirst.push_back(start->paintedMs);
        appSettled.push_back(start->settledMs);
        appReports.push_back(start->damageReports);
        appFrames.push_back(start->damageFrames);

        if (!earlier.empty()) {
            const auto before = display.startAndAwaitPixels(earlier, environment, {marker, drawnMarker, {}, {}});
            if (!before || before->markedMs <= 0) {
                if (before)
                    appStartupStop(before->pid, before->log);
                state.SkipWithError("the earlier build's restored board never came on screen");
                return;
            }
            appStartupStop(before->pid, before->log);
            earlierShown.push_back(before->markedMs);
            earlierShownCpu.push_back(before->markedCpuMs);
        }

        const auto bare = display.startAndAwaitPixels(minimal, environment);
        if (!bare) {
            state.SkipWithError("the minimal program drew nothing");
            return;
        }
        appStartupStop(bare->pid, bare->log);
        floorFirst.push_back(bare->paintedMs);
        floorFirstCpu.push_back(bare->paintedCpuMs);
        floorReports.push_back(bare->damageReports);
        floorSettled.push_back(bare->settledMs);
        floorFrames.push_back(bare->damageFrames);

        double openCpu = 0;
        const double open = appStartupOpenByClick(boardID, &openCpu);
        if (open <= 0) {
            state.SkipWithError("the board opened by a click never came on screen");
            return;
        }
        opens.push_back(open);
        opensCpu.push_back(openCpu);
    }
    const double shown = appStartupMedian(boardShown);
    const double floor = appStartupMedian(floorFirst);
    const double open = appStartupMedian(opens);
    state.counters["board_on_screen_p50_ms"] = shown;
    state.counters["first_pixels_p50_ms"] = appStartupMedian(appFirst);
    state.counters["floor_first_pixels_p50_ms"] = floor;
    state.counters["open_by_click_p50_ms"] = open;
    state.counters["ratio_to_floor_plus_open"] = shown / std::max(1e-6, floor + open);
    // The same by CPU time: the restored start's process up to its board on
    // screen against the minimal program's up to its first pixels plus this
    // process's during the click's open.
    const double shownCpu = appStartupMedian(boardShownCpu);
    const double floorCpu = appStartupMedian(floorFirstCpu);
    const double openCpu = appStartupMedian(opensCpu);
    state.counters["board_on_screen_cpu_p50_ms"] = shownCpu;
    state.counters["floor_first_pixels_cpu_p50_ms"] = floorCpu;
    state.counters["open_by_click_cpu_p50_ms"] = openCpu;
    state.counters["cpu_ratio_to_floor_plus_open"] = shownCpu / std::max(1e-6, floorCpu + openCpu);
    if (!earlierShown.empty()) {
        const double before = appStartupMedian(earlierShown);
        const double beforeCpu = appStartupMedian(earlierShownCpu);
        state.counters["earlier_board_on_screen_p50_ms"] = before;
        state.counters["earlier_board_on_screen_cpu_p50_ms"] = beforeCpu;
        state.counters["earlier_ratio_to_floor_plus_open"] = before / std::max(1e-6, floor + open);
        state.counters["earlier_cpu_ratio_to_floor_plus_open"] = beforeCpu / std::max(1e-6, floorCpu + openCpu);
    }
    const double firstPixels = appStartupMedian(appFirst);
    state.counters["first_pixels_ratio"] = firstPixels / std::max(1e-6, floor);
    state.counters["board_drawn_p50_ms"] = appStartupMedian(boardDrawn);
    // Starts whose cards never all had their pictures within the limit:
    // their repaints were counted up to the limit.
    state.counters["undrawn_starts"] = undrawnStarts;
    state.counters["settled_p50_ms"] = appStartupMedian(appSettled);
    state.counters["floor_settled_p50_ms"] = appStartupMedian(floorSettled);
    const double reports = appStartupMedian(appReports);
    const double floorRepaints = appStartupMedian(floorReports);
    state.counters["damage_reports_p50"] = reports;
    state.counters["floor_damage_reports_p50"] = floorRepaints;
    state.counters["repaint_ratio"] = reports / std::max(1.0, floorRepaints);
    const double frames = appStartupMedian(appFrames);
    const double floorFrameCount = appStartupMedian(floorFrames);
    state.counters["damage_frames_p50"] = frames;
    state.counters["floor_damage_frames_p50"] = floorFrameCount;
    state.counters["frame_ratio"] = frames / std::max(1.0, floorFrameCount);
    state.counters["load_before"] = loadBefore;
    state.counters["load_after"] = appStartupLoad();
}

void BM_RestoredBoard_Small_BesideMinimalQtPlusClickOpen(benchmark::State& state)
{
    appStartupRestored(state, false);
}
BENCHMARK(BM_RestoredBoard_Small_BesideMinimalQtPlusClickOpen)->Iterations(7)->Unit(benchmark::kMillisecond);

void BM_RestoredBoard_2000Pictures_BesideMinimalQtPlusClickOpen(benchmark::State& state)
{
    appStartupRestored(state, true);
}
BENCHMARK(BM_RestoredBoard_2000Pictures_BesideMinimalQtPlusClickOpen)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace
