#pragma once

#include "platform/atomic_file.h"
#include "values/color.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quorvel {

// The user's recently used colours ("Quorvel Saved"): unique "#RRGGBB"
// keys, newest first, at most 60, kept in "SavedColors.clr" in the data
// folder as a JSON array of those keys. Every change is written at once,
// staged and renamed into place, so a crash mid-write leaves the previous
// list; a failed write keeps the list in memory and logs why. Main thread.
class QuorvelSavedColors {
public:
    static constexpr int capacity = 60;
    static QString listName() { return QStringLiteral("Quorvel Saved"); }
    static QString fileName() { return QStringLiteral("SavedColors.clr"); }

    // The process-wide list in the application data folder, read on first use.
    static QuorvelSavedColors& shared();

    // A list kept in `filePath`; none keeps it in memory only.
    explicit QuorvelSavedColors(std::optional<QString> filePath);

    // Puts the colour first (moving it when its key is already listed) and
    // drops the oldest beyond 60. A colour without an sRGB form is ignored.
    void add(const Color& colour);
    // Makes the list the first 60 distinct colours given, in their order.
    void replace(const QList<Color>& colours);

    const QStringList& keys() const { return keys_; }
    QList<Color> colors() const;
    const std::optional<QString>& filePath() const { return filePath_; }
    // Why the latest write failed; empty after a successful one.
    const QString& lastWriteError() const { return lastWriteError_; }

    // Reads a list file; an unreadable or malformed file is an empty list.
    static QStringList read(const QString& filePath);

    // Test hook: runs between staging and replacing the file.
    AtomicWriteOptions writeOptions;

private:
    void write();

    std::optional<QString> filePath_;
    QStringList keys_;
    QString lastWriteError_;
};

} // namespace quorvel
