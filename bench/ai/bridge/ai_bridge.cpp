// The MCP server's paths, each beside the bare work it rests on, in one run:
// a tools/call round trip (stdin → --mcp → bridge → test host → stdout)
// beside a pipe to a child making one Unix-socket exchange per line with an
// echo server; a 6 MiB image reply beside the same bytes through `cat`; and
// previews of a 50-megapixel JPEG beside `vipsthumbnail`.
#include "ai/bridge/quorvel_mcp_local_bridge.h"
#include "ai/bridge/quorvel_mcp_preview.h"

#include <QBuffer>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstring>
#include <map>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Measures latencies, one sample per iteration, in benchmark functions that share one process and
// run in the order of their registration. The ones that talk to a long-lived process drive it
// through Child, which carries newline-ended messages over two pipes. The measuring functions hand
// their samples to reportPercentiles, which publishes counters and also keeps them in figures;
// BM_Ratios, registered last, divides those kept values. The executable has a second role: started
// with --echo-child it becomes the child of the echo floor, so main looks for that argument before
// any other set-up.
extern char** environ;

namespace {

using namespace quorvel;
using Clock = std::chrono::steady_clock;

std::string quorvelPath()
{
    return QUORVEL_EXECUTABLE;
}

// A child with its standard input and output on pipes.
class Child {
public:
    explicit Child(const std::vector<std::string>& arguments)
    {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0)
            std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // The child must not keep the parent's ends: with its own copy of in[1] open it would not
        // see end of input when the parent closes the pipe.
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        // posix_spawn does not search PATH, so the first argument has to be a path to the program.
        // The argv pointers borrow from the caller's strings, which outlive this call.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            std::abort();
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = out[0];
    }
    // The order matters: closing the input gives the child its end of file, draining the output
    // frees a child blocked on a full pipe, and only then can waitpid reap it. The wait has no
    // limit, so a child that does not exit at end of input needs stop() first.
    ~Child()
    {
        ::close(input_);
        char sink[65536];
        while (::read(output_, sink, sizeof sink) > 0) {
        }
        ::close(output_);
        ::waitpid(pid_, nullptr, 0);
    }

    void stop() { ::kill(pid_, SIGTERM); }

    // Loops because a pipe may accept part of the bytes. It blocks while the pipe is full, so a
    // message larger than the pipes can hold needs another thread reading the child's output if
    // the child answers while it reads.
    void write(const QByteArray& bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t wrote = ::write(input_, bytes.constData() + done, size_t(bytes.size() - done));
            if (wrote <= 0)
                std::abort();
            done += wrote;
        }
    }

    // Returns the line without its newline. One read may bring a part of a line or more than one,
    // so whatever follows the newline stays in buffer_ for the next call. End of file before a
    // newline aborts the run.
    QByteArray readLine()
    {
        for (;;) {
            const qsizetype end = buffer_.indexOf('\n');
            if (end >= 0) {
                QByteArray line = buffer_.left(end);
                buffer_.remove(0, end + 1);
                return line;
            }
            char chunk[1 << 16];
            const ssize_t got = ::read(output_, chunk, sizeof chunk);
            if (got <= 0)
                std::abort();
            buffer_.append(chunk, got);
        }
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    QByteArray buffer_;
};

void waitForSocket(const QString& path)
{
    while (!QFile::exists(path))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Per-iteration latencies as p50 and p95 counters.
std::map<std::string, double> figures;

// Sorts the caller's samples in place and needs at least one. The indices are size/2 and
// size*95/100: 400 samples give 200 and 380, 20 give 10 and 19, and 8 give 4 and 7, so for the two
// smaller counts p95 is the slowest sample.
void reportPercentiles(benchmark::State& state, std::vector<double>& samples, const std::string& name)
{
    std::sort(samples.begin(), samples.end());
    const double p50 = samples[samples.size() / 2];
    const double p95 = samples[std::min(samples.size() - 1, samples.size() * 95 / 100)];
    state.counters["p50_ms"] = p50;
    state.counters["p95_ms"] = p95;
    figures[name + ".p50"] = p50;
    figures[name + ".p95"] = p95;
}

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The newline is part of the message, since the exchange goes line by line. The same id can serve
// each iteration because the reply is read before the next request is written.
const QByteArray kCallLine = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"quorvel_get_changes","arguments":{}}})"
                             "\n";

void BM_ToolCallRoundTrip(benchmark::State& state)
{
    QTemporaryDir folder;
    QDir().mkpath(folder.filePath(QStringLiteral("ws")));
    const QString socket = folder.filePath(QStringLiteral("b.sock"));
    // Declaration order sets the teardown: the server ends before the host, and the folder with
    // the socket goes last. The host has to be up before the server starts, hence the wait between
    // them; neither start is in the samples.
    Child host({quorvelPath(), "--mcp-test-host", folder.filePath(QStringLiteral("ws")).toStdString(), socket.toStdString()});
    waitForSocket(socket);
    Child server({quorvelPath(), "--mcp", "--bridge", socket.toStdString()});
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = Clock::now();
        server.write(kCallLine);
        benchmark::DoNotOptimize(server.readLine());
        samples.push_back(millisecondsSince(start));
    }
    reportPercentiles(state, samples, "call");
    // Child's destructor waits for the process, so the signal makes the host end without relying
    // on it to notice its closed input.
    host.stop();
}

// The floor: a child that forwards each line over one Unix-socket exchange
// to an echo server and prints the answer.
int echoChild(const char* socketPath)
{
    char line[65536];
    ssize_t got;
    // Takes one read as one line. That holds because the parent sends a short line and waits for
    // the answer before it sends another.
    while ((got = ::read(0, line, sizeof line)) > 0) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address was zeroed and the copy stops one byte short of the array, so the path stays
        // null-terminated even when it is cut.
        std::strncpy(address.sun_path, socketPath, sizeof address.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return 1;
        // The body keeps its newline, so the echoed answer ends in one too, and that is what the
        // parent's readLine waits for.
        const QByteArray body(line, got);
        QuorvelMCPLocalBridge::writeFrame(fd, body);
        const QByteArray answer = QuorvelMCPLocalBridge::readFrame(fd, QuorvelMCPLocalBridge::kResponseBudget);
        ::close(fd);
        if (::write(1, answer.constData(), size_t(answer.size())) != answer.size())
            return 1;
    }
    return 0;
}

void BM_EchoRoundTripFloor(benchmark::State& state)
{
    QTemporaryDir folder;
    const QString socket = folder.filePath(QStringLiteral("echo.sock"));
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, QFile::encodeName(socket).constData(), sizeof address.sun_path - 1);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 8);
    // Serves one connection at a time until accept fails, which the shutdown of the listener below
    // brings about.
    std::thread echo([listener] {
        for (;;) {
            const int connection = ::accept(listener, nullptr, nullptr);
            if (connection < 0)
                return;
            // An exception that left the thread's function would terminate the whole process;
            // caught here, it costs just this connection.
            try {
                QuorvelMCPLocalBridge::writeFrame(connection, QuorvelMCPLocalBridge::readFrame(connection, QuorvelMCPLocalBridge::kRequestBudget));
            } catch (const std::exception&) {
            }
            ::close(connection);
        }
    });
    {
        // Starts this same executable in its other role. The inner block ends the child before the
        // listener is shut down, so no exchange is cut off.
        Child child({QCoreApplication::applicationFilePath().toStdString(), "--echo-child", socket.toStdString()});
        std::vector<double> samples;
        for (auto _ : state) {
            const auto start = Clock::now();
            child.write(kCallLine);
            benchmark::DoNotOptimize(child.readLine());
            samples.push_back(millisecondsSince(start));
        }
        reportPercentiles(state, samples, "echo");
    }
    ::shutdown(listener, SHUT_RDWR);
    ::close(listener);
    // A std::thread destroyed while still joinable terminates the program, so the join must come
    // after the shutdown that ends the loop and before the return.
    echo.join();
}

// A reply holding one image of ~6 MiB of Base64 text, from a bridge in this
// process, through a long-lived --mcp.
QByteArray bigImageData()
{
    // Stays 4096 bytes under the response budget, which leaves that much for the JSON around the
    // image. Built once and used by both image benchmarks, so they move the same payload.
    static const QByteArray data = QByteArray(QuorvelMCPLocalBridge::kResponseBudget - 4096, 'A');
    return data;
}

void BM_ImageReply(benchmark::State& state)
{
    QTemporaryDir folder;
    const QString socket = folder.filePath(QStringLiteral("img.sock"));
    QuorvelMCPLocalBridge bridge(socket);
    // Ignores the request, so the tool named in kCallLine has no effect here. The reply is built
    // anew for each call, so the conversion to QString falls within the measured time.
    bridge.start([](const QuorvelMCPRequest&) {
        QuorvelMCPResponse reply{JsonObject{{QStringLiteral("status"), QStringLiteral("ok")}}, {}, false};
        reply.images.append({QStringLiteral("R"), QString::fromLatin1(bigImageData()), QStringLiteral("image/jpeg"), 1, 1, std::nullopt});
        return reply;
    });
    Child server({quorvelPath(), "--mcp", "--bridge", socket.toStdString()});
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = Clock::now();
        server.write(kCallLine);
        benchmark::DoNotOptimize(server.readLine().size());
        samples.push_back(millisecondsSince(start));
    }
    reportPercentiles(state, samples, "image");
    // Counts the image text alone, without the JSON around it, so that the throughput compares
    // with that of the cat run.
    state.SetBytesProcessed(state.iterations() * bigImageData().size());
}

void BM_ImageBytesThroughCatFloor(benchmark::State& state)
{
    Child cat({"/bin/cat"});
    const QByteArray line = bigImageData() + '\n';
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = Clock::now();
        // cat writes while it reads. If one thread wrote the whole line first, cat would block on
        // its full output pipe, stop reading, and both would wait forever. The thread's start and
        // join count in the sample.
        std::thread writer([&] { cat.write(line); });
        benchmark::DoNotOptimize(cat.readLine().size());
        writer.join();
        samples.push_back(millisecondsSince(start));
    }
    reportPercentiles(state, samples, "cat");
    state.SetBytesProcessed(state.iterations() * bigImageData().size());
}

// One 50-megapixel photograph-like JPEG, made once.
const QString& largeJpeg()
{
    // Declared before path, because the initializer of path writes into this folder. Being static,
    // it keeps the file until the program exits.
    static QTemporaryDir folder;
    static const QString path = [] {
        const QString file = folder.filePath(QStringLiteral("assets/ab/large.jpg"));
        QDir().mkpath(QFileInfo(file).path());
        QImage image(8660, 5774, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient gradient(0, 0, image.width(), image.height());
        gradient.setColorAt(0, QColor(30, 60, 120));
        gradient.setColorAt(1, QColor(230, 190, 90));
        // A new QImage holds uninitialized pixels; this fill covers all of them before the smaller
        // rectangles are drawn.
        painter.fillRect(image.rect(), gradient);
        // Scatters the rectangles by arithmetic instead of random numbers, so each run encodes the
        // same picture. For i = 1 the corner is (7919, 104729 % 5774) = (7919, 797).
        for (int i = 0; i < 400; ++i)
            painter.fillRect(QRect((i * 7919) % image.width(), (i * 104729) % image.height(), 300, 200), QColor::fromHsv(i % 360, 180, 200));
        painter.end();
        QImageWriter writer(file, "jpeg");
        writer.setQuality(90);
        writer.write(image);
        return file;
    }();
    return path;
}

void BM_Preview(benchmark::State& state)
{
    // The first caller pays for making the JPEG, so this stays ahead of the timed loop.
    const QString file = largeJpeg();
    ReferenceRecord reference;
    reference.boardID = QUuid::createUuid();
    reference.elementID = QUuid::createUuid();
    reference.kind = QStringLiteral("image");
    reference.previewPath = file;
    // Goes up one level from the file's folder: ".../assets/ab/.." is cleaned to ".../assets".
    const QString assets = QDir::cleanPath(QFileInfo(file).path() + QStringLiteral("/.."));
    const QuorvelMCPPreview::Input input{reference, assets, int(state.range(0)), std::nullopt};
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(QuorvelMCPPreview::produce(input));
        samples.push_back(millisecondsSince(start));
    }
    reportPercentiles(state, samples, "preview" + std::to_string(state.range(0)));
}

void BM_VipsThumbnailFloor(benchmark::State& state)
{
    const QString file = largeJpeg();
    QTemporaryDir out;
    // The bracketed suffix is libvips syntax for save options: the file is t.jpg, written at
    // quality 82.
    const std::string target = out.filePath(QStringLiteral("t.jpg[Q=82]")).toStdString();
    std::vector<double> samples;
    for (auto _ : state) {
        // The sample spans the whole life of a process, start-up included, whereas BM_Preview
        // calls its function in this process.
        const auto start = Clock::now();
        pid_t pid;
        std::string size = std::to_string(state.range(0));
        std::vector<std::string> arguments = {"/usr/bin/vipsthumbnail", file.toStdString(), "-s", size, "-o", target};
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
        ::waitpid(pid, nullptr, 0);
        samples.push_back(millisecondsSince(start));
    }
    reportPercentiles(state, samples, "vips" + std::to_string(state.range(0)));
}

// The ratios of the paths to their floors, from the runs above.
void BM_Ratios(benchmark::State& state)
{
    for (auto _ : state) {
    }
    // Gives 0 when either figure is absent, as after a filtered run: figures[b] then inserts a
    // zero, which fails the test before any division. With 0.6 ms for a and 0.2 ms for b the
    // result is 3.
    const auto ratio = [](const std::string& a, const std::string& b) { return figures.count(a) && figures[b] > 0 ? figures[a] / figures[b] : 0.0; };
    state.counters["call_vs_echo_p50"] = ratio("call.p50", "echo.p50");
    state.counters["call_vs_echo_p95"] = ratio("call.p95", "echo.p95");
    state.counters["image_vs_cat_p50"] = ratio("image.p50", "cat.p50");
    // These names must match the ones BM_Preview and BM_VipsThumbnailFloor build from their
    // argument, such as "preview384" and "vips384".
    for (const char* edge : {"384", "1024", "2048"})
        state.counters[std::string("preview") + edge + "_vs_vips_p50"] = ratio(std::string("preview") + edge + ".p50", std::string("vips") + edge + ".p50");
}

// Real time is used because much of the work happens in other processes, which this process's CPU
// time would miss.
BENCHMARK(BM_ToolCallRoundTrip)->Iterations(400)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EchoRoundTripFloor)->Iterations(400)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImageReply)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImageBytesThroughCatFloor)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Preview)->Arg(384)->Arg(1024)->Arg(2048)->Iterations(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VipsThumbnailFloor)->Arg(384)->Arg(1024)->Arg(2048)->Iterations(8)->Unit(benchmark::kMillisecond)->UseRealTime();
// Has to stay the last registration, since it reads what the earlier runs stored.
BENCHMARK(BM_Ratios)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--echo-child") == 0)
        return echoChild(argv[2]);
    // The platform plugin is chosen when QGuiApplication is constructed, so the variable must be
    // set before that. A value set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The children's data (user defaults, sockets) stays in a folder of this run.
    QTemporaryDir dataHome;
    // Children receive this process's environment through environ, so this has to precede the
    // first spawn.
    qputenv("QUORVEL_DATA_HOME", QFile::encodeName(dataHome.path()));
    QGuiApplication app(argc, argv);
    // Qt has already removed its own options from argv and this call removes the benchmark
    // library's, so anything left over is reported as an error.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
