#pragma once

#include "colour/reference_color_intent.h"
#include "search/types/reference_query.h"

#include <QColor>
#include <QDate>
#include <QStringList>
#include <QTimeZone>

namespace quorvel {

// What the find panel works out of a query by itself: whether any filter is
// set, which words would be read as colours, the filter panel's fixed lists
// and texts, and the moments its day pickers stand for.
class ReferenceSearchFilters {
public:
    ReferenceSearchFilters() = delete;

    // Element kinds and aspect values in the panel's order.
    static const QStringList& kinds();
    static const QStringList& aspects();
    static const QString& syntaxHint();

    // True when any field but the text, the board set, the sort order and
    // the paging differs from a default query.
    static bool hasFilters(const ReferenceQuery& query);
    // The query with every filter back to its default and only its text kept.
    static ReferenceQuery cleared(const ReferenceQuery& query);
    // The colours the query text would be read as (inference off only while
    // inferColors is false).
    static ReferenceColorIntent inferredColor(const ReferenceQuery& query);

    // "Image (12)": the kind capitalised and its count, 0 when not counted.
    static QString kindLabel(const QString& kind, const QMap<QString, int>& counts);
    // Every word's first letter upper-case, the rest lower-case.
    static QString capitalised(const QString& text);

    // The day a date filter shows, as the filter's bound in seconds since
    // 1970: "after" is the day's local start, "before" its local end (the
    // next day's start less one second); days of a clock change have 23 or
    // 25 hours.
    static double afterBound(const QDate& day, const QTimeZone& zone = QTimeZone::systemTimeZone());
    static double beforeBound(const QDate& day, const QTimeZone& zone = QTimeZone::systemTimeZone());
    // The local day a bound falls on.
    static QDate dayOf(double seconds, const QTimeZone& zone = QTimeZone::systemTimeZone());

    // The colour of a hexadecimal colour text: every "#" removed, the rest
    // read as an unsigned 32-bit number (optional leading "+"), its low 24
    // bits as red, green and blue; black for anything else.
    static QColor referenceHex(const QString& text);
};

} // namespace quorvel
