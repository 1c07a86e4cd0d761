/*
 * Turns a tooltip's text into a title and a list of key caps. The constructor takes the shortcut
 * from its own argument or cuts it from the end of the text, and both routes end in keysFrom(),
 * which orders the keys and names them through capText().
 */
#include "ui/controls/quorvel_tooltip_content.h"

#include <QHash>
#include <QRegularExpression>

namespace quorvel {

namespace {

// Modifier glyphs in the order their caps are shown here (Ctrl, Alt,
// Shift, Super: the usual order on this desktop).
const QString kModifierOrder = QStringLiteral(u"⌘⌥⇧⌃");

bool isModifier(QChar c)
{
    return kModifierOrder.contains(c);
}

} // namespace

QString QuorvelTooltipContent::capText(const QString& key)
{
    static const QHash<QString, QString> names {
        { QStringLiteral(u"⌘"), QStringLiteral("Ctrl") },
        { QStringLiteral(u"⌥"), QStringLiteral("Alt") },
        { QStringLiteral(u"⇧"), QStringLiteral("Shift") },
        { QStringLiteral(u"⌃"), QStringLiteral("Super") },
        { QStringLiteral(u"⎋"), QStringLiteral("Esc") },
        { QStringLiteral(u"↩"), QStringLiteral("Enter") },
        { QStringLiteral(u"⇥"), QStringLiteral("Tab") },
        { QStringLiteral(u"⌫"), QStringLiteral("Backspace") },
        { QStringLiteral(u"␣"), QStringLiteral("Space") },
    };
    return names.value(key, key);
}

QStringList QuorvelTooltipContent::keysFrom(const QString& s)
{
    bool anyModifier = false;
    bool anyOther = false;
    for (const QChar c : s) {
        if (isModifier(c))
            anyModifier = true;
        else
            anyOther = true;
    }
    // Without modifiers the whole text is one cap: "f" becomes "F", while a longer text keeps its
    // case. Empty text skips this branch and yields no caps.
    if (anyOther && !anyModifier)
        return { capText(s.size() == 1 ? s.toUpper() : s) };

    QStringList caps;
    // Walking kModifierOrder instead of the text fixes the order and drops repeats: "⇧⌘2" gives
    // Ctrl, Shift, 2.
    for (const QChar m : kModifierOrder) {
        if (s.contains(m))
            caps.append(capText(QString(m)));
    }
    QString rest;
    for (const QChar c : s) {
        if (!isModifier(c))
            rest.append(c);
    }
    if (!rest.isEmpty())
        caps.append(capText(rest.toUpper()));
    return caps;
}

QuorvelTooltipContent::QuorvelTooltipContent(const QString& text, const std::optional<QString>& shortcut)
{
    if (shortcut && !shortcut->isEmpty()) {
        title = text;
        keys = keysFrom(*shortcut);
        return;
    }
    // Accepts modifier or key glyphs with at most one plain character after them, so "Export
    // (all)" stays a title.
    static const QRegularExpression trailingShortcut(
        QStringLiteral(u"\\s*\\(([⌘⇧⌥⌃⎋↩⇥⌫␣]*[A-Za-z0-9+\\-=,.\\[\\]/]|[⌘⇧⌥⌃⎋↩⇥⌫␣]+)\\)$"));
    const QRegularExpressionMatch match = trailingShortcut.match(text);
    if (!match.hasMatch()) {
        title = text;
        return;
    }
    // The match starts at the spaces before the parenthesis, so "Fit selection (⇧⌘2)" leaves "Fit
    // selection" with no trailing space.
    title = text.left(match.capturedStart());
    const QString inner = match.captured(0).trimmed();
    keys = keysFrom(inner.mid(1, inner.size() - 2));
}

} // namespace quorvel
