#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace quorvel {

// What a tooltip shows: a title and, when the control has a keyboard
// shortcut, one key cap per key. The shortcut is given separately or
// written in parentheses at the end of the text ("Fit selection (⇧⌘2)"),
// in the modifier glyphs ⌘ ⇧ ⌥ ⌃ and the key glyphs ⎋ ↩ ⇥ ⌫ ␣. Caps show
// the keys' names on this desktop: Ctrl, Alt, Shift, Super, Esc, ….
struct QuorvelTooltipContent {
    QString title;
    QStringList keys;

    QuorvelTooltipContent() = default;
    QuorvelTooltipContent(const QString& text, const std::optional<QString>& shortcut = std::nullopt);

    bool operator==(const QuorvelTooltipContent&) const = default;

    // The caps of a shortcut text.
    static QStringList keysFrom(const QString& shortcut);
    // The cap shown for a modifier or key glyph; other text unchanged.
    static QString capText(const QString& key);
};

} // namespace quorvel
