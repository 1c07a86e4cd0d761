#pragma once

#include <QSet>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

namespace quorvel {

// The hidden package folders ".<UUID>.quorvel" that saves, imports and
// duplicates build beside their destination before it appears. A crash
// leaves them behind, hidden from the user; these rules find and remove
// them without ever touching one that another board or a running operation
// of this process still needs.
class StagingFolders {
public:
    // Keeps a staging path out of every sweep of this process while alive.
    // Copyable; the claim ends with its last copy.
    class Claim {
    public:
        const QString& path() const;

    private:
        friend class StagingFolders;
        struct State;
        std::shared_ptr<State> state_;
    };

    // A fresh hidden staging path in the folder, claimed.
    static Claim claimNew(const QString& folder);
    // Claims any path (an exchange's aside name, a folder being removed).
    static Claim claim(const QString& path);
    static bool isClaimed(const QString& path);

    // Wall-clock nanoseconds since 1970 when this process started: anything
    // modified before cannot be the work of this process.
    static qint64 processStartNanoseconds();

    // "." + an upper-case UUID + ".quorvel": the staging name form.
    static bool isStagingName(const QString& name);

    // The board a staging folder was built for: its manifest's identity,
    // else (a save cut short before its manifest) its database's board row.
    static std::optional<QUuid> identityOf(const QString& path);

    // Opening a board: removes the unclaimed staging folders in the
    // package's folder that belong to that board, and those without any
    // readable identity that predate this process. Returns how many went.
    static int sweepForBoard(const QString& folder, const QUuid& boardID);

    // Scanning a project: removes the unclaimed staging folders that predate
    // this process and belong to none of the boards in that folder (leftover
    // imports, duplicates and creations). A board's own save leftovers wait
    // for that board to open.
    static int sweepLeftovers(const QString& folder, const QSet<QUuid>& boardsInFolder);
    // The same on the background thread that removes packages.
    static void sweepLeftoversInBackground(const QString& folder, const QSet<QUuid>& boardsInFolder);

    // Removes a package folder, its manifest last, so that a removal cut
    // short leaves a folder whose owner is still known. Best effort.
    static void removePackage(const QString& path);
    // The same on a background thread, claimed until done.
    static void removePackageInBackground(const QString& path);
    // Waits until every background removal and sweep queued so far is done.
    static void waitForBackgroundRemovals();

    // Puts back a package that an interrupted directory exchange left under
    // its aside name. With Remove, an aside copy left by an exchange that got
    // as far as moving the new package in is dropped too (only the board's
    // own store may do that: it never runs beside its own save). True when
    // something was restored.
    enum class AsideLeftover { Keep, Remove };
    static bool restoreInterruptedExchange(const QString& packagePath, AsideLeftover leftover);
};

} // namespace quorvel
