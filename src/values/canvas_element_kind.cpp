/*
 * Implements the shared payload behind an element's kind. Copies point to one payload until the
 * writable accessor detaches it, and comparison tries the shared pointer before it looks at the
 * contents.
 */
#include "values/canvas_element_kind.h"

#include "values/canonical_text.h"

namespace quorvel {

QString CanvasElementKind::name(Case which)
{
    switch (which) {
    case Case::Note:
        return QStringLiteral("note");
    case Case::Palette:
        return QStringLiteral("palette");
    case Case::Font:
        return QStringLiteral("font");
    case Case::Image:
        return QStringLiteral("image");
    case Case::Video:
        return QStringLiteral("video");
    case Case::Link:
        return QStringLiteral("link");
    }
    return {};
}

const std::shared_ptr<CanvasElementKind::Payload>& CanvasElementKind::emptyNote()
{
    static const std::shared_ptr<Payload> empty = std::make_shared<Payload>(std::in_place_index<0>, QString());
    return empty;
}

// Take the reference anew after this kind has been copied. An older one still points into the
// payload the copy shares, and a write through it would change both values.
CanvasElementKind::Payload& CanvasElementKind::payload()
{
    // One owner means no other value can see the write. The shared empty
    // note always has a second owner, the static above.
    if (payload_.use_count() != 1)
        payload_ = std::make_shared<Payload>(*payload_);
    return *payload_;
}

bool operator==(const CanvasElementKind& a, const CanvasElementKind& b)
{
    if (a.payload_ == b.payload_)
        return true;
    if (a.payload_->index() != b.payload_->index())
        return false;
    if (const QString* text = a.noteText())
        return sameText(*text, *b.noteText());
    // Notes are settled above because the variant's own == would compare their QStrings without
    // canonical equivalence.
    return *a.payload_ == *b.payload_;
}

} // namespace quorvel
