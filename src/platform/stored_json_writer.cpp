/*
 * Appends compact JSON straight to one string, converting UTF-16 text to UTF-8 on the way. There
 * is no stack of open containers: whether a comma is due is judged from the last character
 * written. The caller therefore has to pair begin and end calls and follow each key with exactly
 * one value. Qt objects and arrays are encoded separately and spliced in, and take() hands over
 * the bytes and empties the writer for the next document.
 */
#include "platform/stored_json_writer.h"

#include "platform/stored_json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace quorvel {

namespace {

constexpr char kStoredJsonWriterHex[] = "0123456789abcdef";

void storedJsonWriterAppendEscape(std::string& out, char16_t unit)
{
    const char escape[] = {'\\', 'u', kStoredJsonWriterHex[(unit >> 12) & 0xf], kStoredJsonWriterHex[(unit >> 8) & 0xf],
        kStoredJsonWriterHex[(unit >> 4) & 0xf], kStoredJsonWriterHex[unit & 0xf]};
    out.append(escape, sizeof escape);
}

// The digits and decimal exponent of the shortest text that reads back as
// `value` (positive, finite, not zero), laid out as Qt lays out its shortest
// general form: exponent form only when strictly shorter than plain form.
void storedJsonWriterAppendShortest(std::string& out, double value)
{
    char buffer[64];
    // Without a precision argument, to_chars yields the fewest digits that read back exactly, at
    // most 17 for a double, so both buffers suffice.
    const std::to_chars_result scientific = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    // "d[.ddd]e±XX"
    const char* const end = scientific.ptr;
    const char* e = buffer;
    while (e != end && *e != 'e')
        ++e;
    char digits[32];
    int count = 0;
    for (const char* p = buffer; p != e; ++p) {
        if (*p != '.')
            digits[count++] = *p;
    }
    int exponent = 0;
    const char* sign = e + 1;
    if (sign != end && *sign == '+')
        ++sign; // from_chars takes a minus sign only
    std::from_chars(sign, end, exponent);
    const int point = exponent + 1; // digits are 0.ddd × 10^point
    const int absolute = std::abs(exponent);
    // For 0.00015 the digits are 15 and point is -3: plain form takes 2+3+2 = 7 characters and
    // 1.5e-04 also takes 7, so the tie stays plain. For 0.000015 it is 8 against 7, and exponent
    // form wins.
    const int plainLength = point <= 0 ? 2 - point + count : (point < count ? count + 1 : point);
    const int exponentLength = count + (count > 1 ? 1 : 0) + 2 + (absolute >= 100 ? 3 : 2);
    if (exponentLength < plainLength) {
        out += digits[0];
        if (count > 1) {
            out += '.';
            out.append(digits + 1, size_t(count - 1));
        }
        out += 'e';
        out += exponent < 0 ? '-' : '+';
        // The exponent has at least two digits, as the length computed above assumes.
        if (absolute < 10)
            out += '0';
        char exponentText[8];
        const std::to_chars_result written = std::to_chars(exponentText, exponentText + sizeof exponentText, absolute);
        out.append(exponentText, written.ptr);
    } else if (point <= 0) {
        out += "0.";
        out.append(size_t(-point), '0');
        out.append(digits, size_t(count));
    } else if (point < count) {
        // Digits 125 with point 2 give 12.5.
        out.append(digits, size_t(point));
        out += '.';
        out.append(digits + point, size_t(count - point));
    } else {
        out.append(digits, size_t(count));
        // Zeros fill the places between the last significant digit and the decimal point: 17
        // digits with point 19 get two.
        out.append(size_t(point - count), '0');
    }
}

} // namespace

StoredJsonWriter::StoredJsonWriter()
{
    out_.reserve(4096);
}

// Called before each key and value. A finished string ends in its quote, so a bracket or colon
// inside text is never mistaken for structure; after a key the colon suppresses the comma.
void StoredJsonWriter::separate()
{
    if (out_.empty())
        return;
    const char last = out_.back();
    if (last != '{' && last != '[' && last != ':')
        out_ += ',';
}

void StoredJsonWriter::beginObject()
{
    separate();
    out_ += '{';
}

void StoredJsonWriter::endObject()
{
    out_ += '}';
}

void StoredJsonWriter::beginArray()
{
    separate();
    out_ += '[';
}

void StoredJsonWriter::endArray()
{
    out_ += ']';
}

// The name is copied without escaping or conversion, so it must be plain ASCII with no quote,
// backslash or control character. Other names go through the QStringView overload.
void StoredJsonWriter::key(QLatin1StringView name)
{
    separate();
    out_ += '"';
    out_.append(name.data(), size_t(name.size()));
    out_ += "\":";
}

void StoredJsonWriter::key(QStringView name)
{
    separate();
    appendString(name);
    out_ += ':';
}

void StoredJsonWriter::string(QStringView text)
{
    separate();
    appendString(text);
}

void StoredJsonWriter::appendString(QStringView text)
{
    out_ += '"';
    const char16_t* p = text.utf16();
    const char16_t* const end = p + text.size();
    while (p != end) {
        const char16_t unit = *p++;
        if (unit < 0x80) {
            if (unit >= 0x20 && unit != '"' && unit != '\\') {
                out_ += char(unit);
                continue;
            }
            switch (unit) {
            case '"': out_ += "\\\""; break;
            case '\\': out_ += "\\\\"; break;
            case '\b': out_ += "\\b"; break;
            case '\f': out_ += "\\f"; break;
            case '\n': out_ += "\\n"; break;
            case '\r': out_ += "\\r"; break;
            case '\t': out_ += "\\t"; break;
            default: storedJsonWriterAppendEscape(out_, unit); break;
            }
        } else if (unit < 0x800) {
            out_ += char(0xc0 | (unit >> 6));
            out_ += char(0x80 | (unit & 0x3f));
        } else if (unit >= 0xd800 && unit <= 0xdfff) {
            // A surrogate pair is one character; half of one has no UTF-8
            // form and is written as U+FFFD, as encodeStoredJson writes it,
            // so that the text reads back.
            if (unit < 0xdc00 && p != end && *p >= 0xdc00 && *p <= 0xdfff) {
                // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. Advancing p here
                // consumes the low half, which would otherwise be written again as a lone one.
                const char32_t code = 0x10000 + ((char32_t(unit) - 0xd800) << 10) + (char32_t(*p++) - 0xdc00);
                out_ += char(0xf0 | (code >> 18));
                out_ += char(0x80 | ((code >> 12) & 0x3f));
                out_ += char(0x80 | ((code >> 6) & 0x3f));
                out_ += char(0x80 | (code & 0x3f));
            } else {
                // Just the lone half is consumed; the unit after it is handled on the next pass.
                out_ += "\xEF\xBF\xBD";
            }
        } else {
            out_ += char(0xe0 | (unit >> 12));
            out_ += char(0x80 | ((unit >> 6) & 0x3f));
            out_ += char(0x80 | (unit & 0x3f));
        }
    }
    out_ += '"';
}

void StoredJsonWriter::number(double value)
{
    // Checked before separate(), so a throw leaves the output untouched.
    if (!std::isfinite(value))
        throw JsonEncodingError("A number that is not finite has no JSON form.");
    separate();
    // Also true for -0, which thus loses its sign.
    if (value == 0) {
        out_ += '0';
        return;
    }
    if (value < 0) {
        out_ += '-';
        value = -value;
    }
    // Up to 2^53 the cast is exact. Whole numbers must not reach the shortest form, which would
    // turn 100000 into 1e+05.
    if (value <= 9007199254740992.0 && std::trunc(value) == value) {
        char buffer[24];
        const std::to_chars_result written = std::to_chars(buffer, buffer + sizeof buffer, static_cast<qint64>(value));
        out_.append(buffer, written.ptr);
        return;
    }
    storedJsonWriterAppendShortest(out_, value);
}

// Writes all 64-bit values exactly, also beyond 2^53, where number() would already have received a
// rounded double.
void StoredJsonWriter::integer(qint64 value)
{
    separate();
    char buffer[24];
    const std::to_chars_result written = std::to_chars(buffer, buffer + sizeof buffer, value);
    out_.append(buffer, written.ptr);
}

void StoredJsonWriter::boolean(bool value)
{
    separate();
    out_ += value ? "true" : "false";
}

// An empty span gives []. A non-finite element throws with the array still open and the earlier
// elements written.
void StoredJsonWriter::numbers(std::span<const double> values)
{
    beginArray();
    for (const double value : values)
        number(value);
    endArray();
}

void StoredJsonWriter::value(const QJsonObject& object)
{
    // Encoding finishes before anything is appended, so its exception leaves the output as it was.
    encoded(encodeStoredJson(object));
}

void StoredJsonWriter::value(const QJsonArray& array)
{
    encoded(encodeStoredJson(array));
}

// The bytes are not checked: they must be one complete, non-empty JSON value, or the separators
// around them come out wrong.
void StoredJsonWriter::encoded(QByteArrayView json)
{
    separate();
    out_.append(json.data(), size_t(json.size()));
}

QByteArray StoredJsonWriter::take()
{
    // Copies the text, so the result stays valid while the writer is reused. Containers still open
    // are not detected.
    QByteArray bytes(out_.data(), qsizetype(out_.size()));
    out_.clear();
    return bytes;
}

} // namespace quorvel
