#pragma once

#include <QByteArrayView>
#include <QString>
#include <functional>
#include <stdexcept>

namespace quorvel {

// A file-system call that failed; what() carries the system's own text
// (strerror), e.g. "File exists".
class FileOperationError : public std::runtime_error {
public:
    FileOperationError(int errorNumber, const QString& context);
    int errorNumber() const { return errorNumber_; }
    QString systemText() const;

private:
    int errorNumber_;
};

struct AtomicWriteOptions {
    int permissions = 0644;
    // Runs after the staged file is complete and flushed, before it replaces
    // the destination. Lets tests interrupt a write at its riskiest point.
    std::function<void()> beforeReplace;
};

// Writes the bytes to a hidden staging file in the destination's folder,
// flushes it to disk and renames it over the destination, so readers see the
// old file or the new one, never a mix. On failure the staging file is
// removed and the old file is untouched. Throws FileOperationError.
void writeFileAtomically(const QString& path, QByteArrayView bytes, const AtomicWriteOptions& options = {});

// Creates a file that must not exist yet (O_EXCL) and writes the bytes,
// without flushing them: for the files of a staged folder that is flushed as
// a whole (SyncBatch) before anything relies on it. On failure the partial
// file is removed. Throws FileOperationError.
void writeNewFile(const QString& path, QByteArrayView bytes, int permissions = 0644);

enum class ExchangeMethod {
    Automatic,     // renameat2(RENAME_EXCHANGE), falling back where refused
    FallbackOnly,  // the three-rename fallback (tests)
};

// Swaps two existing paths (files or folders) in one step. Where the file
// system refuses an atomic exchange, the first path is moved aside, the
// second moved in, and the aside copy moved to the second path; a failure in
// between moves the first back, so one of the two versions always stays.
void exchangePaths(const QString& first, const QString& second, ExchangeMethod method = ExchangeMethod::Automatic);

// Where the exchange fallback keeps the first path between its renames:
// ".<name>.exchange" beside it. Finding this while the first path is missing
// means a crash came between the renames; renaming it back restores the
// first path's previous content.
QString exchangeAsidePath(const QString& first);

// Renames without ever replacing what exists at the destination
// (renameat2(RENAME_NOREPLACE)); an existing destination fails with EEXIST.
void moveNoReplace(const QString& from, const QString& to);

// Flushes a file or folder entry to disk (folders: their listing). Throws
// FileOperationError when it cannot be opened or flushed: a write that did
// not reach the disk must not be reported as done.
void syncPath(const QString& path);

enum class LinkCheck { NotLink, Link, Unreadable };

// lstat-based: never follows the link. Unreadable when the flag cannot be
// read (callers that guard against links must treat it as a refusal).
LinkCheck checkSymbolicLink(const QString& path);

} // namespace quorvel
