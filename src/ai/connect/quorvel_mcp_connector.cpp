/*
 * Locates an assistant's program, proves that it runs, and drives its "mcp" subcommands to add,
 * query or remove this app's server. Search folders become candidates, install picks the first
 * candidate that answers correctly, and check, connect and disconnect work with that path. What
 * gets registered is the launcher script, not the app itself, so an app that moves needs only a
 * new launcher and no new registration. For that reason connect and both configuration exports
 * write the launcher before they hand out its path.
 */
#include "ai/connect/quorvel_mcp_connector.h"

#include "ai/connect/quorvel_mcp_integration.h"
#include "platform/app_paths.h"
#include "platform/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

namespace {

// The add, remove and get commands and the JSON configuration share this name. cursorInstallURL
// spells it out in its link, so a change has to be made there as well.
const QString kServerName = QStringLiteral("quorvel");

QString joined(const QString& folder, const QString& relative)
{
    // cleanPath works on the text alone and folds doubled slashes: "/home/ann/" and ".bun/bin"
    // give "/home/ann/.bun/bin".
    return QDir::cleanPath(folder + u'/' + relative);
}

QString trimmedOutput(const QString& output)
{
    return output.trimmed();
}

// Writes the file under a hidden name beside it with the mode already set,
// then renames it over the old one.
void writeExecutableAtomically(const QString& path, const QByteArray& bytes)
{
    const QByteArray target = QFile::encodeName(path);
    // The staging file sits in the target's own folder because rename cannot move a file across
    // file systems. A leftover from an interrupted write is unlinked first, since O_EXCL would
    // otherwise refuse to create the file.
    const QByteArray staging = QFile::encodeName(QFileInfo(path).absolutePath() + QStringLiteral("/.")
                                                 + QFileInfo(path).fileName() + QStringLiteral(".staging"));
    ::unlink(staging.constData());
    const int fd = ::open(staging.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
    if (fd < 0)
        throw FileOperationError(errno, path);
    // Ends in a throw, so no caller continues after it. The error arrives by value, taken from
    // errno before close and unlink can change it.
    auto fail = [&](int error) {
        ::close(fd);
        ::unlink(staging.constData());
        throw FileOperationError(error, path);
    };
    // The umask can take bits away from the mode given to open, but not from fchmod, so the
    // launcher gets exactly 0755.
    if (::fchmod(fd, 0755) != 0)
        fail(errno);
    qsizetype written = 0;
    // One write may take fewer bytes than asked, so the loop goes on from the count reached; a
    // call interrupted by a signal is repeated.
    while (written < bytes.size()) {
        const ssize_t step = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (step < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
        }
        written += step;
    }
    // The data must reach the disk before the rename, or a crash could leave the launcher's name
    // on an incomplete file.
    if (::fsync(fd) != 0)
        fail(errno);
    ::close(fd);
    if (::rename(staging.constData(), target.constData()) != 0) {
        // Saved first because unlink may overwrite errno. The descriptor is already closed here,
        // so fail must not be used.
        const int error = errno;
        ::unlink(staging.constData());
        throw FileOperationError(error, path);
    }
}

// The command and arguments of a registration as the assistant prints them
// ("Command: …" and "Args: …" lines), to put an earlier one back.
std::optional<QStringList> registeredCommand(const QString& answer)
{
    // MultilineOption lets ^ and $ match at each line, so the line may stand anywhere in the
    // answer. The lazy capture leaves trailing blanks out.
    static const QRegularExpression commandLine(QStringLiteral("^\\s*Command:\\s*(.+?)\\s*$"),
                                                QRegularExpression::MultilineOption);
    static const QRegularExpression argsLine(QStringLiteral("^\\s*Args:\\s*(.*?)\\s*$"),
                                             QRegularExpression::MultilineOption);
    const QRegularExpressionMatch command = commandLine.match(answer);
    if (!command.hasMatch())
        return std::nullopt;
    // The command comes first and its arguments follow: "Command: /old/quorvel-mcp" with "Args:
    // --mcp" gives {"/old/quorvel-mcp", "--mcp"}. Without an "Args:" line the command stands
    // alone.
    QStringList result{command.captured(1)};
    const QRegularExpressionMatch args = argsLine.match(answer);
    if (args.hasMatch())
        result += args.captured(1).split(u' ', Qt::SkipEmptyParts);
    return result;
}

} // namespace

QuorvelMCPConnector::QuorvelMCPConnector()
    : runner(std::make_shared<QuorvelProcessRunner>(20.0))
    , home(QDir::homePath())
    , appExecutable(currentExecutable())
    , pathEnvironment(QString::fromLocal8Bit(qgetenv("PATH")))
    , systemDirectories{QStringLiteral("/usr/local/bin"), QStringLiteral("/home/linuxbrew/.linuxbrew/bin")}
    , launcherPath(applicationDataPath(QStringLiteral("bin/quorvel-mcp")))
{
}

std::optional<QString> QuorvelMCPConnector::currentExecutable()
{
    // In an AppImage, /proc/self/exe points into a mount that goes away when the app ends. A
    // launcher holding that path would stop working, so the path of the image file takes
    // precedence.
    const QString appImage = QString::fromLocal8Bit(qgetenv("APPIMAGE"));
    if (!appImage.isEmpty())
        return appImage;
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    if (self.isEmpty())
        return std::nullopt;
    return self;
}

// The order decides which copy is used, because install takes the first that works. PATH leads so
// that the user's own choice is tried before the usual install folders. Folders may be absent or
// repeated here; candidates sorts that out.
QStringList QuorvelMCPConnector::searchDirectories() const
{
    QStringList folders;
    for (const QString& entry : pathEnvironment.split(u':', Qt::SkipEmptyParts))
        folders.append(entry);
    folders.append(joined(home, QStringLiteral(".local/bin")));
    folders.append(joined(home, QStringLiteral(".claude/local")));
    folders += systemDirectories;
    for (const char* relative : {".npm-global/bin", ".volta/bin", ".asdf/shims", ".local/share/mise/shims",
                                 ".local/share/pnpm", ".bun/bin"})
        folders.append(joined(home, QString::fromLatin1(relative)));
    QDir versions(joined(home, QStringLiteral(".nvm/versions/node")));
    if (versions.exists()) {
        QStringList names = versions.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        // Descending text order puts newer releases of the same digit count first: "v22.1.0" is
        // searched before "v20.5.0".
        std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return b < a; });
        for (const QString& name : names)
            folders.append(joined(versions.filePath(name), QStringLiteral("bin")));
    }
    return folders;
}

QStringList QuorvelMCPConnector::candidates(QuorvelMCPClient client) const
{
    QStringList found;
    QSet<QString> seen;
    for (const QString& folder : searchDirectories()) {
        const QString path = joined(folder, clientInfo(client).programName);
        const QFileInfo info(path);
        if (!info.isFile() || !info.isExecutable())
            continue;
        // Links are resolved only to recognise duplicates. If two folders link to the same file,
        // the path found first is kept, unresolved, and the program is not started twice.
        const QString resolved = info.canonicalFilePath();
        if (seen.contains(resolved))
            continue;
        seen.insert(resolved);
        found.append(path);
    }
    return found;
}

std::optional<QString> QuorvelMCPConnector::firstLine(const QString& text)
{
    // Carriage returns and the Unicode separators break lines too, and empty pieces are skipped:
    // "\r\n  error: x \nmore" gives "error: x". Text with nothing but blanks gives nullopt.
    static const QRegularExpression breaks(QStringLiteral("[\\n\\v\\f\\r\\x{0085}\\x{2028}\\x{2029}]"));
    for (const QString& piece : text.split(breaks, Qt::SkipEmptyParts)) {
        qsizetype start = 0;
        qsizetype end = piece.size();
        while (start < end && (piece[start] == u' ' || piece[start] == u'\t'))
            ++start;
        while (end > start && (piece[end - 1] == u' ' || piece[end - 1] == u'\t'))
            --end;
        if (end > start)
            return piece.mid(start, end - start);
    }
    return std::nullopt;
}

QString QuorvelMCPConnector::displayPath(const QString& path) const
{
    // The slash belongs to the prefix so that home "/home/ann" shortens "/home/ann/bin/codex" to
    // "~/bin/codex" but leaves "/home/anna/bin/codex" alone.
    const QString prefix = home + u'/';
    if (!home.isEmpty() && path.startsWith(prefix))
        return u'~' + path.mid(home.size());
    return path;
}

QuorvelMCPClientInstall QuorvelMCPConnector::install(QuorvelMCPClient client) const
{
    const QStringList found = candidates(client);
    if (found.isEmpty())
        return QuorvelMCPClientInstall::missing();
    QStringList failed;
    QString firstReason;
    for (const QString& candidate : found) {
        const QuorvelCommandResult result = runner->run(candidate, {QStringLiteral("--version")});
        // Exit status 0 is not enough: the answer must also contain the marker, so an unrelated
        // program of the same name counts as a failing copy and the search goes on.
        if (result.status == 0 && result.output.toLower().contains(clientInfo(client).versionMarker))
            return QuorvelMCPClientInstall::working(candidate, failed);
        // Only the first failing copy supplies the reason, to match the path reported below. If it
        // printed nothing, the reason is its status, such as "exit code 127".
        if (failed.isEmpty())
            firstReason = firstLine(result.output).value_or(QStringLiteral("exit code ") + QString::number(result.status));
        failed.append(candidate);
    }
    // failed cannot be empty here: found had at least one entry, and each pass that did not return
    // added one.
    return QuorvelMCPClientInstall::broken(failed.first(), firstReason);
}

// Turns the install result into a path or an exception, so connect and disconnect need no checks
// of their own.
QString QuorvelMCPConnector::workingBinary(QuorvelMCPClient client) const
{
    const QuorvelMCPClientInstall found = install(client);
    switch (found.kind) {
    case QuorvelMCPClientInstall::Kind::working:
        return found.path;
    case QuorvelMCPClientInstall::Kind::broken:
        throw QuorvelMCPConnectError::broken(client, displayPath(found.path), found.reason);
    case QuorvelMCPClientInstall::Kind::missing:
        break;
    }
    throw QuorvelMCPConnectError::notInstalled(client);
}

QStringList QuorvelMCPConnector::addArguments(QuorvelMCPClient client) const
{
    // "--" ends the assistant's own options; without it "--mcp" could be read as one of them
    // instead of being passed to the launcher. connect also cuts the list at this mark when it
    // restores an earlier entry.
    if (client == QuorvelMCPClient::claude)
        return {QStringLiteral("mcp"), QStringLiteral("add"), QStringLiteral("--scope"), QStringLiteral("user"),
                QStringLiteral("--transport"), QStringLiteral("stdio"), kServerName, QStringLiteral("--"), launcherPath,
                QStringLiteral("--mcp")};
    return {QStringLiteral("mcp"), QStringLiteral("add"), kServerName, QStringLiteral("--"), launcherPath,
            QStringLiteral("--mcp")};
}

QStringList QuorvelMCPConnector::removeArguments(QuorvelMCPClient client) const
{
    // The scope has to match the one used in addArguments, so that the entry removed is the one
    // that was added.
    if (client == QuorvelMCPClient::claude)
        return {QStringLiteral("mcp"), QStringLiteral("remove"), QStringLiteral("--scope"), QStringLiteral("user"),
                kServerName};
    return {QStringLiteral("mcp"), QStringLiteral("remove"), kServerName};
}

// Both assistants are asked with the same command, so the client goes unused. The full output is
// copied to answer even on failure, for connect to read the earlier command from.
QuorvelMCPClientStatus QuorvelMCPConnector::registration(QuorvelMCPClient, const QString& binary, QString* answer) const
{
    const QuorvelCommandResult result = runner->run(binary, {QStringLiteral("mcp"), QStringLiteral("get"), kServerName});
    if (answer)
        *answer = result.output;
    if (result.status != 0) {
        // A failing query means "not connected" only when the output says so, in any letter case.
        // Other failures stay unknown rather than being taken for a missing entry.
        if (result.output.contains(QLatin1String("no mcp server"), Qt::CaseInsensitive))
            return QuorvelMCPClientStatus::notConnected();
        return QuorvelMCPClientStatus::unknown(firstLine(result.output).value_or(QString()));
    }
    // The entry is current when the output mentions this launcher's path; a registration that
    // starts something else needs an update.
    return result.output.contains(launcherPath) ? QuorvelMCPClientStatus::connected()
                                                : QuorvelMCPClientStatus::needsUpdate();
}

QuorvelMCPClientCheck QuorvelMCPConnector::check(QuorvelMCPClient client) const
{
    const QuorvelMCPClientInstall found = install(client);
    if (found.kind == QuorvelMCPClientInstall::Kind::missing)
        return {QuorvelMCPClientStatus::notInstalled(), std::nullopt, std::nullopt};
    if (found.kind == QuorvelMCPClientInstall::Kind::broken)
        return {QuorvelMCPClientStatus::broken(displayPath(found.path), found.reason), std::nullopt, std::nullopt};
    QuorvelMCPClientCheck result{registration(client, found.path), std::nullopt, std::nullopt};
    if (!found.brokenCopies.isEmpty()) {
        QStringList shown;
        for (const QString& copy : found.brokenCopies)
            shown.append(displayPath(copy));
        result.warning = QStringLiteral("Using ") + displayPath(found.path) + QStringLiteral(". The copy at ")
            + shown.join(QStringLiteral(", ")) + QStringLiteral(" won't start; remove it so your terminal uses the working one.");
        // The warning names all failing copies, while this field holds just the first in search
        // order.
        result.shadowedCopy = shown.first();
    }
    return result;
}

void QuorvelMCPConnector::connect(QuorvelMCPClient client) const
{
    // The assistant is looked up first, so a missing or broken one leaves the disk untouched. The
    // launcher is written before the add, so the registered path already exists.
    const QString binary = workingBinary(client);
    writeShim();
    if (clientInfo(client).addReplaces) {
        // The add replaces the entry in one step: a failing add leaves the
        // earlier registration as it was.
        const QuorvelCommandResult added = runner->run(binary, addArguments(client));
        if (added.status != 0)
            throw QuorvelMCPConnectError::failed(trimmedOutput(added.output));
        return;
    }
    // The add refuses an existing name, so an earlier registration goes
    // first, and comes back when the new one cannot be added.
    QString answer;
    const QuorvelMCPClientStatus before = registration(client, binary, &answer);
    const bool registered = before.kind != QuorvelMCPClientStatus::Kind::notConnected;
    const std::optional<QStringList> earlier = registered ? registeredCommand(answer) : std::nullopt;
    // The result is ignored on purpose: with no earlier entry there is nothing to remove, and the
    // add that follows decides the outcome.
    runner->run(binary, removeArguments(client));
    const QuorvelCommandResult added = runner->run(binary, addArguments(client));
    if (added.status == 0)
        return;
    // The error object is built only for its text, which supplies the standard sentence when the
    // output is empty. More text may be appended before the throw.
    QString message = QuorvelMCPConnectError::failed(trimmedOutput(added.output)).description();
    // An unknown status is left out because it does not show that an entry existed, so the message
    // says nothing about an earlier one.
    if (registered && (before.kind == QuorvelMCPClientStatus::Kind::connected
                       || before.kind == QuorvelMCPClientStatus::Kind::needsUpdate)) {
        bool restored = false;
        if (earlier) {
            QStringList restore = addArguments(client);
            const qsizetype separator = restore.indexOf(QStringLiteral("--"));
            // Keeps everything up to and including "--" and puts the earlier command after it. In
            // the Claude list the mark is at index 7, so eight entries stay, followed for example
            // by "/old/quorvel-mcp" and "--mcp".
            restore = restore.mid(0, separator + 1) + *earlier;
            restored = runner->run(binary, restore).status == 0;
        }
        message += restored ? QStringLiteral(" The earlier connection was kept.")
                            : QStringLiteral(" The earlier connection was removed and could not be restored; connect again.");
    }
    throw QuorvelMCPConnectError::failed(message);
}

void QuorvelMCPConnector::disconnect(QuorvelMCPClient client) const
{
    const QString binary = workingBinary(client);
    const QuorvelCommandResult removed = runner->run(binary, removeArguments(client));
    if (removed.status == 0)
        return;
    // A failed removal still counts as success when the entry is not there, so disconnecting twice
    // does no harm. An unknown status does not count and leads to the error.
    if (registration(client, binary).kind == QuorvelMCPClientStatus::Kind::notConnected)
        return;
    throw QuorvelMCPConnectError::failed(trimmedOutput(removed.output));
}

QString QuorvelMCPConnector::writeShim() const
{
    if (!appExecutable)
        throw QuorvelMCPConnectError::appUnavailable();
    const QByteArray text = QuorvelMCPIntegration::launcherText(*appExecutable).toUtf8();
    const QString folder = QFileInfo(launcherPath).absolutePath();
    // mkpath reports only success or failure, so EACCES stands for whatever stopped it.
    if (!QDir().mkpath(folder))
        throw FileOperationError(EACCES, folder);
    QFile existing(launcherPath);
    // A launcher that is missing or unreadable counts as out of date and is written anew; an
    // identical one is not replaced.
    const bool current = existing.open(QIODevice::ReadOnly) && existing.readAll() == text;
    existing.close();
    if (!current)
        writeExecutableAtomically(launcherPath, text);
    // Done even when the content was current, to bring back execute permission that was taken
    // away.
    if (::chmod(QFile::encodeName(launcherPath).constData(), 0755) != 0)
        throw FileOperationError(errno, launcherPath);
    return launcherPath;
}

void QuorvelMCPConnector::refreshShimIfPresent() const
{
    // Without a launcher there is nothing to refresh, and a mere refresh must not create one.
    if (!QFileInfo::exists(launcherPath))
        return;
    try {
        writeShim();
    } catch (const std::exception&) {
        // A launcher that cannot be refreshed keeps its old content; the
        // bridge starts regardless.
    }
}

QJsonObject QuorvelMCPConnector::clientConfig() const
{
    return QJsonObject{{QStringLiteral("command"), launcherPath},
                       {QStringLiteral("args"), QJsonArray{QStringLiteral("--mcp")}}};
}

QString QuorvelMCPConnector::configJSON() const
{
    // Written first so that the configuration does not name a launcher that was never created; a
    // failure here throws before any text is returned.
    writeShim();
    const QJsonObject config{{QStringLiteral("mcpServers"), QJsonObject{{kServerName, clientConfig()}}}};
    return QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Indented));
}

QUrl QuorvelMCPConnector::cursorInstallURL() const
{
    writeShim();
    // Base64 can contain "+", "/" and "=", which have their own meaning in a URL, so the encoded
    // JSON is percent-encoded before it joins the query.
    const QByteArray encoded = QJsonDocument(clientConfig()).toJson(QJsonDocument::Compact).toBase64();
    const QByteArray escaped = QUrl::toPercentEncoding(QString::fromLatin1(encoded));
    const QString text = QStringLiteral("cursor://anysphere.cursor-deeplink/mcp/install?name=quorvel&config=")
        + QString::fromLatin1(escaped);
    // StrictMode rejects a malformed link instead of quietly repairing it, so the validity test
    // below has something to catch.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        throw QuorvelMCPConnectError::failed(QStringLiteral("Couldn't build the Cursor link."));
    return url;
}

} // namespace quorvel
