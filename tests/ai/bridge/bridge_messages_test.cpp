/*
 * Pins the JSON form of the records that cross the bridge: requests, replies and the scopes that
 * name boards. Text goes through decode or fromJson into a record, whose fields are looked at, and
 * back through encoded or toJson, whose bytes are compared exactly. A record that lacks a needed
 * field or holds one of the wrong type has to end in a JsonValueError.
 */
#include "ai/bridge/quorvel_mcp_request.h"
#include "ai/bridge/quorvel_mcp_response.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(BridgeMessages, RequestWithoutOptionalFieldsStaysWithoutThem)
{
    // The unknown key version is passed over in reading, so it is missing from the text written
    // back. The limit of 2.0 must stay a double, or it would be written as 2.
    const QuorvelMCPRequest request = QuorvelMCPRequest::decode(R"({"name":"n","arguments":{"limit":2.0},"connectionID":"c","version":3})");
    EXPECT_FALSE(request.client.has_value());
    EXPECT_FALSE(request.elicitation.has_value());
    EXPECT_TRUE(request.arguments.at(QStringLiteral("limit")).isDouble());
    EXPECT_EQ(request.encoded(), QByteArray(R"({"arguments":{"limit":2.0},"connectionID":"c","name":"n"})"));
}

TEST(BridgeMessages, RefusesIncompleteOrMistypedRecords)
{
    // Each text has a single flaw: a missing field, a field of the wrong type, or an array in
    // place of the whole object.
    const char* requests[] = {R"({"arguments":{},"connectionID":"c"})", R"({"name":"n","connectionID":"c"})",
                              R"({"name":"n","arguments":{}})", R"({"name":1,"arguments":{},"connectionID":"c"})",
                              R"({"name":"n","arguments":[],"connectionID":"c"})",
                              R"({"name":"n","arguments":{},"connectionID":"c","elicitation":"yes"})", "[]"};
    for (const char* text : requests)
        EXPECT_THROW(QuorvelMCPRequest::decode(text), JsonValueError) << text;
    // The last two fail inside an image: one has no height, the other a height of 1.5 where a
    // whole number is needed.
    const char* replies[] = {R"({"payload":{},"isError":false})", R"({"images":[],"isError":false})", R"({"payload":{},"images":[]})",
                             R"({"payload":{},"images":[{"referenceID":"r","data":"d","mimeType":"m","width":1}],"isError":false})",
                             R"({"payload":{},"images":[{"referenceID":"r","data":"d","mimeType":"m","width":1,"height":1.5}],"isError":false})"};
    for (const char* text : replies)
        EXPECT_THROW(QuorvelMCPResponse::decode(text), JsonValueError) << text;
}

TEST(BridgeMessages, ReplyRoundTripsWithItsImages)
{
    // Written without spaces and with sorted keys at each level, since the last check compares it
    // byte for byte with what the reply encodes to.
    const QByteArray text =
        R"({"images":[{"data":"QUJD","height":2,"mimeType":"image/jpeg","referenceID":"R","width":3},)"
        R"({"data":"","fallbackFonts":["Noto Sans"],"height":1,"mimeType":"image/jpeg","referenceID":"F","width":1}],)"
        R"("isError":false,"payload":{"status":"ok"}})";
    const QuorvelMCPResponse reply = QuorvelMCPResponse::decode(text);
    ASSERT_EQ(reply.images.size(), 2);
    EXPECT_FALSE(reply.images[0].fallbackFonts.has_value());
    EXPECT_EQ(reply.images[1].fallbackFonts, QStringList{QStringLiteral("Noto Sans")});
    EXPECT_EQ(reply.encoded(), text);
}

} // namespace
} // namespace quorvel

#include "ai/bridge/quorvel_mcp_scope.h"

namespace quorvel {
namespace {

TEST(BridgeMessages, ScopesCarryTheirBoardsAsUpperCaseUuids)
{
    const QUuid board = QUuid::fromString(QStringLiteral("{0f8b2c1e-3c2a-4b7d-9e61-5a4d3c2b1a09}"));
    const QuorvelMCPScope scope{QStringLiteral("S"), QStringLiteral("Moods"), QStringLiteral("board"), {board}};
    const QByteArray text = scope.toJson().serialize();
    EXPECT_EQ(text, QByteArray(R"({"boardIDs":["0F8B2C1E-3C2A-4B7D-9E61-5A4D3C2B1A09"],"id":"S","title":"Moods","type":"board"})"));
    // Either case is read.
    EXPECT_EQ(QuorvelMCPScope::fromJson(JsonValue::parse(
                  R"({"boardIDs":["0f8b2c1e-3c2a-4b7d-9e61-5a4d3c2b1a09"],"id":"S","title":"Moods","type":"board","extra":1})")),
              scope);
    // Refused are an unknown type, a board that is no UUID and a missing boardIDs.
    for (const char* bad : {R"({"id":"S","title":"T","type":"shelf","boardIDs":[]})", R"({"id":"S","title":"T","type":"board","boardIDs":["x"]})",
                            R"({"id":"S","title":"T","type":"board"})"})
        EXPECT_THROW(QuorvelMCPScope::fromJson(JsonValue::parse(bad)), JsonValueError) << bad;
}

} // namespace
} // namespace quorvel
