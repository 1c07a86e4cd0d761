#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace quorvel {

class BoardSessionRegistry;
class WorkspaceStore;
struct WorkspaceServices;

// What every workspace the application opens works through: the shared
// registry of open boards (so renaming, moving, sharing or deleting a board
// or project reaches the open board's store) and the user's Trash.
WorkspaceServices applicationWorkspaceServices(BoardSessionRegistry& registry);

// A folder the application made for itself (the font lab's scratch
// workspace): private to the user and removed when its owner goes.
class ScratchFolder {
public:
    // Creates "<parent>/<name>" with mode 0700; throws when it cannot.
    ScratchFolder(const QString& parent, const QString& name);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const QString& path() const { return path_; }

private:
    QString path_;
};

// A test or lab workspace that was asked for and cannot be had. The
// application exits with this message instead of opening the user's own
// workspace.
class WorkspaceChoiceError : public std::runtime_error {
public:
    explicit WorkspaceChoiceError(const QString& message)
        : std::runtime_error(message.toStdString())
    {
    }
    QString message() const { return QString::fromStdString(what()); }
};

// Which workspace the process opens, decided from its arguments and
// environment at start.
struct WorkspaceLaunch {
    enum class Source { FontLab, TestApp, Environment, User };

    std::unique_ptr<WorkspaceStore> store;
    Source source = Source::User;
    // Where the AI change store lives when a test application chose it.
    std::optional<QString> aiChangeStorageRoot;
    std::unique_ptr<ScratchFolder> scratch;

    static QString sourceName(Source source);
};

struct WorkspaceChoiceInputs {
    QStringList arguments;                // without the program name
    QHash<QString, QString> environment;  // only the variables that are set
    QString scratchParent;                // where a font-lab folder is made
    // Opens exactly the folder (not remembered); throws when it cannot.
    std::function<std::unique_ptr<WorkspaceStore>(const QString& folder)> openTestFolder;
    // Opens the user's own workspace; never fails.
    std::function<std::unique_ptr<WorkspaceStore>()> openUserWorkspace;
};

// The first requested alternative decides: "--font-lab" (a new private
// scratch folder), "--mcp-test-app <folder>", QUORVEL_MCP_QA_WORKSPACE, and
// otherwise the user's workspace. A requested alternative that cannot be
// opened throws WorkspaceChoiceError rather than falling through to the
// user's real workspace.
WorkspaceLaunch chooseWorkspace(const WorkspaceChoiceInputs& inputs);

// What the window group shows for the arguments.
enum class WindowContent { Workspace, FontLab, LayoutLab };
WindowContent windowContent(const QStringList& arguments);

} // namespace quorvel
