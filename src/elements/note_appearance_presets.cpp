/*
 * Keeps a fixed table of named colour pairs, copies a pair onto a style and finds the pair a style
 * carries. Lookup compares backgrounds alone, so the table's backgrounds must stay distinct: the
 * first match wins.
 */
#include "elements/note_appearance_presets.h"

namespace quorvel {

NoteStyle NoteAppearancePreset::applied(const NoteStyle& style) const
{
    // Starting from a copy keeps the font size, wrap width and other fields unchanged.
    NoteStyle result = style;
    result.background = background;
    result.foreground = foreground;
    return result;
}

const QList<NoteAppearancePreset>& NoteAppearancePreset::all()
{
    static const QList<NoteAppearancePreset> presets = [] {
        const NoteColor slate { 0.25, 0.27, 0.30 };
        return QList<NoteAppearancePreset> {
            { QStringLiteral("Paper"), { 0.98, 0.976, 0.965 }, slate },
            { QStringLiteral("Butter"), { 0.97, 0.93, 0.79 }, slate },
            { QStringLiteral("Sage"), { 0.86, 0.91, 0.85 }, slate },
            { QStringLiteral("Rose"), { 0.95, 0.86, 0.84 }, slate },
            { QStringLiteral("Mist"), { 0.86, 0.90, 0.95 }, slate },
            { QStringLiteral("Ink"), { 0.17, 0.19, 0.23 }, { 0.94, 0.93, 0.90 } },
        };
    }();
    return presets;
}

std::optional<NoteAppearancePreset> NoteAppearancePreset::current(const NoteStyle& style)
{
    for (const NoteAppearancePreset& preset : all()) {
        // A style made by applied() matches exactly because it carries the table's own values; one
        // with a different foreground still matches.
        if (preset.background == style.background)
            return preset;
    }
    return std::nullopt;
}

} // namespace quorvel
