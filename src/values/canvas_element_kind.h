#pragma once

#include "values/canvas_image_asset.h"
#include "values/link_card_data.h"
#include "values/palette_data.h"
#include "values/font_element_data.h"
#include "values/canvas_video_asset.h"

#include <QString>
#include <memory>
#include <variant>

namespace quorvel {

// The content of an element: one of six kinds with its payload. Copies share
// the payload until one of them is changed, so copying an element (every edit
// copies the board's array) never copies texts, faces or swatches, and two
// copies compare equal without looking into the payload.
class CanvasElementKind {
public:
    enum class Case { Note, Palette, Font, Image, Video, Link };
    using Payload = std::variant<QString, PaletteData, FontElementData, CanvasImageAsset, CanvasVideoAsset, LinkCardData>;

    CanvasElementKind() : payload_(emptyNote()) {}
    // Copies only: a moved-from kind must still hold a payload.
    CanvasElementKind(const CanvasElementKind&) = default;
    CanvasElementKind& operator=(const CanvasElementKind&) = default;

    static CanvasElementKind note(const QString& text) { return CanvasElementKind(Payload(std::in_place_index<0>, text)); }
    static CanvasElementKind palette(const PaletteData& data) { return CanvasElementKind(Payload(data)); }
    static CanvasElementKind font(const FontElementData& data) { return CanvasElementKind(Payload(data)); }
    static CanvasElementKind image(const CanvasImageAsset& asset) { return CanvasElementKind(Payload(asset)); }
    static CanvasElementKind video(const CanvasVideoAsset& asset) { return CanvasElementKind(Payload(asset)); }
    static CanvasElementKind link(const LinkCardData& data) { return CanvasElementKind(Payload(data)); }

    Case kindCase() const { return static_cast<Case>(payload_->index()); }
    bool is(Case which) const { return kindCase() == which; }
    // "note", "palette", "font", "image", "video", "link"
    static QString name(Case which);

    // The payload of that case, or null for another case.
    const QString* noteText() const { return std::get_if<QString>(payload_.get()); }
    const PaletteData* paletteData() const { return std::get_if<PaletteData>(payload_.get()); }
    const FontElementData* fontData() const { return std::get_if<FontElementData>(payload_.get()); }
    const CanvasImageAsset* imageAsset() const { return std::get_if<CanvasImageAsset>(payload_.get()); }
    const CanvasVideoAsset* videoAsset() const { return std::get_if<CanvasVideoAsset>(payload_.get()); }
    const LinkCardData* linkData() const { return std::get_if<LinkCardData>(payload_.get()); }

    const Payload& payload() const { return *payload_; }
    // Writable access gives this value its own payload first.
    Payload& payload();

    // Same case and equal payloads: a note by its text (canonical
    // equivalence), an image by asset id and crop, a video by asset id.
    friend bool operator==(const CanvasElementKind& a, const CanvasElementKind& b);

private:
    explicit CanvasElementKind(Payload payload) : payload_(std::make_shared<Payload>(std::move(payload))) {}
    static const std::shared_ptr<Payload>& emptyNote();
    // Never null; shared between copies, detached before a write.
    std::shared_ptr<Payload> payload_;
};

} // namespace quorvel
