/*
 * Connects the workspace's package interface to the store's static functions. Each override passes
 * its arguments on unchanged and lets whatever the store throws reach the caller. Index repair is
 * the exception: its body sits in the base class, so the store-backed class inherits it and a
 * wrapper overrides it only to change it.
 */
#include "workspace/board_package_access.h"

#include "elements/font_export_policy.h"
#include "platform/logging.h"
#include "store/board_package.h"
#include "store/board_store.h"

namespace quorvel {

namespace {

class StoreBoardPackageAccess final : public BoardPackageAccess {
public:
    QUuid manifestBoardID(const QString& packagePath) override
    {
        return BoardStore::manifest(packagePath).boardID;
    }

    void createEmpty(const QString& packagePath, const QUuid& id, const QString& title) override
    {
        BoardStore::createEmpty(packagePath, id, title);
    }

    void validate(const QString& packagePath, bool deep) override
    {
        BoardStore::validatePackage(packagePath, deep);
    }

    void stripTransferHistory(const QString& packagePath) override
    {
        BoardStore::stripTransferHistory(packagePath);
    }

    void prepareForExport(const QString& packagePath) override
    {
        FontExportPolicy::preparePackage(packagePath);
    }
};

} // namespace

void BoardPackageAccess::repairKeyIndexes(const QString& packagePath)
{
    const QStringList repaired = BoardPackage::repairKeyIndexes(packagePath);
    if (!repaired.isEmpty())
        qCWarning(lcWorkspace) << "Rebuilt the damaged indexes of" << repaired << "in" << packagePath;
}

std::shared_ptr<BoardPackageAccess> BoardPackageAccess::standard()
{
    // Built on the first call, with the thread-safe initialisation C++ gives local statics. Later
    // callers share this one object, which holds no fields of its own.
    static const std::shared_ptr<BoardPackageAccess> access = std::make_shared<StoreBoardPackageAccess>();
    return access;
}

} // namespace quorvel
