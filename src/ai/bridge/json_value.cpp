/*
 * Parses JSON text into a tree of values, reads and edits that tree, and writes it back as compact
 * UTF-8. Parsing is a recursive descent over one byte cursor: a parse step starts with the cursor
 * on the first byte of its construct and leaves it just past the last one, and a fault is thrown
 * as a JsonValueError. Arrays and objects sit behind shared pointers, so copies of a value share
 * them until a mutable accessor detaches its own. Readers asked for the wrong kind hand back a
 * zero, empty or null result instead of throwing, so lookups can be chained.
 */
#include "ai/bridge/json_value.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

namespace quorvel {

namespace {

// The top value has depth 0 and a value at depth 513 is refused, so a scalar inside 512 containers
// still parses. The limit bounds the parser's recursion, which goes one level deeper for each
// container.
constexpr int kMaximumDepth = 512;

// Lookups return references, so a missing member needs an object that outlives the call. This one
// is const and built once, on first use, so all callers can share it.
const JsonValue& nullValue()
{
    static const JsonValue value;
    return value;
}

// Lets toArray return a reference for a value of another kind, so a caller can loop over the
// result without checking the kind first.
const JsonValue::Array& emptyArray()
{
    static const JsonValue::Array value;
    return value;
}

const JsonValue::Object& emptyObject()
{
    static const JsonValue::Object value;
    return value;
}

// Bytes from 0x80 up pass unescaped, so non-ASCII text goes out as raw UTF-8. The parameter is
// unsigned because a signed char would make those bytes negative and therefore smaller than 0x20.
bool needsEscape(unsigned char byte, bool escapeSlashes)
{
    return byte < 0x20 || byte == '"' || byte == '\\' || (escapeSlashes && byte == '/');
}

// Copies the stretches between escapes whole rather than byte by byte. For a"b the quote at index
// 1 flushes the a, moves the run start to 2 and adds the escaped quote; the append after the loop
// then writes the b.
void appendEscaped(QByteArray& out, const QString& text, bool escapeSlashes)
{
    out.append('"');
    const QByteArray utf8 = text.toUtf8();
    const char* data = utf8.constData();
    const qsizetype size = utf8.size();
    qsizetype run = 0; // start of the bytes that need no escape
    for (qsizetype i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        if (!needsEscape(byte, escapeSlashes))
            continue;
        out.append(data + run, i - run);
        run = i + 1;
        switch (byte) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '/': out.append("\\/"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        default: {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", byte);
            out.append(buffer);
        }
        }
    }
    out.append(data + run, size - run);
    out.append('"');
}

void appendDouble(QByteArray& out, double value)
{
    // JSON has no spelling for NaN or infinity, and to_chars would write them as words that no
    // JSON parser takes.
    if (!std::isfinite(value))
        throw JsonValueError("A number is not finite.");
    char buffer[64];
    // Without a precision, to_chars gives the shortest text that reads back as the same double,
    // whatever the locale. 100000.0 comes out as 1e+05, which already reads as a double and so
    // gets no added fraction.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // A double stays a double on the other side: 2.0, not 2.
    if (text.find_first_of(".eE") == std::string::npos)
        text += ".0";
    out.append(text.data(), qsizetype(text.size()));
}

// Appends the whole tree to one buffer, calling itself for elements and members. Members come out
// in the map's key order, not in the order they were parsed or inserted.
void write(QByteArray& out, const JsonValue& value, const JsonValue::WriteOptions& options)
{
    switch (value.kind()) {
    case JsonValue::Kind::Null: out.append("null"); break;
    case JsonValue::Kind::Boolean: out.append(value.toBool() ? "true" : "false"); break;
    case JsonValue::Kind::Integer: out.append(QByteArray::number(qlonglong(value.toInteger()))); break;
    case JsonValue::Kind::Double: appendDouble(out, value.toDouble()); break;
    case JsonValue::Kind::String: appendEscaped(out, value.toString(), options.escapeSlashes); break;
    case JsonValue::Kind::Array: {
        out.append('[');
        bool first = true;
        for (const JsonValue& element : value.toArray()) {
            if (!first)
                out.append(',');
            first = false;
            write(out, element, options);
        }
        out.append(']');
        break;
    }
    case JsonValue::Kind::Object: {
        out.append('{');
        bool first = true;
        for (const auto& [key, member] : value.toObject()) {
            if (!first)
                out.append(',');
            first = false;
            appendEscaped(out, key, options.escapeSlashes);
            out.append(':');
            write(out, member, options);
        }
        out.append('}');
        break;
    }
    }
}

// Holds a bare pointer into the text, so the byte array must outlive the parser and stay unchanged
// meanwhile. The cursor is not reset, so one parser reads one document.
class Parser {
public:
    explicit Parser(const QByteArray& text)
        : data_(text.constData())
        , size_(text.size())
    {
    }

    // The cursor must end exactly at the size. In "1 2" it stands at byte 2 of 3 after the first
    // value, so the text is refused.
    JsonValue parseDocument()
    {
        skipSpace();
        JsonValue value = parseValue(0);
        skipSpace();
        if (at_ != size_)
            fail("Unexpected text after the JSON value");
        return value;
    }

private:
    // The position is the cursor's zero-based offset when the fault is noticed. That can be one
    // past the bad byte, as with an unknown escape letter, which is consumed before it is judged.
    [[noreturn]] void fail(const char* what) const
    {
        throw JsonValueError(std::string(what) + " at byte " + std::to_string(at_) + ".");
    }

    void skipSpace()
    {
        while (at_ < size_ && (data_[at_] == ' ' || data_[at_] == '\t' || data_[at_] == '\n' || data_[at_] == '\r'))
            ++at_;
    }

    // The remaining length is compared first, so memcmp stays inside the text. A mismatch leaves
    // the cursor where it was. What follows the word is not looked at: "truex" yields true here,
    // and the caller then refuses the x.
    bool consume(const char* word)
    {
        const size_t length = std::strlen(word);
        if (size_ - at_ >= qsizetype(length) && std::memcmp(data_ + at_, word, length) == 0) {
            at_ += qsizetype(length);
            return true;
        }
        return false;
    }

    JsonValue parseValue(int depth)
    {
        if (depth > kMaximumDepth)
            fail("JSON nested too deeply");
        if (at_ >= size_)
            fail("Unexpected end of JSON");
        switch (data_[at_]) {
        case '{': return parseObject(depth);
        case '[': return parseArray(depth);
        case '"': return JsonValue(parseString());
        case 't':
            if (consume("true"))
                return JsonValue(true);
            break;
        case 'f':
            if (consume("false"))
                return JsonValue(false);
            break;
        case 'n':
            if (consume("null"))
                return JsonValue();
            break;
        default:
            if (data_[at_] == '-' || (data_[at_] >= '0' && data_[at_] <= '9'))
                return parseNumber();
        }
        // A literal that did not match, such as "tru", breaks out of the switch and ends here too.
        fail("Invalid JSON value");
    }

    JsonValue parseObject(int depth)
    {
        ++at_;
        JsonValue::Object object;
        skipSpace();
        // The empty object is handled before the loop because the loop insists on a member name.
        // That same insistence refuses a trailing comma, as in {"a":1,}.
        if (at_ < size_ && data_[at_] == '}') {
            ++at_;
            return JsonValue(std::move(object));
        }
        for (;;) {
            skipSpace();
            if (at_ >= size_ || data_[at_] != '"')
                fail("Expected a member name");
            QString key = parseString();
            skipSpace();
            if (at_ >= size_ || data_[at_] != ':')
                fail("Expected a colon");
            ++at_;
            skipSpace();
            // A repeated name replaces the earlier member: {"a":1,"a":2} keeps 2.
            object.insert_or_assign(std::move(key), parseValue(depth + 1));
            skipSpace();
            if (at_ < size_ && data_[at_] == ',') {
                ++at_;
                continue;
            }
            if (at_ < size_ && data_[at_] == '}') {
                ++at_;
                return JsonValue(std::move(object));
            }
            fail("Expected a comma or the end of an object");
        }
    }

    JsonValue parseArray(int depth)
    {
        ++at_;
        JsonValue::Array array;
        skipSpace();
        if (at_ < size_ && data_[at_] == ']') {
            ++at_;
            return JsonValue(std::move(array));
        }
        // A comma must be followed by another value: in "[1,]" parseValue meets the closing
        // bracket and fails.
        for (;;) {
            skipSpace();
            array.push_back(parseValue(depth + 1));
            skipSpace();
            if (at_ < size_ && data_[at_] == ',') {
                ++at_;
                continue;
            }
            if (at_ < size_ && data_[at_] == ']') {
                ++at_;
                return JsonValue(std::move(array));
            }
            fail("Expected a comma or the end of an array");
        }
    }

    // Reads exactly four digits of either case, each shifting in four bits: "00e9" goes through 0,
    // 0, 0xE and 0xE9. Checking the length once up front covers all four reads.
    unsigned hex4()
    {
        if (size_ - at_ < 4)
            fail("Short unicode escape");
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = data_[at_++];
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f')
                value |= unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                value |= unsigned(c - 'A' + 10);
            else
                fail("Invalid unicode escape");
        }
        return value;
    }

    // Does no checking of its own: the caller passes a code of at most 0x10FFFF that is not a
    // surrogate. 0x20AC takes the three-byte branch and gives E2 82 AC.
    static void appendUtf8(std::string& out, char32_t code)
    {
        if (code < 0x80) {
            out += char(code);
        } else if (code < 0x800) {
            out += char(0xC0 | (code >> 6));
            out += char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += char(0xE0 | (code >> 12));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        } else {
            out += char(0xF0 | (code >> 18));
            out += char(0x80 | ((code >> 12) & 0x3F));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        }
    }

    // Checks one UTF-8 sequence starting at `at_` and copies it.
    void copyUtf8(std::string& out)
    {
        const auto lead = static_cast<unsigned char>(data_[at_]);
        int length = 0;
        char32_t minimum = 0;
        // C0 and C1 are left out because they could only start overlong forms, and leads above F4
        // because they would pass 0x10FFFF.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            minimum = 0x10000;
        } else {
            fail("Invalid UTF-8");
        }
        if (size_ - at_ < length)
            fail("Invalid UTF-8");
        // Keeps only the payload bits of the lead byte. For length 3 the mask is 0xFF >> 4 = 0x0F,
        // so E2 82 AC starts with 2 and the loop builds 0x20AC.
        char32_t code = lead & (0xFF >> (length + 1));
        for (int i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(data_[at_ + i]);
            if ((next & 0xC0) != 0x80)
                fail("Invalid UTF-8");
            code = (code << 6) | (next & 0x3F);
        }
        // The minimum catches overlong forms the lead byte does not reveal: E0 80 80 decodes to 0,
        // below 0x800. Surrogates in raw UTF-8 are an error here, while a lone escaped one is
        // replaced.
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            fail("Invalid UTF-8");
        out.append(data_ + at_, size_t(length));
        at_ += length;
    }

    // Gathers UTF-8 bytes and decodes them once at the closing quote. Raw sequences are checked
    // and escapes encoded before they enter the buffer, so fromUtf8 finds nothing to replace.
    QString parseString()
    {
        ++at_;
        std::string out;
        for (;;) {
            if (at_ >= size_)
                fail("Unterminated string");
            const auto c = static_cast<unsigned char>(data_[at_]);
            if (c == '"') {
                ++at_;
                return QString::fromUtf8(out.data(), qsizetype(out.size()));
            }
            if (c < 0x20)
                fail("Control character in a string");
            if (c >= 0x80) {
                copyUtf8(out);
                continue;
            }
            if (c != '\\') {
                // Copy the whole run of plain ASCII at once.
                qsizetype end = at_ + 1;
                while (end < size_) {
                    const auto next = static_cast<unsigned char>(data_[end]);
                    if (next == '"' || next == '\\' || next < 0x20 || next >= 0x80)
                        break;
                    ++end;
                }
                out.append(data_ + at_, size_t(end - at_));
                at_ = end;
                continue;
            }
            ++at_;
            if (at_ >= size_)
                fail("Unterminated escape");
            const char e = data_[at_++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                // Half of a surrogate pair arriving alone has no UTF-8 form:
                // it becomes U+FFFD here, so that every text taken in can be
                // stored and read back, and the escape after it is read on
                // its own.
                char32_t code = hex4();
                if (code >= 0xD800 && code <= 0xDBFF) {
                    const qsizetype high = at_;
                    std::optional<unsigned> low;
                    if (consume("\\u")) {
                        low = hex4();
                        if (*low < 0xDC00 || *low > 0xDFFF) {
                            low.reset();
                            at_ = high;
                        }
                    }
                    // Each half carries ten bits: for D83D and DE00 that is 0x10000 + (0x3D << 10)
                    // + 0x200 = 0x1F600.
                    code = low ? 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00) : char32_t(0xFFFD);
                } else if (code >= 0xDC00 && code <= 0xDFFF) {
                    code = 0xFFFD;
                }
                appendUtf8(out, code);
                break;
            }
            default: fail("Invalid escape");
            }
        }
    }

    // Walks the JSON grammar first and converts afterwards, because from_chars alone would also
    // take forms JSON forbids, such as "01", "1." or "inf".
    JsonValue parseNumber()
    {
        const qsizetype start = at_;
        bool integral = true;
        if (data_[at_] == '-')
            ++at_;
        if (at_ >= size_)
            fail("Invalid number");
        // A leading zero stands alone. In "01" the number ends after the 0, and the caller refuses
        // the 1.
        if (data_[at_] == '0') {
            ++at_;
        } else if (data_[at_] >= '1' && data_[at_] <= '9') {
            while (at_ < size_ && data_[at_] >= '0' && data_[at_] <= '9')
                ++at_;
        } else {
            fail("Invalid number");
        }
        if (at_ < size_ && data_[at_] == '.') {
            integral = false;
            ++at_;
            if (at_ >= size_ || data_[at_] < '0' || data_[at_] > '9')
                fail("Invalid number");
            while (at_ < size_ && data_[at_] >= '0' && data_[at_] <= '9')
                ++at_;
        }
        if (at_ < size_ && (data_[at_] == 'e' || data_[at_] == 'E')) {
            integral = false;
            ++at_;
            if (at_ < size_ && (data_[at_] == '+' || data_[at_] == '-'))
                ++at_;
            if (at_ >= size_ || data_[at_] < '0' || data_[at_] > '9')
                fail("Invalid number");
            while (at_ < size_ && data_[at_] >= '0' && data_[at_] <= '9')
                ++at_;
        }
        const char* first = data_ + start;
        const char* last = data_ + at_;
        // An integer outside the int64_t range is not an error: it falls through and becomes a
        // Double, as 9223372036854775808 does.
        if (integral) {
            int64_t value = 0;
            const auto result = std::from_chars(first, last, value);
            if (result.ec == std::errc() && result.ptr == last)
                return JsonValue(value);
        }
        double value = 0;
        const auto result = std::from_chars(first, last, value);
        // A value such as 1e999 is reported instead of turning into infinity, which could not be
        // written back.
        if (result.ec != std::errc() || !std::isfinite(value))
            fail("Number out of range");
        return JsonValue(value);
    }

    const char* data_;
    qsizetype size_;
    qsizetype at_ = 0;
};

} // namespace

JsonValue::JsonValue(bool value)
    : value_(value)
{
}
// Gives a plain int literal an exact match; without it the call would be ambiguous between bool,
// int64_t and double.
JsonValue::JsonValue(int value)
    : value_(int64_t(value))
{
}
JsonValue::JsonValue(int64_t value)
    : value_(value)
{
}
JsonValue::JsonValue(double value)
    : value_(value)
{
}
// Without this overload a string literal would become a boolean, since the built-in conversion
// from pointer to bool wins over the one to QString.
JsonValue::JsonValue(const char* value)
    : value_(QString::fromUtf8(value))
{
}
JsonValue::JsonValue(const QString& value)
    : value_(value)
{
}
JsonValue::JsonValue(Array value)
    : value_(std::make_shared<Array>(std::move(value)))
{
}
JsonValue::JsonValue(Object value)
    : value_(std::make_shared<Object>(std::move(value)))
{
}

JsonValue::Kind JsonValue::kind() const
{
    // Relies on the variant listing its alternatives in the order of Kind: index 2 is int64_t and
    // Integer is the third enumerator. Changing one order means changing the other.
    return static_cast<Kind>(value_.index());
}

bool JsonValue::toBool() const
{
    return isBool() && std::get<bool>(value_);
}

int64_t JsonValue::toInteger() const
{
    // Nothing is converted: a Double gives 0 as well, even 2.0.
    return isInteger() ? std::get<int64_t>(value_) : 0;
}

double JsonValue::toDouble() const
{
    if (isInteger())
        return double(std::get<int64_t>(value_));
    return isDouble() ? std::get<double>(value_) : 0.0;
}

QString JsonValue::toString() const
{
    return isString() ? std::get<QString>(value_) : QString();
}

const JsonValue::Array& JsonValue::toArray() const
{
    return isArray() ? *std::get<std::shared_ptr<Array>>(value_) : emptyArray();
}

const JsonValue::Object& JsonValue::toObject() const
{
    return isObject() ? *std::get<std::shared_ptr<Object>>(value_) : emptyObject();
}

// Detaches before handing out a mutable reference: a container shared with another value is copied
// first, so the edit does not show there. Take the reference anew after copying the value, because
// the copy shares the container again. The copy is one level deep; nested containers stay shared
// until they are edited in turn.
JsonValue::Array& JsonValue::array()
{
    if (!isArray())
        value_ = std::make_shared<Array>();
    auto& shared = std::get<std::shared_ptr<Array>>(value_);
    if (shared.use_count() > 1)
        shared = std::make_shared<Array>(*shared);
    return *shared;
}

JsonValue::Object& JsonValue::object()
{
    if (!isObject())
        value_ = std::make_shared<Object>();
    auto& shared = std::get<std::shared_ptr<Object>>(value_);
    if (shared.use_count() > 1)
        shared = std::make_shared<Object>(*shared);
    return *shared;
}

// Chained lookups on absent members keep yielding null. The result refers into this object's map,
// so it must not be kept beyond the object or past a change that removes the member.
const JsonValue& JsonValue::operator[](const QString& key) const
{
    const Object& members = toObject();
    const auto found = members.find(key);
    return found == members.end() ? nullValue() : found->second;
}

bool JsonValue::contains(const QString& key) const
{
    return toObject().count(key) > 0;
}

bool operator==(const JsonValue& a, const JsonValue& b)
{
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
    case JsonValue::Kind::Null: return true;
    case JsonValue::Kind::Boolean: return a.toBool() == b.toBool();
    case JsonValue::Kind::Integer: return a.toInteger() == b.toInteger();
    case JsonValue::Kind::Double: return a.toDouble() == b.toDouble();
    case JsonValue::Kind::String: return a.toString() == b.toString();
    // Containers compare element by element through this same operator, so an Integer 1 nested
    // anywhere differs from a Double 1.0.
    case JsonValue::Kind::Array: return a.toArray() == b.toArray();
    case JsonValue::Kind::Object: return a.toObject() == b.toObject();
    }
    return false;
}

QByteArray JsonValue::serialize(WriteOptions options) const
{
    QByteArray out;
    write(out, *this, options);
    return out;
}

JsonValue JsonValue::parse(const QByteArray& text)
{
    return Parser(text).parseDocument();
}

} // namespace quorvel
