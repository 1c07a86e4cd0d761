#include "ai/read/read_text.h"

#include "values/canonical_text.h"

#include <QLocale>

#include <cmath>

namespace quorvel {

QString ReadText::prefix(const QString& text, qsizetype bytes)
{
    if (bytes < 1)
        return QString();
    // Only the start can be kept: the boundaries are looked for in a window
    // a little longer than the budget, not in the whole text (a 50 KB note
    // cut to a snippet). A boundary inside the window is one in the text,
    // as a cluster's end depends only on the characters around it.
    const qsizetype window = bytes + 64;
    if (text.size() > window)
        return utf8GraphemePrefix(text.left(window), bytes);
    return utf8GraphemePrefix(text, bytes);
}

bool ReadText::localizedContains(const QString& haystack, const QString& needle)
{
    if (needle.isEmpty())
        return false;
    const QLocale locale;
    return locale.toLower(nfcText(haystack)).contains(locale.toLower(nfcText(needle)));
}

bool ReadText::mentionsClipboard(const QString& text)
{
    return text.contains(QLatin1String("clipboard"), Qt::CaseInsensitive);
}

double ReadText::hundredths(double value)
{
    return std::round(value * 100.0) / 100.0;
}

QString ReadText::lastComponentTitle(const QString& title)
{
    if (!title.startsWith(u'/'))
        return title;
    QString trimmed = title;
    while (trimmed.size() > 1 && trimmed.endsWith(u'/'))
        trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf(u'/');
    const QString name = trimmed.mid(slash + 1);
    return name.isEmpty() ? QStringLiteral("/") : name;
}

QString ReadText::displayTitle(const QString& title, const QString& kind)
{
    if (kind == u"image" || kind == u"video")
        return lastComponentTitle(title);
    return title;
}

} // namespace quorvel
