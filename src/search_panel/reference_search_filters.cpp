/*
 * Works out, without touching the index, what the find panel shows and sends for a query: its
 * choice lists and labels, whether filters are set, which words count as colours, and the moments
 * behind its day pickers. The functions are static and keep no state beyond the constant lists.
 * afterBound and beforeBound turn a day into seconds and dayOf goes the other way, so the three
 * must be given the same zone for a day to survive the trip.
 */
#include "search_panel/reference_search_filters.h"

#include "search/types/parsed_reference_query.h"

#include <QDateTime>

namespace quorvel {

const QStringList& ReferenceSearchFilters::kinds()
{
    static const QStringList list = {QStringLiteral("note"), QStringLiteral("image"), QStringLiteral("palette"),
        QStringLiteral("link"), QStringLiteral("video"), QStringLiteral("font")};
    return list;
}

const QStringList& ReferenceSearchFilters::aspects()
{
    static const QStringList list = {QStringLiteral("Any"), QStringLiteral("Landscape"), QStringLiteral("Portrait"),
        QStringLiteral("Square")};
    return list;
}

const QString& ReferenceSearchFilters::syntaxHint()
{
    static const QString hint = QStringLiteral("Syntax: kind:image source:example.com color:#AABBCC title:\"lounge chair\" -draft");
    return hint;
}

bool ReferenceSearchFilters::hasFilters(const ReferenceQuery& query)
{
    // Blanking the ignored fields in a copy makes the comparison cover the rest, so a field added
    // to ReferenceQuery counts as a filter unless it is reset here too. The values written must
    // equal the type's defaults: with a default limit other than 100, an empty query would report
    // filters.
    ReferenceQuery filters = query;
    filters.text.clear();
    filters.boardIDs.reset();
    filters.sort = ReferenceSort::Relevance;
    filters.limit = 100;
    filters.offset = 0;
    return filters != ReferenceQuery{};
}

ReferenceQuery ReferenceSearchFilters::cleared(const ReferenceQuery& query)
{
    ReferenceQuery clean;
    clean.text = query.text;
    return clean;
}

ReferenceColorIntent ReferenceSearchFilters::inferredColor(const ReferenceQuery& query)
{
    return ParsedReferenceQuery(query.text, query.inferColors.value_or(true)).colorIntent;
}

QString ReferenceSearchFilters::capitalised(const QString& text)
{
    QStringList words = text.split(QLatin1Char(' '));
    for (QString& word : words) {
        if (!word.isEmpty())
            word = word.left(1).toUpper() + word.mid(1).toLower();
    }
    return words.join(QLatin1Char(' '));
}

QString ReferenceSearchFilters::kindLabel(const QString& kind, const QMap<QString, int>& counts)
{
    return capitalised(kind) + QStringLiteral(" (") + QString::number(counts.value(kind, 0)) + QLatin1Char(')');
}

double ReferenceSearchFilters::afterBound(const QDate& day, const QTimeZone& zone)
{
    return double(QDateTime(day, QTime(0, 0), zone).toSecsSinceEpoch());
}

double ReferenceSearchFilters::beforeBound(const QDate& day, const QTimeZone& zone)
{
    return double(QDateTime(day.addDays(1), QTime(0, 0), zone).toSecsSinceEpoch() - 1);
}

QDate ReferenceSearchFilters::dayOf(double seconds, const QTimeZone& zone)
{
    return QDateTime::fromSecsSinceEpoch(qint64(seconds), zone).date();
}

QColor ReferenceSearchFilters::referenceHex(const QString& text)
{
    QString digits = text;
    digits.remove(QLatin1Char('#'));
    if (digits.startsWith(QLatin1Char('+')))
        digits.remove(0, 1);
    bool ok = !digits.isEmpty();
    quint32 value = 0;
    for (QChar c : digits) {
        const int digit = QStringLiteral("0123456789abcdef").indexOf(c.toLower());
        // A bit set among the top four would be pushed out by the next multiplication by 16, so a
        // ninth significant digit makes the text invalid, while leading zeros cost nothing.
        // "#AABBCCDD" still fits and shows as BB, CC, DD.
        if (digit < 0 || c.unicode() > 0x7f || (value >> 28) != 0) {
            ok = false;
            break;
        }
        value = value * 16 + quint32(digit);
    }
    if (!ok)
        value = 0;
    return QColor::fromRgb((value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff);
}

} // namespace quorvel
