// Replies of the "--mcp" server that must match what happened: a call too
// large for the bridge is told which argument broke which limit, and a line
// that is not JSON as a whole still gets its id back when the id reads.
#include "ai/bridge/quorvel_mcp_local_bridge.h"
#include "ai/bridge/quorvel_mcp_server.h"
#include "ai/bridge/quorvel_mcp_stdio_transport.h"

#include <gtest/gtest.h>

#include <thread>
#include <unistd.h>

namespace quorvel {
namespace {

// Parentheses pick the count-and-value constructor, giving count copies of value; braces could be
// taken as a list of two elements.
JsonArray repeated(const JsonValue& value, int count)
{
    return JsonArray(size_t(count), value);
}

// Four oversized calls go through handle, then one small one. The bridge function given to the
// server only counts and answers ok, so the counter shows which calls got past the size checks.
TEST(McpServerReplies, ACallTooLargeForTheBridgeNamesTheArgumentAndItsLimit)
{
    int bridged = 0;
    QuorvelMCPServer server(QStringLiteral("session"), [&](const QuorvelMCPRequest&) {
        ++bridged;
        return QuorvelMCPResponse{JsonObject{{QStringLiteral("status"), QStringLiteral("ok")}}, {}, false};
    });
    // The letter is ASCII, so each character is one byte in UTF-8 and the length asked for is also
    // the size in bytes.
    const auto text = [](int bytes) { return QString(bytes, u'x'); };
    // Written compactly, one note is 28 + 1900 + 2 = 1930 bytes. Fifty of them with 49 commas and
    // two brackets make 96,551 bytes, or 94.3 KiB, which the expected message rounds up to 95.
    JsonArray notes = repeated(JsonObject{{QStringLiteral("reference_id"), QStringLiteral("r")}, {QStringLiteral("body"), text(1900)}}, 50);
    struct Case {
        const char* name;
        QString tool;
        JsonObject arguments;
        QString code;
        QString message;
    };
    // The first three cases break the item limit of a single argument. The last breaks only the
    // total: 96,551 bytes of annotations and three texts of 16,000 make over 141 KiB against 128
    // KiB, and the message must name the largest argument.
    const QList<Case> cases{
        {"10,000 urls", QStringLiteral("quorvel_collect_from_url"),
         JsonObject{{QStringLiteral("urls"), repeated(QStringLiteral("https://example.com/a/long/path/to/a/page"), 10000)},
                    {QStringLiteral("request_key"), QStringLiteral("k")}},
         QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("urls allows at most 10 items.")},
        {"100,000 items", QStringLiteral("quorvel_add_references"),
         JsonObject{{QStringLiteral("items"), repeated(JsonObject{}, 100000)}, {QStringLiteral("request_key"), QStringLiteral("k")}},
         QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("items allows at most 50 items.")},
        {"1,000,000 reference_ids", QStringLiteral("quorvel_render_board"),
         JsonObject{{QStringLiteral("board_id"), QStringLiteral("b")}, {QStringLiteral("reference_ids"), repeated(QStringLiteral("r"), 1000000)}},
         QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("reference_ids allows at most 200 items.")},
        {"every argument within its limit, all of them too many", QStringLiteral("quorvel_annotate_references"),
         JsonObject{{QStringLiteral("annotations"), notes},
                    {QStringLiteral("request_key"), text(16000)},
                    {QStringLiteral("changeset_id"), text(16000)},
                    {QStringLiteral("changeset_title"), text(16000)}},
         QStringLiteral("BUDGET_EXCEEDED"),
         QStringLiteral("annotations holds 95 KiB; one call carries at most 128 KiB of arguments. Split it over several calls.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A refused call still comes back as a tool result, with isError set and the reason in
        // structuredContent, so the checks read the result and expect no exception.
        const JsonValue result = server.handle(QStringLiteral("tools/call"),
                                               JsonValue(JsonObject{{QStringLiteral("name"), c.tool}, {QStringLiteral("arguments"), c.arguments}}));
        EXPECT_TRUE(result[QStringLiteral("isError")].toBool());
        const JsonValue& payload = result[QStringLiteral("structuredContent")];
        EXPECT_EQ(payload[QStringLiteral("status")].toString().toStdString(), c.code.toStdString());
        EXPECT_EQ(payload[QStringLiteral("message")].toString().toStdString(), c.message.toStdString());
    }
    // None of the four may reach the bridge function; a refusal made after forwarding would show
    // here.
    EXPECT_EQ(bridged, 0);

    // A call that fits goes on to the application as before.
    const JsonValue fits = server.handle(QStringLiteral("tools/call"),
                                         JsonValue(JsonObject{{QStringLiteral("name"), QStringLiteral("quorvel_get_board")},
                                                              {QStringLiteral("arguments"), JsonObject{{QStringLiteral("board_id"), QStringLiteral("b")}}}}));
    EXPECT_FALSE(fits[QStringLiteral("isError")].toBool());
    EXPECT_EQ(bridged, 1);
}

// Calls readableID directly on whole lines, without a transport. Only a string or number under the
// key "id" of the outermost object counts; each other case must give nullopt.
TEST(McpServerReplies, TheIdOfALineThatDoesNotParseIsReadWhereItCanBe)
{
    // Most lines are raw strings, so their backslashes reach the reader as JSON escapes. The
    // invalid UTF-8 line needs an ordinary literal, because there \xff must become one real byte.
    // In the escaped quote case the text contains "id": 3, yet the answer must be 8, from the real
    // key behind it.
    const struct {
        const char* name;
        QByteArray line;
        // A null id gives nullopt just as a missing one does, so callers cannot tell the two
        // apart.
        std::optional<JsonValue> id;
    } cases[] = {
        {"NaN in the arguments", R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"arguments":{"x":NaN}}})", JsonValue(7)},
        {"id after the fault", R"({"jsonrpc":"2.0","method":"tools/call","params":{"x":NaN},"id":"call-3"})", JsonValue(QStringLiteral("call-3"))},
        {"invalid UTF-8", "{\"jsonrpc\":\"2.0\",\"id\":12,\"params\":{\"t\":\"\xff\"}}", JsonValue(12)},
        {"spaces around the colon", "{ \"id\" :\t4.5 , \"x\": NaN}", JsonValue(4.5)},
        {"an escaped quote before it", R"({"a":"say \"id\": 3","id":8,"x":NaN})", JsonValue(8)},
        {"only a nested id", R"({"params":{"id":5,"x":NaN}})", std::nullopt},
        {"id as a list item", R"({"params":["id",NaN]})", std::nullopt},
        {"id inside a text", R"({"a":"\"id\":3","x":NaN})", std::nullopt},
        {"id that does not read", R"({"id":NaN})", std::nullopt},
        {"null id", R"({"id":null,"x":NaN})", std::nullopt},
        {"id that is an object", R"({"id":{"a":1},"x":NaN})", std::nullopt},
        {"no id at all", R"({"jsonrpc":"2.0","method":"ping","x":NaN})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QuorvelMCPStdioTransport::readableID(c.line), c.id);
    }
}

// Through the real pipes: the NaN line is answered at once with its id, the
// lone half of a surrogate pair no longer makes a line unreadable.
TEST(McpServerReplies, ABadLineIsAnsweredWithItsIdOverTheWire)
{
    // The transport reads from input[0] and writes to output[1]; the test holds the opposite ends
    // and plays the client.
    int input[2], output[2];
    ASSERT_EQ(::pipe(input), 0);
    ASSERT_EQ(::pipe(output), 0);
    QuorvelMCPStdioTransport transport(input[0], output[1]);
    // Written inside the handler and read by the test only after the server thread has been
    // joined.
    QString seen;
    std::thread server([&] {
        transport.run(
            [&](const QString&, const JsonValue& params) {
                seen = params[QStringLiteral("t")].toString();
                return JsonValue(JsonObject{});
            },
            [](const QString&, const JsonValue&) {});
    });
    const QByteArray lines = QByteArrayLiteral("{\"jsonrpc\":\"2.0\",\"id\":41,\"method\":\"tools/call\",\"params\":{\"x\":NaN}}\n")
        + QByteArrayLiteral("{\"jsonrpc\":\"2.0\",\"id\":42,\"method\":\"tools/call\",\"params\":{\"t\":\"a\\ud83db\"}}\n");
    ASSERT_EQ(::write(input[1], lines.constData(), size_t(lines.size())), lines.size());
    ::close(input[1]);
    // Closing input[1] gives the transport its end of input, which lets run return. The test then
    // closes output[1], so it counts on both answers having been written by this point.
    server.join();
    ::close(output[1]);
    QByteArray answers;
    char chunk[4096];
    // read returns 0 only once the write end is closed, so output[1] has to be closed before this
    // loop or it would never end.
    for (ssize_t got; (got = ::read(output[0], chunk, sizeof chunk)) > 0;)
        answers.append(chunk, got);
    ::close(output[0]);
    ::close(input[0]);

    // Keyed by id, so the checks do not depend on the order in which the two answers were written.
    std::map<int64_t, JsonValue> byID;
    for (const QByteArray& line : answers.split('\n')) {
        if (!line.isEmpty()) {
            const JsonValue reply = JsonValue::parse(line);
            byID[reply[QStringLiteral("id")].toInteger()] = reply;
        }
    }
    // Must stop the test on a wrong count: operator[] on a map would quietly insert an empty reply
    // for a missing id.
    ASSERT_EQ(byID.size(), 2u) << answers.toStdString();
    EXPECT_EQ(byID[41][QStringLiteral("error")][QStringLiteral("code")].toInteger(), JsonRpcError::kParseError);
    EXPECT_TRUE(byID[42].contains(QStringLiteral("result")));
    // The lone surrogate arrives as the replacement character, with the letters on both sides
    // kept.
    EXPECT_EQ(seen, QStringLiteral("a\uFFFDb"));
}

} // namespace
} // namespace quorvel
