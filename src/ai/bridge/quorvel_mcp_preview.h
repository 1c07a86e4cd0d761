#pragma once

#include "ai/bridge/quorvel_mcp_response.h"
#include "search/types/reference_record.h"
#include "workspace/board_info.h"

#include <QFuture>
#include <QImage>
#include <QMap>
#include <QUuid>

#include <array>
#include <optional>

namespace quorvel {

// The JPEG image of one saved reference that a tool reply carries: decoded
// from its preview file inside the board's asset folder, or drawn for notes
// and palettes. Stateless.
class QuorvelMCPPreview {
public:
    using Crop = std::array<double, 4>; // x, y, width, height as fractions

    struct Input {
        ReferenceRecord reference;
        // The board's asset folder; none when the board is neither open nor
        // listed.
        std::optional<QString> assetFolder;
        int edge = 384;
        std::optional<Crop> crop;
    };

    // The asset folder of a reference: the open store's, else the listed
    // package's "assets".
    static std::optional<QString> assetFolder(const ReferenceRecord& reference, const QMap<QUuid, BoardInfo>& boards,
                                              const std::optional<QString>& openStoreAssets);

    // Runs `produce` on a worker thread: how the main thread has a preview
    // drawn without waiting for it.
    static QFuture<std::optional<QuorvelMCPImage>> make(Input input);
    // Draws on the calling thread, which waits there for the font renderer
    // when the reference is a font: never call it on the main thread. Throws QuorvelMCPFailure ("ACCESS_DENIED", "INVALID_ARGUMENT") or
    // std::runtime_error when the preview file's attributes cannot be read.
    static std::optional<QuorvelMCPImage> produce(const Input& input);
    // A note or palette drawn on a white canvas `edge` wide.
    static QImage render(const ReferenceRecord& reference, int edge);

    static constexpr int kJpegQuality = 82;
    static constexpr int kDecodeEdgeCap = 6144;
    static constexpr qint64 kLargestPreviewFile = 262144000;
    static constexpr int kMaximumStripes = 16;
    // Below the canvas's specimens: an AI preview is background work.
    static constexpr int kSpecimenPriority = -1;
};

} // namespace quorvel
