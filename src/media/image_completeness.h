#pragma once

#include <QByteArray>
#include <QString>

namespace quorvel {

// Whether encoded image bytes hold all the pixel data their own structure
// announces. Some decoders answer a file cut short with a whole image: the
// JPEG decoder paints grey below the cut, the BMP and GIF readers leave the
// missing rows blank. Such a file is damaged and must not pass as an image.
//
// JPEG: the markers are walked, over every segment and scan, up to the end
// of image marker. GIF: the blocks are walked up to the end of the first
// image's data. BMP: the file holds every row the header announces (for the
// run-length compressions, the size the header states). Other formats
// report truncation themselves and always pass.
bool encodedImageIsComplete(const QByteArray& bytes, const QString& mimeType);

} // namespace quorvel
