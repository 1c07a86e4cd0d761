/*
 * Builds the tool and prompt catalogue from an embedded JSON table and renders it as protocol
 * records. The first call that needs the catalogue parses the table into one constant object, and
 * the accessors return references into it that stay valid until the program exits. Table rows name
 * a schema kind, which schemaOf maps to one of the public schema builders; tool() later wraps the
 * finished schemas with annotations. Prompt texts are joined from numbered pieces in the table, so
 * the table and the branches in promptText have to change together. Which tools count as changing
 * is a separate list in the code, not read from the table.
 */
#include "ai/bridge/quorvel_mcp_tools.h"

#include "ai/bridge/quorvel_mcp_catalogue_table.h"

#include <QSet>

namespace quorvel {

namespace {

QStringList stringList(const JsonValue& value)
{
    QStringList out;
    for (const JsonValue& element : value.toArray())
        out.append(element.toString());
    return out;
}

JsonValue typeOnly(const QString& type)
{
    return JsonValue(JsonObject{{QStringLiteral("type"), type}});
}

// One argument row of the table through the builder its kind names.
JsonValue schemaOf(const JsonValue& row)
{
    const JsonValue& schema = row[QStringLiteral("schema")];
    const QString kind = schema[QStringLiteral("kind")].toString();
    const QString description = row[QStringLiteral("description")].toString();
    if (kind == u"string")
        return QuorvelMCPTools::string(description, stringList(schema[QStringLiteral("values")]));
    // Gives the bare type; the row's description is not carried into the schema.
    if (kind == u"type")
        return typeOnly(schema[QStringLiteral("type")].toString());
    if (kind == u"integer")
        return QuorvelMCPTools::integer(description, schema[QStringLiteral("minimum")].toInteger(),
                                        schema[QStringLiteral("maximum")].toInteger(), schema[QStringLiteral("default")].toInteger());
    if (kind == u"boolean")
        return QuorvelMCPTools::boolean(description, schema[QStringLiteral("default")].toBool());
    if (kind == u"array")
        return QuorvelMCPTools::array(description, stringList(schema[QStringLiteral("values")]));
    if (kind == u"strings")
        return QuorvelMCPTools::strings(description, schema[QStringLiteral("max")].toInteger(),
                                        stringList(schema[QStringLiteral("values")]));
    if (kind == u"text")
        return QuorvelMCPTools::text(description, schema[QStringLiteral("maxBytes")].toInteger());
    if (kind == u"number")
        return QuorvelMCPTools::number(description, schema[QStringLiteral("minimum")].toDouble(),
                                       schema[QStringLiteral("maximum")].toDouble());
    // The inner schema is taken verbatim, so any description must already be inside it.
    if (kind == u"fixed")
        return schema[QStringLiteral("schema")];
    // Item properties are rows of the same shape as top-level arguments, so this recurses and
    // objects may nest to any depth the table describes.
    if (kind == u"objects") {
        const JsonValue& item = schema[QStringLiteral("itemObject")];
        JsonObject properties;
        for (const JsonValue& property : item[QStringLiteral("properties")].toArray())
            properties[property[QStringLiteral("name")].toString()] = schemaOf(property);
        const JsonValue itemSchema = QuorvelMCPTools::object(item[QStringLiteral("description")].toString(), properties,
                                                             stringList(item[QStringLiteral("required")]));
        return QuorvelMCPTools::objects(description, itemSchema, schema[QStringLiteral("max")].toInteger());
    }
    // qFatal ends the process, so a new kind in the table needs a branch here before the catalogue
    // can be built at all.
    qFatal("Unknown schema kind in the tool table: %s", qPrintable(kind));
}

// Turns argument rows into a map from name to schema. If a name occurs twice, the later row
// replaces the earlier one.
JsonObject propertiesOf(const JsonValue& rows)
{
    JsonObject properties;
    for (const JsonValue& row : rows.toArray())
        properties[row[QStringLiteral("name")].toString()] = schemaOf(row);
    return properties;
}

// Output rows carry no description: a "list" key makes an array of that item type, otherwise
// "type" is used alone. A row with name "ids" and list "string" becomes "ids": {"type": "array",
// "items": {"type": "string"}}.
JsonObject outputsOf(const JsonValue& rows)
{
    JsonObject outputs;
    for (const JsonValue& row : rows.toArray()) {
        const QString name = row[QStringLiteral("name")].toString();
        if (row.contains(QStringLiteral("list")))
            outputs[name] = QuorvelMCPTools::list(row[QStringLiteral("list")].toString());
        else
            outputs[name] = typeOnly(row[QStringLiteral("type")].toString());
    }
    return outputs;
}

// Everything read from the table, in the form the accessors hand out. promptPieces is keyed by
// prompt name and kept apart from the prompts, so the pieces don't appear in a prompt's JSON
// record.
struct Catalogue {
    JsonObject writeCommon;
    JsonObject writeOutput;
    QList<QuorvelMCPToolDefinition> read;
    QList<QuorvelMCPToolDefinition> write;
    QList<QuorvelMCPPrompt> prompts;
    QMap<QString, QStringList> promptPieces;
    QString promptClosing;
    QString instructions;
};

const Catalogue& catalogue()
{
    // A function-local static is initialised once even when several threads arrive together, and
    // it is const afterwards, so readers need no lock.
    static const Catalogue value = [] {
        const JsonValue table = JsonValue::parse(QByteArray(quorvelMCPCatalogueTable()));
        Catalogue built;
        built.instructions = table[QStringLiteral("instructions")].toString();
        // The shared arguments and outputs must be built before the tool loop, which copies from
        // both.
        built.writeCommon = propertiesOf(table[QStringLiteral("writeCommon")]);
        built.writeOutput = outputsOf(table[QStringLiteral("writeOutput")]);
        for (const JsonValue& row : table[QStringLiteral("tools")].toArray()) {
            QuorvelMCPToolDefinition definition;
            definition.name = row[QStringLiteral("name")].toString();
            definition.description = row[QStringLiteral("description")].toString();
            definition.required = stringList(row[QStringLiteral("required")]);
            definition.properties = propertiesOf(row[QStringLiteral("properties")]);
            // Only "read" goes to the read list; every other group lands in the write list. Only
            // "changing" receives the shared arguments, so a board tool that merely reads belongs
            // to another group and stays without them.
            const QString group = row[QStringLiteral("group")].toString();
            if (group == u"changing") {
                // The tool's own schema wins over the shared one.
                for (const auto& [name, schema] : built.writeCommon)
                    definition.properties.emplace(name, schema);
            }
            const JsonValue& outputs = row[QStringLiteral("outputProperties")];
            // An array, even an empty one, replaces the shared outputs completely; they are used
            // only when the row has no array there.
            definition.outputProperties = outputs.isArray() ? outputsOf(outputs) : built.writeOutput;
            // Left unset when the row has no string title, which makes tool() omit the title.
            if (row[QStringLiteral("title")].isString())
                definition.title = row[QStringLiteral("title")].toString();
            definition.readOnly = row[QStringLiteral("readOnly")].toBool();
            definition.destructive = row[QStringLiteral("destructive")].toBool();
            definition.idempotent = row[QStringLiteral("idempotent")].toBool();
            definition.openWorld = row[QStringLiteral("openWorld")].toBool();
            (group == u"read" ? built.read : built.write).append(definition);
        }
        for (const JsonValue& row : table[QStringLiteral("prompts")].toArray()) {
            QuorvelMCPPrompt prompt{row[QStringLiteral("name")].toString(), row[QStringLiteral("title")].toString(),
                                    row[QStringLiteral("description")].toString(), {}};
            for (const JsonValue& argument : row[QStringLiteral("arguments")].toArray())
                prompt.arguments.append({argument[QStringLiteral("name")].toString(), argument[QStringLiteral("title")].toString(),
                                         argument[QStringLiteral("description")].toString(),
                                         argument[QStringLiteral("required")].toBool()});
            // The order of the pieces is significant, as promptText picks them by index.
            built.promptPieces.insert(prompt.name, stringList(row[QStringLiteral("pieces")]));
            built.prompts.append(prompt);
        }
        built.promptClosing = table[QStringLiteral("promptClosing")].toString();
        return built;
    }();
    return value;
}

} // namespace

// Builds a fresh record on each call and leaves the definition unchanged.
JsonValue QuorvelMCPToolDefinition::tool() const
{
    JsonArray requiredNames;
    for (const QString& name : required)
        requiredNames.emplace_back(name);
    // Each reply schema starts with status and message, so a table row needs to list only its own
    // fields. An output property with one of these names replaces the default in the loop below.
    JsonObject output{{QStringLiteral("status"), typeOnly(QStringLiteral("string"))},
                      {QStringLiteral("message"), typeOnly(QStringLiteral("string"))}};
    for (const auto& [name, schema] : outputProperties)
        output[name] = schema;
    // The destructive hint is masked by readOnly: a definition with both flags set reports
    // readOnlyHint true and destructiveHint false.
    JsonObject annotations{{QStringLiteral("readOnlyHint"), readOnly},
                           {QStringLiteral("destructiveHint"), destructive && !readOnly},
                           {QStringLiteral("idempotentHint"), idempotent},
                           {QStringLiteral("openWorldHint"), openWorld}};
    // The input schema refuses arguments that are not listed. The output schema doesn't set
    // additionalProperties, so replies may carry extra fields, and it requires only status.
    JsonObject record{
        {QStringLiteral("name"), name},
        {QStringLiteral("description"), description},
        {QStringLiteral("inputSchema"), JsonValue(JsonObject{{QStringLiteral("type"), QStringLiteral("object")},
                                                             {QStringLiteral("properties"), JsonValue(properties)},
                                                             {QStringLiteral("required"), JsonValue(requiredNames)},
                                                             {QStringLiteral("additionalProperties"), false}})},
        {QStringLiteral("outputSchema"),
         JsonValue(JsonObject{{QStringLiteral("type"), QStringLiteral("object")},
                              {QStringLiteral("properties"), JsonValue(std::move(output))},
                              {QStringLiteral("required"), JsonValue(JsonArray{JsonValue(QStringLiteral("status"))})}})},
    };
    // The title goes both to the record and to its annotations, so this has to come before
    // annotations is moved into the record.
    if (title) {
        record[QStringLiteral("title")] = *title;
        annotations[QStringLiteral("title")] = *title;
    }
    record[QStringLiteral("annotations")] = JsonValue(std::move(annotations));
    return JsonValue(std::move(record));
}

// Describes the prompt and its arguments only; the message itself comes from promptText().
JsonValue QuorvelMCPPrompt::toJson() const
{
    JsonArray list;
    for (const QuorvelMCPPromptArgument& argument : arguments)
        list.emplace_back(JsonObject{{QStringLiteral("name"), argument.name},
                                     {QStringLiteral("title"), argument.title},
                                     {QStringLiteral("description"), argument.description},
                                     {QStringLiteral("required"), argument.required}});
    return JsonValue(JsonObject{{QStringLiteral("name"), name},
                                {QStringLiteral("title"), title},
                                {QStringLiteral("description"), description},
                                {QStringLiteral("arguments"), JsonValue(std::move(list))}});
}

const QList<QuorvelMCPToolDefinition>& QuorvelMCPTools::readDefinitions()
{
    return catalogue().read;
}

// Holds the board tools that only read as well as the changing ones, so being in this list doesn't
// make a tool a changing one; isMutating() decides that.
const QList<QuorvelMCPToolDefinition>& QuorvelMCPTools::writeDefinitions()
{
    return catalogue().write;
}

// Already merged into the tools of the "changing" group while the catalogue was built, so callers
// need not add it to them again.
const JsonObject& QuorvelMCPTools::writeCommon()
{
    return catalogue().writeCommon;
}

const JsonObject& QuorvelMCPTools::writeOutput()
{
    return catalogue().writeOutput;
}

// Kept by hand. A changing tool added to the table needs its name here too, otherwise
// definitions(false) would list it for a caller that cannot write.
const QSet<QString>& QuorvelMCPTools::mutatingNames()
{
    static const QSet<QString> names = {
        QStringLiteral("quorvel_collect_from_url"),    QStringLiteral("quorvel_create_board"),
        QStringLiteral("quorvel_add_references"),      QStringLiteral("quorvel_arrange_board"),
        QStringLiteral("quorvel_update_references"),   QStringLiteral("quorvel_annotate_references"),
        QStringLiteral("quorvel_file_waiting_room"),   QStringLiteral("quorvel_remove_references"),
        QStringLiteral("quorvel_undo_changes"),        QStringLiteral("__approve_proposal"),
    };
    return names;
}

// Compares the exact, case-sensitive name and doesn't look at a definition's readOnly flag. An
// unknown name gives false.
bool QuorvelMCPTools::isMutating(const QString& name)
{
    return mutatingNames().contains(name);
}

QList<QuorvelMCPToolDefinition> QuorvelMCPTools::definitions(bool canWrite)
{
    // A copy, so appending leaves the catalogue's own read list as it was.
    QList<QuorvelMCPToolDefinition> list = readDefinitions();
    for (const QuorvelMCPToolDefinition& definition : writeDefinitions()) {
        // With canWrite false, the reading board tools still pass, because their names are not in
        // mutatingNames().
        if (canWrite || !isMutating(definition.name))
            list.append(definition);
    }
    return list;
}

// The pointer refers into the catalogue, so it stays valid and the caller must not delete it. An
// unknown name gives nullptr.
const QuorvelMCPToolDefinition* QuorvelMCPTools::definition(const QString& name)
{
    // Loops over pointers so that the address returned is that of the catalogue's element, not of
    // one in a temporary copy of the list.
    for (const auto* list : {&readDefinitions(), &writeDefinitions()}) {
        for (const QuorvelMCPToolDefinition& definition : *list) {
            if (definition.name == name)
                return &definition;
        }
    }
    return nullptr;
}

const QList<QuorvelMCPPrompt>& QuorvelMCPTools::promptDefinitions()
{
    return catalogue().prompts;
}

const QString& QuorvelMCPTools::instructions()
{
    return catalogue().instructions;
}

// Checks the name and the required arguments first, then joins the table's pieces with the given
// values in the branch for that prompt. Values are inserted as they are.
std::optional<QString> QuorvelMCPTools::promptText(const QString& name, const QMap<QString, QString>& arguments)
{
    const Catalogue& table = catalogue();
    const auto prompt = std::find_if(table.prompts.begin(), table.prompts.end(), [&](const QuorvelMCPPrompt& p) { return p.name == name; });
    if (prompt == table.prompts.end())
        return std::nullopt;
    for (const QuorvelMCPPromptArgument& argument : prompt->arguments) {
        // value() gives an empty string for an absent key, so missing and empty are treated alike.
        // A value of spaces only counts as given.
        if (argument.required && arguments.value(argument.name).isEmpty())
            return std::nullopt;
    }
    // On a const map operator[] returns a value, not a reference; binding it to a const reference
    // keeps it alive to the end of the function. Each branch below indexes it without a size
    // check, so the table must supply enough pieces: "build_moodboard", for example, reads up to
    // index 6 and needs seven.
    const QStringList& piece = table.promptPieces[name];
    const QString quote = QStringLiteral("\"");
    const auto given = [&](const char* key) { return arguments.value(QString::fromLatin1(key)); };
    QString text;
    if (name == u"moodboard_to_ui") {
        text = piece[0] + given("goal") + piece[1];
        // Pieces 2 and 3 surround the optional place and are left out together. With goal "login
        // page" and no "where", the text is piece 0, "login page", piece 1, piece 4 and the
        // closing.
        if (!given("where").isEmpty())
            text += piece[2] + quote + given("where") + quote + piece[3];
        text += piece[4] + table.promptClosing;
    } else if (name == u"extract_palette") {
        text = piece[0] + given("topic") + piece[1] + table.promptClosing;
    } else if (name == u"more_like_selection") {
        text = piece[0] + table.promptClosing;
    } else if (name == u"build_moodboard") {
        text = piece[0] + given("goal") + piece[1];
        if (!given("where").isEmpty())
            text += piece[2] + quote + given("where") + quote + piece[3];
        // Piece 5 stands in for a missing size. This prompt ends with its own piece 6, not with
        // the shared closing.
        text += piece[4] + (given("size").isEmpty() ? piece[5] : given("size")) + piece[6];
    } else if (name == u"refine_board") {
        text = piece[0] + quote + given("board") + quote + piece[1] + given("request") + piece[2];
    } else if (name == u"tidy_waiting_room") {
        // Piece 1 is both the mode word to match and the word shown in the text. Only the caller's
        // mode is lowercased, so that piece has to be lower case in the table. Any other mode, or
        // none, selects piece 2 and adds piece 4.
        const bool apply = given("mode").toLower() == piece[1];
        text = piece[0] + quote + (apply ? piece[1] : piece[2]) + quote;
        if (!apply)
            text += piece[4];
        text += piece[5];
    }
    // A prompt that is in the table but has no branch above yields an empty string rather than
    // nullopt, so a new prompt needs a branch as well.
    return text;
}

JsonValue QuorvelMCPTools::string(const QString& description, const QStringList& allowed)
{
    JsonObject schema{{QStringLiteral("type"), QStringLiteral("string")}, {QStringLiteral("description"), description}};
    // An empty list means any string is allowed. The enum key is then omitted, since an empty enum
    // would match nothing.
    if (!allowed.isEmpty()) {
        JsonArray values;
        for (const QString& value : allowed)
            values.emplace_back(value);
        schema[QStringLiteral("enum")] = JsonValue(std::move(values));
    }
    return JsonValue(std::move(schema));
}

// Bounds and default are only declared to the client; nothing here checks that the default lies
// between them.
JsonValue QuorvelMCPTools::integer(const QString& description, int64_t minimum, int64_t maximum, int64_t defaultValue)
{
    return JsonValue(JsonObject{{QStringLiteral("type"), QStringLiteral("integer")},
                                {QStringLiteral("description"), description},
                                {QStringLiteral("minimum"), minimum},
                                {QStringLiteral("maximum"), maximum},
                                {QStringLiteral("default"), defaultValue}});
}

JsonValue QuorvelMCPTools::boolean(const QString& description, bool defaultValue)
{
    return JsonValue(JsonObject{{QStringLiteral("type"), QStringLiteral("boolean")},
                                {QStringLiteral("description"), description},
                                {QStringLiteral("default"), defaultValue}});
}

// Used for reply fields, so it has no description and no limit on the number of items.
JsonValue QuorvelMCPTools::list(const QString& itemType)
{
    return JsonValue(JsonObject{{QStringLiteral("type"), QStringLiteral("array")}, {QStringLiteral("items"), typeOnly(itemType)}});
}

// The same as strings() with the limit set at 25 items; use strings() where a table row gives its
// own maximum.
JsonValue QuorvelMCPTools::array(const QString& description, const QStringList& allowed)
{
    return strings(description, 25, allowed);
}

// The allowed values restrict each element, not the array as a whole, and an empty list leaves the
// elements unrestricted. Repeated values are permitted, as uniqueItems isn't set.
JsonValue QuorvelMCPTools::strings(const QString& description, int64_t maximum, const QStringList& allowed)
{
    return JsonValue(JsonObject{{QStringLiteral("type"), QStringLiteral("array")},
                                {QStringLiteral("description"), description},
                                {QStringLiteral("items"), string(QStringLiteral("Value"), allowed)},
                                {QStringLiteral("maxItems"), maximum}});
}

JsonValue QuorvelMCPTools::text(const QString& description, int64_t maxBytes)
{
    return JsonValue(JsonObject{{QStringLiteral("type"), QStringLiteral("string")},
                                {QStringLiteral("description"), description},
                                {QStringLiteral("maxLength"), maxBytes}});
}

// Unlike integer(), it declares no default, so an omitted value is left to whoever handles the
// call.
JsonValue QuorvelMCPTools::number(const QString& description, double minimum, double maximum)
{
    return JsonValue(JsonObject{{QStringLiteral("type"), QStringLiteral("number")},
                                {QStringLiteral("description"), description},
                                {QStringLiteral("minimum"), minimum},
                                {QStringLiteral("maximum"), maximum}});
}

// Closed to unlisted properties, like a tool's top-level input. The names in required should also
// be keys of properties: a required name that isn't listed could not be supplied.
JsonValue QuorvelMCPTools::object(const QString& description, const JsonObject& properties, const QStringList& required)
{
    JsonArray names;
    for (const QString& name : required)
        names.emplace_back(name);
    return JsonValue(JsonObject{{QStringLiteral("type"), QStringLiteral("object")},
                                {QStringLiteral("description"), description},
                                {QStringLiteral("properties"), JsonValue(properties)},
                                {QStringLiteral("required"), JsonValue(std::move(names))},
                                {QStringLiteral("additionalProperties"), false}});
}

// Requires at least one item, unlike strings(), which accepts an empty array. With a maximum of
// 10, arrays of 1 to 10 items match.
JsonValue QuorvelMCPTools::objects(const QString& description, const JsonValue& item, int64_t maximum)
{
    return JsonValue(JsonObject{{QStringLiteral("type"), QStringLiteral("array")},
                                {QStringLiteral("description"), description},
                                {QStringLiteral("items"), item},
                                {QStringLiteral("minItems"), int64_t(1)},
                                {QStringLiteral("maxItems"), maximum}});
}

} // namespace quorvel
