/*
 * Recognises links to a single YouTube video and builds watch and embed addresses for it. fromURL
 * checks scheme, host and path, takes a candidate id from the path or the query, then looks for a
 * start time that parseTime turns into seconds. A bad id refuses the whole link, while a bad time
 * only means starting at 0. canonicalURL and embedURL insert the id unescaped, so they depend on
 * the character check made in fromURL.
 */
#include "values/youtube_video.h"

#include <QStringList>

namespace quorvel {

namespace {

const QString kShortHost = QStringLiteral("youtu.be");
const QString kMainHost = QStringLiteral("youtube.com");
const QString kEmbedHost = QStringLiteral("youtube-nocookie.com");
// The identifier the logging subsystem uses; the origin the embedded player announces.
const QString kApplicationIdentifier = QStringLiteral("com.quorvel.canvas");

bool isShortHost(const QString& host)
{
    return host == kShortHost || host == QStringLiteral("www.") + kShortHost;
}

// Compares whole host names, so one that merely ends in a listed name does not match. The host
// must already be lower case, as fromURL makes it.
bool isWatchHost(const QString& host)
{
    return host == kMainHost || host == QStringLiteral("www.") + kMainHost || host == QStringLiteral("m.") + kMainHost
        || host == QStringLiteral("music.") + kMainHost || host == kEmbedHost || host == QStringLiteral("www.") + kEmbedHost;
}

bool isVideoID(const QString& candidate)
{
    if (candidate.size() != 11)
        return false;
    for (QChar c : candidate) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '_';
        if (!allowed)
            return false;
    }
    return true;
}

struct QueryItem {
    QString name;
    std::optional<QString> value; // absent when the item has no "="
};

// Items in query order, percent-decoded; "+" stays a plus sign.
QList<QueryItem> queryItems(const QUrl& url)
{
    QList<QueryItem> items;
    if (!url.hasQuery())
        return items;
    // Split while still encoded: an encoded "&" or "=" inside a value must not act as a separator,
    // so each part is decoded only afterwards.
    const QString query = url.query(QUrl::FullyEncoded);
    for (const QString& piece : query.split(QLatin1Char('&'))) {
        if (piece.isEmpty())
            continue;
        // Only the first "=" divides, so "v=a=b" has the value "a=b". An item "t" has no value,
        // while "t=" has an empty one.
        const qsizetype equals = piece.indexOf(QLatin1Char('='));
        QueryItem item;
        if (equals < 0) {
            item.name = QUrl::fromPercentEncoding(piece.toUtf8());
        } else {
            item.name = QUrl::fromPercentEncoding(piece.left(equals).toUtf8());
            item.value = QUrl::fromPercentEncoding(piece.mid(equals + 1).toUtf8());
        }
        items.append(item);
    }
    return items;
}

// The value of a run of ASCII digits when it is at most the longest start
// time; leading zeros do not count against it.
std::optional<qint64> boundedStartNumber(QStringView digits)
{
    // The last digit is kept, so "000" becomes "0" and not an empty run.
    while (digits.size() > 1 && digits.front() == u'0')
        digits = digits.mid(1);
    // Seven digits already cover the limit of 604800, and stopping here keeps toLongLong from
    // overflowing on a long run.
    if (digits.size() > 7)
        return std::nullopt;
    const qint64 value = digits.toLongLong();
    if (value > YouTubeVideo::kMaxStartSeconds)
        return std::nullopt;
    return value;
}

bool allDigits(QStringView text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

} // namespace

std::optional<YouTubeVideo> YouTubeVideo::fromURL(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme != u"http" && scheme != u"https")
        return std::nullopt;
    if (!url.userName().isEmpty() || !url.password().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    const QString host = url.host().toLower();
    const QString path = url.path(QUrl::FullyDecoded);
    // Empty parts are skipped, so a trailing slash after the id does not change the count of
    // segments.
    const QStringList segments = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QList<QueryItem> items = queryItems(url);

    QString candidate;
    if (isShortHost(host)) {
        if (segments.size() != 1)
            return std::nullopt;
        candidate = segments.first();
    } else if (isWatchHost(host)) {
        if (path == u"/watch") {
            // Only the first item named v counts; if it has no value the link is refused, even
            // when a later v has one.
            const auto it = std::find_if(items.begin(), items.end(), [](const QueryItem& item) { return item.name == u"v"; });
            if (it == items.end() || !it->value)
                return std::nullopt;
            candidate = *it->value;
        } else {
            if (segments.size() != 2)
                return std::nullopt;
            const QString& first = segments.first();
            if (first != u"shorts" && first != u"embed" && first != u"live")
                return std::nullopt;
            candidate = segments.at(1);
        }
    } else {
        return std::nullopt;
    }
    if (!isVideoID(candidate))
        return std::nullopt;

    QString startText;
    // The first of t or start in query order wins. If that item has no "=", the fragment is tried
    // next, not a later item.
    const auto start = std::find_if(items.begin(), items.end(), [](const QueryItem& item) { return item.name == u"t" || item.name == u"start"; });
    if (start != items.end() && start->value) {
        startText = *start->value;
    } else {
        const QString fragment = url.fragment(QUrl::FullyDecoded);
        if (fragment.startsWith(QStringLiteral("t=")))
            startText = fragment.mid(2);
    }
    return YouTubeVideo{candidate, parseTime(startText).value_or(0)};
}

// Reads either plain seconds or runs of digits with units h, m and s in that order: "90" gives 90
// and "1h2m3s" gives 3600 + 120 + 3 = 3723. A leading plus is accepted only before plain seconds,
// because the unit loop reads the original text and stops at the sign.
std::optional<qint64> YouTubeVideo::parseTime(const QString& text)
{
    QStringView plain(text);
    if (plain.startsWith(u'+'))
        plain = plain.mid(1);
    // A plain number over the limit falls through to the loop, which refuses it for having no
    // unit.
    if (allDigits(plain)) {
        if (const std::optional<qint64> value = boundedStartNumber(plain))
            return value;
    }

    static const struct {
        char16_t unit;
        qint64 seconds;
    } units[] = {{u'h', 3600}, {u'm', 60}, {u's', 1}};
    if (text.isEmpty())
        return std::nullopt;
    qint64 total = 0;
    qsizetype position = 0;
    int nextUnit = 0;
    while (position < text.size()) {
        qsizetype digitsEnd = position;
        while (digitsEnd < text.size() && text[digitsEnd] >= u'0' && text[digitsEnd] <= u'9')
            ++digitsEnd;
        if (digitsEnd == position || digitsEnd == text.size())
            return std::nullopt; // unit without digits, or digits after the last unit
        const char16_t unit = text[digitsEnd].unicode();
        int found = -1;
        // Starting at nextUnit enforces the order: after m in "5m1h" only s is still looked for,
        // so h is not found.
        for (int i = nextUnit; i < 3; ++i) {
            if (units[i].unit == unit) {
                found = i;
                break;
            }
        }
        if (found < 0)
            return std::nullopt; // unknown character, or a unit out of order or repeated
        const std::optional<qint64> number = boundedStartNumber(QStringView(text).mid(position, digitsEnd - position));
        if (!number)
            return std::nullopt;
        // The number is at most 604800, so the product fits in 64 bits, and checking the total on
        // each turn keeps the sum small. "168h" gives exactly 604800 and passes; "168h1s" does
        // not.
        total += *number * units[found].seconds;
        if (total > kMaxStartSeconds)
            return std::nullopt;
        nextUnit = found + 1;
        position = digitsEnd + 1;
    }
    return total;
}

QUrl YouTubeVideo::canonicalURL() const
{
    QString text = QStringLiteral("https://www.") + kMainHost + QStringLiteral("/watch?v=") + id;
    // A start of 0 is left out. Otherwise the text, such as "&t=90s", is a form that parseTime
    // reads back to the same number.
    if (startSeconds >= 1)
        text += QStringLiteral("&t=") + QString::number(startSeconds) + QStringLiteral("s");
    return QUrl(text);
}

QUrl YouTubeVideo::embedURL() const
{
    // Unlike the watch address, this one carries start even when it is 0. The origin is taken from
    // clientOrigin so that the two cannot differ.
    return QUrl(QStringLiteral("https://www.") + kEmbedHost + QStringLiteral("/embed/") + id
                + QStringLiteral("?playsinline=1&autoplay=0&start=") + QString::number(startSeconds)
                + QStringLiteral("&origin=") + clientOrigin().toString(QUrl::FullyEncoded));
}

QUrl YouTubeVideo::clientOrigin()
{
    return QUrl(QStringLiteral("https://") + kApplicationIdentifier.toLower());
}

} // namespace quorvel
