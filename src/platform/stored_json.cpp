#include "platform/stored_json.h"

#include "platform/well_formed_text.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QVarLengthArray>

#include <algorithm>
#include <deque>
#include <cmath>

namespace quorvel {

namespace {

void ensureFinite(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Double:
        if (!std::isfinite(value.toDouble()))
            throw JsonEncodingError("A number that is not finite has no JSON form.");
        break;
    case QJsonValue::Array:
        for (const QJsonValue& item : value.toArray())
            ensureFinite(item);
        break;
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            ensureFinite(it.value());
        break;
    }
    default:
        break;
    }
}

[[noreturn]] void missing(const QString& name)
{
    throw JsonDecodingError(QStringLiteral("Missing or invalid member \"%1\".").arg(name).toStdString());
}

// The decoded form (UTF-8) of a member name as written between its quotes.
QByteArray memberName(QByteArrayView raw)
{
    const QJsonArray wrapped = QJsonDocument::fromJson(QByteArray("[\"") + raw.toByteArray() + "\"]").array();
    return wrapped.at(0).toString().toUtf8();
}

// The first member name given twice within one object of a document that
// already parsed; nothing when every name is unique. Qt's reader keeps the
// last of such members, so a record written by someone else could say one
// thing to a reader that checks the first and another to us.
std::optional<QString> repeatedMemberName(const QByteArray& bytes)
{
    // Names are compared where they stand in `bytes`; only a name with an
    // escape in it is decoded, into `decoded`, which keeps its texts in place.
    std::deque<QByteArray> decoded;
    struct Frame {
        bool object = false;
        bool expectKey = false;
        QVarLengthArray<QByteArrayView, 32> names;
    };
    QVarLengthArray<Frame, 16> stack;
    const qsizetype size = bytes.size();
    const char* const data = bytes.constData();
    for (qsizetype at = 0; at < size; ++at) {
        const char c = data[at];
        switch (c) {
        case '{':
            stack.append(Frame {true, true, {}});
            break;
        case '[':
            stack.append(Frame {false, false, {}});
            break;
        case '}':
        case ']':
            if (!stack.isEmpty())
                stack.removeLast();
            break;
        case ',':
            if (!stack.isEmpty() && stack.last().object)
                stack.last().expectKey = true;
            break;
        case ':':
            if (!stack.isEmpty())
                stack.last().expectKey = false;
            break;
        case '"': {
            const qsizetype begin = at + 1;
            qsizetype end = begin;
            bool escaped = false;
            while (end < size && data[end] != '"') {
                if (data[end] == '\\') {
                    escaped = true;
                    end += 2;
                } else {
                    ++end;
                }
            }
            at = end;
            if (stack.isEmpty() || !stack.last().object || !stack.last().expectKey)
                break;
            QByteArrayView name(data + begin, std::min(end, size) - begin);
            if (escaped) {
                decoded.push_back(memberName(name));
                name = decoded.back();
            }
            Frame& frame = stack.last();
            if (std::find(frame.names.cbegin(), frame.names.cend(), name) != frame.names.cend())
                return QString::fromUtf8(name);
            frame.names.append(name);
            break;
        }
        default:
            break;
        }
    }
    return std::nullopt;
}

} // namespace

// Qt writes half of a surrogate pair as a \u escape, which the reader
// refuses: such a record could be written but never read again. The half
// becomes U+FFFD instead; texts without one are written as they are.
QByteArray encodeStoredJson(const QJsonObject& object)
{
    ensureFinite(object);
    QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);
    if (bytes.contains("\\ud") && holdsLoneSurrogate(object))
        bytes = QJsonDocument(wellFormedJson(object).toObject()).toJson(QJsonDocument::Compact);
    return bytes;
}

QByteArray encodeStoredJson(const QJsonArray& array)
{
    ensureFinite(array);
    QByteArray bytes = QJsonDocument(array).toJson(QJsonDocument::Compact);
    if (bytes.contains("\\ud") && holdsLoneSurrogate(array))
        bytes = QJsonDocument(wellFormedJson(array).toArray()).toJson(QJsonDocument::Compact);
    return bytes;
}

QJsonValue jsonNumber(double value)
{
    if (!std::isfinite(value))
        throw JsonEncodingError("A number that is not finite has no JSON form.");
    if (value == 0.0)
        value = 0.0; // drops the sign of -0
    return QJsonValue(value);
}

QJsonObject decodeStoredJsonObject(const QByteArray& bytes)
{
    // JSON has no place for a NUL byte; Qt's reader would stop there and
    // report whatever the rest lacks instead.
    if (bytes.contains('\0'))
        throw JsonDecodingError("The data holds a NUL byte, which JSON does not allow.");
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw JsonDecodingError("The data is not a JSON object.");
    if (const std::optional<QString> repeated = repeatedMemberName(bytes))
        throw JsonDecodingError(QStringLiteral("The member \"%1\" is given twice.").arg(*repeated).toStdString());
    // An escaped half of a surrogate pair decodes to text that has no UTF-8
    // form: it could never be written back as it was read.
    // The reader refuses such text written out in UTF-8, so only a \u escape
    // can bring it in; most records have none and skip the walk.
    if (bytes.contains("\\u") && holdsLoneSurrogate(document.object()))
        throw JsonDecodingError("The data holds text that is not valid Unicode.");
    return document.object();
}

bool hasMember(const QJsonObject& object, const QString& name)
{
    const auto it = object.constFind(name);
    return it != object.constEnd() && !it->isNull() && !it->isUndefined();
}

QJsonValue requireMember(const QJsonObject& object, const QString& name)
{
    if (!hasMember(object, name))
        missing(name);
    return object.value(name);
}

double requireNumber(const QJsonObject& object, const QString& name)
{
    const QJsonValue value = requireMember(object, name);
    if (!value.isDouble())
        missing(name);
    return value.toDouble();
}

qint64 requireInteger(const QJsonObject& object, const QString& name)
{
    const std::optional<qint64> number = exactInteger(requireMember(object, name));
    if (!number)
        missing(name);
    return *number;
}

std::optional<qint64> exactInteger(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    // The parser keeps integer literals that fit in 64 bits exactly; going
    // through toDouble would round everything beyond 2^53. toInteger answers
    // its default for anything else, so two defaults tell that case apart.
    const qint64 first = value.toInteger(0);
    if (first != value.toInteger(1))
        return std::nullopt;
    return first;
}

bool holdsLoneSurrogate(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return !QStringView(value.toString()).isValidUtf16();
    case QJsonValue::Array:
        for (const QJsonValue& item : value.toArray()) {
            if (holdsLoneSurrogate(item))
                return true;
        }
        return false;
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!QStringView(it.key()).isValidUtf16() || holdsLoneSurrogate(it.value()))
                return true;
        }
        return false;
    }
    default:
        return false;
    }
}

QString requireString(const QJsonObject& object, const QString& name)
{
    const QJsonValue value = requireMember(object, name);
    if (!value.isString())
        missing(name);
    return value.toString();
}

bool requireBool(const QJsonObject& object, const QString& name)
{
    const QJsonValue value = requireMember(object, name);
    if (!value.isBool())
        missing(name);
    return value.toBool();
}

QJsonObject requireObject(const QJsonObject& object, const QString& name)
{
    const QJsonValue value = requireMember(object, name);
    if (!value.isObject())
        missing(name);
    return value.toObject();
}

QJsonArray requireArray(const QJsonObject& object, const QString& name)
{
    const QJsonValue value = requireMember(object, name);
    if (!value.isArray())
        missing(name);
    return value.toArray();
}

} // namespace quorvel
