#pragma once

#include <QImage>
#include <QSize>

class QImageReader;

namespace quorvel {

// Asks the reader to decode straight to `target` when its decoder scales
// the file's pixels faithfully, and returns whether it asked. Qt's PNG
// reader scales one-bit images with a colour table that loses the palette
// (a solid teal picture comes out black, or striped); those are read whole
// (one bit a pixel, so small) and the caller scales the result.
bool requestScaledRead(QImageReader& reader, QSize target);

// The reader's image at `target`: decoded there directly where that is
// faithful, otherwise decoded whole and scaled smoothly. Null when the
// pixels cannot be decoded.
QImage readScaled(QImageReader& reader, QSize target);

} // namespace quorvel
