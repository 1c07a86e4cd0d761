/*
 * Builds imported contents and reads them back through their wrappers. A wrapper holds its inner
 * content through a shared pointer to const, so wrappers nest in any order and form a chain that
 * ends at a bare content. The readers walk this chain from the outside in with one helper;
 * content() goes to its end, while the others that look for a wrapper stop at the first match.
 */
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

// The inner content is copied into a new shared object, so the caller's own may go away. Copies of
// the wrapper then share that object, which is const and cannot change under them.
CanvasImportedContent CanvasImportedContent::withAnnotations(const CanvasImportedContent& inner, const QList<ElementAnnotation>& annotations)
{
    return CanvasImportedContent(WithAnnotations{std::make_shared<const CanvasImportedContent>(inner), annotations});
}

CanvasImportedContent CanvasImportedContent::withOrigin(const CanvasImportedContent& inner, const CanvasPasteOrigin& origin)
{
    return CanvasImportedContent(WithOrigin{std::make_shared<const CanvasImportedContent>(inner), origin});
}

CanvasImportedContent CanvasImportedContent::withElement(const CanvasImportedContent& inner, const CanvasElement& element)
{
    return CanvasImportedContent(WithElement{std::make_shared<const CanvasImportedContent>(inner), element});
}

namespace {

// The content inside a wrapper, or null for a bare content.
const CanvasImportedContent* importedContentInner(const CanvasImportedContent::Payload& payload)
{
    // A new wrapper type needs a branch here. Without it the readers would take the wrapper for a
    // bare content and stop there.
    if (const auto* wrapper = std::get_if<CanvasImportedContent::WithAnnotations>(&payload))
        return wrapper->inner.get();
    if (const auto* origin = std::get_if<CanvasImportedContent::WithOrigin>(&payload))
        return origin->inner.get();
    if (const auto* copied = std::get_if<CanvasImportedContent::WithElement>(&payload))
        return copied->inner.get();
    return nullptr;
}

} // namespace

// The element comes back as it was stored, id included. Origins and annotations from wrappers
// around it are not merged into it.
std::optional<CanvasElement> CanvasImportedContent::copiedElement() const
{
    for (const CanvasImportedContent* current = this; current; current = importedContentInner(current->payload_)) {
        if (const auto* copied = std::get_if<WithElement>(&current->payload_))
            return copied->element;
    }
    return std::nullopt;
}

// The reference points into this object or into an inner content it holds, so use it only while
// this object lives unchanged.
const CanvasImportedContent& CanvasImportedContent::content() const
{
    const CanvasImportedContent* current = this;
    while (const CanvasImportedContent* inner = importedContentInner(current->payload_))
        current = inner;
    return *current;
}

std::optional<qint64> CanvasImportedContent::imageBytes() const
{
    // Wrappers come off first, so an annotated image reports the same size as the bare one. An
    // image with empty data gives 0, which differs from the absent result for other kinds.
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
        current = importedContentInner(current->payload_);
        if (!current)
            return std::nullopt;
    }
}

// Lists are not joined: the outermost wrapper wins even when its list is empty and hides a filled
// one further in. An empty result therefore does not prove that no inner wrapper has annotations.
QList<ElementAnnotation> CanvasImportedContent::annotations() const
{
    const CanvasImportedContent* current = this;
    while (true) {
        if (const auto* wrapper = std::get_if<WithAnnotations>(&current->payload_))
            return wrapper->annotations;
        current = importedContentInner(current->payload_);
        if (!current)
            return {};
    }
}

} // namespace quorvel
