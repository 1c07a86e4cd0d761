#pragma once

#include <QString>

namespace quorvel {

// The small text rules every read tool shares: byte budgets that never split
// a character, the name containment of scopes, the clipboard filter and the
// rounding of reported fractions.
class ReadText {
public:
    ReadText() = delete;

    // The text cut to at most `bytes` UTF-8 bytes, never inside a grapheme
    // cluster; empty for a budget below 1.
    static QString prefix(const QString& text, qsizetype bytes);
    // Case-insensitive containment under the user's locale, canonically
    // equivalent forms counting as equal; an empty needle is in nothing.
    static bool localizedContains(const QString& haystack, const QString& needle);
    // Whether a reason or evidence label speaks of clipboard content, in
    // any letter case: such text never leaves through a read tool.
    static bool mentionsClipboard(const QString& text);
    // Hundredths, halves away from zero.
    static double hundredths(double value);
    // An image's or video's title that is an absolute path shows only the
    // file's name.
    static QString displayTitle(const QString& title, const QString& kind);
    // Any title beginning with "/" shows only its last path component.
    static QString lastComponentTitle(const QString& title);
};

} // namespace quorvel
