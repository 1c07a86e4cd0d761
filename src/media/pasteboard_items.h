#pragma once

#include <QList>
#include <QMimeData>
#include <QString>
#include <QUrl>
#include <memory>

namespace quorvel {

// Several clipboard items in one QMimeData.
//
// A Linux clipboard holds one item, but a copy of several images, notes and
// links must paste back as several items. One private format carries them
// all, while the standard formats of the same QMimeData carry what other
// applications should see.
//
// Format "com.quorvel.pasteboard-items" (version 1), a QDataStream of
// version Qt 6.4, big-endian:
//   quint32 magic 0x51564249 ("QVBI"), quint32 version = 1,
//   quint32 item count (at most 4096), then per item:
//     quint32 format count (at most 64), then per format:
//       QString format name (the item's type, for example
//       "com.quorvel.image-original", "image/png", "text/plain"),
//       QByteArray bytes.
// Readers refuse a wrong magic, a newer version, counts above the bounds or
// a truncated stream, and fall back to the standard formats.
//
// Standard formats written beside it: "image/png" of the first image item
// that has one, "text/plain" with the items' texts joined by line breaks,
// "text/uri-list" with every item's web or file address, and for file
// addresses "x-special/gnome-copied-files" starting with "copy", so that a
// file manager copies and never moves a file out of a board.
namespace PasteboardItems {

inline const QString listType = QStringLiteral("com.quorvel.pasteboard-items");
inline const QString copiedFilesType = QStringLiteral("x-special/gnome-copied-files");
inline constexpr quint32 kMaxItems = 4096;
inline constexpr quint32 kMaxFormatsPerItem = 64;

// One QMimeData carrying every item and the standard formats.
std::unique_ptr<QMimeData> combine(const QList<const QMimeData*>& items);

// The items of a clipboard: those of the private list when present and
// sound; otherwise items made from the standard formats: one item holding
// the images (with every other format) when there are images, else one item
// per address of the URI list, else one text item. Movie bytes are left out
// as by copyOf().
QList<std::shared_ptr<QMimeData>> split(const QMimeData& data);

// A copy of dropped or pasted data that outlives its event: every format,
// its addresses and its image, except that movie bytes ("video/...") are
// left out when the data names a local file. The file is imported instead,
// measured before it is read and copied in chunks, while the bytes would
// bring the whole movie into memory before any size test.
std::shared_ptr<QMimeData> copyOf(const QMimeData& data);

// The bytes of dropped image files, read while the drop lasts: a screenshot
// tool or a short-lived picker may take its file away as soon as it quits,
// before the import reads it. The drop keeps its addresses (the origin is
// still the file) and split() hands each item its file's bytes.
inline const QString heldFilesType = QStringLiteral("com.quorvel.held-files");
inline const QString heldFileType = QStringLiteral("com.quorvel.held-file");

// Reads the local image files that `data` names into it, within the import
// limits (each image, and all of them together); other files are left to
// the import, which reads them from their place.
void holdFiles(QMimeData& data);

// A clipboard item for a file that other programs may copy but never move.
std::unique_ptr<QMimeData> fileReference(const QString& path);

} // namespace PasteboardItems

} // namespace quorvel
