#pragma once

#include <QString>
#include <QUuid>

#include <memory>

namespace quorvel {

// The board store's package services the workspace uses on packages that no
// open store owns. A seam so the workspace depends on one small interface;
// tests may wrap it to make one step fail.
class BoardPackageAccess {
public:
    virtual ~BoardPackageAccess() = default;

    // The board identity in the package's manifest; throws the manifest's
    // error (not a current board, newer format, unreadable file...).
    virtual QUuid manifestBoardID(const QString& packagePath) = 0;
    // A new empty package at a path where nothing exists; removes its own
    // partial folder and throws on failure.
    virtual void createEmpty(const QString& packagePath, const QUuid& id, const QString& title) = 0;
    // Throws the first problem found; deep also hashes every asset again.
    virtual void validate(const QString& packagePath, bool deep) = 0;
    // Rebuilds the damaged key indexes of a private copy's database, as
    // opening a board does; throws what cannot be mended.
    virtual void repairKeyIndexes(const QString& packagePath);
    // Empties the transfer journal and drops asset files no live element uses.
    virtual void stripTransferHistory(const QString& packagePath) = 0;
    // Removes font files whose licences forbid sharing from a copy.
    virtual void prepareForExport(const QString& packagePath) = 0;

    // The store's own implementation.
    static std::shared_ptr<BoardPackageAccess> standard();
};

} // namespace quorvel
