#pragma once

#include <QUuid>

#include <tuple>

namespace quorvel {

// Order of the ids' canonical texts (upper-case hexadecimal in groups of
// 8-4-4-4-12) without formatting them: the groups are fixed-width
// big-endian digits, so text order is field order. QUuid's own operator<
// compares the variant first and differs.
inline bool uuidTextLess(const QUuid& a, const QUuid& b)
{
    const auto key = [](const QUuid& u) {
        return std::tie(u.data1, u.data2, u.data3, u.data4[0], u.data4[1], u.data4[2], u.data4[3], u.data4[4],
                        u.data4[5], u.data4[6], u.data4[7]);
    };
    return key(a) < key(b);
}

} // namespace quorvel
