#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace quorvel {

// A compact description of how a picture looks, for telling whether two
// references show the same picture after re-encoding, rescaling, a slight
// crop or a change of brightness: a perceptual hash of the low frequencies
// of the grey image, the average colour of a coarse grid, and how the
// picture's edges are oriented. Deterministic: the same pixels always give
// the same print.
struct ImagePrint {
    static constexpr int kGrid = 4;          // colour layout cells per side
    static constexpr int kOrientations = 8;  // edge-orientation bins
    static constexpr int kEncodedSize = 4 + 8 + kGrid * kGrid * 3 + kOrientations;
    // Pictures are analysed at this many pixels on their longer side at most.
    static constexpr int kAnalysisEdge = 512;

    quint64 hash = 0;
    // L*a*b* of each cell, each channel scaled into a byte.
    std::array<quint8, kGrid * kGrid * 3> layout{};
    // Share of edge strength per orientation, scaled so the bins sum to 255.
    std::array<quint8, kOrientations> edges{};

    friend bool operator==(const ImagePrint&, const ImagePrint&) = default;

    static ImagePrint of(const QImage& image);
    // Decodes the file at no more than kAnalysisEdge pixels (orientation
    // applied); none when it is no readable image.
    static std::optional<QImage> thumbnail(const QString& path);

    QByteArray encoded() const;
    // None for bytes that are not an encoded print of this form.
    static std::optional<ImagePrint> decoded(const QByteArray& bytes);

    // 0 for identical prints, growing as pictures look less alike. The
    // parts: hash bits that differ (of 64), the mean colour difference of
    // the cells (ΔE / 100) and half the L1 distance of the orientation
    // shares, weighted.
    static double distance(const ImagePrint& a, const ImagePrint& b);
    // exp(−distance / kAppearanceScale): 1 for identical prints; the scale
    // puts the same picture after the usual edits above 0.35 and different
    // pictures at or below it.
    static double similarity(const ImagePrint& a, const ImagePrint& b);

    static constexpr double kHashWeight = 1.0;
    static constexpr double kLayoutWeight = 1.0;
    static constexpr double kEdgeWeight = 0.5;
    static double appearanceScale();
};

} // namespace quorvel
