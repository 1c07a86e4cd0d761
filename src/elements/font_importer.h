#pragma once

#include "values/canvas_imported_content.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <stdexcept>
#include <optional>

namespace quorvel {

// Font import operations shared by the board, the font editor, the font
// lab and the web font importers.
class FontImporter {
public:
    static constexpr int maxMergedFaces = 64;
    static constexpr qint64 maxMergedFileBytes = 67108864;
    static constexpr qint64 maxFileBytes = 33554432;
    static constexpr qint64 maxUncompressedBytes = 67108864;

    // Asked between the steps of a parse or load; true ends the work.
    using Stopped = std::function<bool()>;
    // Thrown when `Stopped` said so: the caller gave the work up.
    struct Abandoned : std::runtime_error {
        Abandoned() : std::runtime_error("The font import was cancelled.") {}
    };

    // One record holding one face per font in the file: TrueType, OpenType,
    // WOFF or WOFF2. Throws FontImportError, or Abandoned once `stopped`
    // answers true (checked after unpacking and before every face).
    static FontElementData parse(const QByteArray& bytes, const std::optional<QString>& sourceURL = std::nullopt,
                                 const Stopped& stopped = {});

    // The bytes of a local font file: a regular file of 1 to 32 MiB, checked
    // on the opened descriptor before anything is read, so a device, a FIFO
    // or a growing file cannot hang or exhaust the reader. Throws
    // FontImportError (tooLarge) or std::runtime_error for a file that
    // cannot be opened or read.
    static QByteArray readLocalFile(const QString& path);

    // A record from a local file or a web address; blocking, so call it off
    // the main thread. Throws FontImportError, the web layer's errors or a
    // file error.
    static FontElementData load(const QUrl& address, const Stopped& stopped = {});
    // Runs `load` on a worker thread; `completion` gets either the content
    // or the error's text, once, on that worker thread. Work that `stopped`
    // ends early completes with the cancellation's text.
    static void load(const QUrl& address,
                     std::function<void(std::optional<CanvasImportedContent>, std::optional<QString>)> completion,
                     Stopped stopped = {});

    // The contents with every font whose family release (family, version,
    // vendor, source) matches an earlier font's merged into that earlier one,
    // which stays in its place; a merge that would pass 64 faces or 64 MiB of
    // files leaves the font as an element of its own. Never fails.
    static QList<CanvasImportedContent> grouped(const QList<CanvasImportedContent>& contents);

private:
    static QString groupingKey(const FontElementData& data);
};

} // namespace quorvel
