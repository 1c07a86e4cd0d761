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
void appStartupStop(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    for (int step = 0; step < 200; ++step) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        usleep(50 * 1000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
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
        int damageReports = 0;
        pid_t pid = -1;
    };

    static constexpr auto kQuietForSettled = std::chrono::milliseconds(1000);

    // Starts the program and returns once the X server has its first pixels
    // from it, and the screen has then stayed still for a second (or ten
    // seconds have passed); an empty answer if no pixels came within 20
    // seconds.
    std::optional<Start> startAndAwaitPixels(const std::vector<std::string>& argv,
                                             const std::vector<std::string>& environment)
    {
        drain();
        const AppStartupClock::time_point begun = AppStartupClock::now();
        Start start;
        start.pid = appStartupSpawn(argv, environment);
        if (start.pid <= 0)
            return std::nullopt;
        bool mapped = false;
        const int fd = xcb_get_file_descriptor(connection_);
        while (AppStartupClock::now() - begun < std::chrono::seconds(20)) {
            std::unique_ptr<xcb_generic_event_t, decltype(&free)> event(xcb_poll_for_event(connection_), &free);
            if (!event) {
                pollfd wait{fd, POLLIN, 0};
                poll(&wait, 1, 100);
                continue;
            }
            const uint8_t type = event->response_type & 0x7f;
            if (type == XCB_MAP_NOTIFY && !mapped) {
                mapped = true;
                start.mappedMs = appStartupMs(AppStartupClock::now() - begun);
            } else if (type == damageEvent_ && mapped) {
                start.paintedMs = appStartupMs(AppStartupClock::now() - begun);
                start.settledMs = start.paintedMs;
                start.damageReports = 1;
                awaitSettled(begun, start);
                return start;
            }
        }
        appStartupStop(start.pid);
        return std::nullopt;
    }

private:
    // Counts the damage reports after the first until the screen is still.
    void awaitSettled(AppStartupClock::time_point begun, Start& start)
    {
        const int fd = xcb_get_file_descriptor(connection_);
        AppStartupClock::time_point last = AppStartupClock::now();
        while (AppStartupClock::now() - last < kQuietForSettled
               && AppStartupClock::now() - begun < std::chrono::seconds(10)) {
            std::unique_ptr<xcb_generic_event_t, decltype(&free)> event(xcb_poll_for_event(connection_), &free);
            if (!event) {
                pollfd wait{fd, POLLIN, 0};
                poll(&wait, 1, 20);
                continue;
            }
            if ((event->response_type & 0x7f) != damageEvent_)
                continue;
            // A text field's blinking caret never lets the screen be still;
            // a repaint that small does not count as drawing.
            const auto* damage = reinterpret_cast<const xcb_damage_notify_event_t*>(event.get());
            if (int(damage->area.width) * int(damage->area.height) > 24 * 24) {
                last = AppStartupClock::now();
                start.settledMs = appStartupMs(last - begun);
                ++start.damageReports;
            }
        }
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
    const std::string base = root.toStdString();
    const std::vector<std::string> environment = {
        "DISPLAY=" + display.name(),
        "QT_QPA_PLATFORM=xcb",
        "QUORVEL_DATA_HOME=" + base + "/data",
        "XDG_CACHE_HOME=" + base + "/cache",
        "XDG_CONFIG_HOME=" + base + "/config",
        "HOME=" + base + "/home",
        "QUORVEL_MCP_QA_WORKSPACE=" + base + "/workspace",
    };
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
        appStartupStop(warm->pid);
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
            appStartupStop(start->pid);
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

} // namespace

BENCHMARK_MAIN();
