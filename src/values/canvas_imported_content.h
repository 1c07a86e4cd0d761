#pragma once

#include "values/element_annotation.h"
#include "values/canvas_paste_origin.h"
#include "values/color.h"
#include "values/font_element_data.h"
#include "values/canvas_video_asset.h"

#include "values/canvas_element.h"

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
// and `annotations()` and never match the wrappers themselves. A third
// wrapper carries the element a board copied, so that a paste onto a board
// gives back the same card (size, style, labels, the kind's whole payload)
// while every other consumer still sees the plain inner content.
class CanvasImportedContent {
public:
    enum class Case { Note, Image, NamedImage, Video, Palette, Font, Link, WithAnnotations, WithOrigin, WithElement };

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
    struct WithElement {
        std::shared_ptr<const CanvasImportedContent> inner;
        CanvasElement element;
    };
    using Payload = std::variant<Note, Image, NamedImage, CanvasVideoAsset, Palette, FontElementData, Link, WithAnnotations,
                                 WithOrigin, WithElement>;

    static CanvasImportedContent note(const QString& text);
    static CanvasImportedContent image(const QByteArray& data, const QSizeF& pixelSize);
    static CanvasImportedContent namedImage(const QByteArray& data, const QSizeF& pixelSize, const QString& filename);
    static CanvasImportedContent video(const CanvasVideoAsset& asset);
    static CanvasImportedContent palette(const QList<Color>& colors);
    static CanvasImportedContent font(const FontElementData& data);
    static CanvasImportedContent link(const QUrl& url);
    static CanvasImportedContent withAnnotations(const CanvasImportedContent& inner, const QList<ElementAnnotation>& annotations);
    static CanvasImportedContent withOrigin(const CanvasImportedContent& inner, const CanvasPasteOrigin& origin);
    static CanvasImportedContent withElement(const CanvasImportedContent& inner, const CanvasElement& element);

    Case kindCase() const { return static_cast<Case>(payload_.index()); }
    const Payload& payload() const { return payload_; }

    // The bare content, every wrapper removed.
    const CanvasImportedContent& content() const;
    // Byte count of an image or named image content; nothing otherwise.
    std::optional<qint64> imageBytes() const;
    // The outermost origin / annotation list reached through the wrappers.
    std::optional<CanvasPasteOrigin> pasteOrigin() const;
    QList<ElementAnnotation> annotations() const;
    // The copied element reached through the wrappers, when there is one.
    std::optional<CanvasElement> copiedElement() const;

private:
    explicit CanvasImportedContent(Payload payload) : payload_(std::move(payload)) {}
    Payload payload_;
};

} // namespace quorvel
