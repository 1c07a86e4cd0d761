/*
 * Holds StoredJsonWriter, which takes JSON piece by piece, to the exact bytes encodeStoredJson
 * gives for the same content. The helpers put one number or string in an array, once as a Qt value
 * and once through the writer's calls, and the tests compare the two over chosen, swept and random
 * input. A nested object is compared the same way, and numbers that are not finite must be
 * refused.
 */
#include "platform/stored_json_writer.h"

#include "platform/stored_json.h"

#include <QJsonArray>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using namespace quorvel;

namespace {

// What Qt's writer gives one number inside an array.
QByteArray writerTestQtNumber(double value)
{
    // jsonNumber drops the sign of -0.0 and throws on a value that is not finite, so this helper
    // takes finite values only.
    return encodeStoredJson(QJsonArray{jsonNumber(value)});
}

QByteArray writerTestNumber(double value)
{
    StoredJsonWriter w;
    w.beginArray();
    w.number(value);
    w.endArray();
    return w.take();
}

QByteArray writerTestQtString(const QString& text)
{
    return encodeStoredJson(QJsonArray{text});
}

QByteArray writerTestString(const QString& text)
{
    StoredJsonWriter w;
    w.beginArray();
    w.string(text);
    w.endArray();
    return w.take();
}

} // namespace

TEST(StoredJsonWriter, NumbersAreWrittenAsQtWritesThem)
{
    const double cases[] = {0.0, -0.0, 1, -1, 0.1, -0.1, 0.5, 0.001, 0.0001, 1e-5, 2.5e-5, 1e-7, 123.456, 1200,
        1e15, -1e15, 9e15, 9.1e15, 1e16, 1e17, 1e20, 1e21, -1e21, 1e22, 9007199254740991.0, 9007199254740992.0,
        9007199254740994.0, -9007199254740994.0, 18014398509481984.0, 123456789012345678.0, 9.2233720368547758e18,
        1.8446744073709552e19, 1.5e300, 1e100, 1e-100, 1797277789.456, 4294967296.0, 0.30000000000000004,
        std::numeric_limits<double>::max(), std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(),
        -std::numeric_limits<double>::denorm_min()};
    for (const double value : cases)
        EXPECT_EQ(writerTestNumber(value), writerTestQtNumber(value)) << value;
}

TEST(StoredJsonWriter, NumbersAgreeWithQtOverASweep)
{
    std::mt19937_64 random(11);
    int compared = 0;
    const auto compare = [&](double value) {
        if (!std::isfinite(value))
            return;
        ++compared;
        // Inside a lambda ASSERT_EQ returns from the lambda alone, so the sweep goes on after a
        // mismatch.
        ASSERT_EQ(writerTestNumber(value), writerTestQtNumber(value)) << value;
    };
    for (int exponent = -330; exponent <= 310; ++exponent) {
        for (const double mantissa : {1.0, 1.5, 2.0, 1.25, 9.0, 123.0, 1234567.0, 12345678901234.0, 0.3}) {
            compare(mantissa * std::pow(10.0, exponent));
            compare(-mantissa * std::pow(10.0, exponent));
        }
    }
    // Each round tries four shapes of number: 64 random bits read as a double, a 53-bit integer
    // scaled by a power of two from -70 to 59, a signed integer shifted to a random width, and a
    // decimal with up to 11 places, such as 123457 / 10^3 = 123.457.
    for (int i = 0; i < 20000; ++i) {
        const std::uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        compare(value);
        compare(std::ldexp(double(random() >> 11), int(random() % 130) - 70));
        compare(double(std::int64_t(random()) >> (random() % 64)));
        compare(std::round(std::uniform_real_distribution<double>(-1e6, 1e6)(random)) / std::pow(10.0, int(random() % 12)));
    }
    // The loops make 641 * 9 * 2 + 20000 * 4 = 91538 calls. The bound leaves room for skipped
    // values but fails a sweep that skipped too many.
    EXPECT_GT(compared, 70000);
}

TEST(StoredJsonWriter, NumbersWithoutJsonFormAreRefused)
{
    for (const double value : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        StoredJsonWriter w;
        w.beginArray();
        EXPECT_THROW(w.number(value), JsonEncodingError);
    }
}

TEST(StoredJsonWriter, EveryCodeUnitIsWrittenAsQtWritesIt)
{
    // A surrogate half between two letters has no partner, so from 0xD800 to 0xDFFF both sides
    // must write the replacement character.
    for (int unit = 0; unit <= 0xffff; ++unit) {
        const QString text = QStringLiteral("a") + QChar(char16_t(unit)) + QStringLiteral("z");
        ASSERT_EQ(writerTestString(text), writerTestQtString(text)) << unit;
    }
}

TEST(StoredJsonWriter, SurrogatesPairedAndAlone)
{
    // In D83D D83D DE00 the first unit stands alone and the next two form a pair, so a high half
    // can be judged only by the unit after it.
    const QString cases[] = {
        QString::fromUcs4(U"\U0001F600 \U00010000 \U0010FFFF"),
        QString(QChar(0xd800)),
        QString(QChar(0xdc00)),
        QStringLiteral("x") + QChar(0xd83d),
        QString(QChar(0xd83d)) + QStringLiteral("x"),
        QString(QChar(0xd83d)) + QChar(0xd83d) + QChar(0xde00),
        QString(QChar(0xde00)) + QChar(0xd83d),
        QStringLiteral("\"quoted\" \\ back/slash \t\n\r\b\f\x01\x1f\x7f"),
        QString(),
    };
    for (const QString& text : cases)
        EXPECT_EQ(writerTestString(text), writerTestQtString(text)) << text.toStdString();
}

TEST(StoredJsonWriter, NestedMembersMatchTheDocumentModel)
{
    QJsonObject inner;
    inner.insert(QStringLiteral("b"), true);
    inner.insert(QStringLiteral("n"), QJsonArray{});
    QJsonObject expected;
    expected.insert(QStringLiteral("a\"b"), 1);
    expected.insert(QString::fromUcs4(U"\U0001F600"), QJsonArray{jsonNumber(0.1), QJsonObject{}, false});
    expected.insert(QString(QChar(0xe000)), QStringLiteral("v"));
    expected.insert(QStringLiteral("inner"), inner);
    expected.insert(QStringLiteral("raw"), QJsonArray{1, QStringLiteral("x")});

    StoredJsonWriter w;
    w.beginObject();
    w.key(QStringView(u"a\"b"));
    w.integer(1);
    w.key(QLatin1StringView("inner"));
    w.value(inner);
    w.key(QLatin1StringView("raw"));
    w.value(QJsonArray{1, QStringLiteral("x")});
    // Names are ordered by UTF-16 code units: this one starts with 0xD83D and so comes before
    // U+E000, although its code point, U+1F600, is higher. The calls pass the names already in
    // that order.
    w.key(QStringView(QString::fromUcs4(U"\U0001F600")));
    w.beginArray();
    w.number(0.1);
    w.beginObject();
    w.endObject();
    w.boolean(false);
    w.endArray();
    w.key(QStringView(u"\ue000"));
    w.string(u"v");
    w.endObject();
    EXPECT_EQ(w.take(), encodeStoredJson(expected));
}
