#pragma once

#include <QString>
#include <QUuid>

#include <functional>

namespace quorvel {

class BoardPackageAccess;

// Identity and title rewrites of a board package that no store has open.
// Both run on the calling thread (a background task) and open the package's
// database on a short-lived connection of their own.
class PackageIdentity {
public:
    // Lets a test fail the step between the database update and the manifest
    // write, the one step a crash or full disk could interrupt.
    using Hook = std::function<void()>;

    // Gives the package a new board identity (manifest, board row and every
    // change row) and empties its transfer journal. The manifest is read
    // before anything changes, and a failure to write it puts the old
    // identity back into the database, so the package never ends up with
    // two identities. Returns the new id.
    static QUuid rekey(const QString& packagePath, BoardPackageAccess& packages, const Hook& beforeManifestWrite = {});

    // Stores a new title in the board row and raises the board's revision
    // in the database and the manifest together.
    static void setTitle(const QString& title, const QString& packagePath, BoardPackageAccess& packages,
        const Hook& beforeManifestWrite = {});
};

} // namespace quorvel
