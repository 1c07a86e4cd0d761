/*
 * Hides one board from the AI tools and searches their encoded replies for a marker word planted
 * throughout that board. SetUp writes the marker into the board's contents and into a change set,
 * an operation and a proposal, then sweep() runs the reading tools in whatever context it is
 * given. The two tests share that sweep and differ in the context: one leaves the hidden board
 * out, the other leaves it in. The second keeps the first honest, because a marker that never
 * reached a reply would let the first pass without testing anything.
 */
#include "board_reading_fixture.h"

#include "ai/changes/ai_change_store.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using namespace quorvel::testing;

// One word that only a hidden board holds: in its title, its elements'
// titles, notes, labels, annotations and domain, and in the AI changes and
// proposals made on it.
const QByteArray kMarker = "zorblax";

class BoardReadingHiddenSweep : public BoardReadingFixture {
protected:
    BoardInfo secret;

    void SetUp() override
    {
        secret = awaitResult(workspaceStore->createBoard(QStringLiteral("Zorblax secrets"), boardA.projectID));
        workspaceStore->refresh();
        // The visible board shares "warm poster type" and the label Warm with the hidden one, so
        // matching by text or label has a reason to bring the hidden board up.
        fill(boardA, {record(boardA, QStringLiteral("note"), QStringLiteral("Warm posters"), 0, 0, 300, 40),
                      labelled(record(boardA, QStringLiteral("note"), QStringLiteral("warm poster type"), 0, 60), QStringLiteral("Warm"))});
        ReferenceRecord note = labelled(record(secret, QStringLiteral("note"), QStringLiteral("the zorblax note about warm poster type"), 0, 60),
                                        QStringLiteral("Zorblax label, Warm"));
        ElementAnnotation annotation;
        annotation.id = QUuid::createUuid();
        annotation.body = QStringLiteral("zorblax annotation");
        note.annotations = QList<ElementAnnotation>{annotation};
        ReferenceRecord link = record(secret, QStringLiteral("link"), QStringLiteral("Zorblax warm poster site"), 220, 60);
        link.domain = QStringLiteral("zorblax.example");
        fill(secret, {record(secret, QStringLiteral("note"), QStringLiteral("Zorblax heading"), 0, 0, 300, 40), note, link});
        fill(waitingRoom, {record(waitingRoom, QStringLiteral("note"), QStringLiteral("warm poster type"), 0, 0)});

        AIChangeStore& store = *center->store();
        AIChangeSet set;
        set.id = QUuid::createUuid();
        set.client = QStringLiteral("Claude");
        set.owner = QStringLiteral("1000:42:conn-a");
        set.title = QStringLiteral("Board: Zorblax secrets");
        set.createdAt = set.updatedAt = clock->now();
        // The set spans a visible and a hidden board, so it cannot be judged by its first board
        // alone: its title names the hidden one.
        set.boardIDs = {boardA.id, secret.id};
        store.save(set);
        changeset = set.id;
        AIChangeOp op;
        op.id = QUuid::createUuid();
        op.changesetID = set.id;
        op.tool = QStringLiteral("quorvel_add_references");
        op.boardID = secret.id;
        op.summary = QStringLiteral("Added to Zorblax secrets");
        op.createdAt = clock->now();
        store.save(op);
        AIProposal proposal;
        proposal.id = AIProposal::makeID();
        proposal.owner = set.owner;
        proposal.summary = QStringLiteral("Remove items from Zorblax secrets");
        proposal.boardIDs = {secret.id};
        proposal.createdAt = clock->now();
        proposal.expiresAt = clock->now().addSecs(900);
        // Here the title sits inside stored JSON bytes, where a filter that looks at boardIDs or
        // summary alone would miss it.
        proposal.result = QByteArray("{\"board_title\":\"Zorblax secrets\"}");
        store.save(proposal);
        proposalID = proposal.id;
    }

    // Returns each reply with a label made of the tool name, a space and the serialized arguments.
    // Both tests parse that label, so its shape matters.
    QList<std::pair<QString, QuorvelMCPResponse>> sweep(const QuorvelWriteService::Context& context)
    {
        QList<std::pair<QString, JsonObject>> calls;
        for (const QString& board : {uuidText(boardA.id), uuidText(boardB.id), QStringLiteral("waiting_room"), uuidText(secret.id)}) {
            calls.append({QStringLiteral("quorvel_get_board"), {{QStringLiteral("board_id"), board}}});
            calls.append({QStringLiteral("quorvel_render_board"), {{QStringLiteral("board_id"), board}, {QStringLiteral("mark_ids"), true}}});
        }
        calls.append({QStringLiteral("quorvel_list_waiting_room"), {}});
        calls.append({QStringLiteral("quorvel_get_changes"), {}});
        calls.append({QStringLiteral("quorvel_get_changes"), {{QStringLiteral("changeset_id"), uuidText(changeset)}}});
        calls.append({QStringLiteral("quorvel_get_changes"), {{QStringLiteral("proposal_id"), proposalID}}});
        QList<std::pair<QString, QuorvelMCPResponse>> replies;
        for (const auto& [tool, arguments] : calls)
            replies.append({tool + u' ' + JsonValue(arguments).serialize(), call(tool, arguments, context)});
        return replies;
    }

    QUuid changeset;
    QString proposalID;
};

TEST_F(BoardReadingHiddenSweep, NoReplyByteShowsAHiddenBoard)
{
    const QByteArray secretID = uuidText(secret.id).toUtf8();
    for (const auto& [name, reply] : sweep(contextWithout({secret.id}))) {
        // Lower-casing the reply lets the lower-case marker match both "Zorblax" and "zorblax".
        const QByteArray bytes = reply.encoded();
        EXPECT_FALSE(bytes.toLower().contains(kMarker)) << name.toStdString() << "\n" << bytes.left(2000).toStdString();
        // A call that names the hidden board may get its own argument echoed back, so the ID check
        // is skipped there. The marker check above still applies to it.
        if (!name.contains(QString::fromUtf8(secretID))) {
            EXPECT_FALSE(bytes.contains(secretID)) << name.toStdString();
        }
    }
}

TEST_F(BoardReadingHiddenSweep, TheSameSweepFindsTheBoardWhenItIsVisible)
{
    QStringList found;
    for (const auto& [name, reply] : sweep(aiContext())) {
        if (reply.encoded().toLower().contains(kMarker))
            found.append(name.section(u' ', 0, 0));
    }
    // The board tools run once per board and can be found several times. Removing duplicates and
    // sorting leaves one name per tool, whatever the call order.
    found.removeDuplicates();
    found.sort();
    EXPECT_EQ(found, (QStringList{QStringLiteral("quorvel_get_board"), QStringLiteral("quorvel_get_changes"),
                                  QStringLiteral("quorvel_list_waiting_room"), QStringLiteral("quorvel_render_board")}));
}

} // namespace
} // namespace quorvel
