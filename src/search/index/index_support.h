#pragma once

// Small helpers shared by the index's source files.

#include "platform/logging.h"
#include "search/types/parsed_reference_query.h"
#include "search/types/reference_query.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariantList>

#include <exception>

namespace quorvel::index_support {

// A failure the index deliberately passes over, logged with why.
inline void ignoreFailure(const QString& why, const std::exception& error)
{
    qCInfo(lcCanvas).noquote() << "search index:" << why << "-" << error.what();
}

// The dot product of two float vectors of length n, summed in doubles in four
// lanes side by side: one chain of additions waits on each sum in turn and
// is slower than reading the rows. The same order every time, so a length
// summed once equals one summed again.
inline double laneDot(const float* a, const float* b, size_t n)
{
    double lanes[4] = {0, 0, 0, 0};
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        for (size_t lane = 0; lane < 4; ++lane)
            lanes[lane] += double(a[i + lane]) * double(b[i + lane]);
    }
    for (; i < n; ++i)
        lanes[0] += double(a[i]) * double(b[i]);
    return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

// "?,?,?" for n values.
inline QString marks(qsizetype n)
{
    QStringList list;
    list.reserve(n);
    for (qsizetype i = 0; i < n; ++i)
        list.append(QStringLiteral("?"));
    return list.join(QLatin1Char(','));
}

// The colour filter of a query: a "color:" in its text wins over the field.
inline QString colourText(const ReferenceQuery& query, const ParsedReferenceQuery& parsed)
{
    return parsed.color ? *parsed.color : query.color;
}

} // namespace quorvel::index_support
