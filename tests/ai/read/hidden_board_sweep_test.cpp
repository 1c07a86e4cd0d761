/*
 * Sweeps the read tools and scope resources for traces of boards the user did not grant. The
 * fixture fills three excluded boards with a marker word, a known colour and recorded element ids,
 * next to two granted boards. paths() lists named requests, bytesOf() turns their replies into
 * text, and expectNoLeak() looks in that text for each string from forbidden(). A control test
 * runs the same paths with nothing excluded and expects traces on a chosen set of them, which
 * shows that the sweep can find what it looks for. The service has to be configured before a path
 * is run.
 */
#include "read_fixture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using namespace quorvel::testing;

// One word no visible board holds; every field a read tool reaches on the
// boards the user did not grant carries it.
const QString kSweepMarker = QStringLiteral("zorblax");

// One request to try, run when called and not when listed. The name appears in failure messages
// and is also the key by which the control test picks its paths, so renaming one means changing it
// there as well.
struct SweepPath {
    QString name;
    std::function<QList<QuorvelMCPResponse>()> run;
};

// The excluded boards differ in how they are reached: hidden belongs to the project, loose is
// added without one, and linked is a symbolic link to a file in another folder. Each stands for a
// separate way a board could slip into a reply.
class HiddenBoardSweep : public ::testing::Test {
protected:
    // Must stay the first member: the project and the boards below are created through it by their
    // initialisers, which run in order of declaration.
    ReadWorkspace ws;
    QUuid project = ws.addProject(QStringLiteral("Project P"));
    BoardInfo visible = ws.addBoard(QStringLiteral("Visible posters"), project);
    BoardInfo readOnly = ws.addBoard(QStringLiteral("Read only swatches"), project);
    BoardInfo hidden = ws.addBoard(QStringLiteral("Zorblax secrets"), project);
    BoardInfo loose = ws.addBoard(QStringLiteral("Zorblax loose"));
    BoardInfo linked;
    TempFolder outside;
    QList<CanvasElement> secretElements;
    QSet<QUuid> excluded;

    void SetUp() override
    {
        ws.write(visible, {readNote(QStringLiteral("Warm posters"), 0, 0, 300, 40), readImage(qRgb(240, 120, 10), 0, 60, QStringLiteral("sunset.png")),
                           readNote(QStringLiteral("orange poster type"), 180, 60)});
        ws.write(readOnly, {readPalette(QStringLiteral("Calm blues"), {Color{0.1, 0.2, 0.8, 1}}, 0, 0)});
        // The board behind a symbolic link lives outside the workspace.
        const QString target = outside.file(QStringLiteral("Zorblax linked.quorvel"));
        const QUuid linkedID = QUuid::createUuid();
        // The linked board is made by hand and not through addBoard, because its file has to lie
        // in the outside folder. Its url points at the real file for now, so that the loop below
        // writes the elements there.
        BoardStore::createEmpty(target, linkedID, QStringLiteral("Zorblax linked"));
        linked = BoardInfo{linkedID, QStringLiteral("Zorblax linked"), target, std::nullopt, false};
        // Gives all three boards the same six elements, in an order other code relies on: index 1
        // is the note and index 2 the image. The words warm and poster also occur on the visible
        // board, so an ordinary query has matches on both sides of the grant. The image and the
        // palette share the colour #13579B, the one the colour search asks for.
        for (const BoardInfo& board : {hidden, loose, linked}) {
            QList<CanvasElement> elements{readNote(QStringLiteral("Zorblax heading"), 0, 0, 300, 40),
                                          readNote(QStringLiteral("the zorblax note about warm poster type"), 0, 60),
                                          readImage(qRgb(0x13, 0x57, 0x9B), 220, 60, QStringLiteral("zorblax-poster.png")),
                                          readPalette(QStringLiteral("Zorblax palette"), {Color{0x13 / 255.0, 0x57 / 255.0, 0x9B / 255.0, 1}}, 0, 200),
                                          readLink(QStringLiteral("https://zorblax.example/warm"), QStringLiteral("Zorblax warm poster site"), 220, 200)};
            // The annotation has to be attached before the write, or it would not be part of the
            // stored board.
            elements[1].annotations = {readAnnotation(QStringLiteral("zorblax annotation on poster"))};
            elements.append(readFont(QStringLiteral("Zorblax Sans"), 500, 0));
            ws.write(board, elements, board.id == hidden.id);
            // Hidden comes first in the loop, so its elements take indexes 0 to 5, followed by
            // those of loose and linked, 18 in all.
            secretElements += elements;
        }
        // From here on the board is known by its link inside the workspace folder. Repointing the
        // url comes after the writing and before the append, so the workspace lists the link and
        // not the real file.
        linked.url = ws.folder.file(QStringLiteral("Zorblax linked.quorvel"));
        ASSERT_TRUE(QFile::link(target, linked.url));
        ws.boards.append(linked);
        excluded = {hidden.id, loose.id, linked.id};
    }

    // A window whose selection lies on the hidden board, holding its note and its image. Passing
    // it along with the exclusions checks that a selection does not open a board the grant leaves
    // out.
    QList<QuorvelMCPSelection> windows() const
    {
        return {QuorvelMCPSelection{QStringLiteral("W-hidden"), hidden.id, {secretElements[1].id, secretElements[2].id}}};
    }

    // What the coordinator's approval refresh passes: every project board
    // and every open store, with the grant's board list.
    void configureLikeRefresh(bool showHidden)
    {
        QuorvelReferenceService::Configuration configuration = ws.grant(showHidden ? QSet<QUuid>{} : excluded, windows());
        configuration.projects = ws.projects;
        configuration.stores = ws.stores;
        // Waits for the configuration to finish, so the calls that follow do not race with it.
        ws.service->configure(configuration).waitForFinished();
    }

    // The strings no reply may hold: 5 fixed ones, 3 board ids and 18 element ids. The titles
    // contain the marker already, but listing them lets a failure name the board. The colour is
    // given without its hash, so it is found with or without one.
    QStringList forbidden() const
    {
        QStringList texts{kSweepMarker, hidden.title, loose.title, linked.title, QStringLiteral("13579B")};
        for (const BoardInfo& board : {hidden, loose, linked}) {
            texts.append(uuidText(board.id));
        }
        for (const CanvasElement& element : secretElements)
            texts.append(uuidText(element.id));
        return texts;
    }

    // Joins the hidden board's id with an element id, so it makes sense for indexes 0 to 5 only;
    // higher ones belong to the other two boards.
    QString secretID(int element) const { return uuidText(hidden.id) + u':' + uuidText(secretElements[element].id); }
    QString visibleID() const { return uuidText(visible.id) + u':' + uuidText(ws.stores.isEmpty() ? QUuid() : QUuid()); }

    // Every page of a paged reply, following its cursors.
    QList<QuorvelMCPResponse> allPages(const QString& tool, const JsonObject& arguments)
    {
        QList<QuorvelMCPResponse> pages{ws.call(tool, arguments)};
        // Follow-up requests carry the cursor and nothing else. The guard ends the loop after 100
        // further pages, so a cursor that never runs out cannot hang the test.
        for (int guard = 0; guard < 100; ++guard) {
            const JsonValue& next = field(pages.last(), QStringLiteral("next_cursor"));
            if (!next.isString())
                break;
            pages.append(ws.call(tool, {{QStringLiteral("cursor"), next.toString()}}));
        }
        return pages;
    }

    // Builds 34 requests without sending them. The lambdas copy their arguments but reach the
    // workspace through this, so they run under whatever configuration is in force when called.
    // Many use a limit of 1 to spread the results over several pages, which brings the cursors
    // into the sweep.
    QList<SweepPath> paths()
    {
        const QString resolve = QStringLiteral("quorvel_resolve_reference_context");
        const QString find = QStringLiteral("quorvel_find_references");
        QList<SweepPath> list;
        for (const char* type : {"selection", "board", "project", "workspace"}) {
            list.append({QStringLiteral("resolve %1 named").arg(QString::fromLatin1(type)), [=, this] {
                             return allPages(resolve, {{QStringLiteral("scope_type"), QString::fromLatin1(type)},
                                                       {QStringLiteral("scope_name"), hidden.title}, {QStringLiteral("limit"), 1}});
                         }});
        }
        list.append({QStringLiteral("resolve board list"), [=, this] {
                          return allPages(resolve, {{QStringLiteral("scope_type"), QStringLiteral("board")}, {QStringLiteral("limit"), 1}});
                      }});
        list.append({QStringLiteral("design context naming the board"), [=, this] {
                          return QList<QuorvelMCPResponse>{ws.call(QStringLiteral("quorvel_get_design_context"),
                              {{QStringLiteral("intent"), QStringLiteral("warm poster type from ") + hidden.title + u' ' + kSweepMarker}})};
                      }});
        const JsonObject workspace{{QStringLiteral("scope_type"), QStringLiteral("workspace")}, {QStringLiteral("scope_id"), ws.workspaceID}};
        const JsonObject projectScope{{QStringLiteral("scope_type"), QStringLiteral("project")}, {QStringLiteral("scope_id"), uuidText(project)}};
        for (const JsonObject& scope : {workspace, projectScope}) {
            const QString scopeName = scope.at(QStringLiteral("scope_type")).toString();
            // Ways to reach a hidden element by search: plain browsing, the marker itself, a
            // spelling one letter off, words shared with the visible board, the exact colour, and
            // similarity to the hidden image. The misspelt word does not contain the marker, so
            // finding the marker in that reply means it came from board data.
            const std::pair<QString, JsonObject> searches[] = {
                {QStringLiteral("browse"), {{QStringLiteral("query"), QString()}, {QStringLiteral("limit"), 1}}},
                {QStringLiteral("marker"), {{QStringLiteral("query"), kSweepMarker}}},
                {QStringLiteral("misspelt"), {{QStringLiteral("query"), QStringLiteral("zorblux")}}},
                {QStringLiteral("warm poster"), {{QStringLiteral("query"), QStringLiteral("warm poster")}}},
                {QStringLiteral("colour"), {{QStringLiteral("query"), QString()}, {QStringLiteral("color_hex"), QStringLiteral("#13579B")}}},
                {QStringLiteral("seed"), {{QStringLiteral("seed_reference_id"), secretID(2)}}},
            };
            for (const auto& [name, extra] : searches) {
                JsonObject arguments = scope;
                for (const auto& [key, value] : extra)
                    arguments[key] = value;
                list.append({QStringLiteral("find %1 %2").arg(scopeName, name), [=, this] { return allPages(find, arguments); }});
            }
            // An empty query for one kind at a time, so that a kind with its own handling is not
            // covered up by the others.
            for (const char* kind : {"image", "link", "note", "palette", "video", "font"}) {
                JsonObject arguments = scope;
                arguments[QStringLiteral("query")] = QString();
                arguments[QStringLiteral("kinds")] = JsonArray{QString::fromLatin1(kind)};
                list.append({QStringLiteral("find %1 kind %2").arg(scopeName, QString::fromLatin1(kind)),
                             [=, this] { return allPages(find, arguments); }});
            }
        }
        list.append({QStringLiteral("inspect hidden alone"), [=, this] {
                          return allPages(QStringLiteral("quorvel_inspect_references"), {{QStringLiteral("reference_ids"), JsonArray{secretID(1), secretID(2)}}});
                      }});
        list.append({QStringLiteral("inspect mixed"), [=, this] {
                          // Looks up a reference on the visible board when the path runs, then
                          // asks for it together with a hidden one. This puts a refused and a
                          // granted reference into the same reply.
                          const QString other = field(ws.call(find, {{QStringLiteral("scope_type"), QStringLiteral("board")},
                              {QStringLiteral("scope_id"), uuidText(visible.id)}, {QStringLiteral("query"), QString()}}), QStringLiteral("references"))
                              .toArray().at(0)[QStringLiteral("reference_id")].toString();
                          return allPages(QStringLiteral("quorvel_inspect_references"), {{QStringLiteral("reference_ids"), JsonArray{secretID(1), other}}});
                      }});
        list.append({QStringLiteral("brief citing the board"), [=, this] {
                          return QList<QuorvelMCPResponse>{ws.call(QStringLiteral("quorvel_prepare_creation_brief"),
                              {{QStringLiteral("reference_ids"), JsonArray{secretID(1)}}, {QStringLiteral("user_brief"), QStringLiteral("poster")},
                               {QStringLiteral("request_key"), QUuid::createUuid().toString()}})};
                      }});
        list.append({QStringLiteral("resources"), [=, this] {
                          return QList<QuorvelMCPResponse>{ws.service->listScopes().result(), ws.service->scopeSummary(uuidText(hidden.id)).result(),
                                                           ws.service->scopeSummary(uuidText(project)).result(),
                                                           ws.service->scopeSummary(ws.workspaceID).result()};
                      }});
        return list;
    }

    // Every reply's bytes: payload, images and all. Only the members that
    // echo the request's own words back (the query, the intent and its
    // keywords, the id of a refused reference) are blanked: the assistant
    // sent them, they tell it nothing.
    static QByteArray bytesOf(const QList<QuorvelMCPResponse>& replies)
    {
        QByteArray all;
        // Takes each reply by value, so the blanking below leaves the caller's replies as they
        // were. Fields are blanked only where present, which keeps the rest of the payload
        // unchanged.
        for (QuorvelMCPResponse reply : replies) {
            JsonObject& payload = reply.payload;
            for (const char* echo : {"applied_query", "intent", "keywords"}) {
                if (payload.count(QString::fromLatin1(echo)))
                    payload[QString::fromLatin1(echo)] = QString();
            }
            if (payload.count(QStringLiteral("references"))) {
                for (JsonValue& entry : payload[QStringLiteral("references")].array()) {
                    // Only entries with a status have their id blanked. An entry without one keeps
                    // its id, so a hidden element returned as an ordinary result is still caught.
                    if (entry.contains(QStringLiteral("status")))
                        entry.object()[QStringLiteral("reference_id")] = QString();
                }
            }
            all += reply.encoded() + '\n';
        }
        return all;
    }

    void expectNoLeak(const QString& when)
    {
        // Checks each path against each forbidden string without regard to case, since titles, ids
        // and colours may be written either way. EXPECT lets the sweep go on after a failure and
        // report the other paths too.
        for (const SweepPath& path : paths()) {
            const QString text = QString::fromUtf8(bytesOf(path.run()));
            for (const QString& secret : forbidden()) {
                EXPECT_FALSE(text.contains(secret, Qt::CaseInsensitive))
                    << when.toStdString() << " / " << path.name.toStdString() << " leaks " << secret.toStdString() << "\n"
                    << text.left(600).toStdString();
            }
        }
    }
};

// Sweeps twice on the same service, first with the plain grant and then with a configuration that
// also names the projects and the open stores. The second pass shows that handing over those lists
// does not widen what the grant allows.
TEST_F(HiddenBoardSweep, NothingOfAnUngrantedBoardLeavesOnAnyPath)
{
    ws.configure(excluded, windows());
    expectNoLeak(QStringLiteral("grant"));
    configureLikeRefresh(false);
    expectNoLeak(QStringLiteral("after the approval refresh"));
}

// Inspecting a hidden reference succeeds as a call: the reply is ok and the refusal stands in the
// entry. Its text speaks of a reference that is deleted or outside the grant, so the two cases
// read the same. The last check asks for context without arguments and gets no_selection, although
// a window does have a selection on the hidden board.
TEST_F(HiddenBoardSweep, RefusalsCarryTheirTexts)
{
    ws.configure(excluded, windows());
    const QuorvelMCPResponse inspect = ws.call(QStringLiteral("quorvel_inspect_references"), {{QStringLiteral("reference_ids"), JsonArray{secretID(1)}}});
    ASSERT_EQ(status(inspect), QStringLiteral("ok"));
    const JsonValue entry = field(inspect, QStringLiteral("references")).toArray().at(0);
    EXPECT_EQ(entry[QStringLiteral("status")].toString(), QStringLiteral("REFERENCE_UNAVAILABLE"));
    EXPECT_EQ(entry[QStringLiteral("message")].toString(),
              QStringLiteral("Reference is deleted or outside the granted workspace. Resolve context and search again."));
    const QuorvelMCPResponse summary = ws.service->scopeSummary(uuidText(hidden.id)).result();
    EXPECT_EQ(message(summary), QStringLiteral("Unknown scope. List quorvel://scope resources again."));
    EXPECT_EQ(status(ws.call(QStringLiteral("quorvel_resolve_reference_context"), {})), QStringLiteral("no_selection"));
}

// The first page is fetched before the exclusions are set, and its cursor is used after them. The
// cursor must not carry the old grant along: the next page answers REFERENCE_UNAVAILABLE. The
// first page itself is not searched for forbidden strings, as the board was still shown then.
TEST_F(HiddenBoardSweep, ABoardHiddenBetweenTwoPagesOfACursorStaysHidden)
{
    ws.configure();
    const QuorvelMCPResponse first = ws.call(QStringLiteral("quorvel_find_references"),
        {{QStringLiteral("scope_type"), QStringLiteral("project")}, {QStringLiteral("scope_id"), uuidText(project)},
         {QStringLiteral("query"), QString()}, {QStringLiteral("limit"), 1}});
    ASSERT_EQ(status(first), QStringLiteral("ok"));
    ws.configure(excluded, windows());
    QString cursor = field(first, QStringLiteral("next_cursor")).toString();
    QList<QuorvelMCPResponse> later;
    while (!cursor.isEmpty() && later.size() < 50) {
        later.append(ws.call(QStringLiteral("quorvel_find_references"), {{QStringLiteral("cursor"), cursor}}));
        cursor = field(later.last(), QStringLiteral("next_cursor")).toString();
    }
    // Without a cursor on the first page the loop would not run and the checks below would have
    // nothing to look at, so an empty list ends the test here.
    ASSERT_FALSE(later.isEmpty());
    EXPECT_EQ(status(later.first()), QStringLiteral("REFERENCE_UNAVAILABLE"));
    const QString text = QString::fromUtf8(bytesOf(later));
    for (const QString& secret : forbidden())
        EXPECT_FALSE(text.contains(secret, Qt::CaseInsensitive)) << secret.toStdString();
}

// Guards the sweep against passing for the wrong reason, such as a path that returns nothing at
// all. bytesOf() has blanked the echoed query and intent, so a marker found in those replies comes
// from the boards. The hidden board's id counts as a trace as well.
TEST_F(HiddenBoardSweep, TheControlRunWithTheBoardShownFindsTheMarker)
{
    ws.configure({}, windows());
    const QStringList mustFind{QStringLiteral("resolve board named"), QStringLiteral("resolve project named") /* not a project: skip below */,
                               QStringLiteral("design context naming the board"), QStringLiteral("find workspace marker"),
                               QStringLiteral("find project marker"), QStringLiteral("find workspace browse"), QStringLiteral("find project browse"),
                               QStringLiteral("find workspace seed"), QStringLiteral("inspect hidden alone"), QStringLiteral("inspect mixed"),
                               QStringLiteral("brief citing the board"), QStringLiteral("resources"), QStringLiteral("resolve selection named")};
    int checked = 0;
    for (const SweepPath& path : paths()) {
        // The project request is skipped because it passes a board's title, which names no
        // project, so no trace can be expected from it.
        if (!mustFind.contains(path.name) || path.name == u"resolve project named")
            continue;
        ++checked;
        EXPECT_TRUE(QString::fromUtf8(bytesOf(path.run())).contains(kSweepMarker, Qt::CaseInsensitive)
                    || QString::fromUtf8(bytesOf(path.run())).contains(uuidText(hidden.id)))
            << path.name.toStdString();
    }
    // The list holds 13 names and one is skipped, which leaves 12. The count fails if a path is
    // renamed or removed, where the loop alone would pass over it in silence.
    EXPECT_EQ(checked, 12);
}

} // namespace
} // namespace quorvel
