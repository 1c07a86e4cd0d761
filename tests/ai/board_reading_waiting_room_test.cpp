/*
 * Tests how the Waiting Room is listed for AI tools: the scoring helpers by direct calls, the rest
 * through quorvel_list_waiting_room. A test stores records with fill(), calls the tool in a
 * context that says which boards are readable and writable, and reads the items, boards and labels
 * out of the reply. Items are ordered by updatedAt, so tests choose those times to know which item
 * comes where. Thumbnails travel apart from the items, in the reply's images, and an item's
 * image_index ties the two together.
 */
#include "board_reading_fixture.h"

#include "ai/changes/ai_change_store.h"
#include "ai/bridge/quorvel_mcp_local_bridge.h"
#include "ai/tools/quorvel_waiting_room_listing.h"

#include <QImage>
#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using namespace quorvel::testing;

using Listing = QuorvelWaitingRoomListing;

class WaitingRoomListingTest : public BoardReadingFixture {
protected:
    QuorvelMCPResponse list(JsonObject arguments = {}) { return call(QStringLiteral("quorvel_list_waiting_room"), std::move(arguments)); }
    // Returns a reference, so the reply has to outlive its use. The tests keep each reply in a
    // named variable before passing it here.
    static const JsonArray& items(const QuorvelMCPResponse& reply) { return at(reply, QStringLiteral("items")).toArray(); }

    // Items share the same place and size, which leaves the update time and the ID to decide their
    // order.
    ReferenceRecord item(const QString& text, double updatedAt)
    {
        ReferenceRecord made = record(waitingRoom, QStringLiteral("note"), text, 0, 0, 200, 100);
        made.updatedAt = updatedAt;
        return made;
    }
};

TEST(WaitingRoomScore, FollowsTheFormula)
{
    struct Case {
        std::vector<double> scores;
        double heading;
        double expected;
    };
    // The score is 0.6 times the best value plus 0.4 times the mean of the best three. For 0.9,
    // 0.5 and 0.1 that is 0.54 + 0.2 = 0.74; the second case gives the same, as order does not
    // matter and the fourth value is left out. Heading similarity adds a step: 0.2 at 0.5, 0.1 at
    // 0.4 and nothing at 0.3. With a single 0.8 the mean is also 0.8, and the heading lifts it to
    // 1.0.
    const QList<Case> cases{{{0.9, 0.5, 0.1}, 0, 0.6 * 0.9 + 0.4 * 0.5},
                            {{0.1, 0.9, 0.5, 0.05}, 0, 0.6 * 0.9 + 0.4 * 0.5},
                            {{}, 0.5, 0.2},
                            {{}, 0.4, 0.1},
                            {{}, 0, 0},
                            {{0.8}, 0.9, 1.0},
                            {{0.2, 0.1}, 0.3, 0.6 * 0.2 + 0.4 * 0.15}};
    for (const Case& c : cases) {
        Listing::Group group;
        group.scores = c.scores;
        group.headingSimilarity = c.heading;
        EXPECT_NEAR(Listing::score(group), c.expected, 1e-12);
    }
    struct Reason {
        QString text;
        QSet<QString> signalNames;
    };
    // Signals are recognised from the wording of a reason, whatever its capitals. One reason may
    // yield two signals, and one with no known word yields an empty set.
    for (const Reason& r : {Reason{QStringLiteral("Similar colors"), {QStringLiteral("palette")}},
                            Reason{QStringLiteral("Shared Content words"), {QStringLiteral("semantic")}},
                            Reason{QStringLiteral("Same source, same label"), {QStringLiteral("source"), QStringLiteral("label")}},
                            Reason{QStringLiteral("Semantic and appearance match"), {QStringLiteral("semantic"), QStringLiteral("appearance")}},
                            Reason{QStringLiteral("Nearby"), {}}})
        EXPECT_EQ(Listing::signalsOf(r.text), r.signalNames) << r.text.toStdString();
    // Vectors of different lengths, or of zero magnitude, have no similarity, and the result is
    // empty instead of 0.
    EXPECT_FALSE(Listing::similarity({1, 0}, {1, 0, 0}));
    EXPECT_FALSE(Listing::similarity({0, 0}, {1, 0}));
    // The dot product is 1 and the magnitudes are √2 and 1, so the cosine is 1 / √2, about 0.707.
    EXPECT_NEAR(*Listing::similarity({1, 1}, {1, 0}), std::sqrt(0.5), 1e-6);
}

TEST_F(WaitingRoomListingTest, AnEmptyWaitingRoomSaysSoWithEveryKey)
{
    // Nothing has been stored, so this is the fixture's untouched Waiting Room.
    const QuorvelMCPResponse reply = list();
    EXPECT_EQ(replyStatus(reply), QStringLiteral("empty"));
    EXPECT_EQ(at(reply, QStringLiteral("total_count")).toInteger(), 0);
    EXPECT_TRUE(items(reply).empty());
    EXPECT_FALSE(at(reply, QStringLiteral("has_more")).toBool());
    EXPECT_TRUE(at(reply, QStringLiteral("next_offset")).isNull());
    // The advice on what to do next is the same even with nothing to file, so a client can rely on
    // the key.
    EXPECT_EQ(at(reply, QStringLiteral("next_steps")),
              JsonValue(JsonArray{QStringLiteral("Call quorvel_file_waiting_room with mode \"suggest\" (the user accepts in Quorvel) unless "
                                                 "the user asked you to file directly.")}));
    EXPECT_TRUE(at(reply, QStringLiteral("labels_in_use")).isArray());
    const JsonArray& boards = at(reply, QStringLiteral("boards")).toArray();
    // The Waiting Room is not counted among the boards. The ASSERT guards the read of element 0
    // below.
    ASSERT_EQ(boards.size(), 2u);
    EXPECT_EQ(boards[0][QStringLiteral("title")].toString(), boardA.title);
    EXPECT_TRUE(at(reply, QStringLiteral("message")).toString().startsWith(QStringLiteral("Suggestions come from saved similarity")));
}

TEST_F(WaitingRoomListingTest, PagesNewestFirstWithTiesByReferenceID)
{
    QList<ReferenceRecord> records;
    for (int i = 0; i < 30; ++i)
        records.append(item(QStringLiteral("item %1").arg(i), 1000 + i));
    ReferenceRecord tieA = item(QStringLiteral("tie a"), 5000);
    ReferenceRecord tieB = item(QStringLiteral("tie b"), 5000);
    // Element IDs differ from run to run. Swapping them when needed makes "tie a" the one with the
    // lower reference ID, so the expected order holds each time.
    if (tieB.id() < tieA.id())
        std::swap(tieA.elementID, tieB.elementID);
    // "tie b" is stored first, so a listing that kept stored order for equal times would fail.
    records += {tieB, tieA};
    fill(waitingRoom, records);

    const QuorvelMCPResponse first = list({{QStringLiteral("include_images"), false}});
    ASSERT_EQ(replyStatus(first), QStringLiteral("ok")) << first.encoded().left(300).toStdString();
    EXPECT_EQ(at(first, QStringLiteral("total_count")).toInteger(), 32);
    // Without a limit argument a page holds 24 items. Of the 32 stored, that leaves 8 for the page
    // that starts at offset 24.
    ASSERT_EQ(items(first).size(), 24u);
    EXPECT_EQ(items(first)[0][QStringLiteral("title")].toString(), QStringLiteral("tie a"));
    EXPECT_EQ(items(first)[1][QStringLiteral("title")].toString(), QStringLiteral("tie b"));
    EXPECT_EQ(items(first)[2][QStringLiteral("title")].toString(), QStringLiteral("item 29"));
    EXPECT_EQ(at(first, QStringLiteral("next_offset")).toInteger(), 24);
    const QuorvelMCPResponse second = list({{QStringLiteral("offset"), int64_t(24)}, {QStringLiteral("include_images"), false}});
    EXPECT_EQ(items(second).size(), 8u);
    EXPECT_FALSE(at(second, QStringLiteral("has_more")).toBool());
    // The last page gives a null next_offset, which agrees with has_more being false.
    EXPECT_TRUE(at(second, QStringLiteral("next_offset")).isNull());
    EXPECT_TRUE(second.images.isEmpty());
}

TEST_F(WaitingRoomListingTest, ItemsCarryTheirFactsAndSuggestionsNeverNameTheWaitingRoom)
{
    // Updated later than its twin (2000 against 1000), so it is item 0 in the reply.
    ReferenceRecord poster = labelled(item(QStringLiteral("warm poster type with wide margins"), 2000), QStringLiteral("Warm, Poster"));
    poster.kind = QStringLiteral("image");
    // With its canvas text removed, the poster's listed text has to come from the evidence set on
    // the next line, 500 characters that the reply cuts to 400.
    poster.canvasText.reset();
    poster.evidence = {SearchEvidence{QStringLiteral("Text in image"), QString(500, u'w')}};
    poster.domain = QStringLiteral("example.com");
    poster.fields.insert(QStringLiteral("capturedAt"), QStringLiteral("2026-01-02T03:04:05Z"));
    // Seven colours are given, one more than the reply lists.
    for (const char* hex : {"#111111", "#222222", "#333333", "#444444", "#555555", "#666666", "#777777"})
        poster.colors.push_back(MetadataColor{QString::fromLatin1(hex), 0, {}});
    const ReferenceRecord twin = item(QStringLiteral("warm poster type with wide margins"), 1000);
    fill(waitingRoom, {poster, twin});
    // A heading with two notes in nearly the same words as the waiting items gives board A a
    // strong reason to be suggested.
    fill(boardA, {record(boardA, QStringLiteral("note"), QStringLiteral("Warm posters"), 0, 0, 300, 40),
                  record(boardA, QStringLiteral("note"), QStringLiteral("warm poster type with wide margins"), 0, 60, 200, 100),
                  record(boardA, QStringLiteral("note"), QStringLiteral("warm poster type and margins"), 220, 60, 200, 100)});

    // Board A stays readable but can no longer be written to. It must still be suggested and
    // listed, with writable set to false.
    QuorvelWriteService::Context context = aiContext();
    context.writable.remove(boardA.id);
    const QuorvelMCPResponse reply = call(QStringLiteral("quorvel_list_waiting_room"), {{QStringLiteral("include_images"), false}}, context);
    ASSERT_EQ(items(reply).size(), 2u);
    const JsonValue& first = items(reply)[0];
    EXPECT_EQ(first[QStringLiteral("reference_id")].toString(), poster.id());
    EXPECT_EQ(first[QStringLiteral("labels")], JsonValue(JsonArray{QStringLiteral("Warm"), QStringLiteral("Poster")}));
    EXPECT_EQ(first[QStringLiteral("palette")].toArray().size(), 6u);
    EXPECT_EQ(first[QStringLiteral("text")].toString().size(), 400);
    EXPECT_EQ(first[QStringLiteral("source_domain")].toString(), QStringLiteral("example.com"));
    EXPECT_EQ(first[QStringLiteral("captured_at")].toString(), QStringLiteral("2026-01-02T03:04:05Z"));
    const JsonValue& second = items(reply)[1];
    // Facts an item lacks are left out of its object, not sent as null or empty values.
    // image_index is absent because images were switched off for this call.
    for (const char* key : {"labels", "palette", "text", "pending_suggestion", "image_index"})
        EXPECT_FALSE(second.contains(QString::fromLatin1(key))) << key;
    EXPECT_EQ(second[QStringLiteral("captured_at")].toString(), QString());

    bool suggestedA = false;
    for (const JsonValue& listed : items(reply)) {
        for (const JsonValue& suggestion : listed[QStringLiteral("destination_suggestions")].toArray()) {
            EXPECT_NE(suggestion[QStringLiteral("board_id")].toString(), uuidText(waitingRoom.id));
            // Weak matches are held back: a suggestion needs a score of at least 0.15 to be
            // listed.
            EXPECT_GE(suggestion[QStringLiteral("score")].toDouble(), 0.15);
            suggestedA = suggestedA || suggestion[QStringLiteral("board_id")].toString() == uuidText(boardA.id);
        }
    }
    // Without this check, a reply with no suggestions would skip the inner loop and pass.
    EXPECT_TRUE(suggestedA) << reply.encoded().toStdString();
    for (const JsonValue& board : at(reply, QStringLiteral("boards")).toArray()) {
        EXPECT_NE(board[QStringLiteral("board_id")].toString(), uuidText(waitingRoom.id));
        if (board[QStringLiteral("board_id")].toString() == uuidText(boardA.id)) {
            EXPECT_FALSE(board[QStringLiteral("writable")].toBool());
        }
    }
}

TEST_F(WaitingRoomListingTest, AHiddenWaitingRoomIsRefused)
{
    // The room holds an item, so the refusal cannot be mistaken for the answer an empty room
    // gives.
    fill(waitingRoom, {item(QStringLiteral("secret"), 1)});
    const QuorvelMCPResponse reply = call(QStringLiteral("quorvel_list_waiting_room"), {}, contextWithout({waitingRoom.id}));
    EXPECT_EQ(replyStatus(reply), QStringLiteral("ACCESS_DENIED"));
    EXPECT_EQ(replyText(reply, QStringLiteral("message")), QStringLiteral("The Waiting Room is hidden from AI tools in Quorvel."));
    EXPECT_TRUE(reply.isError);
}

TEST_F(WaitingRoomListingTest, ThumbnailsKeepToTheirBudget)
{
    // The items are notes without preview files and still get thumbnails. Falling update times fix
    // their order, so the expected indexes can be written down in advance.
    fill(waitingRoom, {item(QStringLiteral("one"), 3), item(QStringLiteral("two"), 2), item(QStringLiteral("three"), 1)});
    struct Case {
        JsonObject arguments;
        QList<int64_t> indexes; // -1: no image_index
    };
    // Thumbnails go to the first items until the budget is spent: with 2 allowed, the third item
    // is listed without an index. A budget of 0 has the same effect as switching images off.
    const QList<Case> cases{{{}, {0, 1, 2}},
                            {{{QStringLiteral("max_images"), int64_t(2)}}, {0, 1, -1}},
                            {{{QStringLiteral("max_images"), int64_t(0)}}, {-1, -1, -1}},
                            {{{QStringLiteral("include_images"), false}}, {-1, -1, -1}}};
    for (const Case& c : cases) {
        const QuorvelMCPResponse reply = list(c.arguments);
        QList<int64_t> indexes;
        for (const JsonValue& listed : items(reply))
            indexes.append(listed.contains(QStringLiteral("image_index")) ? listed[QStringLiteral("image_index")].toInteger() : -1);
        EXPECT_EQ(indexes, c.indexes);
        // The number of images must equal the number of items that point at one, so no image is
        // sent that nothing refers to.
        EXPECT_EQ(reply.images.size(), std::count_if(c.indexes.begin(), c.indexes.end(), [](int64_t i) { return i >= 0; }));
    }
}

// Thumbnails that would pass the bridge's frame stop before it, and the
// reply says so.
TEST_F(WaitingRoomListingTest, ThumbnailsStopBeforeTheReplyOutgrowsTheBridgeFrame)
{
    // Random pixels compress badly, which makes each thumbnail large. The fixed seed gives the
    // same picture, and so about the same sizes, on each run.
    QImage noise(768, 768, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, random.generate() | 0xff000000u);
    const QString path = QDir(waitingRoom.url).filePath(QStringLiteral("assets/ab/noise.png"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    ASSERT_TRUE(noise.save(path));
    QList<ReferenceRecord> records;
    // All 24 records share the one file, since what matters is the total size of the encoded
    // thumbnails, not their content.
    for (int i = 0; i < 24; ++i) {
        ReferenceRecord image = record(waitingRoom, QStringLiteral("image"), QStringLiteral("noise %1").arg(i), 0, 0);
        image.previewPath = path;
        image.updatedAt = 100 - i;
        records.append(image);
    }
    fill(waitingRoom, records);
    // Asks for a thumbnail for each of the 24 items at the picture's full edge of 768, so that the
    // size limit and not max_images ends the run.
    const QuorvelMCPResponse reply = list({{QStringLiteral("max_images"), int64_t(24)}, {QStringLiteral("image_max_edge"), int64_t(768)}});
    ASSERT_EQ(replyStatus(reply), QStringLiteral("ok"));
    // Measured on the encoded reply, so the text form of the images and the rest of the reply
    // count as well.
    EXPECT_LE(reply.encoded().size(), QuorvelMCPLocalBridge::kResponseBudget);
    // Together with the next line this shows that the tool stops part way: it neither drops all
    // thumbnails nor sends the full 24.
    EXPECT_GT(reply.images.size(), 0);
    EXPECT_LT(reply.images.size(), 24);
    EXPECT_TRUE(replyText(reply, QStringLiteral("message")).contains(QStringLiteral("Thumbnails stopped after")));
    qsizetype withIndex = 0;
    for (const JsonValue& listed : items(reply))
        withIndex += listed.contains(QStringLiteral("image_index")) ? 1 : 0;
    // Items past the stopping point must not carry an index, as it would point beyond the end of
    // the images.
    EXPECT_EQ(withIndex, reply.images.size());
}

TEST_F(WaitingRoomListingTest, LabelsInUseLeaveOutHiddenBoards)
{
    fill(waitingRoom, {labelled(item(QStringLiteral("one"), 1), QStringLiteral("Warm"))});
    // This label is used on board B and nowhere else, so its appearance in a reply can come from
    // that board alone.
    fill(boardB, {labelled(record(boardB, QStringLiteral("image"), QStringLiteral("secret"), 0, 0), QStringLiteral("Quillsecret"))});
    const QuorvelMCPResponse hidden = call(QStringLiteral("quorvel_list_waiting_room"), {{QStringLiteral("include_images"), false}},
                                           contextWithout({boardB.id}));
    EXPECT_FALSE(hidden.encoded().contains("Quillsecret"));
    // What remains is "Warm", from the Waiting Room itself.
    EXPECT_EQ(at(hidden, QStringLiteral("labels_in_use")).toArray().size(), 1u);
    // The same listing with board B readable does show the label, which proves that the first call
    // left it out because the board was hidden.
    EXPECT_TRUE(list({{QStringLiteral("include_images"), false}}).encoded().contains("Quillsecret"));
}

} // namespace
} // namespace quorvel
