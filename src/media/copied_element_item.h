#pragma once

#include "values/canvas_element.h"

#include <QByteArray>
#include <QMimeData>
#include <QString>
#include <optional>

namespace quorvel {

// The private clipboard format that carries a card copied from a board, so
// that pasting it onto any board of this application gives back the same
// card. It rides beside the standard formats other programs read (a note's
// text, a link's address, a video's file), in the same clipboard item.
//
// Format "com.quorvel.canvas-element": one compact JSON object
//   "kind": "note" | "palette" | "font" | "link" | "video" | "image",
//   "width", "height", "rotation": numbers,
//   "noteStyle": the stored note style, "labels": [String],
//   "annotations": the stored annotation list,
//   "originalFilename": the card's file name, when it has one,
//   "pasteOrigin": the stored origin of the card, when it has one,
//   and per kind: "text" (note); "palette" {"name", "swatches": [{"id",
//   "red", "green", "blue"}]}; "font" (the stored font data with
//   "assetDirectory" and "files" {hash: base64}); "link" {"url", "title",
//   "subtitle", "siteName", "imageAlt", "favicon"/"image" as base64,
//   "faviconFile"/"imageFile" as file addresses}; "filename" (video);
//   "crop" {"x", "y", "width", "height"} (a cropped image).
// An image's bytes travel in its image item (original bytes, annotations,
// origin); the record beside them keeps the card's name, source and crop,
// and a cropped image's item also holds its whole original (see
// CanvasImageImporter::uncroppedImageType). Readers refuse records above
// kMaxBytes, of another kind than the fields say, or breaking a bound of
// the element model; the item then pastes from its standard formats as any
// other.
class CopiedElementItem {
public:
    static inline const QString type = QStringLiteral("com.quorvel.canvas-element");
    // Notes of 64 KiB, 3 MiB of annotations and a family's font files.
    static constexpr qint64 kMaxBytes = 96 * 1024 * 1024;

    // Nothing for records that cannot be encoded.
    static std::optional<QByteArray> encode(const CanvasElement& element);
    // The copied card with a new id at (0, 0); nothing when refused. An
    // image card's asset holds only its crop; a video card's only its name.
    static std::optional<CanvasElement> decode(const QByteArray& bytes);
    // The record of a clipboard item, decoded; nothing when absent or refused.
    static std::optional<CanvasElement> read(const QMimeData& item);

    // The origin of a pasted card: where the copy was made (`copy`: this
    // application, the board and the card), keeping what the copied card
    // itself knew of its source (the application, the page or file and the
    // title it was first taken from).
    static CanvasPasteOrigin pastedOrigin(const CanvasPasteOrigin& copy, const CanvasElement& copied);
};

} // namespace quorvel
