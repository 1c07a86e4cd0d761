#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace quorvel {

// Seconds between 1970-01-01 and 2001-01-01 UTC (the reference date some
// payloads count from).
inline constexpr double kReferenceDateOffset = 978307200.0;

// ISO-8601 UTC with whole seconds and "Z", e.g. 2025-03-14T09:26:53Z.
// The fraction of a second is dropped (truncated, not rounded).
QString isoDateText(const QDateTime& date);

// Reads exactly the form isoDateText writes ("2025-03-14T09:26:53Z", a
// real calendar day and time); nullopt for anything else.
std::optional<QDateTime> parseIsoDate(const QString& text);

// The same instant truncated to whole seconds, in UTC.
QDateTime wholeSeconds(const QDateTime& date);

// The local time of day in hours and minutes, in the locale's own short
// form without seconds (some locales' short form, the C locale's among
// them, carries seconds).
QString clockTimeText(const QDateTime& date);

// Now, in UTC, truncated to whole seconds.
QDateTime currentDateWholeSeconds();

// Seconds since 1970 as a double (database columns).
double unixSeconds(const QDateTime& date);
QDateTime dateFromUnixSeconds(double seconds);

// Seconds since 2001-01-01 UTC (annotation times, metadata payloads).
double referenceSeconds(const QDateTime& date);
QDateTime dateFromReferenceSeconds(double seconds);

} // namespace quorvel
