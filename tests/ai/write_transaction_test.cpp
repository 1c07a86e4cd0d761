// The edit transaction: leases, change detection, snapshots, records,
// announcements, live marks and what each failure leaves behind.
#include "ai/ai_write_fixture.h"
#include "document/stored_element_codec.h"
#include "platform/database.h"
#include "platform/sha256.h"
#include "store/inbox_error.h"

namespace quorvel::testing {
namespace {

// Runs edit transactions directly on the writer, without the key and receipt handling that a
// request through answer meets. The constructor saves an open change set for the ops to be filed
// under, and what the writer announces is collected in announced for the tests to compare with the
// ops returned.
class WriteTransaction : public AIWriteFixture {
protected:
    WriteTransaction()
    {
        set.id = makeUuid();
        set.client = QStringLiteral("Claude");
        set.owner = QStringLiteral("1000:42:conn-a");
        set.title = QStringLiteral("Test");
        set.createdAt = set.updatedAt = clock->now();
        center->store()->save(set);
        // The hub is both sender and context object, so the connection is not tied to the life of
        // this fixture although the lambda captures it.
        hubConnection = QObject::connect(&NotificationHub::instance(), &NotificationHub::posted, &NotificationHub::instance(),
                [this](const QString& name, const QVariantMap& info) {
                    if (name == u"quorvel.aiWrote")
                        announced.append(info);
                });
    }

    // Without this, a post made after the test would append to a list that no longer exists.
    ~WriteTransaction() override { QObject::disconnect(hubConnection); }

    // The key is the same in each call, yet repeated calls still commit, because no receipt is
    // consulted on this path. A dry run is asked for through the arguments, the user's own action
    // through the context.
    QuorvelWriteService::Call call(bool dryRun = false, bool user = false) const
    {
        JsonObject arguments = addArguments(QStringLiteral("t"));
        if (dryRun)
            arguments.insert_or_assign(QStringLiteral("dry_run"), true);
        QuorvelWriteService::Context context = aiContext();
        context.userInitiated = user;
        return QuorvelWriteService::Call{request(QStringLiteral("quorvel_add_references"), arguments),
                                         QuorvelMCPArguments(arguments, QStringLiteral("quorvel_add_references")), context,
                                         std::nullopt, set};
    }

    QList<AIChangeOp> transact(const QList<BoardInfo>& boards, const QuorvelWriteService::Call& c,
                               const std::function<void(QuorvelWriteService::EditMap&)>& body,
                               const std::optional<QString>& live = std::nullopt)
    {
        return transacted(*writer, boards, c, QStringLiteral("Edited"), true, live, body);
    }

    // nextZ is read before the note is appended, so the note lands one above the highest element:
    // on a board with z values 3 and 7 it gets 8.
    static void addNote(QuorvelWriteService::EditMap& edits, const QUuid& board, const QString& text)
    {
        QuorvelWriteService::BoardEdit& edit = edits[board];
        edit.elements.append(noteElement(text, 0, 0, edit.nextZ()));
    }

    AIChangeSet set;
    QList<QVariantMap> announced;
    QMetaObject::Connection hubConnection;
};

TEST_F(WriteTransaction, BoardListedTwiceIsLeasedLoadedCommittedAndRecordedOnce)
{
    // The serial goes up by one for each commit, so a second commit for the repeated entry would
    // show as a rise of 2.
    const qint64 serialBefore = registry->serial(boardA.id);
    int entries = 0;
    const QList<AIChangeOp> ops = transact({boardA, boardA}, call(), [&](QuorvelWriteService::EditMap& edits) {
        entries = edits.size();
        EXPECT_TRUE(registry->isLeased(boardA.id));
        addNote(edits, boardA.id, QStringLiteral("one"));
    });
    EXPECT_EQ(entries, 1);
    ASSERT_EQ(ops.size(), 1);
    EXPECT_EQ(registry->serial(boardA.id), serialBefore + 1);
    EXPECT_FALSE(registry->isLeased(boardA.id));
    EXPECT_EQ(center->store()->ops(set.id).size(), 1);
    ASSERT_EQ(announced.size(), 1);
    EXPECT_EQ(announced[0].value(QStringLiteral("board")).toUuid(), boardA.id);
    EXPECT_EQ(announced[0].value(QStringLiteral("added")).toList().size(), 1);
    // The announcement carries the ids of the recorded ops, so a listener can find the journal
    // entry for what it was told about.
    EXPECT_EQ(announced[0].value(QStringLiteral("ops")).toList(), QVariantList{ops[0].id});
}

TEST_F(WriteTransaction, ChangeDetectionDecidesWhatIsCommittedAndRecorded)
{
    // Both notes have z 1, so the swap in the reorder case changes the list order and nothing
    // else. That is enough for a commit and an op, but the op's before and after stay empty
    // because no element differs.
    const CanvasElement first = noteElement(QStringLiteral("first"), 0, 0, 1);
    const CanvasElement second = noteElement(QStringLiteral("second"), 300, 0, 1);
    putElements(boardA, {first, second});
    putElements(boardB, {noteElement(QStringLiteral("b"))});

    struct Case {
        const char* name;
        std::function<void(QuorvelWriteService::EditMap&)> body;
        QList<QUuid> committed;
        int before;
        int after;
        int added;
    };
    const QList<Case> cases{
        {"unchanged", [](QuorvelWriteService::EditMap&) {}, {}, 0, 0, 0},
        {"rebuilt equal list", [this](QuorvelWriteService::EditMap& e) { e[boardA.id].elements = QList<CanvasElement>(e[boardA.id].original); }, {}, 0, 0, 0},
        {"reorder only", [this](QuorvelWriteService::EditMap& e) { std::swap(e[boardA.id].elements[0], e[boardA.id].elements[1]); },
         {boardA.id}, 0, 0, 0},
        {"only the second board changes",
         [this](QuorvelWriteService::EditMap& e) { e[boardB.id].elements[0].position.rx() += 5; }, {boardB.id}, 1, 1, 0},
        {"entry removed by the body",
         [this](QuorvelWriteService::EditMap& e) {
             // Clearing alone would count as removing both notes. Taking the entry out of the map
             // afterwards withdraws the edit, so the board is left as it was.
             e[boardA.id].elements.clear();
             e.remove(boardA.id);
         },
         {}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Read anew for each case, since the cases share the boards and earlier ones have already
        // raised the serials.
        const qint64 serialA = registry->serial(boardA.id);
        const qint64 serialB = registry->serial(boardB.id);
        announced.clear();
        const QList<AIChangeOp> ops = transact({boardA, boardB}, call(), c.body);
        QList<QUuid> committed;
        if (registry->serial(boardA.id) != serialA)
            committed.append(boardA.id);
        if (registry->serial(boardB.id) != serialB)
            committed.append(boardB.id);
        EXPECT_EQ(committed, c.committed) << c.name;
        ASSERT_EQ(ops.size(), c.committed.size()) << c.name;
        EXPECT_EQ(announced.size(), c.committed.size()) << c.name;
        if (!ops.isEmpty()) {
            EXPECT_EQ(ops[0].before.size(), c.before) << c.name;
            EXPECT_EQ(ops[0].after.size(), c.after) << c.name;
            EXPECT_EQ(announced[0].value(QStringLiteral("added")).toList().size(), c.added) << c.name;
        }
    }
}

// The commit depends on neither the flag nor the set; the op needs both. An announcement needs an
// op too, and is held back when the user started the action, though that op is still recorded.
TEST_F(WriteTransaction, RecordingNeedsTheFlagAndAChangeSetAndTheUsersWorkIsNotAnnounced)
{
    struct Case {
        const char* name;
        bool record;
        bool withSet;
        bool user;
        int ops;
        int announced;
    };
    const QList<Case> cases{{"recorded", true, true, false, 1, 1},
                            {"record off", false, true, false, 0, 0},
                            {"no change set", true, false, false, 0, 0},
                            {"the user's own action", true, true, true, 1, 0}};
    int n = 0;
    for (const Case& c : cases) {
        announced.clear();
        QuorvelWriteService::Call made = call(false, c.user);
        if (!c.withSet)
            made.changeset.reset();
        const qint64 serial = registry->serial(boardA.id);
        const QList<AIChangeOp> ops = transacted(*writer, {boardA}, made, QStringLiteral("Edited"), c.record, std::nullopt,
                                                 [&](QuorvelWriteService::EditMap& e) { addNote(e, boardA.id, QString::number(n)); });
        ++n;
        EXPECT_EQ(registry->serial(boardA.id), serial + 1) << c.name << ": a changed board is always committed";
        EXPECT_EQ(ops.size(), c.ops) << c.name;
        EXPECT_EQ(announced.size(), c.announced) << c.name;
    }
}

// A dry run takes the lease and runs the body like a real one, then throws the edit away. The mark
// of another client is set beforehand to show that the run neither replaces nor removes it.
TEST_F(WriteTransaction, DryRunLeasesAndReleasesWritesNothingAndStillClearsMarks)
{
    liveWrites.set(boardA.id, QuorvelLiveWrites::LiveWrite{QStringLiteral("Other"), QStringLiteral("x"), clock->now(), 0});
    bool leased = false;
    const QList<AIChangeOp> ops = transact({boardA}, call(true), [&](QuorvelWriteService::EditMap& e) {
        leased = registry->isLeased(boardA.id);
        addNote(e, boardA.id, QStringLiteral("dry"));
    }, QStringLiteral("adding"));
    EXPECT_TRUE(leased);
    EXPECT_FALSE(registry->isLeased(boardA.id));
    EXPECT_TRUE(ops.isEmpty());
    EXPECT_TRUE(elementsOf(boardA).isEmpty());
    EXPECT_EQ(liveWrites.marks().value(boardA.id).client, QStringLiteral("Other")) << "a dry run sets no mark";
    // Two seconds are past the 1.5 s after which a finished transaction clears its mark, so a
    // clean-up that ignored whose mark it was would have run by now.
    clock->advance(2);
    EXPECT_TRUE(liveWrites.marks().contains(boardA.id)) << "and its clean-up leaves another transaction's mark alone";
}

// Counted from the end of the first write: its mark is still there at 1.0 s, when the second write
// sets its own. The first clean-up falls due at 1.5 s and the second at 2.5 s, so the checks at
// 1.6 s and 2.6 s fall just after each.
TEST_F(WriteTransaction, LiveMarksLastWhileWritingAndOneAndAHalfSecondsAfter)
{
    QuorvelWriteService::Call anonymous = call();
    // A request without a client name is shown under the general name AI tool, so the mark never
    // has an empty client here.
    anonymous.request.client = QString();
    bool markedDuringBody = false;
    transact({boardA}, anonymous, [&](QuorvelWriteService::EditMap& e) {
        markedDuringBody = liveWrites.marks().value(boardA.id).summary == u"adding";
        EXPECT_EQ(liveWrites.marks().value(boardA.id).client, QStringLiteral("AI tool"));
        addNote(e, boardA.id, QStringLiteral("live"));
    }, QStringLiteral("adding"));
    EXPECT_TRUE(markedDuringBody);
    clock->advance(1.0);
    EXPECT_TRUE(liveWrites.marks().contains(boardA.id));
    // A second transaction on the board marks it anew; the first one's
    // clean-up, falling due now, must leave that mark alone.
    transact({boardA}, call(), [&](QuorvelWriteService::EditMap& e) { addNote(e, boardA.id, QStringLiteral("second")); },
             QStringLiteral("again"));
    clock->advance(0.6);
    EXPECT_EQ(liveWrites.marks().value(boardA.id).summary, QStringLiteral("again"));
    clock->advance(1.0);
    EXPECT_FALSE(liveWrites.marks().contains(boardA.id));
}

TEST_F(WriteTransaction, RemovedImageFileIsCachedBeforeTheCommit)
{
    const CanvasElement image = imageElement(0xff123456);
    putElements(boardA, {image, noteElement(QStringLiteral("stays"), 500)});
    // The hash has to be read before the edit, as the element is no longer in the store
    // afterwards.
    const QString hash = *registryStore(boardA)->storedElements().value(image.id).referencedAssets().begin();
    const QList<AIChangeOp> ops = transact({boardA}, call(), [&](QuorvelWriteService::EditMap& e) {
        e[boardA.id].elements.removeIf([&](const CanvasElement& element) { return element.id == image.id; });
    });
    ASSERT_EQ(ops.size(), 1);
    ASSERT_EQ(ops[0].before.size(), 1);
    EXPECT_TRUE(ops[0].after.isEmpty());
    // Hashing the cached file again shows that its bytes are complete and not just that a file
    // exists. An undo needs them, as the op itself lists the removed element.
    EXPECT_EQ(sha256HexOfFile(StoredElementCodec::assetPath(center->store()->assetCache(), hash)), hash);
}

TEST_F(WriteTransaction, FailuresBeforeTheFirstCommitLeaveEveryBoardAsItWas)
{
    const CanvasElement image = imageElement(0xff654321);
    putElements(boardA, {image});
    // The first two characters of the hash name the place in the asset cache where the last case
    // puts a plain file, which keeps the image from being stored there.
    const QString hash = *registryStore(boardA)->storedElements().value(image.id).referencedAssets().begin();

    struct Case {
        const char* name;
        std::function<void(QuorvelWriteService::Call&)> prepare;
        std::function<void(QuorvelWriteService::EditMap&)> body;
        QString status;
    };
    // Changes both boards, so a failure tied to the image on boardA must also hold back the sound
    // change to boardB.
    const auto removeImage = [&](QuorvelWriteService::EditMap& e) { e[boardA.id].elements.clear(); addNote(e, boardB.id, QStringLiteral("b")); };
    // The cases share the boards and rely on each one leaving the image in place. The one that
    // blocks the cache comes last because its file stays there afterwards.
    const QList<Case> cases{
        {"the body fails", {}, [this](QuorvelWriteService::EditMap& e) {
             e[boardB.id].elements.append(noteElement(QStringLiteral("lost")));
             throw QuorvelMCPFailure(QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("no"));
         },
         QStringLiteral("INVALID_ARGUMENT")},
        {"access changed while the body ran", [](QuorvelWriteService::Call& c) { c.context.isCurrent = [] { return false; }; }, removeImage,
         QStringLiteral("ACCESS_CHANGED")},
        {"one element twice", {}, [&](QuorvelWriteService::EditMap& e) {
             // The edit to boardB is valid by itself. It must still not be committed, because the
             // repeated element on boardA makes the whole transaction fail.
             addNote(e, boardB.id, QStringLiteral("b"));
             e[boardA.id].elements.append(e[boardA.id].elements.first());
         },
         QStringLiteral("WRITE_FAILED")},
        {"the removed image cannot be kept for undo",
         [&](QuorvelWriteService::Call&) { writeFileBytes(center->store()->assetCache() + u'/' + hash.left(2), "in the way"); }, removeImage,
         QStringLiteral("WRITE_FAILED")},
    };
    for (const Case& c : cases) {
        QuorvelWriteService::Call made = call();
        if (c.prepare)
            c.prepare(made);
        const qint64 serialA = registry->serial(boardA.id);
        const qint64 serialB = registry->serial(boardB.id);
        // Stays empty when nothing is thrown, which matches no case and so fails the test.
        QString status;
        try {
            transacted(*writer, {boardB, boardA}, made, QStringLiteral("Edited"), true, std::nullopt, c.body);
        } catch (const QuorvelMCPFailure& failure) {
            status = failure.code;
        } catch (const std::exception&) {
            // Other exceptions get this label here in the test, so WRITE_FAILED in the table
            // stands for a failure of either kind, whether or not the writer used that code.
            status = QStringLiteral("WRITE_FAILED");
        }
        EXPECT_EQ(status, c.status) << c.name;
        EXPECT_EQ(registry->serial(boardA.id), serialA) << c.name;
        EXPECT_EQ(registry->serial(boardB.id), serialB) << c.name;
        EXPECT_FALSE(registry->isLeased(boardA.id) || registry->isLeased(boardB.id)) << c.name;
        EXPECT_TRUE(center->store()->ops(set.id).isEmpty()) << c.name;
    }
    EXPECT_EQ(elementsOf(boardA).size(), 1);
    EXPECT_TRUE(elementsOf(boardB).isEmpty());
}

TEST_F(WriteTransaction, NoJournalRefusesBeforeAnyCommit)
{
    center->configure(QStringLiteral("other"), QString(), journalRoot.file(QStringLiteral("missing/\0bad")));
    TempFolder blocker;
    writeFileBytes(blocker.file(QStringLiteral("file")), "x");
    // The journal is pointed at a plain file where a folder is needed, so it cannot be opened and
    // the store is null.
    center->configure(QStringLiteral("other2"), QString(), blocker.file(QStringLiteral("file")));
    ASSERT_EQ(center->store(), nullptr);
    // The call still carries the fixture's change set. Without one the write would go through
    // unrecorded, so the refusal can be put down to the journal alone.
    QuorvelWriteService::Call made = call();
    try {
        transact({boardA}, made, [&](QuorvelWriteService::EditMap& e) { addNote(e, boardA.id, QStringLiteral("x")); });
        ADD_FAILURE() << "no failure";
    } catch (const QuorvelMCPFailure& failure) {
        EXPECT_EQ(failure.code, QStringLiteral("APP_UNAVAILABLE"));
        EXPECT_EQ(failure.message, QStringLiteral("Quorvel's AI change journal is unavailable. Reopen the workspace and retry."));
    }
    EXPECT_TRUE(elementsOf(boardA).isEmpty());
}

// A write that arrives while another holds its board waits for its turn
// instead of being refused, and finds the earlier write on the board; a
// write to another board meanwhile goes on at once.
TEST_F(WriteTransaction, OverlappingWritesOnOneBoardApplyInTheOrderTheyArrived)
{
    const QuorvelWriteService::Call secondCall = call();
    const QuorvelWriteService::Call otherCall = call();
    // The futures and secondFound are declared out here because the second body runs after the
    // outer one has returned.
    QFuture<QList<AIChangeOp>> second;
    QFuture<QList<AIChangeOp>> other;
    QStringList secondFound;
    transact({boardA}, call(), [&](QuorvelWriteService::EditMap& e) {
        // Started while the first body is running and boardA is leased, so the two writes are sure
        // to overlap. Neither inner call is waited for here, as the second cannot finish before
        // this body does.
        second = writer->transactThen({boardA}, secondCall, QStringLiteral("Edited"), true, std::nullopt, [&](QuorvelWriteService::EditMap& edits) {
            for (const CanvasElement& element : edits[boardA.id].elements)
                secondFound.append((element.kind.noteText() ? *element.kind.noteText() : QString()));
            addNote(edits, boardA.id, QStringLiteral("second"));
        });
        other = writer->transactThen({boardB}, otherCall, QStringLiteral("Edited"), true, std::nullopt,
                                     [&](QuorvelWriteService::EditMap& edits) { addNote(edits, boardB.id, QStringLiteral("other")); });
        EXPECT_FALSE(second.isFinished()) << "the second write waits for the first";
        // Added after the second write was queued. That the second body still finds this note
        // shows it loads the board when its turn comes, not when it was requested.
        addNote(e, boardA.id, QStringLiteral("first"));
    });
    ASSERT_TRUE(processEventsUntil([&] { return second.isFinished() && other.isFinished(); }));
    EXPECT_EQ(awaitResult(second).size(), 1);
    EXPECT_EQ(awaitResult(other).size(), 1);
    EXPECT_EQ(secondFound, QStringList{QStringLiteral("first")});
    QStringList texts;
    for (const CanvasElement& element : elementsOf(boardA))
        texts.append((element.kind.noteText() ? *element.kind.noteText() : QString()));
    EXPECT_EQ(texts, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    EXPECT_EQ(elementsOf(boardB).size(), 1);
    EXPECT_EQ(writer->boardOrder().pending(), 0);
    EXPECT_FALSE(registry->isLeased(boardA.id));
}

TEST_F(WriteTransaction, FailureAfterTheFirstCommitSaysWhatChangedAndARetryReplaysIt)
{
    writer->setHandler(QStringLiteral("quorvel_remove_references"), [this](QuorvelWriteService& service, QuorvelWriteService::Call& c) {
        int checks = 0;
        // The first two checks return true and the third false, which lets boardA be committed and
        // stops the edit before boardB.
        c.context.isCurrent = [&checks] { return ++checks < 3; }; // the grant changes after the first board
        transacted(service, {boardA, boardB}, c, QStringLiteral("Both"), true, std::nullopt, [&](QuorvelWriteService::EditMap& e) {
            addNote(e, boardA.id, QStringLiteral("a"));
            addNote(e, boardB.id, QStringLiteral("b"));
        });
        // Not reached: transacted rethrows the failure, and the reply is made from that.
        return service.finish(c, QStringLiteral("Both"), std::nullopt, {});
    });
    const JsonObject arguments{{QStringLiteral("request_key"), QStringLiteral("r1")}, {QStringLiteral("reference_ids"), JsonArray{QStringLiteral("x")}}};
    const QuorvelMCPResponse reply = run(request(QStringLiteral("quorvel_remove_references"), arguments));
    EXPECT_TRUE(reply.isError);
    ASSERT_EQ(replyStatus(reply), QStringLiteral("PARTIALLY_APPLIED")) << reply.encoded().toStdString();
    EXPECT_FALSE(replyText(reply, QStringLiteral("message")).contains(QStringLiteral("nothing was changed")));
    EXPECT_EQ(reply.payload.at(QStringLiteral("changed_boards")), JsonValue(JsonArray{uuidText(boardA.id)}));
    // Empty because the op for boardA did reach the journal; a board committed without one would
    // be missing from the undo.
    EXPECT_EQ(reply.payload.at(QStringLiteral("unrecorded_boards")), JsonValue(JsonArray{}));
    const QString changeset = replyText(reply, QStringLiteral("changeset_id"));
    ASSERT_FALSE(changeset.isEmpty());
    EXPECT_EQ(center->store()->ops(*parseUuid(changeset)).size(), 1) << "the committed board can be undone";
    EXPECT_EQ(elementsOf(boardA).size(), 1);
    EXPECT_TRUE(elementsOf(boardB).isEmpty());

    // Unlike a failure that changed nothing, a partial one leaves a receipt. Running the call
    // again would put a second note on boardA, so the same key must give the stored reply.
    const QuorvelMCPResponse retry = run(request(QStringLiteral("quorvel_remove_references"), arguments));
    EXPECT_EQ(retry.payload.at(QStringLiteral("replayed")), JsonValue(true));
    EXPECT_EQ(elementsOf(boardA).size(), 1) << "the retry does not apply the first board again";
}

// A board's op is written before its commit: one that cannot be written
// stops the edit before that board changes.
TEST_F(WriteTransaction, OpThatCannotBeSavedLeavesEveryBoardAsItWas)
{
    QuorvelWriteService::Call made = call();
    try {
        transact({boardA, boardB}, made, [&](QuorvelWriteService::EditMap& e) {
            addNote(e, boardA.id, QStringLiteral("a"));
            addNote(e, boardB.id, QStringLiteral("b"));
            // The journal loses its table of ops while the body runs.
            auto raw = DatabaseQueue::open(center->store()->databasePath());
            // The table is dropped through a separate connection once the body is running. The
            // journal was usable when the edit began, so what fails is the saving of the op.
            raw->write([](Database& db) { db.execute(QStringLiteral("DROP TABLE ops")); });
            raw->close();
        });
        ADD_FAILURE() << "no failure";
    } catch (const AIPartialWriteError& error) {
        // This type is caught ahead of the general handler, which accepts what it catches as the
        // expected outcome and would hide a partial write.
        ADD_FAILURE() << "a board changed: " << error.what();
    } catch (const std::exception&) {
    }
    EXPECT_TRUE(elementsOf(boardA).isEmpty());
    EXPECT_TRUE(elementsOf(boardB).isEmpty());
}

TEST(WriteBoardEdit, NextZReplaceAndDictionary)
{
    struct Case {
        const char* name;
        QList<qint64> z;
        qint64 next;
    };
    // The next z is one above the highest, also below zero: -3 gives -2 and is not raised to 1. An
    // empty list has no highest and starts at 1.
    for (const Case& c : {Case{"empty", {}, 1}, Case{"highest 7", {3, 7, -2}, 8}, Case{"only -3", {-3}, -2}}) {
        QuorvelWriteService::BoardEdit edit;
        for (qint64 z : c.z)
            edit.elements.append(noteElement(QStringLiteral("n"), 0, 0, z));
        EXPECT_EQ(edit.nextZ(), c.next) << c.name;
    }
    QuorvelWriteService::BoardEdit edit;
    // The same element stands at index 0 and 2. replace finds its target by id and changes the
    // first match alone, and dictionary also keeps the first, so both agree on which copy counts.
    CanvasElement twice = noteElement(QStringLiteral("a"));
    edit.elements = {twice, noteElement(QStringLiteral("b")), twice};
    CanvasElement changed = twice;
    changed.position = QPointF(9, 9);
    edit.replace(changed);
    EXPECT_EQ(edit.elements[0].position, QPointF(9, 9));
    EXPECT_EQ(edit.elements[2].position, QPointF(0, 0));
    EXPECT_EQ(edit.dictionary().value(twice.id).position, QPointF(9, 9));
    // An element whose id is not in the list is ignored and not appended, so replace cannot be
    // used to add one.
    const QList<CanvasElement> before = edit.elements;
    edit.replace(noteElement(QStringLiteral("stranger")));
    EXPECT_EQ(edit.elements, before);
}

} // namespace
} // namespace quorvel::testing
