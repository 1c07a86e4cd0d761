#include "values/canvas_imported_content.h"

namespace quorvel {

CanvasImportedContent CanvasImportedContent::note(const QString& text)
{
    return CanvasImportedContent(Note{text});
}

CanvasImportedContent CanvasImportedContent::image(const QByteArray& data, const QSizeF& pixelSize)
{
    return CanvasImportedContent(Image{data, pixelSize});
}

CanvasImportedContent CanvasImportedContent::namedImage(const QByteArray& data, const QSizeF& pixelSize, const QString& filename)
{
    return CanvasImportedContent(NamedImage{data, pixelSize, filename});
}

CanvasImportedContent CanvasImportedContent::video(const CanvasVideoAsset& asset)
{
    return CanvasImportedContent(Payload(asset));
}

CanvasImportedContent CanvasImportedContent::palette(const QList<Color>& colors)
{
    return CanvasImportedContent(Palette{colors});
}

CanvasImportedContent CanvasImportedContent::font(const FontElementData& data)
{
    return CanvasImportedContent(Payload(data));
}

CanvasImportedContent CanvasImportedContent::link(const QUrl& url)
{
    return CanvasImportedContent(Link{url});
}

CanvasImportedContent CanvasImportedContent::withAnnotations(const CanvasImportedContent& inner, const QList<ElementAnnotation>& annotations)
{
    return CanvasImportedContent(WithAnnotations{std::make_shared<const CanvasImportedContent>(inner), annotations});
}

CanvasImportedContent CanvasImportedContent::withOrigin(const CanvasImportedContent& inner, const CanvasPasteOrigin& origin)
{
    return CanvasImportedContent(WithOrigin{std::make_shared<const CanvasImportedContent>(inner), origin});
}

const CanvasImportedContent& CanvasImportedContent::content() const
{
    const CanvasImportedContent* current = this;
    while (true) {
        if (const auto* wrapper = std::get_if<WithAnnotations>(&current->payload_))
            current = wrapper->inner.get();
        else if (const auto* origin = std::get_if<WithOrigin>(&current->payload_))
            current = origin->inner.get();
        else
            return *current;
    }
}

std::optional<qint64> CanvasImportedContent::imageBytes() const
{
    const Payload& bare = content().payload_;
    if (const auto* image = std::get_if<Image>(&bare))
        return image->data.size();
    if (const auto* named = std::get_if<NamedImage>(&bare))
        return named->data.size();
    return std::nullopt;
}

std::optional<CanvasPasteOrigin> CanvasImportedContent::pasteOrigin() const
{
    const CanvasImportedContent* current = this;
    while (true) {
        if (const auto* origin = std::get_if<WithOrigin>(&current->payload_))
            return origin->origin;
        if (const auto* wrapper = std::get_if<WithAnnotations>(&current->payload_))
            current = wrapper->inner.get();
        else
            return std::nullopt;
    }
}

QList<ElementAnnotation> CanvasImportedContent::annotations() const
{
    const CanvasImportedContent* current = this;
    while (true) {
        if (const auto* wrapper = std::get_if<WithAnnotations>(&current->payload_))
            return wrapper->annotations;
        if (const auto* origin = std::get_if<WithOrigin>(&current->payload_))
            current = origin->inner.get();
        else
            return {};
    }
}

} // namespace quorvel
