/*
 * Runs tool calls given as raw JSON through the argument checker and pins which ones pass and the
 * exact code and wording of each refusal. The table test builds one checker per row: its
 * constructor either throws a QuorvelMCPFailure, which is compared with the row, or yields an
 * object whose values() must equal the input. Two helpers make strings and lists that sit just on
 * or just over a limit. The second test reads accepted arguments through the typed getters.
 */
#include "ai/bridge/quorvel_mcp_arguments.h"
#include "ai/bridge/quorvel_mcp_failure.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// One call and its expected outcome. The message is compared only when a failure is thrown, so
// passing rows leave it as {}.
struct Case {
    const char* tool;
    QByteArray arguments;
    const char* code; // nullptr: passes
    QString message;
};

// Builds a JSON string literal; bytes counts the text without its two quotes. Whole units are
// appended until the length is reached, so a size that is no multiple of the unit overshoots: with
// a three-byte unit, 16386 is exactly 5462 units, and 16385 would give 16386 bytes too.
QByteArray stringOf(qsizetype bytes, const char* unit = "a")
{
    QByteArray text;
    while (text.size() < bytes)
        text.append(unit);
    return '"' + text + '"';
}

// Repeats one element, so a count of 3 with "{}" gives [{},{},{}] and a count of 0 gives [].
QByteArray listOf(int count, const QByteArray& element)
{
    QByteArrayList elements;
    for (int i = 0; i < count; ++i)
        elements.append(element);
    return '[' + elements.join(',') + ']';
}

TEST(ToolArguments, ChecksEachCallAgainstItsToolsSchema)
{
    // One item over the limit of 50; the row that uses it expects the complaint to be about the
    // count.
    const QByteArray bigAdd = R"({"request_key":"k","items":)" + listOf(51, "{}") + "}";
    // Limits are inclusive and mostly tested from both sides: 150 passes and 151 fails, 25 IDs
    // pass and 26 fail, 4000 bytes pass and 4001 fail. Text is measured in UTF-8 bytes, not
    // characters: the row of 5462 three-byte characters is refused at 16 KiB. Nested problems are
    // named by path with indexes from zero, so the third item's bad key is items[2].foo. Tool
    // names are matched with their case.
    const Case cases[] = {
        {"quorvel_get_board", "{}", "INVALID_ARGUMENT", "Missing board_id. Resolve reference context first if you need a scope ID."},
        {"quorvel_get_board", R"({"board_id":"b","limit":2.0})", "INVALID_ARGUMENT", "limit must be a integer."},
        {"quorvel_get_board", R"({"board_id":"b","limit":"2"})", "INVALID_ARGUMENT", "limit must be a integer."},
        {"quorvel_get_board", R"({"board_id":"b","limit":151})", "INVALID_ARGUMENT", "limit must be at most 150.0."},
        {"quorvel_get_board", R"({"board_id":"b","limit":0})", "INVALID_ARGUMENT", "limit must be at least 1.0."},
        {"quorvel_get_board", R"({"board_id":"b","offset":-1})", "INVALID_ARGUMENT", "offset must be at least 0.0."},
        {"quorvel_get_board", R"({"board_id":"b","limit":150})", nullptr, {}},
        {"quorvel_get_board", R"({"board_id":)" + stringOf(16384) + "}", nullptr, {}},
        {"quorvel_get_board", R"({"board_id":)" + stringOf(16385) + "}", "BUDGET_EXCEEDED", "board_id exceeds 16 KiB; shorten the input."},
        {"quorvel_get_board", R"({"board_id":)" + stringOf(16386, "\xe2\x80\x93") + "}", "BUDGET_EXCEEDED",
         "board_id exceeds 16 KiB; shorten the input."},
        {"quorvel_get_board", R"({"board_id":"b","board":"x"})", "INVALID_ARGUMENT", "Unknown argument board. Use the flat arguments in tools/list."},
        {"quorvel_get_board", R"({"board_id":null})", "INVALID_ARGUMENT", "board_id must be a string."},
        {"quorvel_resolve_reference_context", "{}", nullptr, {}},
        {"quorvel_find_references", R"({"kinds":["image","gif"]})", "INVALID_ARGUMENT", "Invalid value in kinds."},
        {"quorvel_find_references", R"({"kinds":["image",""]})", "INVALID_ARGUMENT", "kinds must be a bounded array of nonempty strings."},
        {"quorvel_find_references", R"({"kinds":[]})", nullptr, {}},
        {"quorvel_find_references", R"({"relationship":"near"})", "INVALID_ARGUMENT",
         "Invalid relationship. Allowed: content, appearance, colors, source, nearby, all."},
        {"quorvel_inspect_references", R"({"reference_ids":)" + listOf(25, "\"r\"") + "}", nullptr, {}},
        {"quorvel_inspect_references", R"({"reference_ids":)" + listOf(26, "\"r\"") + "}", "INVALID_ARGUMENT",
         "reference_ids allows at most 25 items."},
        {"quorvel_inspect_references", R"({"crop_x":1.5})", "INVALID_ARGUMENT", "crop_x must be at most 1.0."},
        {"quorvel_inspect_references", R"({"specimen_size_px":12})", nullptr, {}},
        {"quorvel_render_board", R"({"board_id":"b","reference_ids":)" + listOf(201, "\"r\"") + "}", "INVALID_ARGUMENT",
         "reference_ids allows at most 200 items."},
        {"quorvel_add_references", bigAdd, "INVALID_ARGUMENT", "items allows at most 50 items."},
        {"quorvel_add_references", R"({"request_key":"k","items":[{},{},{"foo":1}]})", "INVALID_ARGUMENT",
         "Unknown argument items[2].foo. Use the flat arguments in tools/list."},
        {"quorvel_add_references", R"({"request_key":"k","items":[{"note_style":"yellow"}]})", "INVALID_ARGUMENT",
         "Invalid items[0].note_style. Allowed: paper, butter, sage, rose, mist, ink."},
        {"quorvel_add_references", R"({"request_key":"k","items":[{"note_style":"ink","x":2}]})", nullptr, {}},
        {"quorvel_add_references", R"({"request_key":"k","items":[3]})", "INVALID_ARGUMENT", "items[0] must be an object."},
        {"quorvel_add_references", R"({"request_key":"k","items":[],"destination":"inbox"})", "INVALID_ARGUMENT",
         "Invalid destination. Allowed: waiting_room."},
        {"quorvel_annotate_references", R"({"request_key":"k","annotations":[{"reference_id":"r"}]})", "INVALID_ARGUMENT",
         "Missing annotations[0].body."},
        {"quorvel_annotate_references", R"({"request_key":"k","annotations":[{"reference_id":"r","body":"b","swatch_index":64}]})",
         "INVALID_ARGUMENT", "annotations[0].swatch_index must be at most 63.0."},
        {"quorvel_file_waiting_room", R"({"request_key":"k","assignments":[{"reference_id":"r","reason":)" + stringOf(601) + "}]}",
         "BUDGET_EXCEEDED", "assignments[0].reason exceeds 600 bytes; shorten the input."},
        {"quorvel_create_board", R"({"title":"t","request_key":"k","description":)" + stringOf(4000) + "}", nullptr, {}},
        {"quorvel_create_board", R"({"title":"t","request_key":"k","description":)" + stringOf(4001) + "}", "BUDGET_EXCEEDED",
         "description exceeds 4000 bytes; shorten the input."},
        {"quorvel_collect_from_url", R"({"urls":["https://a"],"dry_run":true,"request_key":"k"})", nullptr, {}},
        {"quorvel_remove_references", R"({"request_key":"k"})", nullptr, {}},
        {"quorvel_GET_BOARD", "{}", "UNKNOWN_TOOL", "Choose a tool returned by tools/list."},
        {"__approve_proposal", "{}", "UNKNOWN_TOOL", "Choose a tool returned by tools/list."},
    };
    for (const Case& entry : cases) {
        const JsonObject arguments = JsonValue::parse(entry.arguments).toObject();
        // Labels the row in failure output. Only the first 120 bytes are kept because some rows
        // carry 16 KiB of text; the cut may split a multi-byte character, which matters little in
        // a label.
        const QString where = QString::fromLatin1(entry.tool) + u' ' + QString::fromUtf8(entry.arguments.left(120));
        try {
            const QuorvelMCPArguments checked(arguments, QString::fromLatin1(entry.tool));
            EXPECT_EQ(entry.code, nullptr) << where.toStdString();
            // Accepted arguments come back as they were given, with no defaults added and no
            // values converted.
            EXPECT_EQ(checked.values(), arguments);
        } catch (const QuorvelMCPFailure& failure) {
            // A refusal of a row that should pass ends the whole test here, with the refusal's
            // text, before the null code is used as an expected value.
            ASSERT_NE(entry.code, nullptr) << where.toStdString() << ": " << failure.message.toStdString();
            EXPECT_EQ(failure.code, QString::fromLatin1(entry.code)) << where.toStdString();
            EXPECT_EQ(failure.message, entry.message) << where.toStdString();
        }
    }
}

TEST(ToolArguments, AccessorsNeverConvert)
{
    // The constructor checks these values first, so each getter below reads arguments that fit the
    // tool's schema.
    const QuorvelMCPArguments arguments(
        JsonValue::parse(R"({"specimen_text":" B ","image_max_edge":512,"specimen_size_px":12.0,"include_text":false})").toObject(),
        QStringLiteral("quorvel_inspect_references"));
    EXPECT_EQ(arguments.string(QStringLiteral("specimen_text")), QStringLiteral(" B "));
    // A number asked for as a string counts as absent; it is not turned into "512".
    EXPECT_EQ(arguments.string(QStringLiteral("image_max_edge")), std::nullopt);
    EXPECT_EQ(arguments.integer(QStringLiteral("image_max_edge"), 1024), 512);
    // 12.0 was written with a fraction, so it is no integer to this getter and the fallback 0
    // comes back instead of 12.
    EXPECT_EQ(arguments.integer(QStringLiteral("specimen_size_px"), 0), 0);
    // A stored false wins over the fallback true, so the getter tells "false" from "not given".
    EXPECT_EQ(arguments.boolean(QStringLiteral("include_text"), true), false);
    EXPECT_EQ(arguments.boolean(QStringLiteral("image_max_edge"), true), true);
}

} // namespace
} // namespace quorvel
