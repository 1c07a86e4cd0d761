#pragma once

#include "values/element_annotation.h"
#include "values/canvas_paste_origin.h"
#include "values/color.h"
#include "values/font_element_data.h"
#include "values/canvas_video_asset.h"

#include <QByteArray>
#include <QList>
#include <QSizeF>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>
#include <variant>

namespace quorvel {

// The result of any import, turned into elements by the board document, the
// Waiting Room and the AI tools. Two wrappers add annotations and a paste
// origin to an inner content; consumers read `content()`, `pasteOrigin()`
// and `annotations()` and never match the wrappers themselves.
class CanvasImportedContent {
public:
    enum class Case { Note, Image, NamedImage, Video, Palette, Font, Link, WithAnnotations, WithOrigin };

    struct Note { QString text; };
    struct Image { QByteArray data; QSizeF pixelSize; };
    struct NamedImage { QByteArray data; QSizeF pixelSize; QString filename; };
    struct Palette { QList<Color> colors; };
    struct Link { QUrl url; };
    struct WithAnnotations {
        std::shared_ptr<const CanvasImportedContent> inner;
        QList<ElementAnnotation> annotations;
    };
    struct WithOrigin {
        std::shared_ptr<const CanvasImportedContent> inner;
        CanvasPasteOrigin origin;
    };
    using Payload = std::variant<Note, Image, NamedImage, CanvasVideoAsset, Palette, FontElementData, Link, WithAnnotations, WithOrigin>;

    static CanvasImportedContent note(const QString& text);
    static CanvasImportedContent image(const QByteArray& data, const QSizeF& pixelSize);
    static CanvasImportedContent namedImage(const QByteArray& data, const QSizeF& pixelSize, const QString& filename);
    static CanvasImportedContent video(const CanvasVideoAsset& asset);
    static CanvasImportedContent palette(const QList<Color>& colors);
    static CanvasImportedContent font(const FontElementData& data);
    static CanvasImportedContent link(const QUrl& url);
    static CanvasImportedContent withAnnotations(const CanvasImportedContent& inner, const QList<ElementAnnotation>& annotations);
    static CanvasImportedContent withOrigin(const CanvasImportedContent& inner, const CanvasPasteOrigin& origin);

    Case kindCase() const { return static_cast<Case>(payload_.index()); }
    const Payload& payload() const { return payload_; }

    // The bare content, every wrapper removed.
    const CanvasImportedContent& content() const;
    // Byte count of an image or named image content; nothing otherwise.
    std::optional<qint64> imageBytes() const;
    // The outermost origin / annotation list reached through the wrappers.
    std::optional<CanvasPasteOrigin> pasteOrigin() const;
    QList<ElementAnnotation> annotations() const;

private:
    explicit CanvasImportedContent(Payload payload) : payload_(std::move(payload)) {}
    Payload payload_;
};

} // namespace quorvel
