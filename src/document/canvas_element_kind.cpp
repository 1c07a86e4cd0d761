/*
 * Gives each element kind a fixed lowercase name and compares two kinds by case first, then by
 * content.
 */
#include "document/canvas_element_kind.h"

#include "document/canonical_text.h"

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

bool operator==(const CanvasElementKind& a, const CanvasElementKind& b)
{
    if (a.payload_.index() != b.payload_.index())
        return false;
    // Equal indexes mean both sides hold a note, so b's text can be dereferenced. Notes compare
    // through sameText, not the variant's own equality.
    if (const QString* text = a.noteText())
        return sameText(*text, *b.noteText());
    return a.payload_ == b.payload_;
}

} // namespace quorvel
