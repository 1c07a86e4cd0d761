#pragma once

#include "document/stored_element.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace quorvel {

// The 640 x 400 picture of a board that every save writes as "preview.png":
// notes with their text, fonts as specimens (boxes until specimens can be
// rendered), every other kind as a coloured box. No media is decoded.
class BoardPreview {
public:
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 400;
    static constexpr int kMaxDrawnElements = 2000;

    // PNG bytes, or nothing when no image could be made.
    static std::optional<QByteArray> render(const QList<StoredElement>& records, const QString& assetDirectory);
};

} // namespace quorvel
