#pragma once

#include "elements/font_face_engine.h"
#include "elements/font_render_key.h"
#include "elements/font_sample_layout.h"

#include <memory>
#include <optional>

namespace quorvel {

// The selected face of a record, ready to draw at one size and one set of
// coordinates.
struct FontInstance {
    std::shared_ptr<FontFaceEngine> face;
    QList<FontRenderKey::Variation> variations;
    double size = 0;

    FontSampleStyle style(const FontSpecimenSettings& settings) const;
};

// Draws specimens of font elements. Static operations with process-wide
// caches (faces by face id, images by render key, borrowed families by
// shaping input); any thread. A face is used only after its bytes hash to
// the face's hash, and again only while its file is unchanged.
class FontRenderer {
public:
    // The selected face at `size` (the specimen's size when absent) with
    // the record's coordinates; none for an invalid record or unavailable,
    // missing or altered bytes.
    static std::optional<FontInstance> font(const FontElementData& data, std::optional<double> size = std::nullopt,
                                            const FontCancelCheck& cancelled = {});

    // The specimen laid out in a frame of points, as a view draws it.
    static std::optional<FontSampleLayout> layout(const FontElementData& data, QSizeF frame,
                                                std::optional<double> size = std::nullopt,
                                                const FontCancelCheck& cancelled = {});

    static std::optional<FontRenderResult> render(const FontElementData& data, const FontRenderKey& key,
                                                  bool includeFallbacks, const FontCancelCheck& cancelled = {});

    // Families of the system fonts that supply characters the face lacks,
    // sorted; empty on any failure.
    static QStringList fallbackFamilies(const FontElementData& data, std::optional<double> size = std::nullopt,
                                        const FontCancelCheck& cancelled = {});

    // The search thumbnail: 512 × 360 pixels of the specimen page.
    static std::optional<FontRenderResult> renderThumbnail(const FontElementData& data,
                                                           const FontCancelCheck& cancelled = {});
};

} // namespace quorvel
