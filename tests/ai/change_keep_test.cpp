// Keeping an AI change set: its own elements become the user's, its draft
// boards ordinary boards, and a journal that cannot record that keeps
// nothing.
#include "ai/edit_tools_fixture.h"

#include "platform/database.h"

namespace quorvel::testing {
namespace {

// Keeps a change set through writer->keepThen as the user and checks the places where the result
// shows: the elements' provenance, the journal's draft records and the status of the set.
// draftWithNote makes the starting point with real tool calls. storedDraftKept reads the stored
// record, while center->draftBoards gives the center's own view. The first test follows a keep
// that succeeds; the other two make either the draft record or the adoption fail and expect the
// other half not to have happened.
class ChangeKeep : public EditToolsFixture {
protected:
    // Differs from the context of a tool call only in userInitiated.
    QuorvelWriteService::Context userContext() const
    {
        QuorvelWriteService::Context context = aiContext();
        context.userInitiated = true;
        return context;
    }

    // Returns the first board with that title, so a test that looks a board up needs a title of
    // its own for it.
    std::optional<BoardInfo> boardNamed(const QString& title) const
    {
        for (const BoardInfo& board : workspaceStore->referenceContainers()) {
            if (board.title == title)
                return board;
        }
        return std::nullopt;
    }

    // A draft board "Draft" with one AI note, made by one change set.
    AIChangeSet draftWithNote()
    {
        const QuorvelMCPResponse created = call(QStringLiteral("quorvel_create_board"), JsonObject{{QStringLiteral("title"), QStringLiteral("Draft")}},
                                                QStringLiteral("c1"));
        EXPECT_EQ(replyStatus(created), u"ok");
        // Kept in the member because the tests need the board after this method returns. The
        // dereference relies on the new board being listed as soon as the call has answered.
        draft = *boardNamed(QStringLiteral("Draft"));
        const QuorvelMCPResponse added = call(
            QStringLiteral("quorvel_add_references"),
            JsonObject{{QStringLiteral("board_id"), uuidText(draft.id)}, {QStringLiteral("items"), JsonArray{JsonObject{{QStringLiteral("note_text"), QStringLiteral("ai")}}}}},
            QStringLiteral("a1"));
        EXPECT_EQ(replyStatus(added), u"ok");
        // Read from the store after both calls, so the copy already reflects the added note. It is
        // a snapshot and does not follow later changes.
        return *center->store()->changeset(*parseUuid(replyText(created, QStringLiteral("changeset_id"))));
    }

    // A board without a record also gives false, so false alone does not prove that a draft record
    // exists. The tests look at draftBoards() as well.
    bool storedDraftKept(const QUuid& board)
    {
        for (const AIDraftBoard& record : center->store()->drafts()) {
            if (record.boardID == board)
                return record.kept;
        }
        return false;
    }

    BoardInfo draft;
};

TEST_F(ChangeKeep, AdoptsOnlyTheSetsOwnElementsAndEndsItsDrafts)
{
    AIChangeSet set = draftWithNote();
    const BoardInfo inbox = *workspaceStore->inbox();
    // Makes a note with AI provenance and then sets which change set it belongs to and when, if
    // ever, it was adopted. These two fields decide what the keep may touch.
    const auto made = [&](const QString& text, std::optional<QUuid> changeset, std::optional<QDateTime> adopted) {
        CanvasElement note = aiOwned(readNote(text, 0, 0));
        note.provenance->changesetID = changeset;
        note.provenance->adoptedAt = adopted;
        return note;
    };
    const QDateTime earlier = clock->now().addSecs(-3600);
    const CanvasElement other = made(QStringLiteral("other set"), makeUuid(), std::nullopt);
    const CanvasElement adoptedBefore = made(QStringLiteral("adopted before"), set.id, earlier);
    const CanvasElement waiting = made(QStringLiteral("waiting"), set.id, std::nullopt);
    // The note made by the tool is passed along with the two new ones, so the draft holds three
    // notes and each must come out differently or for its own reason.
    putElements(draft, elementsOf(draft) + QList<CanvasElement>{other, adoptedBefore});
    putElements(boardA, {made(QStringLiteral("on alpha"), set.id, std::nullopt)});
    putElements(inbox, {waiting});
    // The inbox is named on the set too, so its note cannot be passed over merely because the set
    // does not mention that board.
    set.boardIDs = {draft.id, boardA.id, inbox.id};
    center->store()->save(set);
    center->reload();
    ASSERT_TRUE(center->draftBoards().contains(draft.id));

    // Moves the clock on, so that an adoption time equal to now can only come from this keep:
    // earlier lies 3660 seconds back by then.
    clock->advance(60);
    awaitResult(writer->keepThen(set.id, userContext()));

    for (const BoardInfo& board : {draft, boardA}) {
        for (const CanvasElement& element : elementsOf(board)) {
            const QString text = *element.kind.noteText();
            SCOPED_TRACE(text.toStdString());
            if (text == u"other set")
                EXPECT_FALSE(element.provenance->adoptedAt);
            else if (text == u"adopted before")
                EXPECT_EQ(element.provenance->adoptedAt, earlier);
            else
                EXPECT_EQ(element.provenance->adoptedAt, clock->now());
            // Adoption records a time but does not rewrite who made the element.
            EXPECT_EQ(element.provenance->author, ElementProvenance::Author::AI);
        }
    }
    EXPECT_EQ(elementsOf(inbox), QList<CanvasElement>{waiting}) << "Waiting Room items are left alone";
    EXPECT_TRUE(storedDraftKept(draft.id));
    EXPECT_FALSE(center->draftBoards().contains(draft.id));
    const AIChangeSet kept = *center->store()->changeset(set.id);
    EXPECT_EQ(kept.status, AIChangeSet::Status::Kept);
    EXPECT_EQ(kept.updatedAt, clock->now());

    // An id that names no set changes nothing.
    EXPECT_NO_THROW(awaitResult(writer->keepThen(makeUuid(), userContext())));
}

TEST_F(ChangeKeep, ADraftRecordThatCannotBeSavedFailsTheKeep)
{
    const AIChangeSet set = draftWithNote();
    {
        Database db(center->store()->databasePath(), DatabaseOptions{});
        // The trigger makes an insert into draft_boards fail while the other tables still take
        // writes, so the keep fails at the draft record. The block closes this extra connection
        // before the keep starts.
        db.executeScript(QStringLiteral("CREATE TRIGGER refuse_drafts BEFORE INSERT ON draft_boards BEGIN SELECT RAISE(FAIL, 'the disk is full'); END;"));
    }
    // Caught by hand because the text matters: the reason given by the database must reach the
    // caller, not just some exception.
    try {
        awaitResult(writer->keepThen(set.id, userContext()));
        ADD_FAILURE() << "the keep succeeded";
    } catch (const std::exception& error) {
        EXPECT_NE(QString::fromUtf8(error.what()).indexOf(QStringLiteral("the disk is full")), -1) << error.what();
    }
    EXPECT_FALSE(storedDraftKept(draft.id));
    // Reloading makes the center's answer come from the journal and not from what it held before
    // the keep.
    center->reload();
    EXPECT_TRUE(center->draftBoards().contains(draft.id));
    EXPECT_EQ(center->store()->changeset(set.id)->status, AIChangeSet::Status::Open);
    // Both or neither: the set's note is not adopted either.
    for (const CanvasElement& element : elementsOf(draft))
        EXPECT_FALSE(element.provenance && element.provenance->adoptedAt);
}

TEST_F(ChangeKeep, ElementsThatCannotBeAdoptedLeaveTheDraftsAsTheyWere)
{
    const AIChangeSet set = draftWithNote();
    registryStore(draft);
    // The test holds the mutation lease on the draft itself, so the keep cannot get the board to
    // write the adoption. The lease is given back only after the keep has failed.
    awaitResult(registry->beginReferenceMutation({BoardLocation{draft.id, draft.url, draft.isInbox, draft.title}}));
    EXPECT_ANY_THROW(awaitResult(writer->keepThen(set.id, userContext())));
    registry->endReferenceMutation({draft.id});
    EXPECT_FALSE(storedDraftKept(draft.id));
    EXPECT_TRUE(center->draftBoards().contains(draft.id));
    EXPECT_EQ(center->store()->changeset(set.id)->status, AIChangeSet::Status::Open);
    for (const CanvasElement& element : elementsOf(draft))
        EXPECT_FALSE(element.provenance && element.provenance->adoptedAt);
}

} // namespace
} // namespace quorvel::testing
