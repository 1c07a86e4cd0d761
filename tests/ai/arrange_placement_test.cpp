// What arrange, add, move and filing place: sections of short AI notes
// arrange and read back as asked, only the tools' own unnamed headings are
// replaced, a section's hero keeps its size when it is no picture, and
// items appended beside a group never land on it.
#include "ai/waiting_room_filing_fixture.h"

#include "search/index/reference_projection.h"

#include <functional>

namespace quorvel::testing {
namespace {

// Checks where the board tools put elements and in which section those read back afterwards. Two
// views are compared: on and elementsOf give the stored positions and sizes, while groupsRead
// gives the title under which the index groups each element. reindex brings the index up to date
// with the board, and the append test leaves it out on purpose so that the index lags behind. The
// cases of a test share one board, so each puts its elements first and counts up a number for a
// request key of its own.
QString placementQuoted(const QString& text) { return QStringLiteral("\u201C") + text + QStringLiteral("\u201D"); }

// `count` words: "note<n> word word …".
QString placementWords(int n, int count)
{
    // The number keeps the texts of the notes apart: number 1 with a count of 3 gives "note1 word
    // word". A count below 1 still gives the first word.
    QStringList parts{QStringLiteral("note%1").arg(n)};
    while (parts.size() < count)
        parts.append(QStringLiteral("word"));
    return parts.join(u' ');
}

class ArrangePlacement : public WaitingRoomFilingFixture {
protected:
    // An empty layout or hero is left out of the request, so a section without a hero carries no
    // hero_id at all.
    static JsonObject section(const QString& title, const QStringList& ids, const QString& layout = QString(),
                              const QString& hero = QString())
    {
        JsonObject object{{QStringLiteral("title"), title}, {QStringLiteral("reference_ids"), strings(ids)}};
        if (!layout.isEmpty())
            object.insert_or_assign(QStringLiteral("layout"), layout);
        if (!hero.isEmpty())
            object.insert_or_assign(QStringLiteral("hero_id"), hero);
        return object;
    }

    // The board and the sections are written last and replace any in extra, so this helper can
    // arrange only board A.
    QuorvelMCPResponse arrange(JsonArray sections, const QString& key, JsonObject extra = {})
    {
        extra.insert_or_assign(QStringLiteral("board_id"), uuidText(boardA.id));
        extra.insert_or_assign(QStringLiteral("sections"), std::move(sections));
        return call(QStringLiteral("quorvel_arrange_board"), std::move(extra), key);
    }

    // The index reads the board as it stands now.
    void reindex()
    {
        // The snapshot is taken inside the store's run and waited for, so the index has the
        // board's present state before the caller goes on. Changes made to the board after that
        // need another call to be seen here.
        index->replace(boardA.id, awaitResult(registryStore(boardA)->run([this](BoardStore& store) {
            return ReferenceProjection::referenceSnapshot(store, boardA, QStringLiteral("Project"));
        })));
    }

    // The title of the group the index reads each element in.
    QHash<QUuid, QString> groupsRead()
    {
        reindex();
        QHash<QUuid, QString> titles;
        // A cluster without a title is entered as an empty string, which is also what value()
        // gives for an element in no cluster. Both therefore fail a comparison with a section's
        // title. The element half of the reference is enough as a key, because just one board is
        // read.
        for (const ReferenceCluster& cluster : index->clusters({boardA.id})) {
            for (const QString& member : cluster.memberIDs) {
                if (const auto parsed = QuorvelWriteService::parseReference(member))
                    titles.insert(parsed->second, cluster.title.value_or(QString()));
            }
        }
        return titles;
    }

    static CanvasElement aiNote(const QString& text, double x, double y) { return aiOwned(readNote(text, x, y)); }
    static CanvasElement aiPalette(double x, double y)
    {
        return aiOwned(readPalette(QStringLiteral("P"), {Color{0.9, 0.8, 0.6, 1}, Color{0.2, 0.2, 0.2, 1}}, x, y));
    }
};

// The sections an AI writes as the moodboard prompt suggests: short notes
// alone, many of them, mixed with pictures and palettes, and long notes as
// the case that always passed; in every layout each named item stays on the
// board and reads back in its section, in the check and in the index.
TEST_F(ArrangePlacement, SectionsOfShortNotesArrangeAndReadBackInEveryLayout)
{
    // make is a function and not a finished list, so each layout starts from elements in their
    // first positions instead of from the arrangement the layout before it left.
    struct Shape {
        const char* name;
        std::function<QList<std::pair<QString, QList<CanvasElement>>>()> make;
    };
    // Notes stand six to a row, 700 apart, with rows 500 apart. The division i / 6 is in whole
    // numbers: the last of thirty has i = 29 and lands at x = 5 * 700 = 3500 and y = top + 4 *
    // 500.
    const auto notes = [](int count, int wordCount, double top) {
        QList<CanvasElement> made;
        for (int i = 0; i < count; ++i)
            made.append(aiNote(placementWords(i + 1, wordCount), (i % 6) * 700.0, top + (i / 6) * 500.0));
        return made;
    };
    // A heading may have up to 20 words, so a note of three words could be mistaken for one and
    // split its section. Twenty-five words are over that limit, which makes the long notes the
    // easy case.
    const QList<Shape> shapes{
        {"three notes of three words", [&] { return QList<std::pair<QString, QList<CanvasElement>>>{{QStringLiteral("Words"), notes(3, 3, 0)}}; }},
        {"thirty notes of three words", [&] { return QList<std::pair<QString, QList<CanvasElement>>>{{QStringLiteral("Words"), notes(30, 3, 0)}}; }},
        {"three notes of twenty-five words",
         [&] { return QList<std::pair<QString, QList<CanvasElement>>>{{QStringLiteral("Words"), notes(3, 25, 0)}}; }},
        {"notes among pictures",
         [&] {
             QList<CanvasElement> mixed = notes(4, 3, 0);
             for (int i = 0; i < 4; ++i)
                 mixed.append(aiImage(i * 700.0, 2000));
             return QList<std::pair<QString, QList<CanvasElement>>>{{QStringLiteral("Mood"), mixed}};
         }},
        {"the road's three sections",
         [&] {
             // The request lists imagery, words, colour, but on the board the words start at the
             // top, with the pictures from 4000 and the palettes from 6000 down. The order asked
             // for thus differs from the order in which the items stand.
             QList<CanvasElement> pictures, palettes;
             for (int i = 0; i < 10; ++i) {
                 pictures.append(aiImage((i % 5) * 700.0, 4000 + (i / 5) * 600.0));
                 palettes.append(aiPalette((i % 5) * 700.0, 6000 + (i / 5) * 600.0));
             }
             return QList<std::pair<QString, QList<CanvasElement>>>{
                 {QStringLiteral("Imagery"), pictures}, {QStringLiteral("Words"), notes(10, 5, 0)}, {QStringLiteral("Colour"), palettes}};
         }},
    };
    const QStringList layouts{QStringLiteral("auto"),    QStringLiteral("grid"),      QStringLiteral("row"),
                              QStringLiteral("column"),  QStringLiteral("masonry"),   QStringLiteral("justified"),
                              QStringLiteral("hero_left"), QStringLiteral("hero_top")};
    // Five shapes in eight layouts make 40 calls on the same board. The counter runs on across
    // both loops, so no key comes up twice.
    int round = 0;
    for (const Shape& shape : shapes) {
        for (const QString& layout : layouts) {
            SCOPED_TRACE(std::string(shape.name) + " / " + layout.toStdString());
            const auto made = shape.make();
            QList<CanvasElement> all;
            JsonArray sections;
            for (const auto& [title, members] : made) {
                QStringList ids;
                for (const CanvasElement& member : members)
                    ids.append(ref(member));
                // Both hero layouts take the first member as their hero, which is a note in the
                // shapes made of notes. For the other layouts the empty id keeps hero_id out of
                // the request.
                const bool hero = layout.startsWith(QStringLiteral("hero"));
                sections.emplace_back(section(title, ids, layout, hero ? ids.first() : QString()));
                all.append(members);
            }
            putElements(boardA, all);
            const QuorvelMCPResponse reply = arrange(sections, QStringLiteral("shape-%1").arg(++round));
            ASSERT_EQ(replyStatus(reply), u"ok") << replyText(reply, QStringLiteral("message")).toStdString();
            EXPECT_EQ(reply.payload.at(QStringLiteral("skipped")).toArray().size(), 0u);

            // This is the grouping the index finds in the stored board after the call, apart from
            // the check the tool makes on its plan.
            const QHash<QUuid, QString> read = groupsRead();
            for (const auto& [title, members] : made) {
                for (const CanvasElement& member : members) {
                    EXPECT_EQ(on(member).id, member.id) << "still on the board";
                    EXPECT_EQ(read.value(member.id), title) << "read back in its section";
                }
            }
        }
    }
}

// A plan that cannot read back tells what would make it read back.
TEST_F(ArrangePlacement, ARefusedPlanSaysWhatToChange)
{
    const CanvasElement a = aiImage(0, 0), b = aiImage(400, 0);
    struct Case {
        const char* name;
        QString title;
        QString advice;
    };
    const QString shorten = QStringLiteral("A section title reads as a heading only with at most 20 words on at most 3 lines; shorten ");
    // 21 letters and 20 spaces come to 41 characters, so this title breaks the word limit alone,
    // while the other is one word of 200 characters. Both get the same advice, with the full title
    // quoted.
    const QString longWords = QStringList(21, QStringLiteral("w")).join(u' ');
    const QList<Case> cases{
        {"over 160 characters", QString(200, u'W'), shorten + placementQuoted(QString(200, u'W')) + u'.'},
        {"over 20 words", longWords, shorten + placementQuoted(longWords) + u'.'},
    };
    int n = 0;
    for (const Case& c : cases) {
        putElements(boardA, {a, b});
        const QuorvelMCPResponse reply = arrange(JsonArray{section(c.title, {ref(a), ref(b)})}, QStringLiteral("refused-%1").arg(++n));
        ASSERT_EQ(replyStatus(reply), u"LAYOUT_NOT_VERIFIED") << c.name;
        const QString message = replyText(reply, QStringLiteral("message"));
        // Without a readable heading the section has no name to read back, so both of its pictures
        // count as misplaced.
        EXPECT_TRUE(message.startsWith(QStringLiteral("2 of 2 items would not end up in the group you asked for: "))) << c.name;
        EXPECT_TRUE(message.endsWith(QStringLiteral(". Nothing was changed. ") + c.advice)) << c.name << "\n" << message.toStdString();
        EXPECT_EQ(on(a), a) << c.name;
    }
}

// Only a heading the tools write (transparent, 32 points, short) that the
// request does not name goes as stale, and every removal is in the reply.
TEST_F(ArrangePlacement, OnlyUnnamedHeadingsOfTheToolsAreReplacedAndEachRemovalIsTold)
{
    struct Case {
        const char* name;
        QString text;
        // Gives the note the tools' heading style. Without it the note has the same text field,
        // size and place, so the style is what sets the two kinds apart.
        bool headingShaped;
        // Adds the note to the section's ids, which keeps it on the board even in heading style.
        bool named;
        bool removed;
    };
    // The text "Old warm" comes up three times: as an unnamed heading it goes, as a plain note it
    // stays, and as a named heading it stays. The text " warm " differs from the new title in case
    // and spaces, and it is replaced too.
    const QList<Case> cases{
        {"the tools' old heading of the group", QStringLiteral("Old warm"), true, false, true},
        {"the tools' heading with the new title", QStringLiteral(" warm "), true, false, true},
        {"a short content note labelling the group", QStringLiteral("Old warm"), false, false, false},
        {"a content note with the new title", QStringLiteral("Warm"), false, false, false},
        {"the old heading named as a member", QStringLiteral("Old warm"), true, true, false},
        {"a short content note named as a member", QStringLiteral("quiet warm paper"), false, true, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The label is 48 high and the pictures start at 64, so it stands 16 points above them
        // from the same left edge, as a heading would. The index then reads this old state before
        // the call.
        CanvasElement label = aiOwned(readNote(c.text, 0, 0, 600, 48));
        if (c.headingShaped)
            label.noteStyle = QuorvelWriteService::headingStyle(600);
        const CanvasElement a = aiImage(0, 64), b = aiImage(344, 64), d = aiImage(688, 64);
        putElements(boardA, {label, a, b, d});
        reindex();
        QStringList ids{ref(a), ref(b), ref(d)};
        if (c.named)
            ids.append(ref(label));
        const QuorvelMCPResponse reply = arrange(JsonArray{section(QStringLiteral("Warm"), ids)}, QStringLiteral("stale-%1").arg(++n));
        ASSERT_EQ(replyStatus(reply), u"ok") << replyText(reply, QStringLiteral("message")).toStdString();
        const bool present = on(label).id == label.id;
        EXPECT_EQ(present, !c.removed);
        // The list is read in every case, so the reply has to carry it even when nothing was
        // removed.
        const JsonArray removed = reply.payload.at(QStringLiteral("removed_headings")).toArray();
        if (c.removed) {
            ASSERT_EQ(removed.size(), 1u);
            EXPECT_EQ(removed[0][QStringLiteral("reference_id")].toString(), ref(label));
            EXPECT_EQ(removed[0][QStringLiteral("text")].toString(), c.text);
            // A removal has to be told twice, in removed_headings and in a warning that quotes the
            // text exactly, spaces included. Its place among the warnings does not matter.
            bool told = false;
            for (const JsonValue& warning : reply.payload.at(QStringLiteral("warnings")).toArray())
                told = told || warning.toString().contains(placementQuoted(c.text));
            EXPECT_TRUE(told);
        } else {
            EXPECT_EQ(removed.size(), 0u);
        }
        if (c.named) {
            EXPECT_EQ(on(label).provenance->section, QStringLiteral("Warm")) << "arranged as a member";
        }
    }
}

// A section's hero grows only when it is a picture (to the hero tile, the
// same on every call); every other kind keeps its size however often it is
// arranged, and no written size passes 4096 points.
TEST_F(ArrangePlacement, AHeroKeepsItsSizeOnEveryCallUnlessItIsAPicture)
{
    struct Case {
        const char* name;
        CanvasElement hero;
        QSizeF expected;
    };
    // Two cases expect a new size. The picture goes to the hero tile of 640 by 480, and the note
    // of 5000 by 300 is cut to 4096 in width while its height stays.
    const QList<Case> cases{
        {"palette", aiPalette(0, 0), QSizeF(200, 80)},
        {"note", aiNote(QStringLiteral("quiet warm paper"), 0, 0), QSizeF(200, 120)},
        {"link", aiOwned(readLink(QStringLiteral("https://example.org/"), QStringLiteral("Example"), 0, 0)), QSizeF(240, 160)},
        {"font", aiOwned(readFont(QStringLiteral("Test Sans"), 0, 0)), QSizeF(360, 260)},
        {"picture", aiImage(0, 0), QSizeF(640, 480)},
        {"note wider than a board keeps", aiOwned(readNote(QStringLiteral("wide"), 0, 0, 5000, 300)), QSizeF(4096, 300)},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CanvasElement a = aiImage(0, 800), b = aiImage(400, 800), d = aiImage(800, 800);
        // The elements are put once per case and not before each call, so the six calls, three
        // rounds of two layouts, each start from the size the last one wrote. Growth that builds
        // on the current size would show on a later call.
        putElements(boardA, {c.hero, a, b, d});
        for (int call = 1; call <= 3; ++call) {
            for (const QString& layout : {QStringLiteral("hero_left"), QStringLiteral("hero_top")}) {
                const QuorvelMCPResponse reply =
                    arrange(JsonArray{section(QStringLiteral("Set"), {ref(c.hero), ref(a), ref(b), ref(d)}, layout, ref(c.hero))},
                            QStringLiteral("hero-%1").arg(++n));
                // The same arguments return in the later rounds, so the call above needs a new
                // number in its key; a repeated key would replay the old reply and arrange
                // nothing.
                ASSERT_EQ(replyStatus(reply), u"ok") << call << replyText(reply, QStringLiteral("message")).toStdString();
                EXPECT_EQ(on(c.hero).size, c.expected) << "call " << call << " " << layout.toStdString();
                const QRectF hero = on(c.hero).rect();
                // The right size alone would not reveal a hero laid over its neighbours. Edges
                // that merely touch do not count as intersecting for QRectF.
                for (const CanvasElement& other : {a, b, d})
                    EXPECT_FALSE(on(other).rect().intersects(hero)) << "call " << call;
            }
        }
    }
}

// Every caller that appends beside an existing group follows one rule: the
// spot is beside the group as it stands now (the index read it elsewhere),
// the group's own elements never block it and never end up under the item.
TEST_F(ArrangePlacement, EveryCallerAppendsBesideTheGroupAndNeverOnIt)
{
    struct Caller {
        const char* name;
        // A null id means that the caller cannot tell which element it placed; the loop below then
        // looks for it on the board.
        std::function<QUuid(const QString& key)> place; // the id of the placed item on the board
    };
    const QList<Caller> callers{
        {"add references",
         [&](const QString& key) {
             const QuorvelMCPResponse reply = call(
                 QStringLiteral("quorvel_add_references"),
                 JsonObject{{QStringLiteral("board_id"), uuidText(boardA.id)},
                            {QStringLiteral("items"), JsonArray{JsonObject{{QStringLiteral("note_text"), QStringLiteral("fresh")},
                                                                           {QStringLiteral("section"), QStringLiteral("Warm")}}}}},
                 key);
             EXPECT_EQ(replyStatus(reply), u"ok") << replyText(reply, QStringLiteral("message")).toStdString();
             // A parsed reference is a pair of board and element id, and the test needs the
             // element.
             const auto parsed = QuorvelWriteService::parseReference(
                 reply.payload.at(QStringLiteral("created")).toArray()[0][QStringLiteral("reference_id")].toString());
             return parsed ? parsed->second : QUuid();
         }},
        {"update's move",
         [&](const QString& key) {
             const CanvasElement stray = aiImage(9000, 9000);
             // The stray joins the elements as they stand now, which keeps the group in its moved
             // place. At 9000, 9000 it is far from the group, so only a real move can bring it
             // there.
             QList<CanvasElement> now = elementsOf(boardA);
             now.append(stray);
             putElements(boardA, now);
             const QuorvelMCPResponse reply = call(
                 QStringLiteral("quorvel_update_references"),
                 JsonObject{{QStringLiteral("updates"), JsonArray{JsonObject{{QStringLiteral("reference_id"), ref(stray)},
                                                                            {QStringLiteral("move_to_section"), QStringLiteral("Warm")}}}}},
                 key);
             EXPECT_EQ(replyStatus(reply), u"ok") << replyText(reply, QStringLiteral("message")).toStdString();
             return stray.id;
         }},
        {"arrange joining the user's group",
         [&](const QString& key) {
             const CanvasElement stray = aiImage(9000, 9000);
             QList<CanvasElement> now = elementsOf(boardA);
             now.append(stray);
             putElements(boardA, now);
             // The request names the stray alone. The shared title "Warm" is what ties it to the
             // group, whose own members stay out of the request.
             const QuorvelMCPResponse reply = arrange(JsonArray{section(QStringLiteral("Warm"), {ref(stray)})}, key);
             EXPECT_EQ(replyStatus(reply), u"ok") << replyText(reply, QStringLiteral("message")).toStdString();
             return stray.id;
         }},
        {"filing",
         [&](const QString& key) {
             const QList<CanvasElement> items = fillWaitingRoom(1);
             const QuorvelMCPResponse reply =
                 file(QStringLiteral("apply"), JsonArray{assignment(inboxRef(items[0]), uuidText(boardA.id), std::nullopt, QStringLiteral("Warm"))},
                      key);
             EXPECT_EQ(replyStatus(reply), u"ok") << replyText(reply, QStringLiteral("message")).toStdString();
             return QUuid(); // the filed copy has an id of its own
         }},
    };
    int n = 0;
    for (const Caller& caller : callers) {
        SCOPED_TRACE(caller.name);
        // The user's group "Warm" as the index read it, then moved down by
        // about its own height: where the index still has it is now the group.
        const CanvasElement heading = readNote(QStringLiteral("Warm"), 0, 0, 600, 40);
        QList<CanvasElement> group{heading, readImage(qRgb(1, 2, 3), 0, 60), readImage(qRgb(4, 5, 6), 200, 60),
                                   readImage(qRgb(7, 8, 9), 400, 60)};
        putElements(boardA, group);
        reindex();
        for (CanvasElement& element : group)
            element.position.ry() += 220;
        // There is no reindex after this second put, so the index stays 220 points behind the
        // board. The ids are the same in both, so it still knows the members but has them in their
        // old places.
        putElements(boardA, group);
        QSet<QUuid> groupIDs;
        QRectF rect;
        for (const CanvasElement& element : group) {
            groupIDs.insert(element.id);
            // The box covers the heading and the three pictures in their moved places. It starts
            // out null, so the first element sets it and the others widen it.
            rect = rect.isNull() ? element.rect() : rect.united(element.rect());
        }

        QUuid placed = caller.place(QStringLiteral("append-%1").arg(++n));
        if (placed.isNull()) {
            // The filed copy: the one element that is neither the group's nor was there.
            for (const CanvasElement& element : elementsOf(boardA)) {
                // The board was filled with just the group before the call, so an id outside
                // groupIDs belongs to the item that was filed.
                if (!groupIDs.contains(element.id))
                    placed = element.id;
            }
        }
        ASSERT_FALSE(placed.isNull());
        QRectF item;
        for (const CanvasElement& element : elementsOf(boardA)) {
            if (element.id == placed)
                item = element.rect();
        }
        // A missing item would leave a null rectangle, which intersects nothing, and the loop
        // after this line would then pass without testing anything.
        ASSERT_FALSE(item.isNull());
        for (const CanvasElement& member : group)
            EXPECT_FALSE(on(member).rect().intersects(item)) << "on the group's own member";
        // The item lines up with the group's left edge and starts 24 points below its lowest one.
        // For pictures of height h, moved from 60 to 280, its top is 280 + h + 24. A spot worked
        // out from the stale index would be 60 + h + 24, which is 220 too high.
        EXPECT_EQ(item.topLeft(), QPointF(rect.left(), rect.bottom() + 24)) << item.x() << "," << item.y();
    }
}

} // namespace
} // namespace quorvel::testing
