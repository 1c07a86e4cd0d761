// Undoing AI change sets through quorvel_undo_changes and the user's Undo:
// what comes back, what the user changed stays, draft boards, filings, and
// who may undo what.
#include "ai/edit_tools_fixture.h"

#include "ai/tools/quorvel_board_reading_tools.h"
#include "inbox/reference_transfer_service.h"
#include "platform/database.h"
#include "platform/sha256.h"
#include "store/inbox_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QProcess>
#include <QScopeGuard>
#include <QThread>

namespace quorvel::testing {
namespace {

// Makes changes through tool calls or hand-written journal rows, undoes them, and compares the
// reply, the boards and the journal. ChangeRevert holds the helpers for this and puts a folder in
// place of the Trash, so that a test can watch or refuse the move. undo() goes through the tool as
// an AI client, while revertThen with userContext() takes the user's way. FilingRevert adds a
// filing out of the Waiting Room, which is undone through its transfer instead of through element
// snapshots. Each new undo needs a request key of its own, because a repeated key is answered from
// its receipt.
const QString kChangedAfterwards = QStringLiteral("An item the user changed afterwards was kept.");

// A test may replace moveToTrash altogether, or set duringTrash to act at the moment of the move.
class ChangeRevert : public EditToolsFixture {
protected:
    ChangeRevert()
    {
        // The Trash is a folder beside the workspace: a package moved there
        // leaves the workspace's listing.
        moveToTrash = [this](const QString& path) {
            // Runs before the rename, so the hook still finds the package in the workspace.
            if (duringTrash)
                duringTrash(path);
            // Noted before the rename, so trashed lists attempts, a failed one included; the
            // return value alone tells whether the package moved.
            trashed.append(QFileInfo(path).fileName());
            return QDir().rename(path, trash.file(QFileInfo(path).fileName()));
        };
    }

    // board and texts win over entries of the same name in extra, which is meant for further
    // arguments such as changeset_title or changeset_id.
    QuorvelMCPResponse addNotes(const QStringList& texts, const QString& key, const BoardInfo& board, JsonObject extra = {})
    {
        JsonArray items;
        for (const QString& text : texts)
            items.emplace_back(JsonObject{{QStringLiteral("note_text"), text}});
        extra.insert_or_assign(QStringLiteral("board_id"), uuidText(board.id));
        extra.insert_or_assign(QStringLiteral("items"), items);
        return call(QStringLiteral("quorvel_add_references"), extra, key);
    }

    // Without op_ids in extra the whole set is undone. The key must be new for each undo that is
    // meant to do something.
    QuorvelMCPResponse undo(const QString& changeset, const QString& key, JsonObject extra = {},
                            std::optional<QuorvelWriteService::Context> context = std::nullopt)
    {
        extra.insert_or_assign(QStringLiteral("changeset_id"), changeset);
        return call(QStringLiteral("quorvel_undo_changes"), extra, key, context);
    }

    // For calls made directly on the writer, without a tool in between.
    QuorvelWriteService::Context userContext() const
    {
        QuorvelWriteService::Context context = aiContext();
        context.userInitiated = true;
        return context;
    }

    // Works only on a reply that carries a changeset_id. Each call reads the store again, so a
    // copy taken before an undo still shows the old status.
    AIChangeSet setOf(const QuorvelMCPResponse& reply) { return *center->store()->changeset(*parseUuid(replyText(reply, QStringLiteral("changeset_id")))); }

    // No value means that the board is not listed, which is how the tests see that it has gone to
    // the Trash.
    std::optional<BoardInfo> boardNamed(const QString& title) const
    {
        for (const BoardInfo& board : workspaceStore->referenceContainers()) {
            if (board.title == title)
                return board;
        }
        return std::nullopt;
    }

    // Sorted, so comparisons do not depend on the order of elements on the board. Elements without
    // note text are left out.
    QStringList noteTexts(const BoardInfo& board)
    {
        QStringList texts;
        for (const CanvasElement& element : elementsOf(board)) {
            if (element.kind.noteText())
                texts.append(*element.kind.noteText());
        }
        texts.sort();
        return texts;
    }

    static QStringList stringsOf(const JsonValue& value)
    {
        QStringList out;
        for (const JsonValue& item : value.toArray())
            out.append(item.toString());
        return out;
    }

    TempFolder trash;
    QStringList trashed;
    std::function<void(const QString&)> duringTrash;
};

TEST_F(ChangeRevert, KeepsWhatTheUserChangedAfterwardsAndTakesBackTheRest)
{
    const QuorvelMCPResponse added = addNotes({QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}, QStringLiteral("a1"), boardA);
    ASSERT_EQ(replyStatus(added), u"ok") << replyText(added, QStringLiteral("message")).toStdString();
    const AIChangeSet first = setOf(added);
    // The edit needs the id of this one note, which is found by its text.
    CanvasElement two;
    for (const CanvasElement& element : elementsOf(boardA)) {
        if (element.kind.noteText() && *element.kind.noteText() == u"two")
            two = element;
    }
    // A second change set rewrites one of the notes.
    const QuorvelMCPResponse edited = call(
        QStringLiteral("quorvel_update_references"),
        JsonObject{{QStringLiteral("changeset_title"), QStringLiteral("Second")},
                   {QStringLiteral("updates"), JsonArray{JsonObject{{QStringLiteral("reference_id"), ref(two)}, {QStringLiteral("note_text"), QStringLiteral("two, edited")}}}}},
        QStringLiteral("u1"));
    ASSERT_EQ(replyStatus(edited), u"ok") << replyText(edited, QStringLiteral("message")).toStdString();
    // The rest of the test depends on this: had the edit joined the first set, undoing that set
    // would take the edit back as well.
    ASSERT_NE(setOf(edited).id, first.id);

    const QuorvelMCPResponse reply = undo(uuidText(first.id), QStringLiteral("undo-1"));
    EXPECT_EQ(replyStatus(reply), u"partial");
    EXPECT_EQ(replyText(reply, QStringLiteral("summary")), u"Undid 2 changes");
    // Items are counted, not ops: one call added three notes, two of them are unchanged and go,
    // and the rewritten one stays, which gives 2 restored, 1 skipped and the status partial.
    EXPECT_EQ(reply.payload.at(QStringLiteral("restored_count")).toInteger(), 2);
    // The text speaks of the user although another change set did the rewriting; what counts is
    // that the note no longer is what the first set left.
    EXPECT_EQ(stringsOf(reply.payload.at(QStringLiteral("skipped"))), QStringList{kChangedAfterwards});
    EXPECT_EQ(replyText(reply, QStringLiteral("message")), u"Items the user changed afterwards were kept as they are.");
    EXPECT_EQ(noteTexts(boardA), QStringList{QStringLiteral("two, edited")});
    const AIChangeSet after = *center->store()->changeset(first.id);
    EXPECT_EQ(after.status, AIChangeSet::Status::PartiallyReverted);
    EXPECT_EQ(after.skippedOnUndo, QStringList{kChangedAfterwards});

    // The same request again answers from its receipt and undoes nothing more.
    const QList<CanvasElement> before = elementsOf(boardA);
    const QuorvelMCPResponse replay = undo(uuidText(first.id), QStringLiteral("undo-1"));
    EXPECT_EQ(replay.payload.at(QStringLiteral("replayed")), JsonValue(true));
    EXPECT_EQ(replyText(replay, QStringLiteral("summary")), u"Undid 2 changes");
    EXPECT_EQ(elementsOf(boardA), before);

    // Undoing the second set as well: the note the first set made was
    // rewritten by the second, so it comes back to the first set's text and stays.
    const QuorvelMCPResponse second = undo(uuidText(setOf(edited).id), QStringLiteral("undo-2"));
    EXPECT_EQ(replyStatus(second), u"ok");
    EXPECT_EQ(replyText(second, QStringLiteral("message")), u"Everything in this change set was undone.");
    EXPECT_EQ(noteTexts(boardA), QStringList{QStringLiteral("two")});
}

TEST_F(ChangeRevert, BringsBackADeletedImageWithItsIdPlaceAndFile)
{
    CanvasElement image = aiImage(48, 96);
    // The stacking order and the rotation are set to particular values so that a restored image
    // which lost them would not pass.
    image.zIndex = 7;
    image.rotation = 12;
    putElements(boardA, {readNote(QStringLiteral("mine"), 0, 0), image});
    // The stored form is read before the removal because it gives the content hash, which the test
    // needs later to find the file. The id is captured by value, since the closure is handed to
    // the store to run.
    const StoredElement stored = awaitResult(registryStore(boardA)->run([id = image.id](BoardStore& s) { return s.storedReferences({id}); })).first();
    const QString hash = *stored.referencedAssets().begin();
    const QString assets = registryStore(boardA)->assetDirectory();

    const QuorvelMCPResponse removed = call(QStringLiteral("quorvel_remove_references"),
                                            JsonObject{{QStringLiteral("reference_ids"), strings({ref(image)})}}, QStringLiteral("r1"));
    ASSERT_EQ(replyStatus(removed), u"ok") << replyText(removed, QStringLiteral("message")).toStdString();
    // Only the user's own note is left, so the image really is off the board before the undo.
    ASSERT_EQ(elementsOf(boardA).size(), 1);
    // The board's own copy is gone: the file must come from the journal's cache.
    QFile::remove(assets + u'/' + hash.left(2) + u'/' + hash);

    const QuorvelMCPResponse reply = undo(replyText(removed, QStringLiteral("changeset_id")), QStringLiteral("undo-1"));
    EXPECT_EQ(replyStatus(reply), u"ok");
    EXPECT_EQ(reply.payload.at(QStringLiteral("restored_count")).toInteger(), 1);
    const CanvasElement back = on(image);
    // An assertion, because the comparisons after it say nothing if a different element was found.
    ASSERT_EQ(back.id, image.id);
    EXPECT_EQ(back.position, image.position);
    EXPECT_EQ(back.size, image.size);
    EXPECT_EQ(back.rotation, image.rotation);
    EXPECT_EQ(back.zIndex, 7);
    const StoredElement restored = awaitResult(registryStore(boardA)->run([id = image.id](BoardStore& s) { return s.storedReferences({id}); })).first();
    EXPECT_EQ(restored.referencedAssets(), QSet<QString>{hash});
    // An asset lies in a folder named by the first two digits of its hash: one that starts with
    // ab12 is found at ab/ab12 and so on. Hashing the bytes afterwards shows that the content is
    // whole and not just that a file exists.
    QFile file(assets + u'/' + hash.left(2) + u'/' + hash);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(sha256Hex(file.readAll()), hash);
}

TEST_F(ChangeRevert, ADraftBoardGoesToTheTrashOnlyWhenNothingOfTheUsersIsOnIt)
{
    struct Case {
        QString title;
        bool userAddsANote;
        QString status;
        QStringList skipped;
        // Undoing the note gives 1; undoing the board's creation as well gives 2.
        qint64 restored;
        bool inTrash;
    };
    const QList<Case> cases{
        {QStringLiteral("Kept"), true, QStringLiteral("partial"),
         {QStringLiteral("\u201CKept\u201D has content the user added, so it was kept.")}, 1, false},
        // The ops go newest first: the AI's note is gone before the board's
        // creation is reached, so the board is empty then.
        {QStringLiteral("Empty"), false, QStringLiteral("ok"), {}, 2, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        // The number goes into the request keys, c1, a1 and u1 and then c2, a2 and u2, so that no
        // case is answered from the receipt of the one before.
        ++n;
        // The change set is titled after the case too, so each case gets a set of its own, which
        // the count of two ops relies on.
        const QuorvelMCPResponse created = call(QStringLiteral("quorvel_create_board"),
                                                JsonObject{{QStringLiteral("title"), c.title}, {QStringLiteral("changeset_title"), c.title}},
                                                QStringLiteral("c%1").arg(n));
        ASSERT_EQ(replyStatus(created), u"ok") << replyText(created, QStringLiteral("message")).toStdString();
        const BoardInfo board = *boardNamed(c.title);
        ASSERT_EQ(replyStatus(addNotes({QStringLiteral("ai note")}, QStringLiteral("a%1").arg(n), board)), u"ok");
        const AIChangeSet set = setOf(created);
        ASSERT_EQ(center->store()->ops(set.id).size(), 2);
        // Written straight to the board without a tool call, so the journal has no op for it. The
        // undo can learn of this note only by looking at the board.
        if (c.userAddsANote)
            putElements(board, elementsOf(board) + QList<CanvasElement>{readNote(QStringLiteral("mine"), 500, 500)});

        const QuorvelMCPResponse reply = undo(uuidText(set.id), QStringLiteral("u%1").arg(n));
        EXPECT_EQ(replyStatus(reply), c.status);
        EXPECT_EQ(stringsOf(reply.payload.at(QStringLiteral("skipped"))), c.skipped);
        EXPECT_EQ(reply.payload.at(QStringLiteral("restored_count")).toInteger(), c.restored);
        EXPECT_EQ(boardNamed(c.title).has_value(), !c.inTrash);
        // The package is named after the board's title, so the second case is expected as
        // Empty.quorvel.
        EXPECT_EQ(trashed.contains(c.title + QStringLiteral(".quorvel")), c.inTrash);
        if (c.userAddsANote) {
            EXPECT_EQ(noteTexts(board), QStringList{QStringLiteral("mine")});
        }
        const QList<AIChangeOp> ops = center->store()->ops(set.id);
        // Ops are listed oldest first: the creation is at 0 and the note at 1, although the undo
        // works through them the other way round.
        EXPECT_EQ(ops[0].reverted, c.inTrash) << "the creation op";
        EXPECT_TRUE(ops[1].reverted) << "the note op";
    }
}

TEST_F(ChangeRevert, ADraftBoardThatCannotGoToTheTrashStaysAndIsNotCountedAsUndone)
{
    moveToTrash = [](const QString&) { return false; }; // another mount without a Trash folder
    const QuorvelMCPResponse created = call(QStringLiteral("quorvel_create_board"), JsonObject{{QStringLiteral("title"), QStringLiteral("T")}},
                                            QStringLiteral("c1"));
    ASSERT_EQ(replyStatus(created), u"ok");
    const AIChangeSet set = setOf(created);

    const QuorvelMCPResponse reply = undo(uuidText(set.id), QStringLiteral("u1"));
    EXPECT_EQ(replyStatus(reply), u"partial");
    EXPECT_EQ(reply.payload.at(QStringLiteral("restored_count")).toInteger(), 0);
    EXPECT_EQ(stringsOf(reply.payload.at(QStringLiteral("skipped"))),
              QStringList{QStringLiteral("\u201CT\u201D could not be moved to the Trash, so it was kept.")});
    EXPECT_TRUE(boardNamed(QStringLiteral("T")));
    // The board is still there, so its creation op must not be marked. The set still leaves Open:
    // an undo of the whole set that got nothing done ends as PartiallyReverted.
    EXPECT_FALSE(center->store()->ops(set.id)[0].reverted);
    EXPECT_EQ(center->store()->changeset(set.id)->status, AIChangeSet::Status::PartiallyReverted);
}

TEST_F(ChangeRevert, NoOneCanWriteToADraftBoardWhileItGoesToTheTrash)
{
    const QuorvelMCPResponse created = call(QStringLiteral("quorvel_create_board"), JsonObject{{QStringLiteral("title"), QStringLiteral("T")}},
                                            QStringLiteral("c1"));
    ASSERT_EQ(replyStatus(created), u"ok");
    const BoardInfo board = *boardNamed(QStringLiteral("T"));
    // Another writer tries to lease the board while its package is moved.
    std::optional<QFuture<BoardSessionRegistry::StoreMap>> attempt;
    // The hook may run on another thread than the application's. The lease is then requested on
    // the application's thread while the hook waits; on that thread itself a blocking queued call
    // would wait for itself forever, so it is made directly. Either way attempt is filled before
    // the package moves.
    duringTrash = [&](const QString&) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [&] { attempt = registry->beginReferenceMutation({BoardLocation{board.id, board.url, false, board.title}}); },
            QThread::currentThread() == QCoreApplication::instance()->thread() ? Qt::DirectConnection : Qt::BlockingQueuedConnection);
    };

    const QuorvelMCPResponse reply = undo(replyText(created, QStringLiteral("changeset_id")), QStringLiteral("u1"));
    EXPECT_EQ(replyStatus(reply), u"ok");
    // If the hook never ran, the rest would prove nothing.
    ASSERT_TRUE(attempt);
    bool refused = false;
    try {
        awaitResult(*attempt);
        // Reached only if the lease was granted against expectation; it is given back so that the
        // board does not stay locked.
        registry->endReferenceMutation({board.id});
    } catch (const InboxError& error) {
        // Only Busy counts as the refusal that is meant. Another InboxError leaves refused false
        // and fails the test.
        refused = error.which() == InboxError::Case::Busy;
    }
    EXPECT_TRUE(refused) << "the board was not leased while it went to the Trash";
}

TEST_F(ChangeRevert, ChosenOpsAloneAreUndoneAndTheSetStaysOpen)
{
    ASSERT_EQ(replyStatus(addNotes({QStringLiteral("one")}, QStringLiteral("a1"), boardA)), u"ok");
    // Neither call names a change set, and the test relies on both joining the same one, which the
    // count of two ops confirms.
    const QuorvelMCPResponse more = addNotes({QStringLiteral("two")}, QStringLiteral("a2"), boardB);
    const AIChangeSet set = setOf(more);
    const QList<AIChangeOp> ops = center->store()->ops(set.id);
    ASSERT_EQ(ops.size(), 2);
    // The element named here is on no board; the changesetID is what ties the suggestion to the
    // set.
    AISuggestion suggestion;
    suggestion.elementID = makeUuid();
    suggestion.inboxID = workspaceStore->inbox()->id;
    suggestion.boardID = boardA.id;
    suggestion.boardTitle = boardA.title;
    suggestion.client = QStringLiteral("Claude");
    suggestion.changesetID = set.id;
    suggestion.createdAt = clock->now();
    center->store()->save(suggestion);
    // The suggestion went straight into the store, so the center has to read it again before the
    // undo.
    center->reload();

    // ops[1] is the note on boardB. The entry that does not parse is dropped without complaint
    // because a usable id stands beside it; a list with no usable id at all is refused as
    // INVALID_ARGUMENT.
    const QuorvelMCPResponse reply = undo(uuidText(set.id), QStringLiteral("u1"),
                                          JsonObject{{QStringLiteral("op_ids"), strings({uuidText(ops[1].id), QStringLiteral("not an id")})}});
    EXPECT_EQ(replyStatus(reply), u"ok");
    EXPECT_EQ(replyText(reply, QStringLiteral("summary")), u"Undid 1 change");
    EXPECT_EQ(replyText(reply, QStringLiteral("message")), u"Undid the chosen steps; the rest of the change set is unchanged.");
    EXPECT_EQ(noteTexts(boardA), QStringList{QStringLiteral("one")});
    EXPECT_TRUE(noteTexts(boardB).isEmpty());
    // Undoing chosen ops does not settle the set: it stays Open, not PartiallyReverted, even
    // though one of its two ops is now undone.
    EXPECT_EQ(center->store()->changeset(set.id)->status, AIChangeSet::Status::Open);
    EXPECT_EQ(center->suggestions().value(suggestion.elementID).state, AISuggestion::State::Dismissed)
        << "the set's open suggestions go all the same";

    // The same op again: nothing left to undo.
    const QuorvelMCPResponse again = undo(uuidText(set.id), QStringLiteral("u2"), JsonObject{{QStringLiteral("op_ids"), strings({uuidText(ops[1].id)})}});
    // The key is new, so this is not the first receipt. The op is already marked as reverted,
    // which gives a count of zero but still ok, since nothing was kept back.
    EXPECT_EQ(replyText(again, QStringLiteral("summary")), u"Undid 0 changes");
    EXPECT_EQ(replyStatus(again), u"ok");
}

TEST_F(ChangeRevert, AnAIToolUndoesOnlyItsOwnSetsOnBoardsItMayChange)
{
    const QuorvelMCPResponse added = addNotes({QStringLiteral("one")}, QStringLiteral("a1"), boardA);
    const AIChangeSet own = setOf(added);

    // Saves a copy of the tool's own set under a new id, changed only in owner, client and status,
    // so each refusal can be traced to one of those. The copies have no ops.
    const auto storedSet = [&](const QString& owner, const QString& client, AIChangeSet::Status status) {
        AIChangeSet set = own;
        set.id = makeUuid();
        set.owner = owner;
        set.client = client;
        set.status = status;
        center->store()->save(set);
        return uuidText(set.id);
    };
    struct Case {
        QString name;
        QString changeset;
        JsonObject extra;
        QString code;
        QString message;
    };
    // Four cases share this text, so the reply does not say whether a set belongs to someone else
    // or was already kept.
    const QString unknown = QStringLiteral("Unknown change set.");
    // storedSet runs while the list is built, so the four extra sets are in the journal before the
    // first undo. The last two cases concern the arguments: op_ids without a single usable id must
    // not be taken as leaving op_ids out, which would undo the whole set.
    const QList<Case> cases{
        {QStringLiteral("another connection's"), storedSet(QStringLiteral("1000:43:conn-b"), QStringLiteral("Claude"), AIChangeSet::Status::Open), {},
         QStringLiteral("CHANGESET_NOT_FOUND"), unknown},
        {QStringLiteral("another client's"), storedSet(own.owner, QStringLiteral("Other"), AIChangeSet::Status::Open), {},
         QStringLiteral("CHANGESET_NOT_FOUND"), unknown},
        {QStringLiteral("the user's accepted suggestions"), storedSet(QStringLiteral("ui"), QStringLiteral("You"), AIChangeSet::Status::Open), {},
         QStringLiteral("CHANGESET_NOT_FOUND"), unknown},
        {QStringLiteral("a kept set"), storedSet(own.owner, own.client, AIChangeSet::Status::Kept), {}, QStringLiteral("CHANGESET_NOT_FOUND"), unknown},
        {QStringLiteral("no id at all"), uuidText(own.id), JsonObject{{QStringLiteral("op_ids"), strings({QStringLiteral("x"), QStringLiteral("y")})}},
         QStringLiteral("INVALID_ARGUMENT"),
         QStringLiteral("op_ids holds no op id. Pass op ids from quorvel_get_changes, or leave op_ids out to undo the whole change set.")},
        {QStringLiteral("a bad set id"), QStringLiteral("abc"), {}, QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("changeset_id is required.")},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QuorvelMCPResponse reply = undo(c.changeset, QStringLiteral("r%1").arg(++n), c.extra);
        EXPECT_EQ(replyStatus(reply), c.code);
        EXPECT_EQ(replyText(reply, QStringLiteral("message")), c.message);
    }
    // None of the refused calls may have touched the note, the two with bad arguments included.
    EXPECT_EQ(noteTexts(boardA), QStringList{QStringLiteral("one")});

    // A board since made read only for AI tools: its op is passed over and stays to undo.
    QuorvelWriteService::Context readOnly = aiContext();
    // Narrows only this one context; the calls before and after it use contexts of their own.
    readOnly.writable.remove(boardA.id);
    const QuorvelMCPResponse reply = undo(uuidText(own.id), QStringLiteral("ro"), {}, readOnly);
    EXPECT_EQ(replyStatus(reply), u"partial");
    EXPECT_EQ(stringsOf(reply.payload.at(QStringLiteral("skipped"))),
              QStringList{QStringLiteral("A board in this change set is read only for AI tools, so its changes were not undone.")});
    EXPECT_EQ(noteTexts(boardA), QStringList{QStringLiteral("one")});
    // The unmarked op is what allows the user's undo that follows to take the note back.
    EXPECT_FALSE(center->store()->ops(own.id)[0].reverted);

    // The user's own Undo reaches it.
    const QuorvelWriteService::Reverted mine = awaitResult(writer->revertThen(own.id, std::nullopt, userContext()));
    EXPECT_EQ(mine.restored, 1);
    EXPECT_TRUE(mine.skipped.isEmpty());
    EXPECT_TRUE(noteTexts(boardA).isEmpty());
    // The only op is undone now and nothing was skipped, so the set ends as Reverted in spite of
    // the partial attempt before.
    EXPECT_EQ(center->store()->changeset(own.id)->status, AIChangeSet::Status::Reverted);
}

// A step of a change set that the journal cannot read is neither undone nor
// dropped: the undo names it and never answers "ok", the set does not count
// as undone, and quorvel_get_changes lists it.
TEST_F(ChangeRevert, AStepTheJournalCannotReadIsNamedAndTheUndoIsNeverOk)
{
    // The test asks quorvel_get_changes for the steps, so the reading tools have to be installed
    // on the writer first.
    QuorvelBoardReadingTools::install(*writer);
    // Which steps the undo asks for: no op_ids at all, or just one of the two.
    enum class Chosen { WholeSet, TheUnreadableStep, TheReadableStep };
    struct Case {
        const char* name;
        Chosen chosen;
        QString status;
        qint64 restored;
        bool namesTheStep;
        AIChangeSet::Status setStatus;
        bool readableNoteStays;
    };
    // Both steps asked for give 1 restored and one named. The unreadable step alone gives 0 and
    // partial. The readable step alone is a clean ok, because the other was not asked for. Only
    // the undo of the whole set changes the set's status; chosen steps leave it Open.
    const QList<Case> cases{
        {"the whole set", Chosen::WholeSet, QStringLiteral("partial"), 1, true, AIChangeSet::Status::PartiallyReverted, false},
        {"only the unreadable step", Chosen::TheUnreadableStep, QStringLiteral("partial"), 0, true, AIChangeSet::Status::Open, true},
        {"only the readable step", Chosen::TheReadableStep, QStringLiteral("ok"), 1, false, AIChangeSet::Status::Open, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        // The cases share boardA and the broken notes are never removed, so numbered texts keep
        // one case from finding the note of another.
        const QString readable = QStringLiteral("readable %1").arg(n);
        const QString broken = QStringLiteral("broken %1").arg(n);
        const QuorvelMCPResponse first
            = addNotes({readable}, QStringLiteral("a%1").arg(n), boardA, JsonObject{{QStringLiteral("changeset_title"), QString::fromLatin1(c.name)}});
        const AIChangeSet set = setOf(first);
        addNotes({broken}, QStringLiteral("b%1").arg(n), boardA, JsonObject{{QStringLiteral("changeset_id"), uuidText(set.id)}});
        // Read while both rows can still be decoded. The id of the second op is needed to damage
        // its row, to choose it and to recognise it in the replies.
        const QList<AIChangeOp> ops = center->store()->ops(set.id);
        ASSERT_EQ(ops.size(), 2);
        const QString brokenOp = uuidText(ops[1].id);
        {
            auto raw = DatabaseQueue::open(center->store()->databasePath());
            // Only the payload is cut off; the id column stays whole, which is how the step can
            // still be listed and named. The write goes through a separate connection that is
            // closed before the undo.
            raw->write([&](Database& db) { db.execute(QStringLiteral("UPDATE ops SET payload=? WHERE id=?"), {QByteArray("{\"id\":"), brokenOp}); });
            raw->close();
        }

        const QuorvelMCPResponse listed
            = executed(writer, request(QStringLiteral("quorvel_get_changes"), JsonObject{{QStringLiteral("changeset_id"), uuidText(set.id)}}), aiContext());
        const JsonArray shown = listed.payload.at(QStringLiteral("changeset"))[QStringLiteral("ops")].toArray();
        // The damaged step is neither left out nor moved: it keeps its second place.
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[1][QStringLiteral("op_id")].toString(), brokenOp);
        EXPECT_TRUE(shown[1][QStringLiteral("unreadable")].toBool());

        // For the whole set extra stays empty, because it is the absence of op_ids that asks for
        // every step.
        JsonObject extra;
        if (c.chosen == Chosen::TheUnreadableStep)
            extra.insert_or_assign(QStringLiteral("op_ids"), strings({brokenOp}));
        else if (c.chosen == Chosen::TheReadableStep)
            extra.insert_or_assign(QStringLiteral("op_ids"), strings({uuidText(ops[0].id)}));
        const QuorvelMCPResponse reply = undo(uuidText(set.id), QStringLiteral("u%1").arg(n), extra);
        EXPECT_EQ(replyStatus(reply), c.status);
        EXPECT_EQ(reply.payload.at(QStringLiteral("restored_count")).toInteger(), c.restored);
        const QStringList skipped = stringsOf(reply.payload.at(QStringLiteral("skipped")));
        if (c.namesTheStep) {
            ASSERT_EQ(skipped.size(), 1);
            // The op id has to be in the text, since the message that goes with it is the general
            // one and does not point to a step.
            EXPECT_TRUE(skipped[0].contains(brokenOp)) << skipped[0].toStdString();
            EXPECT_EQ(replyText(reply, QStringLiteral("message")), u"Items the user changed afterwards were kept as they are.");
        } else {
            EXPECT_TRUE(skipped.isEmpty());
        }
        EXPECT_EQ(center->store()->changeset(set.id)->status, c.setStatus);
        EXPECT_EQ(noteTexts(boardA).contains(readable), c.readableNoteStays);
        EXPECT_TRUE(noteTexts(boardA).contains(broken)); // never undone in silence
    }
}

// A client that starts again comes back under a new connection: its sets
// stay its own to undo once the connection that made them has ended.
TEST_F(ChangeRevert, TheSameClientUndoesItsSetsAfterItsConnectionEnded)
{
    QuorvelBoardReadingTools::install(*writer);
    QProcess ended;
    ended.start(QStringLiteral("/bin/true"));
    ASSERT_TRUE(ended.waitForStarted());
    // Must be read before waitForFinished, because QProcess gives 0 once the process is no longer
    // running.
    const qint64 endedPid = ended.processId();
    ASSERT_TRUE(ended.waitForFinished());
    QProcess running;
    // Sleeps for ten minutes so that it is alive through all the cases. It stands for a connection
    // that has not ended.
    running.start(QStringLiteral("/bin/sleep"), {QStringLiteral("600")});
    ASSERT_TRUE(running.waitForStarted());
    // Also runs when an ASSERT leaves the test early, so the sleeping process is not left behind.
    const auto stop = qScopeGuard([&] {
        running.kill();
        running.waitForFinished();
    });
    // An owner reads as user, process id and connection. The caller uses the pid of this test
    // process and a connection name that no maker has, so it is never simply the same owner.
    const QString now = QStringLiteral("1000:%1:after").arg(QCoreApplication::applicationPid());

    struct Case {
        const char* name;
        QString maker;
        QString makerClient;
        QString callerClient;
        bool undone;
    };
    // The first case meets every condition. Each of the others departs from it in one thing: a
    // maker still running, another client name, another user number, or an owner text that holds
    // no process id to look up.
    const QList<Case> cases{
        {"maker ended, same user and client", QStringLiteral("1000:%1:before").arg(endedPid), QStringLiteral("Claude"), QStringLiteral("Claude"), true},
        {"maker still running", QStringLiteral("1000:%1:before").arg(running.processId()), QStringLiteral("Claude"), QStringLiteral("Claude"), false},
        {"maker ended, another client name", QStringLiteral("1000:%1:before").arg(endedPid), QStringLiteral("Codex"), QStringLiteral("Claude"), false},
        {"maker ended, another user", QStringLiteral("1001:%1:before").arg(endedPid), QStringLiteral("Claude"), QStringLiteral("Claude"), false},
        {"maker not a bridge connection", QStringLiteral("conn-a"), QStringLiteral("Claude"), QStringLiteral("Claude"), false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        const QString text = QStringLiteral("made before %1").arg(n);
        // The request is built here instead of through addNotes, because the owner and the client
        // have to differ from case to case.
        const QuorvelMCPResponse made = executed(writer, 
            request(QStringLiteral("quorvel_add_references"),
                    JsonObject{{QStringLiteral("board_id"), uuidText(boardA.id)},
                               {QStringLiteral("request_key"), QStringLiteral("m%1").arg(n)},
                               {QStringLiteral("changeset_title"), QString::fromLatin1(c.name)},
                               {QStringLiteral("items"), JsonArray{JsonObject{{QStringLiteral("note_text"), text}}}}},
                    c.maker, c.makerClient),
            aiContext());
        ASSERT_EQ(replyStatus(made), u"ok") << replyText(made, QStringLiteral("message")).toStdString();
        const QString changeset = replyText(made, QStringLiteral("changeset_id"));

        const QuorvelMCPResponse listed = executed(writer, 
            request(QStringLiteral("quorvel_get_changes"), JsonObject{}, now, c.callerClient), aiContext());
        bool seen = false;
        for (const JsonValue& set : listed.payload.at(QStringLiteral("changesets")).toArray())
            seen = seen || set[QStringLiteral("changeset_id")].toString() == changeset;
        // Listing and undoing follow the same rule of ownership: a set the caller may not undo is
        // not shown to it either.
        EXPECT_EQ(seen, c.undone);

        const QuorvelMCPResponse reply = executed(writer, 
            request(QStringLiteral("quorvel_undo_changes"),
                    JsonObject{{QStringLiteral("changeset_id"), changeset}, {QStringLiteral("request_key"), QStringLiteral("u%1").arg(n)}}, now,
                    c.callerClient),
            aiContext());
        if (c.undone) {
            EXPECT_EQ(replyStatus(reply), u"ok");
            EXPECT_EQ(replyText(reply, QStringLiteral("summary")), u"Undid 1 change");
            EXPECT_FALSE(noteTexts(boardA).contains(text));
        } else {
            // The refusal is the same as for an unknown set, and the note must still be on the
            // board.
            EXPECT_EQ(replyStatus(reply), u"CHANGESET_NOT_FOUND");
            EXPECT_TRUE(noteTexts(boardA).contains(text));
        }
    }
}

TEST_F(ChangeRevert, AnAssetNameFromTheJournalThatIsNotAHashNamesNoFile)
{
    // A file outside every asset folder, and a removal op whose snapshot
    // names it by a path instead of a content hash.
    TempFolder outside;
    const QString secret = outside.file(QStringLiteral("secret.png"));
    QImage(8, 8, QImage::Format_RGB32).save(secret);
    const CanvasElement image = aiImage(0, 0);
    // The image is put on the board only to get a real stored snapshot of it, and is taken off
    // again. The board is then empty, as after a removal, so whatever appears on it later came
    // from the undo.
    putElements(boardA, {image});
    StoredElement snapshot = awaitResult(registryStore(boardA)->run([id = image.id](BoardStore& s) { return s.storedReferences({id}); })).first();
    putElements(boardA, {});
    QString path = QStringLiteral("../");
    // Forty-one steps up in all, more than the asset folder is deep; at the root a further step up
    // stays there. mid(1) drops the leading slash, so /tmp/a/secret.png is appended as
    // tmp/a/secret.png.
    for (int i = 0; i < 40; ++i)
        path += QStringLiteral("../");
    path += secret.mid(1);
    // std::get would throw on another kind of element, so the kind is checked first.
    ASSERT_TRUE(std::holds_alternative<StoredElement::StoredKind::Image>(snapshot.kind.payload));
    std::get<StoredElement::StoredKind::Image>(snapshot.kind.payload).hash = path;

    AIChangeSet set;
    set.id = makeUuid();
    // Owner and client must be those that undo() calls with, or the set would be refused as
    // unknown before its snapshot was ever looked at.
    set.owner = QStringLiteral("1000:42:conn-a");
    set.client = QStringLiteral("Claude");
    set.title = QStringLiteral("Removed");
    set.createdAt = set.updatedAt = clock->now();
    set.boardIDs = {boardA.id};
    center->store()->save(set);
    AIChangeOp op;
    op.id = makeUuid();
    op.changesetID = set.id;
    op.tool = QStringLiteral("quorvel_remove_references");
    op.boardID = boardA.id;
    // With after left empty, this op says that the image was removed, so undoing it means bringing
    // the snapshot back.
    op.before = {snapshot};
    op.createdAt = clock->now();
    // Saved by hand, because a real removal would record the true hash.
    center->store()->save(op);

    const QuorvelMCPResponse reply = undo(uuidText(set.id), QStringLiteral("u1"));
    EXPECT_EQ(reply.payload.at(QStringLiteral("restored_count")).toInteger(), 0);
    EXPECT_TRUE(elementsOf(boardA).isEmpty()) << "an element came back with a file from outside the asset folders";
}

TEST(ContentHash, OnlySixtyFourLowerCaseHexDigitsNameAnAsset)
{
    const QString good = sha256Hex(QByteArray("x"));
    struct Case {
        QString text;
        bool hash;
    };
    // The two path cases are filled up to exactly 64 characters, 3 + 61 and 5 + 59, so the length
    // alone cannot turn them down. The others miss by one digit either way, by letter case or by
    // being empty.
    const QList<Case> cases{
        {good, true},
        {good.toUpper(), false},
        {good.left(63), false},
        {good + u'0', false},
        {QStringLiteral("../") + good.left(61), false},
        {QStringLiteral("/tmp/") + good.left(59), false},
        {QString(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QuorvelWriteService::isContentHash(c.text), c.hash) << c.text.toStdString();
}

// A test has to call file() first: until then the inbox, the transfer, the set and the op are
// blank.
class FilingRevert : public ChangeRevert {
protected:
    // Two Waiting Room notes filed into Alpha, recorded as one op of a set.
    void file()
    {
        inbox = *workspaceStore->inbox();
        originals = {readNote(QStringLiteral("first"), 0, 0), readNote(QStringLiteral("second"), 300, 0)};
        putElements(inbox, originals);
        // This service lives only inside file(). The transfer is recorded in the inbox's store, so
        // another service can reverse it later.
        ReferenceTransferService transfers(*registry, ReferenceTransferService::Options{&defaults, clock, {}});
        transfer = awaitResult(transfers.file({originals[0].id, originals[1].id}, inbox, boardA, false));
        set.id = makeUuid();
        // The same owner and client that undo() calls with, so the set counts as the caller's own.
        set.owner = QStringLiteral("1000:42:conn-a");
        set.client = QStringLiteral("Claude");
        set.title = QStringLiteral("Sorted the Waiting Room");
        set.createdAt = set.updatedAt = clock->now();
        set.boardIDs = {boardA.id};
        center->store()->save(set);
        op.id = makeUuid();
        op.changesetID = set.id;
        op.tool = QStringLiteral("quorvel_file_waiting_room");
        op.boardID = boardA.id;
        op.summary = QStringLiteral("Filed 2 into \u201CAlpha\u201D");
        // The op has no before or after lists; the undo has only this record to go by, with the
        // transfer, the board the items came from and the board they went to.
        op.transfer = AITransferRecord{transfer, inbox.id, boardA.id};
        op.createdAt = clock->now();
        center->store()->save(op);
    }

    // A set, because the order on the board does not matter when asking which items are there.
    QSet<QUuid> idsOn(const BoardInfo& board)
    {
        QSet<QUuid> ids;
        for (const CanvasElement& element : elementsOf(board))
            ids.insert(element.id);
        return ids;
    }

    BoardInfo inbox;
    QList<CanvasElement> originals;
    ReferenceTransfer transfer;
    AIChangeSet set;
    AIChangeOp op;
};

TEST_F(FilingRevert, PutsFiledItemsBackInTheWaitingRoomWithTheirOwnIds)
{
    file();
    // The filing must have emptied the inbox, or finding the originals there after the undo would
    // show nothing.
    ASSERT_TRUE(idsOn(inbox).isEmpty());
    ASSERT_EQ(idsOn(boardA).size(), 2);

    const QuorvelMCPResponse reply = undo(uuidText(set.id), QStringLiteral("u1"));
    EXPECT_EQ(replyStatus(reply), u"ok");
    // The single op moved two items, and items are what is counted.
    EXPECT_EQ(reply.payload.at(QStringLiteral("restored_count")).toInteger(), 2);
    EXPECT_EQ(idsOn(inbox), (QSet<QUuid>{originals[0].id, originals[1].id}));
    EXPECT_TRUE(idsOn(boardA).isEmpty());
    EXPECT_TRUE(center->store()->ops(set.id)[0].reverted);
}

TEST_F(FilingRevert, AFilingAlreadyReversedCountsAsUndone)
{
    file();
    // A first undo reversed the filing and stopped before its op was marked.
    ReferenceTransferService transfers(*registry, ReferenceTransferService::Options{&defaults, clock, {}});
    // Reverses the transfer directly, so the items are back while the op in the journal still
    // reads as not reverted.
    awaitResult(transfers.undo(transfer, inbox, boardA));

    const QuorvelMCPResponse reply = undo(uuidText(set.id), QStringLiteral("u1"));
    EXPECT_EQ(replyStatus(reply), u"ok");
    EXPECT_TRUE(stringsOf(reply.payload.at(QStringLiteral("skipped"))).isEmpty());
    EXPECT_EQ(idsOn(inbox), (QSet<QUuid>{originals[0].id, originals[1].id}));
    EXPECT_TRUE(idsOn(boardA).isEmpty());
    // The op is marked although this undo found nothing left to move; otherwise the set could
    // never reach Reverted.
    EXPECT_TRUE(center->store()->ops(set.id)[0].reverted);
    EXPECT_EQ(center->store()->changeset(set.id)->status, AIChangeSet::Status::Reverted);
}

TEST_F(FilingRevert, AReversalCutShortIsFinished)
{
    file();
    // A first undo stopped right after it took the copies off Alpha, before
    // its journal entry said so.
    ReferenceTransferService::Options options{&defaults, clock, {}};
    // Called with the name of a step once that step has been written. Throwing at this one leaves
    // the copies gone and the reversal unfinished.
    options.afterWrite = [](const QString& step) {
        if (step == u"insertedRemoved")
            throw std::runtime_error("stopped");
    };
    ReferenceTransferService stopped(*registry, options);
    // The exception also confirms that the step was reached; without it the reversal would simply
    // have completed.
    EXPECT_THROW(awaitResult(stopped.undo(transfer, inbox, boardA)), std::runtime_error);
    ASSERT_TRUE(idsOn(boardA).isEmpty());

    const QuorvelMCPResponse reply = undo(uuidText(set.id), QStringLiteral("u1"));
    EXPECT_EQ(replyStatus(reply), u"ok");
    // Both items count although Alpha was already empty when this undo began, so it cannot depend
    // on finding the copies there.
    EXPECT_EQ(reply.payload.at(QStringLiteral("restored_count")).toInteger(), 2);
    EXPECT_EQ(idsOn(inbox), (QSet<QUuid>{originals[0].id, originals[1].id}));
    EXPECT_TRUE(center->store()->ops(set.id)[0].reverted);
    const QList<ReferenceTransfer> journal = awaitResult(registryStore(inbox)->run([](BoardStore& s) { return s.transfers(); }));
    // One entry, now Undone: the interrupted reversal was finished in place and not recorded as a
    // second transfer.
    ASSERT_EQ(journal.size(), 1);
    EXPECT_EQ(journal[0].state, ReferenceTransfer::State::Undone);
}

TEST_F(FilingRevert, FiledItemsTheUserChangedStayWhereTheyAre)
{
    file();
    QList<CanvasElement> filed = elementsOf(boardA);
    // Only one of the two items is moved, yet both stay and the text counts 2: a filing is put
    // back whole or not at all.
    filed[0].position.rx() += 40;
    putElements(boardA, filed);

    const QuorvelMCPResponse reply = undo(uuidText(set.id), QStringLiteral("u1"));
    EXPECT_EQ(replyStatus(reply), u"partial");
    EXPECT_EQ(stringsOf(reply.payload.at(QStringLiteral("skipped"))),
              QStringList{QStringLiteral("2 filed item(s) in \u201C") + boardA.title + QStringLiteral("\u201D were changed after filing and stay there.")});
    EXPECT_EQ(idsOn(boardA).size(), 2);
    EXPECT_TRUE(idsOn(inbox).isEmpty());
    // Nothing went back, so the op must stay unmarked.
    EXPECT_FALSE(center->store()->ops(set.id)[0].reverted);
}

} // namespace
} // namespace quorvel::testing
