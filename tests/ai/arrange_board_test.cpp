// quorvel_arrange_board: the sections it lays out, what it leaves alone,
// approval for the user's items, the grouping check and what repeats keep.
#include "ai/ai_write_fixture.h"
#include "ai/read/read_fixture.h"
#include "platform/uuid_text.h"

#include <QMap>

#include <cmath>
#include <optional>

namespace quorvel::testing {
namespace {

// Sends arrange requests through the write service and compares both the reply and the stored
// elements with what was expected. Each test puts elements on the fixture's board, names them by
// board and element id in sections, calls arrange and reads them back with on. Elements passed
// through aiOwned count as the AI's and the others as the user's, which decides whether they may
// move without approval. A request key is tied to one set of arguments, so further calls in a test
// need keys of their own.
QString quoted(const QString& text) { return QStringLiteral("\u201C") + text + QStringLiteral("\u201D"); }

// The board's name, Layout, appears in summaries and skip reasons that the tests compare word for
// word, so a rename has to be followed there. The fixture is built anew for each test, which lets
// keys such as k1 recur from test to test.
class ArrangeBoard : public AIWriteFixture {
protected:
    ArrangeBoard()
    {
        writer->installAddingTools();
        layoutBoard = awaitResult(workspaceStore->createBoard(QStringLiteral("Layout"), std::nullopt));
        workspaceStore->refresh();
    }

    // The element is taken by value, so the caller's own copy keeps its old provenance. The client
    // can be set only once madeNow has filled the provenance.
    static CanvasElement aiOwned(CanvasElement element)
    {
        element.provenance = ElementProvenance::madeNow(ElementProvenance::Author::AI);
        element.provenance->client = QStringLiteral("Claude");
        return element;
    }

    // Pixels and board size share one ratio, 960 / 720 = 320 / 240 = 4:3. The tile sizes expected
    // of the justified layout rest on it: a width of 283 gives a height of 212.25, stored as 212.
    static CanvasElement aiImage(double x, double y, QSize pixels = QSize(960, 720), QSizeF size = QSizeF(320, 240))
    {
        CanvasElement image = aiOwned(readImage(qRgb(200, 120, 40), x, y, QString(), pixels));
        image.size = size;
        return image;
    }

    QString ref(const CanvasElement& element, const BoardInfo* board = nullptr) const
    {
        return uuidText((board ? *board : layoutBoard).id) + u':' + uuidText(element.id);
    }

    // An empty layout leaves the key out of the request instead of sending an empty string. The
    // ids go in unchecked, repeats and malformed ones included, which the test of skipped items
    // relies on.
    static JsonObject section(const QString& title, const QStringList& ids, const QString& layout = QString())
    {
        JsonArray refs;
        for (const QString& id : ids)
            refs.emplace_back(id);
        JsonObject object{{QStringLiteral("title"), title}, {QStringLiteral("reference_ids"), refs}};
        if (!layout.isEmpty())
            object.insert_or_assign(QStringLiteral("layout"), layout);
        return object;
    }

    // A board_id in extra wins over the fixture's board, which is how a test aims at the waiting
    // room. The key and the sections work the other way round: they are written last and replace
    // entries of the same name.
    QuorvelMCPRequest arrangeRequest(JsonArray sections, JsonObject extra, const QString& key) const
    {
        JsonObject arguments = std::move(extra);
        if (!arguments.count(QStringLiteral("board_id")))
            arguments.insert_or_assign(QStringLiteral("board_id"), uuidText(layoutBoard.id));
        arguments.insert_or_assign(QStringLiteral("request_key"), key);
        arguments.insert_or_assign(QStringLiteral("sections"), std::move(sections));
        return request(QStringLiteral("quorvel_arrange_board"), arguments);
    }

    // The default key suits one set of arguments per test. Sent again with the same arguments it
    // brings back the earlier reply, and with others a REQUEST_KEY_CONFLICT.
    QuorvelMCPResponse arrange(JsonArray sections, JsonObject extra = {}, const QString& key = QStringLiteral("k1"),
                               std::optional<QuorvelWriteService::Context> context = std::nullopt)
    {
        return executed(writer, arrangeRequest(std::move(sections), std::move(extra), key), context ? *context : aiContext());
    }

    // Reads the board anew on each call, so the element comes back as it is stored now. If its id
    // is gone, a default element is returned, which a comparison with the original then exposes.
    CanvasElement on(const CanvasElement& element)
    {
        for (const CanvasElement& e : elementsOf(layoutBoard)) {
            if (e.id == element.id)
                return e;
        }
        return {};
    }

    BoardInfo layoutBoard;
};

TEST_F(ArrangeBoard, LaysOutAJustifiedSectionUnderAHeadingAndReplaysTheSameReply)
{
    const CanvasElement r1 = aiImage(0, 0), r2 = aiImage(900, 500), r3 = aiImage(-700, 300);
    putElements(layoutBoard, {r1, r2, r3});

    const JsonArray sections{section(QStringLiteral("Moodboard"), {ref(r1), ref(r2), ref(r3)}, QStringLiteral("justified"))};
    const QuorvelMCPResponse reply = arrange(sections);
    ASSERT_EQ(replyStatus(reply), u"ok") << replyText(reply, QStringLiteral("message")).toStdString();
    EXPECT_EQ(replyText(reply, QStringLiteral("summary")), QStringLiteral("Arranged 3 references on ") + quoted(QStringLiteral("Layout")));
    // The figures fit the box of the two rows without the heading, 590 wide and 212 + 24 + 240 =
    // 476 high. Its aspect is 590 / 476 = 1.24, given as 1.2. The pictures cover 2 * 283 * 212 +
    // 320 * 240 = 196792 of its 280840 square points, given as 0.7.
    EXPECT_EQ(reply.payload.at(QStringLiteral("layout")),
              JsonValue(JsonObject{{QStringLiteral("aspect"), 1.2}, {QStringLiteral("coverage"), 0.7},
                                   {QStringLiteral("single_item_sections"), JsonArray{}}}));
    EXPECT_EQ(reply.payload.at(QStringLiteral("skipped")).toArray().size(), 0u);

    const CanvasElement a = on(r1), b = on(r2), c = on(r3);
    // Two pictures fill the first row with a gap of 24 between them: 283 + 24 + 283 = 590. The
    // third is alone in the last row and keeps its size instead of being stretched to 590. That
    // row starts 212 + 24 = 236 below the first.
    EXPECT_EQ(a.size, QSizeF(283, 212));
    EXPECT_EQ(b.size, QSizeF(283, 212));
    EXPECT_EQ(c.size, QSizeF(320, 240));
    EXPECT_EQ(b.position.x() - a.position.x(), 307);
    EXPECT_EQ(c.position.y() - a.position.y(), 236);
    EXPECT_EQ(std::fmod(a.position.x(), 16.0), 0);
    for (const CanvasElement& e : {a, b, c})
        EXPECT_EQ(e.provenance->section, QStringLiteral("Moodboard"));

    QList<CanvasElement> headings;
    // The tool creates the heading itself, so its id is not known here and it is found by what
    // isSectionHeading accepts. It has to be as wide as the full row, share its left edge and end
    // 16 points above it.
    for (const CanvasElement& e : elementsOf(layoutBoard)) {
        if (QuorvelWriteService::isSectionHeading(e))
            headings.append(e);
    }
    ASSERT_EQ(headings.size(), 1);
    EXPECT_EQ(*headings[0].kind.noteText(), u"Moodboard");
    EXPECT_EQ(headings[0].size.width(), 590);
    EXPECT_EQ(a.position.y() - headings[0].rect().bottom(), 16);
    EXPECT_EQ(headings[0].position.x(), a.position.x());

    // The same key and arguments answer the same reply again; other arguments under it are refused.
    QuorvelMCPResponse again = arrange(sections);
    // The replayed mark is the one difference allowed, so it is taken out before the encoded
    // replies are compared.
    EXPECT_EQ(again.payload.at(QStringLiteral("replayed")), JsonValue(true));
    again.payload.erase(QStringLiteral("replayed"));
    EXPECT_EQ(again.encoded(), reply.encoded());
    EXPECT_EQ(replyStatus(arrange(JsonArray{section(QStringLiteral("Other name"), {ref(r1)})})), u"REQUEST_KEY_CONFLICT");
}

TEST_F(ArrangeBoard, RefusesWholeCallsAndReportsNothingToArrange)
{
    const CanvasElement r1 = aiImage(0, 0);
    putElements(layoutBoard, {r1});
    BoardInfo inbox;
    for (const BoardInfo& container : workspaceStore->referenceContainers()) {
        if (container.isInbox)
            inbox = container;
    }
    // Without this check a missing inbox would leave a default id in the first case, which would
    // then no longer test the waiting room.
    ASSERT_TRUE(inbox.isInbox);
    struct Case {
        const char* name;
        JsonObject extra;
        JsonArray sections;
        const char* status;
        QString message;
    };
    // The first case breaks two rules at once, a waiting room and no sections, so its message
    // shows which check comes first. The last one has sections without ids, which is answered with
    // a status of its own and not as an invalid argument.
    const QList<Case> cases{
        {"waiting room before the empty list", {{QStringLiteral("board_id"), uuidText(inbox.id)}}, JsonArray{}, "INVALID_ARGUMENT",
         QStringLiteral("The Waiting Room is a grid; arrange a board instead.")},
        {"empty list", {}, JsonArray{}, "INVALID_ARGUMENT", QStringLiteral("sections must list at least one section.")},
        {"only empty sections", {}, JsonArray{section(QStringLiteral("A"), {}), section(QStringLiteral("B"), {})}, "nothing_to_arrange",
         QStringLiteral("Every section was empty or its items were already in place.")},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QuorvelMCPResponse reply = arrange(c.sections, c.extra, QStringLiteral("r%1").arg(++n));
        EXPECT_EQ(replyStatus(reply), QString::fromUtf8(c.status)) << c.name;
        EXPECT_EQ(replyText(reply, QStringLiteral("message")), c.message) << c.name;
    }
    EXPECT_EQ(on(r1), r1);
}

TEST_F(ArrangeBoard, LeavesTheUsersItemsInPlaceUnlessApprovedForScopeAll)
{
    const CanvasElement mine = readNote(QStringLiteral("my note"), 2000, 2000);
    const CanvasElement r1 = aiImage(0, 0), r2 = aiImage(400, 0);
    putElements(layoutBoard, {mine, r1, r2});
    // Skipped entries come back in the order of the request and do not fail the call: the user's
    // note, the second mention of r1 and the malformed id are reported while the call still
    // answers ok.
    const JsonArray sections{section(QStringLiteral("Set"), {ref(r1), ref(mine), ref(r2), ref(r1), QStringLiteral("nonsense")})};

    const QuorvelMCPResponse reply = arrange(sections);
    ASSERT_EQ(replyStatus(reply), u"ok") << replyText(reply, QStringLiteral("message")).toStdString();
    const JsonArray skipped = reply.payload.at(QStringLiteral("skipped")).toArray();
    ASSERT_EQ(skipped.size(), 3u);
    EXPECT_EQ(skipped[0], JsonValue(QuorvelWriteService::skip(ref(mine), QStringLiteral("USER_ITEM"),
                                                              QStringLiteral("This is the user's item; it stays in place. Use scope \"all\" "
                                                                             "(needs approval) to move it."))));
    EXPECT_EQ(skipped[1][QStringLiteral("code")].toString(), u"DUPLICATE_IN_REQUEST");
    EXPECT_EQ(skipped[2], JsonValue(QuorvelWriteService::skip(QStringLiteral("nonsense"), QStringLiteral("NOT_ON_BOARD"),
                                                              QStringLiteral("Not on ") + quoted(QStringLiteral("Layout")) + u'.')));
    EXPECT_EQ(on(mine), mine) << "the user's note did not move";

    // The scope changes the arguments, so this call needs a new key. The count of 1 covers the
    // user's note and leaves out the two AI pictures. Nothing moves while approval is pending, and
    // the request expires after 900 seconds, which is 15 minutes.
    const QuorvelMCPResponse asked = arrange(sections, {{QStringLiteral("scope"), QStringLiteral("all")}}, QStringLiteral("k2"));
    ASSERT_EQ(replyStatus(asked), u"APPROVAL_REQUIRED");
    EXPECT_EQ(replyText(asked, QStringLiteral("summary")),
              QStringLiteral("Claude wants to regroup 1 of your references on ") + quoted(QStringLiteral("Layout")) + u'.');
    const QDateTime expires = QDateTime::fromString(replyText(asked, QStringLiteral("expires_at")), Qt::ISODate);
    EXPECT_EQ(clock->now().secsTo(expires), 900);
    EXPECT_EQ(on(mine), mine);
}

TEST_F(ArrangeBoard, RefusesAPlanThatWouldReadBackInAnotherGroup)
{
    // A heading too long to read as one: the items would belong to no group of that name.
    const CanvasElement r1 = aiImage(0, 0), r2 = aiImage(400, 0);
    putElements(layoutBoard, {r1, r2});
    const QList<CanvasElement> before = elementsOf(layoutBoard);
    // This is a single word, so the limit of 20 words is not the one it breaks.
    const QString title = QString(200, u'W');
    const QuorvelMCPResponse reply = arrange(JsonArray{section(title, {ref(r1), ref(r2)})});
    ASSERT_EQ(replyStatus(reply), u"LAYOUT_NOT_VERIFIED") << replyText(reply, QStringLiteral("message")).toStdString();
    EXPECT_TRUE(replyText(reply, QStringLiteral("message")).startsWith(QStringLiteral("2 of 2 items would not end up in the group you asked for: ")));
    EXPECT_TRUE(replyText(reply, QStringLiteral("message"))
                    .endsWith(QStringLiteral(". Nothing was changed. A section title reads as a heading only with at most 20 words on "
                                             "at most 3 lines; shorten ") + quoted(title) + u'.'));
    // The whole board is compared, so a heading left behind by the refused plan would show up as
    // well as a moved picture.
    EXPECT_EQ(elementsOf(layoutBoard), before);
}

// Repeated calls keep the size of notes, palettes, fonts and links; long
// titles still verify; the reply lists each section's items by id.
TEST_F(ArrangeBoard, RepeatedCallsKeepSizesLongTitlesVerifyAndEntriesAreSortedById)
{
    const CanvasElement wide = aiOwned(readNote(QStringLiteral("A wide AI note"), 0, 0, 640, 200));
    const CanvasElement palette = aiOwned(readPalette(QStringLiteral("P"), {Color{1, 0, 0, 1}}, 700, 0));
    QList<CanvasElement> images;
    for (int i = 0; i < 6; ++i)
        images.append(aiImage(i * 400, 600));
    QList<CanvasElement> all{wide, palette};
    all.append(images);
    putElements(layoutBoard, all);

    const QString longTitle = QString(100, u'T');
    QStringList ids{ref(wide), ref(palette)};
    for (const CanvasElement& image : images)
        ids.append(ref(image));
    // A new key each round makes the call run again on the result of the last one instead of
    // replaying its reply. Sizes are compared with those before the first call, so small changes
    // that add up over the rounds are caught.
    for (int round = 0; round < 3; ++round) {
        const QuorvelMCPResponse reply = arrange(JsonArray{section(longTitle, ids)}, {}, QStringLiteral("round%1").arg(round));
        ASSERT_EQ(replyStatus(reply), u"ok") << round << replyText(reply, QStringLiteral("message")).toStdString();
        QStringList order;
        for (const JsonValue& entry : reply.payload.at(QStringLiteral("updated")).toArray())
            order.append(entry[QStringLiteral("reference_id")].toString());
        QStringList sorted = order;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(order, sorted);
        EXPECT_EQ(on(wide).size, wide.size) << round;
        EXPECT_EQ(on(palette).size, palette.size) << round;
    }
}

TEST_F(ArrangeBoard, OfTwoCallsAtOnceTheLaterArrangesAfterTheEarlierAndNoBoardHoldsAMix)
{
    const QList<CanvasElement> start{aiImage(0, 0), aiImage(900, 40), aiImage(100, 700), aiImage(1400, 900)};
    QStringList ids;
    for (const CanvasElement& element : start)
        ids.append(ref(element));
    // The reversed order and the other layout make the two results differ, which ASSERT_NE
    // confirms below. If they were equal, the final comparison could not show which call came
    // last.
    const JsonArray first{section(QStringLiteral("First"), ids, QStringLiteral("grid"))};
    const JsonArray second{section(QStringLiteral("Second"), QStringList(ids.rbegin(), ids.rend()), QStringLiteral("row"))};
    const auto geometry = [&] {
        QMap<QUuid, QRectF> rects;
        for (const CanvasElement& element : start)
            rects.insert(element.id, on(element).rect());
        return rects;
    };
    putElements(layoutBoard, start);
    ASSERT_EQ(replyStatus(arrange(first, {}, QStringLiteral("alone-1"))), u"ok");
    const QMap<QUuid, QRectF> firstAlone = geometry();
    putElements(layoutBoard, start);
    ASSERT_EQ(replyStatus(arrange(second, {}, QStringLiteral("alone-2"))), u"ok");
    const QMap<QUuid, QRectF> secondAlone = geometry();
    ASSERT_NE(firstAlone, secondAlone);
    // This baseline is what every later round has to match. It is measured and not taken from the
    // second call alone, because here the second call starts from the first one's result.
    putElements(layoutBoard, start);
    ASSERT_EQ(replyStatus(arrange(first, {}, QStringLiteral("both-1"))), u"ok");
    ASSERT_EQ(replyStatus(arrange(second, {}, QStringLiteral("both-2"))), u"ok");
    const QMap<QUuid, QRectF> oneAfterTheOther = geometry();

    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        putElements(layoutBoard, start);
        // The second call arrives while the first one waits on its board,
        // as calls from the bridge do: in a turn of the main loop of its
        // own, its reply waited for beside the first one's, never in a loop
        // nested in that turn.
        bool queued = false;
        std::optional<QFuture<QuorvelMCPResponse>> inner;
        const QMetaObject::Connection hook = QObject::connect(&liveWrites, &QuorvelLiveWrites::changed, [&] {
            // The signal may fire more than once during a call. Only the first time queues the
            // second request, which would otherwise be sent again under the same key.
            if (queued)
                return;
            queued = true;
            QMetaObject::invokeMethod(&liveWrites, [&, round] {
                inner = QuorvelWriteService::answer(writer, arrangeRequest(second, {}, QStringLiteral("second-%1").arg(round)), aiContext());
            }, Qt::QueuedConnection);
        });
        const QuorvelMCPResponse outer = arrange(first, {}, QStringLiteral("first-%1").arg(round));
        // The hook refers to locals of this round, so it has to be gone before they are; writes in
        // the next round could otherwise fire it.
        QObject::disconnect(hook);
        ASSERT_TRUE(inner.has_value()) << "the second call did not arrive while the first one ran";
        // QFuture::result blocks until there is a value, so events are processed first until the
        // future has finished.
        ASSERT_TRUE(processEventsUntil([&] { return inner->isFinished(); })) << "the second call never answered";
        // It waits for its turn on the board and arranges after the first.
        EXPECT_EQ(replyStatus(outer), QStringLiteral("ok"));
        EXPECT_EQ(replyStatus(inner->result()), QStringLiteral("ok"));
        EXPECT_EQ(geometry(), oneAfterTheOther);
    }
}

} // namespace
} // namespace quorvel::testing
