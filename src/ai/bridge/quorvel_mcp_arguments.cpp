/*
 * Checks a tool call's arguments against the tool's schema and then answers typed lookups on them.
 * All checking happens in the constructor, so an instance exists only for arguments that passed.
 * validateObject settles which names one object may and must have and hands each value to
 * validate, which calls back for nested objects; a growing path tells the messages where in the
 * call they are. The first fault ends the check with a QuorvelMCPFailure whose code separates a
 * wrong argument from one that is too large.
 */
#include "ai/bridge/quorvel_mcp_arguments.h"

#include "ai/bridge/quorvel_mcp_failure.h"
#include "ai/bridge/quorvel_mcp_tools.h"

#include <charconv>
#include <cmath>

namespace quorvel {

namespace {

[[noreturn]] void invalid(const QString& message)
{
    throw QuorvelMCPFailure(QStringLiteral("INVALID_ARGUMENT"), message);
}

// An integer passes for "number", but a double does not pass for "integer", not even 2.0. Null
// fits no type, so an optional argument has to be left out rather than sent as null. An unknown
// type name refuses every value.
bool accepts(const JsonValue& value, const QString& type)
{
    switch (value.kind()) {
    case JsonValue::Kind::Boolean: return type == u"boolean";
    case JsonValue::Kind::Integer: return type == u"integer" || type == u"number";
    case JsonValue::Kind::Double: return type == u"number";
    case JsonValue::Kind::String: return type == u"string";
    case JsonValue::Kind::Array: return type == u"array";
    case JsonValue::Kind::Object: return type == u"object";
    case JsonValue::Kind::Null: return false;
    }
    return false;
}

// A bound as the messages show it: shortest form, always with a fraction.
QString boundText(double bound)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, bound);
    QString text = QString::fromLatin1(buffer, result.ptr - buffer);
    // The letters n and i keep "nan" and "inf" from getting a fraction, and e does the same for
    // exponent forms. A bound of 1 reads "1.0".
    if (!text.contains(u'.') && !text.contains(u'e') && !text.contains(u'n') && !text.contains(u'i'))
        text += QStringLiteral(".0");
    return text;
}

// A byte limit as the messages show it: whole kibibytes when it is some,
// else its bytes (4000 bytes are not "3 KiB").
QString byteLimitText(int64_t bytes)
{
    if (bytes >= 1024 && bytes % 1024 == 0)
        return QString::number(bytes / 1024) + QStringLiteral(" KiB");
    return QString::number(bytes) + QStringLiteral(" bytes");
}

// A numeric keyword as a limit, taken toward zero; none when not a number.
std::optional<int64_t> limitOf(const JsonValue& value)
{
    if (value.isInteger())
        return value.toInteger();
    // A limit of 2.9 counts as 2. Without a usable number the caller falls back to its default
    // limit.
    if (value.isDouble() && std::isfinite(value.toDouble()))
        return int64_t(std::trunc(value.toDouble()));
    return std::nullopt;
}

} // namespace

QuorvelMCPArguments::QuorvelMCPArguments(const JsonObject& arguments, const QString& tool)
{
    const QuorvelMCPToolDefinition* definition = QuorvelMCPTools::definition(tool);
    if (!definition)
        throw QuorvelMCPFailure(QStringLiteral("UNKNOWN_TOOL"), QStringLiteral("Choose a tool returned by tools/list."));
    // Runs before the size check below, so item counts are already within bounds when the lists
    // are serialized.
    validateObject(arguments, definition->properties, definition->required, QString());
    // A list of objects is bounded as a whole as well, below the bridge's
    // request frame, so an over-large call is told what to do instead of
    // having its frame refused.
    for (const auto& [key, value] : arguments) {
        // Looking at the first element is enough: after validation an array holds either objects
        // throughout or strings throughout.
        if (!value.isArray() || value.toArray().empty() || !value.toArray().front().isObject())
            continue;
        // Measures the compact JSON text, so member names, quotes and brackets count too. The
        // message rounds up: 2049 bytes are shown as 3 KiB.
        const qsizetype bytes = value.serialize().size();
        if (bytes > kListBytes)
            throw QuorvelMCPFailure(QStringLiteral("BUDGET_EXCEEDED"),
                                    key + QStringLiteral(" hold ") + QString::number((bytes + 1023) / 1024)
                                        + QStringLiteral(" KiB in all; one call carries at most ") + QString::number(kListBytes / 1024)
                                        + QStringLiteral(" KiB. Split them over several calls."));
    }
    values_ = arguments;
}

// An absent argument and one of another kind both give nullopt, while an empty string that was
// sent comes back as an empty string.
std::optional<QString> QuorvelMCPArguments::string(const QString& key) const
{
    const auto found = values_.find(key);
    if (found == values_.end() || !found->second.isString())
        return std::nullopt;
    return found->second.toString();
}

// A Double gives the fallback even when it is whole, which matters for an argument whose schema
// says "number".
int64_t QuorvelMCPArguments::integer(const QString& key, int64_t fallback) const
{
    const auto found = values_.find(key);
    return found != values_.end() && found->second.isInteger() ? found->second.toInteger() : fallback;
}

bool QuorvelMCPArguments::boolean(const QString& key, bool fallback) const
{
    const auto found = values_.find(key);
    return found != values_.end() && found->second.isBool() ? found->second.toBool() : fallback;
}

// Works in three passes, so an unknown name is reported before a missing one, and both before a
// bad value. The path is empty at the top and otherwise ends in a dot, so a key can be appended
// directly, as in "items[0].name".
void QuorvelMCPArguments::validateObject(const JsonObject& object, const JsonObject& properties, const QStringList& required,
                                         const QString& path)
{
    for (const auto& [key, value] : object) {
        if (properties.count(key) == 0)
            invalid(QStringLiteral("Unknown argument ") + path + key + QStringLiteral(". Use the flat arguments in tools/list."));
    }
    for (const QString& name : required) {
        if (object.count(name) == 0) {
            if (path.isEmpty())
                invalid(QStringLiteral("Missing ") + name + QStringLiteral(". Resolve reference context first if you need a scope ID."));
            invalid(QStringLiteral("Missing ") + path + name + QStringLiteral("."));
        }
    }
    for (const auto& [key, schema] : properties) {
        const auto found = object.find(key);
        if (found != object.end() && schema.isObject())
            validate(found->second, schema.toObject(), path + key);
    }
}

void QuorvelMCPArguments::validate(const JsonValue& value, const JsonObject& schemaObject, const QString& name)
{
    // Wrapping the schema lets absent keywords read as null through operator[]. The references
    // taken below point into this local, so it has to live to the end of the check.
    const JsonValue schema(schemaObject);
    const JsonValue& typeValue = schema[QStringLiteral("type")];
    const QString type = typeValue.isString() ? typeValue.toString() : QString();
    // A schema without a text "type" refuses every value. Later steps can rely on the value's kind
    // fitting the schema.
    if (!typeValue.isString() || !accepts(value, type))
        invalid(name + QStringLiteral(" must be a ") + (typeValue.isString() ? type : QStringLiteral("valid value")) + QStringLiteral("."));

    const JsonValue& allowed = schema[QStringLiteral("enum")];
    if (allowed.isArray()) {
        const JsonArray& options = allowed.toArray();
        // Comparison is by kind as well as content, so an option 1 does not admit 1.0. The message
        // lists only the options that are text.
        if (std::find(options.begin(), options.end(), value) == options.end()) {
            QStringList names;
            for (const JsonValue& option : options) {
                if (option.isString())
                    names.append(option.toString());
            }
            invalid(QStringLiteral("Invalid ") + name + QStringLiteral(". Allowed: ") + names.join(QStringLiteral(", ")) + QStringLiteral("."));
        }
    }

    switch (value.kind()) {
    case JsonValue::Kind::Integer:
    case JsonValue::Kind::Double: {
        const double x = value.toDouble();
        const JsonValue& minimum = schema[QStringLiteral("minimum")];
        if (minimum.isNumber() && x < minimum.toDouble())
            invalid(name + QStringLiteral(" must be at least ") + boundText(minimum.toDouble()) + QStringLiteral("."));
        const JsonValue& maximum = schema[QStringLiteral("maximum")];
        if (maximum.isNumber() && x > maximum.toDouble())
            invalid(name + QStringLiteral(" must be at most ") + boundText(maximum.toDouble()) + QStringLiteral("."));
        // NaN fails neither bound comparison, because comparisons with it are false, so it needs
        // this test of its own.
        if (!std::isfinite(x))
            invalid(name + QStringLiteral(" must be finite."));
        break;
    }
    case JsonValue::Kind::String: {
        const int64_t limit = limitOf(schema[QStringLiteral("maxLength")]).value_or(kDefaultStringBytes);
        // The limit counts UTF-8 bytes, not characters: "é" uses two.
        if (value.toString().toUtf8().size() > limit)
            throw QuorvelMCPFailure(QStringLiteral("BUDGET_EXCEEDED"),
                                    name + QStringLiteral(" exceeds ") + byteLimitText(limit) + QStringLiteral("; shorten the input."));
        break;
    }
    case JsonValue::Kind::Array: {
        const JsonArray& elements = value.toArray();
        const int64_t limit = limitOf(schema[QStringLiteral("maxItems")]).value_or(kDefaultArrayItems);
        if (int64_t(elements.size()) > limit)
            invalid(name + QStringLiteral(" allows at most ") + QString::number(limit) + QStringLiteral(" items."));
        const JsonValue& items = schema[QStringLiteral("items")];
        // Lists of objects are checked element by element under an indexed name such as
        // "items[0]", and then leave the switch, since the string rules below do not apply to
        // them.
        if (items.isObject() && items[QStringLiteral("type")] == JsonValue(QStringLiteral("object"))) {
            for (size_t i = 0; i < elements.size(); ++i) {
                const QString element = name + u'[' + QString::number(i) + u']';
                if (!elements[i].isObject())
                    invalid(element + QStringLiteral(" must be an object."));
                validate(elements[i], items.toObject(), element);
            }
            break;
        }
        for (const JsonValue& element : elements) {
            // An element that is not a string counts as 0 bytes and so fails the lower bound
            // together with empty strings. An empty array passes.
            const qsizetype bytes = element.isString() ? element.toString().toUtf8().size() : 0;
            if (bytes < 1 || bytes > kArrayStringBytes)
                invalid(name + QStringLiteral(" must be a bounded array of nonempty strings."));
        }
        const JsonValue& itemOptions = items[QStringLiteral("enum")];
        if (items.isObject() && itemOptions.isArray()) {
            const JsonArray& options = itemOptions.toArray();
            for (const JsonValue& element : elements) {
                if (std::find(options.begin(), options.end(), element) == options.end())
                    invalid(QStringLiteral("Invalid value in ") + name + QStringLiteral("."));
            }
        }
        break;
    }
    case JsonValue::Kind::Object: {
        // Without "properties" the members are not checked further.
        const JsonValue& properties = schema[QStringLiteral("properties")];
        if (properties.isObject()) {
            QStringList required;
            for (const JsonValue& entry : schema[QStringLiteral("required")].toArray()) {
                if (entry.isString())
                    required.append(entry.toString());
            }
            // The added dot turns this value's name into the path for its members, so a nested
            // fault reads like "items[0].name".
            validateObject(value.toObject(), properties.toObject(), required, name + u'.');
        }
        break;
    }
    // A boolean needs nothing beyond the type and enum checks, and null was already refused there.
    default: break;
    }
}

} // namespace quorvel
