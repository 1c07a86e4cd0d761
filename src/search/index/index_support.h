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
