#pragma once

#include "values/note_style.h"

#include <QList>
#include <QString>

#include <optional>

namespace quorvel {

// A named pair of note colours offered in the note appearance editor.
struct NoteAppearancePreset {
    QString name;
    NoteColor background;
    NoteColor foreground;

    // The style with only the two colours replaced.
    NoteStyle applied(const NoteStyle& style) const;

    // "Paper", "Butter", "Sage", "Rose", "Mist", "Ink", in this order.
    static const QList<NoteAppearancePreset>& all();
    // The preset whose background is exactly the style's.
    static std::optional<NoteAppearancePreset> current(const NoteStyle& style);
};

} // namespace quorvel
