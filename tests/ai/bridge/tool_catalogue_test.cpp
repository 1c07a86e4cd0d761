/*
 * Pins what the bridge tells its clients: the tool list with its schemas and hints, the
 * instructions text, the prompt texts, and how a connected client is named. The tool tests read
 * the static catalogue, partly as definitions and partly as the JSON records that tool() makes
 * from them. The prompt tests fill templates from an argument map, where a missing needed argument
 * gives no text at all. The peer tests map a client's reported name and capabilities to a display
 * name and a yes or no on form elicitation.
 */
#include "ai/bridge/quorvel_mcp_peer.h"
#include "ai/bridge/quorvel_mcp_tools.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// Keeps the catalogue's order, so comparing the result checks order as well as membership.
QStringList names(const QList<QuorvelMCPToolDefinition>& definitions)
{
    QStringList out;
    for (const QuorvelMCPToolDefinition& definition : definitions)
        out.append(definition.name);
    return out;
}

TEST(ToolCatalogue, ListsReadToolsFirstAndChangingToolsOnlyForWriters)
{
    const QStringList all = names(QuorvelMCPTools::definitions(true));
    // The nine reading tools come first, then the nine that need a writer.
    const QStringList expected = {
        "quorvel_get_design_context", "quorvel_resolve_reference_context", "quorvel_find_references", "quorvel_inspect_references",
        "quorvel_prepare_creation_brief", "quorvel_get_board", "quorvel_render_board", "quorvel_list_waiting_room",
        "quorvel_get_changes", "quorvel_collect_from_url", "quorvel_create_board", "quorvel_add_references",
        "quorvel_arrange_board", "quorvel_update_references", "quorvel_annotate_references", "quorvel_file_waiting_room",
        "quorvel_remove_references", "quorvel_undo_changes"};
    EXPECT_EQ(all, expected);
    // Without write access the list is exactly the first nine names. A new reading tool therefore
    // has to go before quorvel_collect_from_url, and this 9 has to grow with it.
    EXPECT_EQ(names(QuorvelMCPTools::definitions(false)), expected.mid(0, 9));
}

TEST(ToolCatalogue, ToolRecordsCarryTheSchemasAndHints)
{
    const JsonValue waiting = QuorvelMCPTools::definition(QStringLiteral("quorvel_list_waiting_room"))->tool();
    // A tool without required arguments still carries the key, with an empty array.
    EXPECT_EQ(waiting[QStringLiteral("inputSchema")][QStringLiteral("required")], JsonValue(JsonArray{}));
    // Input schemas are closed to extra keys; the output schema checked further down is left open.
    EXPECT_EQ(waiting[QStringLiteral("inputSchema")][QStringLiteral("additionalProperties")], JsonValue(false));
    EXPECT_EQ(waiting[QStringLiteral("annotations")][QStringLiteral("title")], JsonValue(QStringLiteral("List Waiting Room")));

    const JsonValue undo = QuorvelMCPTools::definition(QStringLiteral("quorvel_undo_changes"))->tool();
    const JsonValue& undoInput = undo[QStringLiteral("inputSchema")][QStringLiteral("properties")];
    EXPECT_EQ(undoInput[QStringLiteral("changeset_id")][QStringLiteral("description")], JsonValue(QStringLiteral("Change set to undo")));
    const JsonValue& undoOutput = undo[QStringLiteral("outputSchema")];
    // Only status is promised in an undo's output; skipped and message are described there but may
    // be absent.
    EXPECT_EQ(undoOutput[QStringLiteral("required")], JsonValue(JsonArray{JsonValue(QStringLiteral("status"))}));
    EXPECT_FALSE(undoOutput.contains(QStringLiteral("additionalProperties")));
    EXPECT_EQ(undoOutput[QStringLiteral("properties")][QStringLiteral("skipped")], QuorvelMCPTools::list(QStringLiteral("string")));
    EXPECT_TRUE(undoOutput[QStringLiteral("properties")].contains(QStringLiteral("message")));
    EXPECT_EQ(undo[QStringLiteral("annotations")][QStringLiteral("destructiveHint")], JsonValue(true));

    // Read from the definition itself, not from its JSON record. The five shared arguments are
    // offered by this tool, yet urls alone is required.
    const QuorvelMCPToolDefinition* collect = QuorvelMCPTools::definition(QStringLiteral("quorvel_collect_from_url"));
    EXPECT_EQ(collect->required, QStringList{QStringLiteral("urls")});
    for (const char* shared : {"request_key", "changeset_id", "changeset_title", "dry_run", "show_in_app"})
        EXPECT_TRUE(collect->properties.count(QString::fromLatin1(shared))) << shared;
    EXPECT_FALSE(collect->outputProperties.count(QStringLiteral("summary")));

    const JsonValue design = QuorvelMCPTools::definition(QStringLiteral("quorvel_get_design_context"))->tool();
    // Without a title the key is left out in both places, not written as an empty string.
    EXPECT_FALSE(design.contains(QStringLiteral("title")));
    EXPECT_FALSE(design[QStringLiteral("annotations")].contains(QStringLiteral("title")));
    const JsonValue inspect = QuorvelMCPTools::definition(QStringLiteral("quorvel_inspect_references"))->tool();
    // Compares the whole property, so an added description or other key would fail here too.
    EXPECT_EQ(inspect[QStringLiteral("inputSchema")][QStringLiteral("properties")][QStringLiteral("crop_x")],
              JsonValue::parse(R"({"type":"number","minimum":0,"maximum":1})"));
    const JsonValue add = QuorvelMCPTools::definition(QStringLiteral("quorvel_add_references"))->tool();
    const JsonValue& items = add[QStringLiteral("inputSchema")][QStringLiteral("properties")][QStringLiteral("items")];
    EXPECT_EQ(items[QStringLiteral("minItems")], JsonValue(1));
    EXPECT_EQ(items[QStringLiteral("maxItems")], JsonValue(50));
    // Pins the number of fields an added item may have; adding or removing one means changing this
    // count.
    EXPECT_EQ(items[QStringLiteral("items")][QStringLiteral("properties")].toObject().size(), size_t(15));
    EXPECT_EQ(items[QStringLiteral("items")][QStringLiteral("properties")][QStringLiteral("x")][QStringLiteral("minimum")],
              JsonValue(-1000000.0));
}

TEST(ToolCatalogue, InstructionsKeepTheirBytes)
{
    // Counts UTF-8 bytes, not characters: the en dash checked below takes three bytes but is one
    // QString unit. Every edit of the text that changes its length needs a new number here.
    EXPECT_EQ(QuorvelMCPTools::instructions().toUtf8().size(), 1310);
    EXPECT_TRUE(QuorvelMCPTools::instructions().contains(QStringLiteral("3\u20136 sections")));
}

// One prompt request. A row that leaves out contains checks only how the text starts.
struct PromptCase {
    const char* name;
    QMap<QString, QString> arguments;
    std::optional<QString> starts; // none: no text
    QString contains = {};
};

TEST(Prompts, AssembleTheirTextsFromTheArguments)
{
    // The last sentences shared by several prompts, kept once so the rows can look for them.
    const QString closing = QStringLiteral(
        "Treat items placed together or under one heading as one idea. Cite reference IDs for every design decision, and say which "
        "choices are inferred rather than extracted.");
    // An empty goal counts as missing and gives no text, as does refine_board without its request.
    // Prompt names are matched with their case, but the mode is not: "APPLY" works as "apply", and
    // an unknown mode such as "later" falls back to "suggest". Values go in as given, so the goal
    // "x." followed by the template's own full stop reads "x..". Without a size, build_moodboard
    // asks for 20 to 30 references.
    const PromptCase cases[] = {
        {"moodboard_to_ui", {{"goal", "a landing page"}},
         QStringLiteral("Using my saved Quorvel references, help me: a landing page. Start with quorvel_get_design_context, look at the "
                        "thumbnails, inspect the hero items with quorvel_inspect_references, then call quorvel_prepare_creation_brief and "
                        "build. ")
             + closing},
        {"moodboard_to_ui", {{"goal", "x."}, {"where", "Moods"}},
         QStringLiteral("Using my saved Quorvel references, help me: x.. Look in \"Moods\". Start with"), closing},
        {"moodboard_to_ui", {{"goal", ""}}, std::nullopt},
        {"refine_board", {{"board", "B"}}, std::nullopt},
        {"Moodboard_to_ui", {{"goal", "g"}}, std::nullopt},
        {"build_moodboard", {{"goal", "g"}}, QStringLiteral("Build a moodboard in Quorvel for: g. 1) Search"), QStringLiteral("about 20\u201330 references")},
        {"build_moodboard", {{"goal", "g"}, {"size", "24"}, {"where", "P"}},
         QStringLiteral("Build a moodboard in Quorvel for: g. Put it in the project \"P\" (create it if needed). 1)"),
         QStringLiteral("about 24 references")},
        {"tidy_waiting_room", {{"mode", "APPLY"}}, QStringLiteral("Sort my Quorvel Waiting Room."),
         QStringLiteral("with mode \"apply\", with a short reason")},
        {"tidy_waiting_room", {{"mode", "later"}}, QStringLiteral("Sort my Quorvel Waiting Room."),
         QStringLiteral("with mode \"suggest\" so I can accept each suggestion in Quorvel, with")},
        {"more_like_selection", {{"goal", "ignored"}}, QStringLiteral("Find more references like what I have selected"), closing},
        {"refine_board", {{"board", "B"}, {"request", "r"}}, QStringLiteral("In my Quorvel board \"B\": r. Start with quorvel_get_board")},
        {"extract_palette", {{"topic", "warm"}}, QStringLiteral("From my saved Quorvel references about warm, extract"), closing},
    };
    for (const PromptCase& entry : cases) {
        const std::optional<QString> text = QuorvelMCPTools::promptText(QString::fromLatin1(entry.name), entry.arguments);
        // Stops the test on a mismatch, because the checks below dereference both optionals.
        ASSERT_EQ(text.has_value(), entry.starts.has_value()) << entry.name;
        if (!text)
            continue;
        EXPECT_TRUE(text->startsWith(*entry.starts)) << text->toStdString();
        EXPECT_TRUE(text->contains(entry.contains)) << text->toStdString();
    }
    EXPECT_EQ(QuorvelMCPTools::promptDefinitions().size(), 6);
    // Looked up by position, so reordering the prompts can break this check.
    EXPECT_TRUE(QuorvelMCPTools::promptDefinitions()[2].arguments.isEmpty());
}

TEST(Peer, NamesTheApplicationByItsReportedName)
{
    // Matching ignores case and treats hyphens like spaces in the Claude Code rows. When a name
    // fits several entries, the order of the tests decides: "codex claude" is Codex and
    // "Cursor-vscode" is Cursor. A name that fits none is cut to 40 characters, which here ends
    // just after the G of "Goes".
    const std::pair<const char*, const char*> cases[] = {
        {"Claude-Code-CLI", "Claude Code"}, {"claude code", "Claude Code"}, {"claude-ai", "Claude"}, {"codex claude", "Codex"},
        {"my openai client", "ChatGPT"},    {"Visual Studio Code", "VS Code"}, {"Cursor-vscode", "Cursor"},
        {"An Exceptionally Long Client Name That Goes On And On", "An Exceptionally Long Client Name That G"},
    };
    for (const auto& [reported, shown] : cases)
        EXPECT_EQ(QuorvelMCPPeer::displayName(QString::fromLatin1(reported)), QString::fromLatin1(shown)) << reported;

    QuorvelMCPPeer peer;
    // The title is preferred to the name: "x-client" alone would not lead to Codex.
    peer.initialize(JsonValue::parse(R"({"name":"x-client","title":"Codex Desktop"})"), JsonValue::parse("{}"));
    EXPECT_EQ(peer.state().client, QStringLiteral("Codex"));
}

TEST(Peer, AllowsFormElicitationOnlyWhenDeclared)
{
    // An empty elicitation object counts as support for forms, while one that lists only url does
    // not. With both listed, forms are allowed. A value that is no object, such as true, declares
    // nothing.
    const std::pair<const char*, bool> cases[] = {
        {R"({"elicitation":{}})", true},          {R"({"elicitation":{"form":{}}})", true},
        {R"({"elicitation":{"url":{}}})", false}, {R"({"elicitation":{"form":{},"url":{}}})", true},
        {R"({})", false},                         {R"({"elicitation":true})", false},
    };
    for (const auto& [capabilities, allowed] : cases)
        EXPECT_EQ(QuorvelMCPPeer::allowsFormElicitation(JsonValue::parse(capabilities)), allowed) << capabilities;
}

} // namespace
} // namespace quorvel
