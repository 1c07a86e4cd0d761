#pragma once

#include <QString>

namespace quorvel {

// Counts, sizes and messages of every importer. Byte limits are inclusive.
namespace ImportLimits {

inline constexpr int kMaxItemsPerImport = 64; // pasteboard items, dropped items, files, pending-copy images
inline constexpr double kItemTimeoutSeconds = 30;
inline constexpr double kMinItemTimeoutSeconds = 0.001;
inline constexpr qint64 kMaxImageBytes = 104857600;       // one image
inline constexpr double kMaxImagePixels = 100000000;      // width x height of one image
inline constexpr qint64 kMaxImageBytesPerImport = 268435456;
inline constexpr qint64 kMaxFontBytesPerImport = 67108864;
inline constexpr qint64 kMaxNoteBytes = 65536;            // UTF-8
inline constexpr qint64 kMaxPastedAnnotationJsonBytes = 3145728;
inline constexpr qint64 kMaxHexPaletteBytes = 512;
inline constexpr int kMaxHexPaletteColors = 16;

// The timeout an item runs with: not finite means 30 s, below 0.001 s means 0.001 s.
double itemTimeout(double requestedSeconds);

QString pasteCountMessage();  // "Paste up to 64 items at once. Additional items were skipped."
QString dropCountMessage();   // "Drop up to 64 items at once."
QString fileCountMessage();   // "Import up to 64 items at once."
QString unreadableImageMessage();
QString importedImagesTooLargeMessage();
QString fontsTooLargeMessage();
QString oversizedNoteMessage();
QString itemTimedOutMessage();
QString unsupportedDroppedItemMessage();
QString unsupportedWaitingRoomFileMessage();
QString invalidFileURLMessage();

} // namespace ImportLimits

// Bytes reserved against a limit over one import.
struct ImageImportByteBudget {
    qint64 limit = ImportLimits::kMaxImageBytesPerImport;
    qint64 used = 0;

    // Succeeds when n >= 0 and n bytes remain; only then adds n to `used`.
    bool reserve(qint64 bytes);
};

} // namespace quorvel
