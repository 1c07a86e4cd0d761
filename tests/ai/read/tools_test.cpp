/*
 * Calls the four read tools on a small workspace of real packages and checks their replies:
 * refusals, paging, evidence, font specimens, briefs and design context. The fixture keeps one
 * board closed and one open, so both ways of reading a board are exercised. Tests that change a
 * board load its elements, write the whole list back and call configure again before asking. Many
 * checks depend on the fixture's exact elements, their count, positions and texts, so an element
 * added there shifts the numbers expected further down.
 */
#include "read_fixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>

#include "values/canvas_paste_origin.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using namespace quorvel::testing;

const QString kToolsDesign = QStringLiteral("quorvel_get_design_context");
const QString kToolsFind = QStringLiteral("quorvel_find_references");
const QString kToolsInspect = QStringLiteral("quorvel_inspect_references");
const QString kToolsBrief = QStringLiteral("quorvel_prepare_creation_brief");

// Every file of a folder with its bytes' hash, to show a read changed none.
QMap<QString, QByteArray> toolsFolderState(const QString& folder)
{
    QMap<QString, QByteArray> state;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        state.insert(path, QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256));
    }
    return state;
}

// The members are initialised from the top: the workspace first, then the project, then the boards
// that name it. Keep that order when adding one. GoogleTest builds a new fixture for each test, so
// edits made by one test do not reach another.
class ReadTools : public ::testing::Test {
protected:
    ReadWorkspace ws;
    QUuid project = ws.addProject(QStringLiteral("Editorial"));
    BoardInfo posters = ws.addBoard(QStringLiteral("Warm posters"), project);
    BoardInfo type = ws.addBoard(QStringLiteral("Type studies"), project);
    CanvasElement heading = readNote(QStringLiteral("Warm posters"), 0, 0, 300, 40);
    // The name is a whole path on purpose, as a dropped file might carry it. The two posters lie
    // side by side with a gap of 10: this one ends at x 160 and the next begins at 170, which
    // gives the grouping test its neighbours.
    CanvasElement poster = readImage(qRgb(255, 136, 0), 0, 60, QStringLiteral("/Users/me/Pictures/sunset poster.png"));
    CanvasElement poster2 = readImage(qRgb(250, 150, 20), 170, 60, QStringLiteral("dusk poster.png"));
    CanvasElement posterNote = readNote(QStringLiteral("orange mid-century poster with bold type"), 360, 60);
    // 1300 one-byte characters, so characters and UTF-8 bytes agree when the evidence is counted.
    // It lies far from the rest to stay out of the poster group.
    CanvasElement longNote = readNote(QString(1300, u'a'), 2000, 2000);
    // The address carries a user name, a password, a query and a fragment, so that a test can see
    // which parts are left in the reply.
    CanvasElement annotated = readLink(QStringLiteral("https://user:pw@example.org/page?q=1#f"), QStringLiteral("Example page"), 0, 400);

    void SetUp() override
    {
        // The annotation has to be set before the write, because the list passed to it takes
        // copies of the elements.
        annotated.annotations = {readAnnotation(QStringLiteral("the headline weight"))};
        // Posters is written and closed, while type stays open through the last argument. Tests
        // rely on this: they take type's elements from ws.stores, where posters has no entry.
        ws.write(posters, {heading, poster, poster2, posterNote, longNote, annotated});
        ws.write(type, {readNote(QStringLiteral("serif headline study"), 0, 0), readNote(QStringLiteral("grotesk body study"), 220, 0)}, true);
        ws.configure();
    }

    // The reference id the tools use: the board's id, a colon and the element's id.
    QString id(const BoardInfo& board, const CanvasElement& element) const
    {
        return uuidText(board.id) + u':' + uuidText(element.id);
    }

    JsonObject scopeOf(const BoardInfo& board) const
    {
        return {{QStringLiteral("scope_type"), QStringLiteral("board")}, {QStringLiteral("scope_id"), uuidText(board.id)}};
    }
};

// Runs each refusal through the same checks of error flag, status and exact message. The wording
// is part of what is tested, since the caller reads it to learn what to do next.
TEST_F(ReadTools, FindRefusesBadArgumentsWithTheirTexts)
{
    // The seed is a real element, but of posters, while the scope names type. The refusal is
    // therefore about the scope and not about an unknown id.
    JsonObject seedOutside = scopeOf(type);
    seedOutside[QStringLiteral("seed_reference_id")] = id(posters, poster);
    JsonObject relationship = scopeOf(posters);
    relationship[QStringLiteral("query")] = QStringLiteral("poster");
    relationship[QStringLiteral("relationship")] = QStringLiteral("nearby");
    JsonObject colour = scopeOf(posters);
    colour[QStringLiteral("query")] = QString();
    colour[QStringLiteral("color_hex")] = QStringLiteral("#GG0000");
    JsonObject huge = scopeOf(posters);
    huge[QStringLiteral("query")] = QString(20000, u'x');
    // A scope with neither a query nor a seed. It differs from an empty query, which is allowed
    // and browses the scope.
    JsonObject neither = scopeOf(posters);
    struct Case {
        JsonObject arguments;
        QString status;
        QString message;
    };
    const Case cases[] = {
        {seedOutside, QStringLiteral("ACCESS_DENIED"), QStringLiteral("Seed is outside this scope. Choose a scope containing the seed.")},
        {relationship, QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("relationship applies only to seed_reference_id searches.")},
        {colour, QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("color_hex must be a valid hexadecimal color such as #D8C7AE.")},
        {neither, QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("Supply query OR seed_reference_id. Use query: \"\" to browse.")},
        {{{QStringLiteral("query"), QStringLiteral("x")}}, QStringLiteral("SCOPE_NOT_FOUND"),
         QStringLiteral("Use quorvel_resolve_reference_context to choose an authorized scope ID and type.")},
    };
    for (const Case& c : cases) {
        const QuorvelMCPResponse reply = ws.call(kToolsFind, c.arguments);
        EXPECT_TRUE(reply.isError);
        EXPECT_EQ(status(reply), c.status) << c.message.toStdString();
        EXPECT_EQ(message(reply), c.message);
    }
    // Kept apart from the table because only the end of this message is compared; the part before
    // it is left open.
    const QuorvelMCPResponse budget = ws.call(kToolsFind, huge);
    EXPECT_EQ(status(budget), QStringLiteral("BUDGET_EXCEEDED"));
    EXPECT_TRUE(message(budget).endsWith(QStringLiteral(" KiB; shorten the input.")));
}

// The board has six elements and the limit is two, so the first page brings two and the cursors
// have to bring the other four.
TEST_F(ReadTools, FindBrowsesAScopeWithSummariesSnippetsAndCursors)
{
    JsonObject arguments = scopeOf(posters);
    arguments[QStringLiteral("query")] = QString();
    arguments[QStringLiteral("limit")] = 2;
    const QuorvelMCPResponse first = ws.call(kToolsFind, arguments);
    ASSERT_EQ(status(first), QStringLiteral("ok")) << first.encoded().toStdString();
    EXPECT_EQ(field(first, QStringLiteral("snapshot_count")).toInteger(), 6);
    const JsonArray& items = field(first, QStringLiteral("references")).toArray();
    ASSERT_EQ(items.size(), 2u);
    for (const JsonValue& item : items) {
        for (const char* key : {"reference_id", "title", "kind", "board_id", "board_title", "project_title", "source_url",
                                "revision", "metadata_pending", "match_reasons", "snippet"})
            EXPECT_TRUE(item.contains(QString::fromLatin1(key))) << key;
        // The limit of 800 is measured in UTF-8 bytes, not in characters, hence the conversion
        // before the size is taken.
        EXPECT_LE(item[QStringLiteral("snippet")].toString().toUtf8().size(), 800);
    }
    QString cursor = field(first, QStringLiteral("next_cursor")).toString();
    QStringList seen;
    while (!cursor.isEmpty()) {
        // A continuation passes the cursor and nothing else; scope, query and limit are not
        // repeated.
        const QuorvelMCPResponse next = ws.call(kToolsFind, {{QStringLiteral("cursor"), cursor}});
        ASSERT_EQ(status(next), QStringLiteral("ok"));
        for (const JsonValue& item : field(next, QStringLiteral("references")).toArray())
            seen.append(item[QStringLiteral("reference_id")].toString());
        cursor = field(next, QStringLiteral("next_cursor")).toString();
    }
    // Six elements less the two of the first page. The ids of that page are not collected, so the
    // number covers the later pages only.
    EXPECT_EQ(seen.size(), 4);
    JsonObject link = scopeOf(posters);
    link[QStringLiteral("query")] = QStringLiteral("Example");
    const QuorvelMCPResponse found = ws.call(kToolsFind, link);
    bool sawLink = false;
    for (const JsonValue& item : field(found, QStringLiteral("references")).toArray()) {
        if (item[QStringLiteral("reference_id")].toString() == id(posters, annotated)) {
            sawLink = true;
            // Of the stored address only scheme, host and path remain: the user name, password,
            // query and fragment are gone.
            EXPECT_EQ(item[QStringLiteral("source_url")].toString(), QStringLiteral("https://example.org/page"));
        }
    }
    EXPECT_TRUE(sawLink) << found.encoded().toStdString();
}

// The query matches the file name of one poster. The elements lying around it should come along,
// each with a reason that names the poster it was placed with.
TEST_F(ReadTools, FindExpandsGroupsAndReportsItsFifteenKeys)
{
    JsonObject arguments = scopeOf(posters);
    arguments[QStringLiteral("query")] = QStringLiteral("sunset");
    const QuorvelMCPResponse reply = ws.call(kToolsFind, arguments);
    ASSERT_EQ(status(reply), QStringLiteral("ok")) << reply.encoded().toStdString();
    // Nineteen keys in all. A key added to or dropped from the reply fails here, so the number has
    // to move with the reply's form.
    EXPECT_EQ(reply.payload.size(), 15u + 4u);
    EXPECT_GT(field(reply, QStringLiteral("group_expanded_count")).toInteger(), 0) << reply.encoded().toStdString();
    bool placed = false;
    for (const JsonValue& item : field(reply, QStringLiteral("references")).toArray()) {
        // Two parts of the reason are checked separately, so the exact form of the file name
        // between the quotes is left open.
        for (const JsonValue& reason : item[QStringLiteral("match_reasons")].toArray())
            placed = placed || (reason.toString().startsWith(QStringLiteral("Placed with \"")) && reason.toString().contains(QStringLiteral("sunset poster")));
    }
    EXPECT_TRUE(placed) << reply.encoded().toStdString();
    EXPECT_LE(field(reply, QStringLiteral("snapshot_count")).toInteger(), 200);
}

// The application and title recorded with a paste stay with the board. The test gives them a word
// that occurs nowhere else in the elements and looks for it in what each of the tools quotes.
TEST_F(ReadTools, APastedOriginNeverLeavesAsSnippetReasonOrEvidence)
{
    CanvasElement pasted = readImage(qRgb(10, 200, 90), 900, 900, QStringLiteral("pasted.png"));
    CanvasPasteOrigin origin;
    origin.application = QStringLiteral("Shimmerquill Browser");
    origin.title = QStringLiteral("Shimmerquill private tab");
    pasted.pasteOrigin = origin;
    // The element is appended to the board's present list and the whole list is written back, so
    // the two studies stay on the board beside it.
    QList<CanvasElement> elements = ws.stores.value(type.id)->loadElements();
    elements.append(pasted);
    ws.write(type, elements, true);
    ws.configure();
    const QString pastedID = id(type, pasted);
    QList<QuorvelMCPResponse> replies;
    // Three ways in: a search for the origin's own word, a browse of the whole board, and a search
    // for the file name.
    for (const QString& query : {QStringLiteral("shimmerquill"), QString(), QStringLiteral("pasted")}) {
        JsonObject arguments = scopeOf(type);
        arguments[QStringLiteral("query")] = query;
        replies.append(ws.call(kToolsFind, arguments));
    }
    replies.append(ws.call(kToolsInspect, {{QStringLiteral("reference_ids"), JsonArray{pastedID}}, {QStringLiteral("include_images"), false}}));
    replies.append(ws.call(kToolsBrief, {{QStringLiteral("reference_ids"), JsonArray{pastedID}}, {QStringLiteral("user_brief"), QStringLiteral("x")},
                                         {QStringLiteral("request_key"), QStringLiteral("paste")}}));
    // The intent itself contains the word, and the reply repeats the intent. That is why the loop
    // below looks at chosen fields instead of the whole reply.
    replies.append(ws.call(kToolsDesign, {{QStringLiteral("intent"), QStringLiteral("shimmerquill pasted studies")}}));
    int checked = 0;
    // Searches the serialized value, so text nested at any depth is found, and ignores case
    // because the origin is written with a capital letter.
    const auto clean = [&](const JsonValue& value, const char* what) {
        const QString text = QString::fromUtf8(value.serialize());
        EXPECT_FALSE(text.contains(QStringLiteral("shimmerquill"), Qt::CaseInsensitive)) << what << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("clipboard"), Qt::CaseInsensitive)) << what << text.toStdString();
        ++checked;
    };
    for (const QuorvelMCPResponse& reply : replies) {
        for (const JsonValue& item : field(reply, QStringLiteral("references")).toArray()) {
            clean(item[QStringLiteral("snippet")], "snippet");
            clean(item[QStringLiteral("match_reasons")], "reasons");
        }
        // Runs once for each of the six replies, also where a reply has no evidence and the value
        // is empty.
        clean(field(reply, QStringLiteral("evidence")), "evidence");
        for (const JsonValue& cluster : field(reply, QStringLiteral("clusters")).toArray()) {
            for (const JsonValue& member : cluster[QStringLiteral("members")].toArray()) {
                clean(member[QStringLiteral("snippet")], "member snippet");
                clean(member[QStringLiteral("match_reasons")], "member reasons");
            }
        }
    }
    // The evidence checks alone bring the count to six. More than six means that at least one
    // reference or cluster member was looked at too.
    EXPECT_GT(checked, 6);
}

// A font's family name is free text and ends up inside a CSS string. The test follows one such
// name, and a specimen size given for a single call, from the inspection into the brief.
TEST_F(ReadTools, FontNamesStayInsideTheirCssStringAndSpecimensApplyToOneCall)
{
    // The quote would end the CSS string, the brace would close the rule and the last two
    // characters would open a comment, if the name were written out as it is.
    const QString hostile = QStringLiteral("x\"; } body { color: red; /*");
    const CanvasElement font = readFont(hostile, 0, 600);
    QList<CanvasElement> elements = ws.stores.value(type.id)->loadElements();
    elements.append(font);
    ws.write(type, elements, true);
    ws.configure();
    const QString fontID = id(type, font);
    const QuorvelMCPResponse inspected = ws.call(kToolsInspect, {{QStringLiteral("reference_ids"), JsonArray{fontID}},
                                                                 {QStringLiteral("specimen_size_px"), 96}, {QStringLiteral("include_images"), false}});
    ASSERT_EQ(status(inspected), QStringLiteral("ok")) << inspected.encoded().toStdString();
    const JsonValue entry = field(inspected, QStringLiteral("references")).toArray().at(0);
    EXPECT_EQ(entry[QStringLiteral("font")][QStringLiteral("settings")][QStringLiteral("size")].toDouble(), 96);
    EXPECT_EQ(entry[QStringLiteral("fields")][QStringLiteral("fontFamily")].toString(), hostile);
    // Passing the inspection's id is what links the brief to the specimen shown there, including
    // its size of 96.
    const QuorvelMCPResponse brief = ws.call(kToolsBrief, {{QStringLiteral("reference_ids"), JsonArray{fontID}},
        {QStringLiteral("inspection_ids"), JsonArray{field(inspected, QStringLiteral("inspection_id")).toString()}},
        {QStringLiteral("user_brief"), QStringLiteral("type")}, {QStringLiteral("request_key"), QStringLiteral("font")}});
    ASSERT_EQ(status(brief), QStringLiteral("ok")) << brief.encoded().toStdString();
    const JsonValue tokens = field(brief, QStringLiteral("design_tokens"));
    const QString css = tokens[QStringLiteral("css_variables")].toString();
    EXPECT_TRUE(css.startsWith(QStringLiteral(":root {\n"))) << css.toStdString();
    // Only the quote inside the name gets a backslash. The semicolon and the braces can stay as
    // they are, because the string no longer ends before them.
    EXPECT_TRUE(css.endsWith(QStringLiteral("\n  --quorvel-font-1: \"x\\\"; } body { color: red; /*\", sans-serif;\n}"))) << css.toStdString();
    EXPECT_EQ(tokens[QStringLiteral("fonts")].toArray().at(0)[QStringLiteral("family")].toString(), hostile);
    // The inspected specimen is the one the brief describes; the board keeps its own.
    EXPECT_EQ(field(brief, QStringLiteral("references")).toArray().at(0)[QStringLiteral("font")][QStringLiteral("settings")][QStringLiteral("size")].toDouble(), 96);
    // The size of 96 belonged to the call: the index still holds the font with its own setting.
    EXPECT_NE(ws.index->record(fontID)->font->settings.size, 96);
    // A specimen text makes sense for one font, so a second reference in the same call is refused,
    // whatever its kind.
    const QuorvelMCPResponse twoIDs = ws.call(kToolsInspect, {{QStringLiteral("reference_ids"), JsonArray{fontID, id(posters, poster)}},
                                                              {QStringLiteral("specimen_text"), QStringLiteral("Hi")}});
    EXPECT_EQ(message(twoIDs), QStringLiteral("Specimen overrides require one font reference and text under 8 KB."));
}

// Asks for the same font with two texts and compares the pictures. If the text were ignored, both
// calls would give the same picture and the last check would fail.
TEST_F(ReadTools, InspectAttachesTheFontsRenderedSpecimen)
{
    const CanvasElement font = readFont(QStringLiteral("Specimen Sans"), 0, 600);
    QList<CanvasElement> elements = ws.stores.value(type.id)->loadElements();
    elements.append(font);
    ws.write(type, elements, true);
    ws.configure();
    const QString fontID = id(type, font);
    QList<QByteArray> pictures;
    for (const QString& text : {QStringLiteral("Hamburgefonstiv"), QStringLiteral("Ag")}) {
        const QuorvelMCPResponse inspected = ws.call(kToolsInspect, {{QStringLiteral("reference_ids"), JsonArray{fontID}},
                                                                     {QStringLiteral("specimen_text"), text}});
        ASSERT_EQ(status(inspected), QStringLiteral("ok")) << inspected.encoded().toStdString();
        const JsonValue entry = field(inspected, QStringLiteral("references")).toArray().at(0);
        EXPECT_EQ(entry[QStringLiteral("visual_coverage")].toString(), QStringLiteral("rendered_font_specimen"));
        ASSERT_EQ(inspected.images.size(), 1);
        // The index counts from zero and points into the reply's list of images, which holds a
        // single picture here.
        EXPECT_EQ(entry[QStringLiteral("image_index")].toInteger(), 0);
        EXPECT_EQ(inspected.images.first().mimeType, QStringLiteral("image/jpeg"));
        pictures.append(inspected.images.first().data.toLatin1());
    }
    EXPECT_NE(pictures[0], pictures[1]) << "the specimen shows the text asked for";
}

// The note of 1300 bytes is cut into units of at most 512: two full ones make 1024 and the third
// takes the remaining 276. The locators number the parts from zero.
TEST_F(ReadTools, EvidenceCutsANoteIntoUnitsWithLocators)
{
    const QuorvelMCPResponse reply = ws.call(kToolsInspect, {{QStringLiteral("reference_ids"), JsonArray{id(posters, longNote)}},
                                                        {QStringLiteral("include_images"), false}});
    ASSERT_EQ(status(reply), QStringLiteral("ok")) << reply.encoded().toStdString();
    const JsonArray& units = field(reply, QStringLiteral("evidence")).toArray();
    ASSERT_EQ(units.size(), 3u);
    const int sizes[] = {512, 512, 276};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(units[size_t(i)][QStringLiteral("text")].toString().toUtf8().size(), sizes[i]);
        EXPECT_TRUE(units[size_t(i)][QStringLiteral("locator")].toString().endsWith(QStringLiteral("/note/part/%1").arg(i)));
        EXPECT_EQ(units[size_t(i)][QStringLiteral("provenance")].toString(), QStringLiteral("User note"));
    }
}

// Reads a closed board and shows that its package stays as it was, then covers continuations and
// the limit on ids.
TEST_F(ReadTools, InspectShowsAnnotationsChecksCountsAndLeavesClosedPackagesUntouched)
{
    // Taken after SetUp has written and configured, so that only the inspection lies between the
    // two states.
    const QMap<QString, QByteArray> before = toolsFolderState(posters.url);
    const QuorvelMCPResponse reply = ws.call(kToolsInspect, {{QStringLiteral("reference_ids"), JsonArray{id(posters, annotated), id(posters, poster)}}});
    ASSERT_EQ(status(reply), QStringLiteral("ok")) << reply.encoded().toStdString();
    bool sawAnnotation = false;
    for (const JsonValue& unit : field(reply, QStringLiteral("evidence")).toArray()) {
        if (unit.contains(QStringLiteral("annotation_id"))) {
            sawAnnotation = true;
            const QString annotation = unit[QStringLiteral("annotation_id")].toString();
            // The id is compared with its own upper-case form first, which fixes the spelling
            // before it is matched to the annotation.
            EXPECT_EQ(annotation, annotation.toUpper());
            EXPECT_EQ(annotation, uuidText(annotated.annotations.first().id));
        }
    }
    EXPECT_TRUE(sawAnnotation);
    EXPECT_EQ(toolsFolderState(posters.url), before);
    // SQLite puts these two files beside a database in WAL mode. The comparison above would not
    // notice them if they had been there before the read; these checks do.
    EXPECT_FALSE(QFile::exists(posters.url + QStringLiteral("/canvas.sqlite-wal")));
    EXPECT_FALSE(QFile::exists(posters.url + QStringLiteral("/canvas.sqlite-shm")));
    // A continuation repeats the entries without images.
    JsonObject small{{QStringLiteral("reference_ids"), JsonArray{id(posters, longNote)}}, {QStringLiteral("text_budget_bytes"), 1024}};
    const QuorvelMCPResponse paged = ws.call(kToolsInspect, small);
    ASSERT_EQ(status(paged), QStringLiteral("ok")) << paged.encoded().toStdString();
    const QuorvelMCPResponse next = ws.call(kToolsInspect, {{QStringLiteral("cursor"), field(paged, QStringLiteral("next_cursor")).toString()}});
    EXPECT_TRUE(next.images.isEmpty());
    EXPECT_EQ(field(next, QStringLiteral("references")), field(paged, QStringLiteral("references")));

    // The ids are made up, as the refusal is about how many there are: five where four are
    // allowed.
    const QuorvelMCPResponse five = ws.call(kToolsInspect, {{QStringLiteral("reference_ids"), JsonArray{QStringLiteral("a"), QStringLiteral("b"),
        QStringLiteral("c"), QStringLiteral("d"), QStringLiteral("e")}}});
    EXPECT_EQ(message(five), QStringLiteral("Inspect 1–4 reference_ids per call."));
}

// Follows one brief through its life: the same request gives the same reply, the same key with
// other inputs is refused, another connection cannot read it, and an edit to its reference ends
// it.
TEST_F(ReadTools, BriefsReplayRefuseChangedInputsAndBelongToOneConnection)
{
    const QuorvelMCPResponse inspected = ws.call(kToolsInspect, {{QStringLiteral("reference_ids"), JsonArray{id(type, ws.stores.value(type.id)->loadElements().first())}}});
    ASSERT_EQ(status(inspected), QStringLiteral("ok"));
    const QString chosen = field(inspected, QStringLiteral("references")).toArray().at(0)[QStringLiteral("reference_id")].toString();
    const JsonObject arguments{{QStringLiteral("reference_ids"), JsonArray{chosen}},
                               {QStringLiteral("inspection_ids"), JsonArray{field(inspected, QStringLiteral("inspection_id")).toString()}},
                               {QStringLiteral("user_brief"), QStringLiteral("A reading app")},
                               {QStringLiteral("request_key"), QStringLiteral("k1")}};
    const QuorvelMCPResponse brief = ws.call(kToolsBrief, arguments);
    ASSERT_EQ(status(brief), QStringLiteral("ok")) << brief.encoded().toStdString();
    EXPECT_EQ(brief.payload.size(), 13u);
    EXPECT_TRUE(field(brief, QStringLiteral("verified_against_inspection")).toBool());
    // The encoded replies are compared as a whole, so a brief that was prepared anew with other
    // ids or times would show.
    EXPECT_EQ(ws.call(kToolsBrief, arguments).encoded(), brief.encoded());

    JsonObject changed = arguments;
    // One added field is enough to make the inputs differ while the key k1 stays the same.
    changed[QStringLiteral("adaptation_notes")] = QStringLiteral("warmer");
    const QuorvelMCPResponse conflict = ws.call(kToolsBrief, changed);
    EXPECT_EQ(message(conflict), QStringLiteral("This request_key already has different inputs. Use a new key for a revised brief."));

    const QString uri = field(brief, QStringLiteral("resource_uri")).toString();
    EXPECT_EQ(ws.service->readBrief(uri, QStringLiteral("0:1:A")).result().encoded(), brief.encoded());
    // The brief was prepared under the default owner of call. Another owner gets one message that
    // does not tell an expired brief from a foreign one.
    const QuorvelMCPResponse foreign = ws.service->readBrief(uri, QStringLiteral("0:9:Z")).result();
    EXPECT_EQ(message(foreign), QStringLiteral("Brief expired, revoked or belongs to another connection. Prepare a new brief."));

    // The open board's note is edited: the brief no longer holds.
    QList<CanvasElement> elements = ws.stores.value(type.id)->loadElements();
    for (CanvasElement& element : elements) {
        // The chosen id has the form board:element, and section from 1 gives what follows the
        // first colon, the element's id.
        if (uuidText(element.id) == chosen.section(u':', 1))
            element.kind = CanvasElementKind::note(QStringLiteral("edited study"));
    }
    // Written through the open store and followed by configure, so the service works from the
    // edited note when the two calls below are made.
    ws.write(type, elements, true);
    ws.configure();
    // The very request that was replayed above is now refused: a stored brief is held against the
    // present references before it is given out again.
    EXPECT_EQ(status(ws.call(kToolsBrief, arguments)), QStringLiteral("REFERENCES_CHANGED"));
    EXPECT_EQ(status(ws.service->readBrief(uri, QStringLiteral("0:1:A")).result()), QStringLiteral("REFERENCES_CHANGED"));
}

// With no scope given the tool picks one and says why. The test covers the default choice, a board
// named in the intent, an intent that matches nothing and a blank one.
TEST_F(ReadTools, DesignContextChoosesEverythingAndBoundsItsImages)
{
    const QuorvelMCPResponse reply = ws.call(kToolsDesign, {{QStringLiteral("intent"), QStringLiteral("  warm orange poster headline  ")}});
    ASSERT_EQ(status(reply), QStringLiteral("ok")) << reply.encoded().toStdString();
    // The spaces around the intent are cut off before it is used and repeated.
    EXPECT_EQ(field(reply, QStringLiteral("intent")).toString(), QStringLiteral("warm orange poster headline"));
    EXPECT_EQ(field(reply, QStringLiteral("scope"))[QStringLiteral("chosen_because")].toString(),
              QStringLiteral("everything you've saved; boards open in Quorvel rank first"));
    EXPECT_LE(field(reply, QStringLiteral("clusters")).toArray().size(), 4u);
    EXPECT_LE(reply.images.size(), 6);
    // Adds up the sizes of the image data as the reply carries it. The total has to stay below
    // 2097152, which is 2 times 1024 times 1024, for all images together.
    qint64 characters = 0;
    for (const QuorvelMCPImage& image : reply.images) {
        characters += image.data.size();
        EXPECT_LE(std::max(image.width, image.height), 384);
        EXPECT_EQ(image.mimeType, QStringLiteral("image/jpeg"));
    }
    EXPECT_LT(characters, 2097152);
    // Both sides are booleans, so this holds in two ways: with images there must be an inspection
    // id, and without images there must be none.
    EXPECT_EQ(reply.payload.count(QStringLiteral("inspection_id")) == 1, !reply.images.isEmpty());

    const QuorvelMCPResponse named = ws.call(kToolsDesign, {{QStringLiteral("intent"), QStringLiteral("ideas from Type studies")}});
    EXPECT_EQ(field(named, QStringLiteral("scope"))[QStringLiteral("chosen_because")].toString(),
              QStringLiteral("board \"Type studies\" is named in your request"));
    // The words occur on no board. Such a reply has a status of its own and offers boards to
    // choose from, twelve at the most.
    const QuorvelMCPResponse nothing = ws.call(kToolsDesign, {{QStringLiteral("intent"), QStringLiteral("zzqx vvbn")}, {QStringLiteral("include_images"), false}});
    ASSERT_EQ(status(nothing), QStringLiteral("no_matches"));
    EXPECT_LE(field(nothing, QStringLiteral("available_boards")).toArray().size(), 12u);
    EXPECT_TRUE(nothing.images.isEmpty());
    // Spaces and a line break count as no intent at all.
    EXPECT_EQ(status(ws.call(kToolsDesign, {{QStringLiteral("intent"), QStringLiteral(" \n ")}})), QStringLiteral("INVALID_ARGUMENT"));
}

// Overwrites the database of a closed board with plain text. That board has to drop out of the
// grant without taking the healthy ones with it.
TEST_F(ReadTools, ADamagedClosedBoardStaysOutAndTheOthersAnswer)
{
    const BoardInfo damaged = ws.addBoard(QStringLiteral("Damaged"));
    ws.write(damaged, {readNote(QStringLiteral("broken"), 0, 0)});
    QFile database(damaged.url + QStringLiteral("/canvas.sqlite"));
    ASSERT_TRUE(database.open(QIODevice::WriteOnly | QIODevice::Truncate));
    database.write("not a database at all");
    // Closing writes out what the file object still buffers, so the damaged bytes are on disk
    // before the packages are checked.
    database.close();
    ws.configure();
    // The counter is read after the first configure and must not move in the second one, since no
    // package has changed in between.
    const int checks = ws.service->packageChecks();
    ws.configure();
    EXPECT_EQ(ws.service->packageChecks(), checks) << "unchanged packages are checked once";
    const QuorvelMCPResponse boards = ws.call(QStringLiteral("quorvel_resolve_reference_context"), {{QStringLiteral("scope_type"), QStringLiteral("board")}});
    ASSERT_EQ(status(boards), QStringLiteral("ok"));
    // Three boards were added and two are counted: posters and type. The damaged one is missing.
    EXPECT_EQ(field(boards, QStringLiteral("total_count")).toInteger(), 2);
    JsonObject browse = scopeOf(posters);
    browse[QStringLiteral("query")] = QString();
    EXPECT_EQ(status(ws.call(kToolsFind, browse)), QStringLiteral("ok"));
}

} // namespace
} // namespace quorvel
