#include "platform/dates.h"

#include <QLocale>
#include <QRegularExpression>

#include <cmath>

namespace quorvel {

QDateTime wholeSeconds(const QDateTime& date)
{
    const qint64 ms = date.toMSecsSinceEpoch();
    // Floor, so dates before 1970 truncate towards the past like later ones.
    const qint64 secs = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    return QDateTime::fromSecsSinceEpoch(secs, Qt::UTC);
}

QString isoDateText(const QDateTime& date)
{
    return wholeSeconds(date).toString(Qt::ISODate);
}

std::optional<QDateTime> parseIsoDate(const QString& text)
{
    // Exactly "YYYY-MM-DDTHH:MM:SSZ": the one form every stored date is
    // written in. Anything looser would read dates that do not write back
    // to the same text.
    static constexpr char kShape[] = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != static_cast<qsizetype>(sizeof(kShape) - 1))
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (kShape[i] == 'd' ? (c < u'0' || c > u'9') : c != static_cast<char16_t>(kShape[i]))
            return std::nullopt;
    }
    auto number = [&text](qsizetype from, qsizetype length) {
        int value = 0;
        for (qsizetype i = from; i < from + length; ++i)
            value = value * 10 + (text.at(i).unicode() - u'0');
        return value;
    };
    const QDate day(number(0, 4), number(5, 2), number(8, 2));
    const int hour = number(11, 2);
    const int minute = number(14, 2);
    const int second = number(17, 2);
    if (!day.isValid() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    return QDateTime(day, QTime(hour, minute, second), Qt::UTC);
}

QDateTime currentDateWholeSeconds()
{
    return wholeSeconds(QDateTime::currentDateTimeUtc());
}

double unixSeconds(const QDateTime& date)
{
    return static_cast<double>(date.toMSecsSinceEpoch()) / 1000.0;
}

QDateTime dateFromUnixSeconds(double seconds)
{
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(seconds * 1000.0)), Qt::UTC);
}

double referenceSeconds(const QDateTime& date)
{
    return unixSeconds(date) - kReferenceDateOffset;
}

QDateTime dateFromReferenceSeconds(double seconds)
{
    return dateFromUnixSeconds(seconds + kReferenceDateOffset);
}

QString clockTimeText(const QDateTime& date)
{
    const QLocale locale;
    QString format = locale.timeFormat(QLocale::ShortFormat);
    // Made once per thread: the views format a time on every change they
    // show, and compiling the pattern cost more than the rest together.
    thread_local const QRegularExpression secondsField(QStringLiteral("[:.]?s+"));
    format.remove(secondsField);
    return locale.toString(date.toLocalTime().time(), format.trimmed());
}

} // namespace quorvel
