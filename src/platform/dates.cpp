#include "platform/dates.h"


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
    if (text.size() < 20 || text.at(10) != u'T')
        return std::nullopt;
    QDateTime date = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!date.isValid())
        date = QDateTime::fromString(text, Qt::ISODate);
    if (!date.isValid() || date.timeSpec() == Qt::LocalTime)
        return std::nullopt;
    return date.toUTC();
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

} // namespace quorvel
