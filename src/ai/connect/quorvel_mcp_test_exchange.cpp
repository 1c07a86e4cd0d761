// The connection test: one "--mcp" server, started as an AI application
// would start it, asked to initialise, list its tools and call a read tool.
#include "ai/connect/quorvel_mcp_connector.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The server gets this process's own environment, since the array is handed to posix_spawn as it
// stands.
extern char** environ;

namespace quorvel {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The ids 1, 2 and 3 in these messages are the ones waitFor and parseTest look for, so a changed
// id must change there too. Each message is a single line closed by a newline, matching how the
// answers are cut into lines.
const QByteArray kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"quorvel-connection-test","version":"1"}}})"
    "\n";
// A notification carries no id, so there is no answer to wait for.
const QByteArray kInitialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                                "\n";
const QByteArray kToolList = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
                             "\n";
const QByteArray kToolCall =
    R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"quorvel_resolve_reference_context","arguments":{}}})"
    "\n";

// Qt hands every JSON number over as a double, so whole numbers are told apart by value. A missing
// id or the string "3" gives nothing.
std::optional<qint64> integerID(const QJsonObject& object)
{
    const QJsonValue id = object.value(QStringLiteral("id"));
    if (!id.isDouble())
        return std::nullopt;
    const double value = id.toDouble();
    // A fraction does not survive the round trip: 2.5 becomes 2, which differs, while 3.0 becomes
    // 3 and passes.
    if (value != double(qint64(value)))
        return std::nullopt;
    return qint64(value);
}

// Anything but a JSON object gives nothing, so a stray log line on the server's output is skipped
// rather than ending the test.
std::optional<QJsonObject> objectOf(const QString& line)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// The status code a tool result reports in its text content, which the
// server writes as a JSON object.
QString resultStatus(const QJsonObject& result)
{
    // The first text item whose JSON has a string "status" wins. Missing or odd content reads as
    // an empty array, and the empty string returned then matches neither status parseTest knows.
    for (const QJsonValue& item : result.value(QStringLiteral("content")).toArray()) {
        const QJsonObject content = item.toObject();
        if (content.value(QStringLiteral("type")).toString() != QLatin1String("text"))
            continue;
        const std::optional<QJsonObject> payload = objectOf(content.value(QStringLiteral("text")).toString());
        if (payload && payload->value(QStringLiteral("status")).isString())
            return payload->value(QStringLiteral("status")).toString();
    }
    return {};
}

// The server's standard output, cut into lines as it arrives.
class Lines {
public:
    // A read may stop in the middle of a line or of a UTF-8 character, so bytes are decoded only
    // once their line is whole. After {"id":1}, a newline and {"i, one line is stored and the
    // three bytes {"i wait for the next read.
    void append(const QByteArray& bytes)
    {
        buffer_ += bytes;
        qsizetype end;
        while ((end = buffer_.indexOf('\n')) >= 0) {
            lines_.append(QString::fromUtf8(buffer_.left(end)));
            // The newline goes too; left in place it would be found at position 0 again and the
            // loop would never end.
            buffer_.remove(0, end + 1);
        }
    }
    const QStringList& lines() const { return lines_; }
    // Only the id is compared, so an error reply counts as an answer as well. A line without a
    // usable id gives an empty optional, which equals no number.
    bool hasAnswer(qint64 id) const
    {
        for (const QString& line : lines_) {
            const std::optional<QJsonObject> object = objectOf(line);
            if (object && integerID(*object) == id)
                return true;
        }
        return false;
    }

private:
    QByteArray buffer_;
    QStringList lines_;
};

// Owns the child process and this side's two pipe ends; the destructor closes the pipes and reaps
// the child.
class Server {
public:
    explicit Server(const QString& program)
    {
        int input[2];
        int output[2];
        // Close-on-exec keeps the original pipe ends out of the server, while the copies dup2
        // makes on descriptors 0 and 1 stay open. Had the server inherited input[1], it would
        // never see the end of its own input.
        if (::pipe2(input, O_CLOEXEC) != 0)
            return;
        if (::pipe2(output, O_CLOEXEC) != 0) {
            ::close(input[0]);
            ::close(input[1]);
            // pid_ is still -1 here, so started() reports the failure.
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        // Ignored and blocked signals pass through exec. Resetting them makes sure the SIGTERM
        // sent by the destructor has its default effect when the server starts.
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigaddset(&defaults, SIGTERM);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setsigmask(&attributes, &none);
        // The new session makes the server leader of a process group whose number is its pid,
        // which the destructor relies on when it signals -pid_.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        std::string path = QFile::encodeName(program).toStdString();
        std::string flag = "--mcp";
        char* argv[] = {path.data(), flag.data(), nullptr};
        // posix_spawn returns the error number itself. After a failure the pid is not to be relied
        // on, so it is set back to -1 below.
        const int failed = ::posix_spawn(&pid_, path.c_str(), &actions, &attributes, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(input[0]);
        ::close(output[1]);
        in_ = input[1];
        out_ = output[0];
        if (failed != 0)
            pid_ = -1;
        ::fcntl(out_, F_SETFL, ::fcntl(out_, F_GETFL) | O_NONBLOCK);
    }

    // Closing the pipes first gives the server the end of its input. If it is still running, its
    // group gets SIGTERM, then up to two seconds checked every 10 ms, then SIGKILL. The last
    // waitpid blocks until the child is reaped, so no zombie stays behind.
    ~Server()
    {
        if (in_ >= 0)
            ::close(in_);
        if (out_ >= 0)
            ::close(out_);
        if (pid_ <= 0)
            return;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_)
            return;
        ::kill(-pid_, SIGTERM);
        ::kill(pid_, SIGTERM);
        const auto deadline = SteadyClock::now() + std::chrono::seconds(2);
        while (SteadyClock::now() < deadline) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_)
                return;
            ::usleep(10000);
        }
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    }

    bool started() const { return pid_ > 0; }

    // A pipe may take only part of the bytes, so the loop goes on from where the last write
    // stopped. Other errors than an interruption end it silently; the caller notices when no
    // answer comes.
    void write(const QByteArray& bytes)
    {
        qsizetype written = 0;
        while (in_ >= 0 && written < bytes.size()) {
            const ssize_t step = ::write(in_, bytes.constData() + written, size_t(bytes.size() - written));
            if (step < 0 && errno == EINTR)
                continue;
            if (step <= 0)
                return;
            written += step;
        }
    }

    // Reads until the answer with `id` is among the lines or the time is up.
    bool waitFor(Lines& lines, qint64 id, double seconds)
    {
        // One deadline covers all rounds, so a server that trickles output cannot stretch the
        // wait.
        const auto deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
        for (;;) {
            if (lines.hasAnswer(id))
                return true;
            // Rounded up, so 0.4 ms left still polls for 1 ms instead of counting as no time left.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
            if (left <= 0 || out_ < 0)
                return false;
            pollfd watched{out_, POLLIN, 0};
            if (::poll(&watched, 1, int(left)) < 0 && errno != EINTR)
                return false;
            char buffer[16384];
            // Reads until the pipe is empty, which ends only because the constructor made out_
            // non-blocking.
            for (;;) {
                const ssize_t got = ::read(out_, buffer, sizeof buffer);
                if (got > 0) {
                    lines.append(QByteArray(buffer, got));
                    continue;
                }
                if (got == 0) {
                    // The server ended: nothing more will come.
                    ::close(out_);
                    // The next round checks the lines once more before it sees the closed
                    // descriptor, so an answer sent just before the exit still counts.
                    out_ = -1;
                }
                break;
            }
        }
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
};

} // namespace

// The tool count decides whether there is an outcome at all; the access state may stay unknown. If
// an id appears twice, the later usable answer wins.
std::optional<QuorvelMCPConnector::TestOutcome> QuorvelMCPConnector::parseTest(const QStringList& lines)
{
    std::optional<int> toolCount;
    AccessState access = AccessState::unknown;
    for (const QString& line : lines) {
        const std::optional<QJsonObject> object = objectOf(line);
        if (!object)
            continue;
        const std::optional<qint64> id = integerID(*object);
        if (id == 3) {
            const QJsonValue result = object->value(QStringLiteral("result"));
            if (result.isObject()) {
                // A known status outranks isError. A reply with an error instead of a result
                // leaves the access state as it was.
                const QString status = resultStatus(result.toObject());
                if (status == QLatin1String("ACCESS_DENIED"))
                    access = AccessState::accessOff;
                else if (status == QLatin1String("APP_UNAVAILABLE"))
                    access = AccessState::appClosed;
                else if (!result.toObject().value(QStringLiteral("isError")).toBool())
                    access = AccessState::ready;
                else
                    access = AccessState::unknown;
            }
        } else if (id == 2) {
            const QJsonValue tools = object->value(QStringLiteral("result")).toObject().value(QStringLiteral("tools"));
            // An empty tool array is a valid answer and gives a count of 0.
            if (object->value(QStringLiteral("result")).isObject() && tools.isArray())
                toolCount = int(tools.toArray().size());
        }
    }
    if (!toolCount)
        return std::nullopt;
    return TestOutcome{*toolCount, access};
}

std::optional<QuorvelMCPConnector::TestOutcome> QuorvelMCPConnector::testConnection() const
{
    QString program;
    // The launcher is preferred whenever it exists, with the application's executable as the
    // fallback.
    if (QFileInfo::exists(launcherPath))
        program = launcherPath;
    else if (appExecutable)
        program = *appExecutable;
    else
        return std::nullopt;
    Server server(program);
    if (!server.started())
        return std::nullopt;
    Lines lines;
    server.write(kInitialize);
    if (!server.waitFor(lines, 1, testWaits.initialize))
        return std::nullopt;
    // The notification goes ahead of the list request, as the protocol asks once initialise has
    // been answered.
    server.write(kInitialized + kToolList);
    if (!server.waitFor(lines, 2, testWaits.toolList))
        return std::nullopt;
    server.write(kToolCall);
    // The result is ignored on purpose: without a third answer the tool count still stands and
    // access stays unknown.
    server.waitFor(lines, 3, testWaits.toolCall);
    return parseTest(lines.lines());
}

} // namespace quorvel
