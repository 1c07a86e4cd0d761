#pragma once

#include "ai/bridge/json_value.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace quorvel {

// One tool of the catalogue: what the assistant is told and what its
// arguments and replies look like. Declares; never executes.
struct QuorvelMCPToolDefinition {
    QString name;
    QString description;
    JsonObject properties;
    QStringList required;
    JsonObject outputProperties;
    std::optional<QString> title;
    bool readOnly = false;
    bool destructive = false;
    bool idempotent = false;
    bool openWorld = false;

    // The protocol's tool record: name, title, description, inputSchema,
    // outputSchema and annotations.
    JsonValue tool() const;
};

struct QuorvelMCPPromptArgument {
    QString name;
    QString title;
    QString description;
    bool required = false;
};

struct QuorvelMCPPrompt {
    QString name;
    QString title;
    QString description;
    QList<QuorvelMCPPromptArgument> arguments;

    JsonValue toJson() const;
};

// The fixed catalogue of the "--mcp" server: eighteen tools, six prompts and
// the server instructions. Built once on first use; safe from any thread.
class QuorvelMCPTools {
public:
    static const QList<QuorvelMCPToolDefinition>& readDefinitions();
    static const QList<QuorvelMCPToolDefinition>& writeDefinitions();
    // Read tools, then the board tools; without the changing ones when the
    // caller cannot write.
    static QList<QuorvelMCPToolDefinition> definitions(bool canWrite);
    // Among the read and board definitions, by exact name.
    static const QuorvelMCPToolDefinition* definition(const QString& name);
    static const JsonObject& writeCommon();
    static const JsonObject& writeOutput();

    static const QList<QuorvelMCPPrompt>& promptDefinitions();
    // The one user message of a prompt; none for an unknown name or a
    // required argument missing or empty.
    static std::optional<QString> promptText(const QString& name, const QMap<QString, QString>& arguments);

    static const QString& instructions();

    // The nine changing tools and the approval request: the one list that
    // admission, the tool listing and the write service all go by.
    static const QSet<QString>& mutatingNames();
    static bool isMutating(const QString& name);

    // Schema builders.
    static JsonValue string(const QString& description, const QStringList& allowed = {});
    static JsonValue integer(const QString& description, int64_t minimum, int64_t maximum, int64_t defaultValue);
    static JsonValue boolean(const QString& description, bool defaultValue);
    static JsonValue list(const QString& itemType);
    static JsonValue array(const QString& description, const QStringList& allowed);
    static JsonValue strings(const QString& description, int64_t maximum, const QStringList& allowed);
    static JsonValue text(const QString& description, int64_t maxBytes);
    static JsonValue number(const QString& description, double minimum, double maximum);
    static JsonValue object(const QString& description, const JsonObject& properties, const QStringList& required);
    static JsonValue objects(const QString& description, const JsonValue& item, int64_t maximum);
};

} // namespace quorvel
