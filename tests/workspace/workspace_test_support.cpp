/*
 * Lets workspace tests run a real store on a temporary folder, while its package services, board
 * sessions, defaults and Trash stay under the test's control. The fixture hands these to
 * WorkspaceStore::openFolder, so what the store asks of them can be read afterwards from calls,
 * log and trashed. Package steps go on to the standard implementation unless told to fail, so the
 * files on disk are real. The database helpers read a package directly and need no open store.
 */
#include "workspace_test_support.h"

#include "platform/database.h"
#include "workspace/board_package_access.h"
#include "platform/uuid_text.h"
#include "store/board_database.h"
#include "workspace/project_metadata.h"
#include "workspace/workspace_errors.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace quorvel::testing {

QUuid manifestID(const QString& package)
{
    return BoardPackageAccess::standard()->manifestBoardID(package);
}


QString errorMessageOf(const std::exception& failure)
{
    // Kept out of the header so that the failureOf template there does not need
    // workspace_errors.h.
    return errorMessage(failure);
}

void FaultyPackages::maybeFail(const QString& step)
{
    // Noted before the check, so a step that is made to fail still appears in calls. The throw
    // comes before the caller reaches real_, so a failed step leaves the disk untouched.
    calls.append(step);
    if (failing == step)
        throw std::runtime_error(("injected failure: " + step).toStdString());
}

QUuid FaultyPackages::manifestBoardID(const QString& packagePath)
{
    // Not a step: it is missing from calls and cannot be made to fail.
    return real_->manifestBoardID(packagePath);
}

void FaultyPackages::createEmpty(const QString& packagePath, const QUuid& id, const QString& title)
{
    maybeFail(QStringLiteral("createEmpty"));
    real_->createEmpty(packagePath, id, title);
}

void FaultyPackages::validate(const QString& packagePath, bool deep)
{
    maybeFail(QStringLiteral("validate"));
    real_->validate(packagePath, deep);
}

void FaultyPackages::stripTransferHistory(const QString& packagePath)
{
    maybeFail(QStringLiteral("strip"));
    real_->stripTransferHistory(packagePath);
}

void FaultyPackages::prepareForExport(const QString& packagePath)
{
    maybeFail(QStringLiteral("export"));
    real_->prepareForExport(packagePath);
}

void RecordingSessions::record(const QString& what, const QUuid& id)
{
    // Only the first eight characters of the id are kept, so an expected entry must be shortened
    // the same way.
    log.append(what + u' ' + uuidText(id).left(8));
}

QFuture<void> RecordingSessions::saveIfOpen(const QUuid& id)
{
    // Logged even when the board is not open. The failure needs both failSave and an open board.
    record(QStringLiteral("save"), id);
    if (failSave && open.contains(id))
        return QtFuture::makeExceptionalFuture<void>(std::make_exception_ptr(std::runtime_error("save failed")));
    return QtFuture::makeReadyFuture();
}

QFuture<void> RecordingSessions::updateURL(const QUuid& id, const QString& packagePath)
{
    // A board that is not open leaves no log entry and no location.
    if (open.contains(id)) {
        record(QStringLiteral("updateURL"), id);
        locations.insert(id, packagePath);
    }
    return QtFuture::makeReadyFuture();
}

QFuture<void> RecordingSessions::renameTitle(const QUuid& id, const QString& title)
{
    record(QStringLiteral("renameTitle:") + title, id);
    return QtFuture::makeReadyFuture();
}

QFuture<void> RecordingSessions::share(const QUuid& id, const QString& target)
{
    record(QStringLiteral("share"), id);
    // What an open store writes: a validated copy of its package.
    try {
        QDir().mkpath(target);
        // The test must have put the board's package path in locations, directly or through
        // updateURL.
        const QString source = locations.value(id);
        // Copies top-level files only; the assets folder is then created empty.
        for (const QString& name : QDir(source).entryList(QDir::Files))
            QFile::copy(source + u'/' + name, target + u'/' + name);
        QDir().mkpath(target + QStringLiteral("/assets"));
        // Goes to the standard services, so setting FaultyPackages to fail "strip" has no effect
        // here.
        BoardPackageAccess::standard()->stripTransferHistory(target);
    } catch (...) {
        // The failure travels in the future, so callers meet it when they wait, as with a failed
        // save.
        return QtFuture::makeExceptionalFuture<void>(std::current_exception());
    }
    return QtFuture::makeReadyFuture();
}

QFuture<void> RecordingSessions::stopMetadata(const QUuid& id)
{
    record(QStringLiteral("stopMetadata"), id);
    return QtFuture::makeReadyFuture();
}

QFuture<void> RecordingSessions::resumeMetadata(const QUuid& id)
{
    record(QStringLiteral("resumeMetadata"), id);
    return QtFuture::makeReadyFuture();
}

void RecordingSessions::remove(const QUuid& id)
{
    record(QStringLiteral("remove"), id);
    // From here isOpen is false, so saveIfOpen succeeds even with failSave set. The entry in
    // locations stays.
    open.remove(id);
}

void RecordingSessions::holdSaves(const QUuid& id)
{
    // Back at zero once each hold has been matched by a release.
    ++holds;
    record(QStringLiteral("hold"), id);
}

void RecordingSessions::releaseSaves(const QUuid& id)
{
    --holds;
    record(QStringLiteral("release"), id);
}

void RecordingSessions::discardLocalState(const QUuid& id)
{
    record(QStringLiteral("discard"), id);
}

WorkspaceFixture::WorkspaceFixture()
{
    QDir().mkpath(root());
    // A sibling of the workspace root, so packages made here are not inside the store's folder.
    QDir().mkpath(folder_.path() + QStringLiteral("/Outside"));
    // Made in the body because defaults is declared before folder_, whose path does not exist yet
    // during member initialization.
    defaults = std::make_unique<UserDefaults>(folder_.path() + QStringLiteral("/defaults.conf"));
}

// Members go in reverse order of declaration, so store_ is destroyed before the folder, defaults
// and trash list it was given access to.
WorkspaceFixture::~WorkspaceFixture() = default;

WorkspaceStore& WorkspaceFixture::open()
{
    WorkspaceServices services;
    services.packages = packages;
    services.sessions = sessions;
    services.defaults = defaults.get();
    services.moveToTrash = [this](const QString& path) {
        if (trashRefuses)
            return false;
        // Each trashed item gets its own numbered folder, so two packages called Refs.quorvel land
        // in Trash/0 and Trash/1 without clashing.
        const QString bin = folder_.path() + QStringLiteral("/Trash/") + QString::number(trashed.size());
        QDir().mkpath(bin);
        if (!QDir().rename(path, bin + u'/' + QFileInfo(path).fileName()))
            return false;
        // Grows only after a successful move; a refusal leaves the item in place and the list
        // unchanged.
        trashed.append(path);
        return true;
    };
    store_ = WorkspaceStore::openFolder(root(), services);
    return *store_;
}

void WorkspaceFixture::reopen()
{
    // The old store must go first: the assignment in open() would otherwise keep it alive until
    // the new one had opened. Packages, sessions and defaults carry over.
    store_.reset();
    open();
}

QUuid WorkspaceFixture::makeProject(const QString& name)
{
    const QString folder = path(name);
    QDir().mkpath(folder);
    ProjectMetadata metadata = ProjectMetadata::makeNew();
    // Written straight to disk, so this works before open().
    metadata.write(folder);
    return metadata.projectID;
}

QUuid WorkspaceFixture::makeBoard(const QString& packagePath, const QString& title)
{
    QDir().mkpath(QFileInfo(packagePath).absolutePath());
    const QUuid id = makeUuid();
    // Bypasses the packages double, so test setup neither fails on request nor adds to calls.
    BoardPackageAccess::standard()->createEmpty(packagePath, id, title);
    return id;
}

std::optional<ProjectInfo> WorkspaceFixture::project(const QString& name) const
{
    // Needs an open store; returns the first match as the store currently lists it.
    for (const ProjectInfo& project : store_->projects()) {
        if (project.name == name)
            return project;
    }
    return std::nullopt;
}

std::optional<BoardInfo> WorkspaceFixture::board(const QString& title) const
{
    for (const BoardInfo& board : store_->referenceContainers()) {
        if (board.title == title)
            return board;
    }
    return std::nullopt;
}

QString boardTitleInDatabase(const QString& packagePath)
{
    Database db(packagePath + QStringLiteral("/canvas.sqlite"), BoardDatabase::defaultOptions(true));
    return db.scalar(QStringLiteral("SELECT title FROM board")).toString();
}

QString boardIdInDatabase(const QString& packagePath)
{
    Database db(packagePath + QStringLiteral("/canvas.sqlite"), BoardDatabase::defaultOptions(true));
    return db.scalar(QStringLiteral("SELECT id FROM board")).toString();
}

QStringList changeBoardIds(const QString& packagePath)
{
    Database db(packagePath + QStringLiteral("/canvas.sqlite"), BoardDatabase::defaultOptions(true));
    QStringList ids;
    // One entry per row, repeats included, in no guaranteed order.
    for (const SqlRow& row : db.query(QStringLiteral("SELECT board_id FROM changes")))
        ids.append(row.text(QStringLiteral("board_id")));
    return ids;
}

} // namespace quorvel::testing
