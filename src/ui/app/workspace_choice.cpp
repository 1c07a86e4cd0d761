/*
 * Picks the one workspace the process starts with and, separately, what its windows show.
 * chooseWorkspace checks the possible sources in a fixed order and returns at the first one
 * requested, handing back the opened store with whatever belongs to it, such as the scratch
 * folder. Test and lab folders go through one helper that turns failures into
 * WorkspaceChoiceError; the user's workspace is opened directly.
 */
#include "ui/app/workspace_choice.h"

#include "platform/user_trash.h"
#include "platform/uuid_text.h"
#include "workspace/registry_board_sessions.h"
#include "workspace/workspace_errors.h"
#include "workspace/workspace_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace quorvel {

namespace {

const QString kFontLab = QStringLiteral("--font-lab");
const QString kLayoutLab = QStringLiteral("--layout-lab");
const QString kTestApp = QStringLiteral("--mcp-test-app");
const QString kTestWorkspaceVariable = QStringLiteral("QUORVEL_MCP_QA_WORKSPACE");

// Rethrows a std::exception from the opener as WorkspaceChoiceError, naming the option or variable
// that asked and the folder. An exception of another type passes through unchanged.
std::unique_ptr<WorkspaceStore> openRequested(const WorkspaceChoiceInputs& inputs, const QString& folder,
                                              const QString& requestedBy)
{
    try {
        return inputs.openTestFolder(folder);
    } catch (const std::exception& error) {
        throw WorkspaceChoiceError(QStringLiteral("The workspace %1 asked for (%2) cannot be opened: %3")
                                       .arg(requestedBy, folder, errorMessage(error)));
    }
}

} // namespace

ScratchFolder::ScratchFolder(const QString& parent, const QString& name)
{
    if (!QDir().mkpath(parent))
        throw WorkspaceChoiceError(QStringLiteral("Cannot create the folder %1.").arg(parent));
    const QString path = QDir(parent).filePath(name);
    // Unlike mkpath, mkdir fails when the path already exists, so a folder that was there before
    // is never adopted here and later deleted by the destructor.
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0)
        throw WorkspaceChoiceError(QStringLiteral("Cannot create the private folder %1.").arg(path));
    path_ = path;
}

ScratchFolder::~ScratchFolder()
{
    if (!path_.isEmpty())
        QDir(path_).removeRecursively();
}

QString WorkspaceLaunch::sourceName(Source source)
{
    switch (source) {
    case Source::FontLab:
        return QStringLiteral("font lab scratch folder");
    case Source::TestApp:
        return kTestApp;
    case Source::Environment:
        return kTestWorkspaceVariable;
    case Source::User:
        return QStringLiteral("user workspace");
    }
    return {};
}

WorkspaceLaunch chooseWorkspace(const WorkspaceChoiceInputs& inputs)
{
    WorkspaceLaunch launch;
    const QStringList& args = inputs.arguments;

    if (args.contains(kFontLab)) {
        const QString name = QStringLiteral("quorvel-font-lab-") + uuidText(QUuid::createUuid());
        // Held by launch before the store is opened, so a throw from openRequested destroys launch
        // and removes the new folder with it.
        launch.scratch = std::make_unique<ScratchFolder>(inputs.scratchParent, name);
        launch.store = openRequested(inputs, launch.scratch->path(), kFontLab);
        launch.source = WorkspaceLaunch::Source::FontLab;
        return launch;
    }

    const qsizetype testApp = args.indexOf(kTestApp);
    if (testApp >= 0) {
        if (testApp + 1 >= args.size())
            throw WorkspaceChoiceError(QStringLiteral("%1 needs a workspace folder after it.").arg(kTestApp));
        const QString folder = args.at(testApp + 1);
        launch.store = openRequested(inputs, folder, kTestApp);
        launch.source = WorkspaceLaunch::Source::TestApp;
        // For the folder /tmp/ws this gives /tmp/ws/.quorvel-ai/ with the closing slash added by
        // hand, since filePath does not append one.
        launch.aiChangeStorageRoot = QDir(folder).filePath(QStringLiteral(".quorvel-ai")) + QLatin1Char('/');
        return launch;
    }

    const auto variable = inputs.environment.constFind(kTestWorkspaceVariable);
    // Presence decides, not content: a variable set to an empty value still counts as a request
    // and does not lead to the user's workspace.
    if (variable != inputs.environment.cend()) {
        launch.store = openRequested(inputs, *variable, kTestWorkspaceVariable);
        launch.source = WorkspaceLaunch::Source::Environment;
        return launch;
    }

    launch.store = inputs.openUserWorkspace();
    launch.source = WorkspaceLaunch::Source::User;
    return launch;
}

WindowContent windowContent(const QStringList& arguments)
{
    // The flag counts here only when some argument follows it, while chooseWorkspace accepts it
    // alone: a lone --font-lab opens the scratch store but yields Workspace.
    const qsizetype fontLab = arguments.indexOf(kFontLab);
    if (fontLab >= 0 && fontLab + 1 < arguments.size())
        return WindowContent::FontLab;
    if (arguments.contains(kLayoutLab))
        return WindowContent::LayoutLab;
    return WindowContent::Workspace;
}

WorkspaceServices applicationWorkspaceServices(BoardSessionRegistry& registry)
{
    WorkspaceServices services;
    services.sessions = std::make_shared<RegistryBoardSessions>(registry);
    services.moveToTrash = &UserTrash::moveToTrash;
    return services;
}

} // namespace quorvel
