/*
 * Turns text into a web address through a chain of checks, each giving an empty result on failure,
 * so a returned QUrl has an http or https scheme and a host.
 */
#include "values/web_address.h"

namespace quorvel {

namespace {

bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x000A && u <= 0x000D) || u == 0x0085 || u == 0x2028 || u == 0x2029;
}

} // namespace

std::optional<QUrl> validWebURL(const QString& text)
{
    // Trimming comes first, so a line break at either end does no harm.
    const QString trimmed = text.trimmed();
    for (QChar c : trimmed) {
        if (isLineBreak(c))
            return std::nullopt;
    }
    if (trimmed.isEmpty())
        return std::nullopt;
    // Strict parsing refuses characters an address may not hold (spaces).
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != u"http" && scheme != u"https")
        return std::nullopt;
    if (url.host().isEmpty())
        return std::nullopt;
    return url;
}

} // namespace quorvel
