#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <variant>
#include <vector>

namespace quorvel {

// A JSON value that keeps an integer apart from a double: "2" and "2.0" are
// different values here, as they are to the tools' argument checks, so both
// processes speak through this type rather than Qt's (which folds "2.0"
// into an integer).
class JsonValue {
public:
    enum class Kind { Null, Boolean, Integer, Double, String, Array, Object };
    using Array = std::vector<JsonValue>;
    using Object = std::map<QString, JsonValue>;

    JsonValue() = default;
    JsonValue(std::nullptr_t) { }
    JsonValue(bool value);
    JsonValue(int value);
    JsonValue(int64_t value);
    JsonValue(double value);
    JsonValue(const char* value);
    JsonValue(const QString& value);
    JsonValue(Array value);
    JsonValue(Object value);

    Kind kind() const;
    bool isNull() const { return kind() == Kind::Null; }
    bool isBool() const { return kind() == Kind::Boolean; }
    bool isInteger() const { return kind() == Kind::Integer; }
    bool isDouble() const { return kind() == Kind::Double; }
    bool isNumber() const { return isInteger() || isDouble(); }
    bool isString() const { return kind() == Kind::String; }
    bool isArray() const { return kind() == Kind::Array; }
    bool isObject() const { return kind() == Kind::Object; }

    bool toBool() const; // false unless a boolean
    int64_t toInteger() const; // 0 unless an integer
    double toDouble() const; // an integer or double as a double, else 0
    QString toString() const; // empty unless a string
    const Array& toArray() const; // empty unless an array
    const Object& toObject() const; // empty unless an object
    Array& array(); // turns the value into an array when it is not one
    Object& object(); // turns the value into an object when it is not one

    // The member of an object; null when absent or when this is no object.
    const JsonValue& operator[](const QString& key) const;
    bool contains(const QString& key) const;

    // Same kind and same content: 1 is not 1.0.
    friend bool operator==(const JsonValue& a, const JsonValue& b);

    struct WriteOptions {
        // Writes "/" as "\/" (the form the tool results carry).
        bool escapeSlashes = false;
    };
    // Compact UTF-8 text. Doubles are written in their shortest round-trip
    // form and always as doubles ("2.0"). Throws JsonValueError for a number
    // that is not finite.
    QByteArray serialize(WriteOptions options) const;
    QByteArray serialize() const { return serialize(WriteOptions{}); }

    // Strict RFC 8259 text (one value, surrounding white space allowed).
    // A number without fraction or exponent that fits 64 bits is an
    // integer. Throws JsonValueError with a position on any fault.
    static JsonValue parse(const QByteArray& text);

private:
    std::variant<std::monostate, bool, int64_t, double, QString, std::shared_ptr<Array>, std::shared_ptr<Object>> value_;
};

class JsonValueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using JsonObject = JsonValue::Object;
using JsonArray = JsonValue::Array;

} // namespace quorvel
