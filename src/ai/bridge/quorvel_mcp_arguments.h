#pragma once

#include "ai/bridge/json_value.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace quorvel {

// A tool call's arguments after the check against the tool's input schema,
// kept exactly as received (no defaults filled, nothing converted).
class QuorvelMCPArguments {
public:
    // Throws QuorvelMCPFailure ("UNKNOWN_TOOL", "INVALID_ARGUMENT" or
    // "BUDGET_EXCEEDED") with the first fault found.
    QuorvelMCPArguments(const JsonObject& arguments, const QString& tool);

    const JsonObject& values() const { return values_; }
    std::optional<QString> string(const QString& key) const;
    int64_t integer(const QString& key, int64_t fallback) const;
    bool boolean(const QString& key, bool fallback) const;

    // `path` is empty at the top level, else the object's name and ".".
    static void validateObject(const JsonObject& object, const JsonObject& properties, const QStringList& required,
                               const QString& path);
    static void validate(const JsonValue& value, const JsonObject& schema, const QString& name);

    static constexpr qsizetype kDefaultStringBytes = 16384;
    static constexpr int64_t kDefaultArrayItems = 25;
    static constexpr qsizetype kArrayStringBytes = 2048;
    // The JSON of one list of objects (such as "items"), well below the
    // bridge's 128 KiB request frame.
    static constexpr qsizetype kListBytes = 98304;

private:
    JsonObject values_;
};

} // namespace quorvel
