// What the change center tells the board saves to keep: the elements the
// undoable change sets removed. The answer is asked for on every change of
// the journal, so each op row is read once while it stays the same; the
// answer must stay exactly what decoding every op again gives.
#include "ai/changes/ai_change_center.h"
#include "ai/changes/ai_change_store.h"
#include "platform/clock.h"
#include "platform/database.h"
#include "platform/user_defaults.h"
#include "platform/uuid_text.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

// Checks the center's answer about removed elements against an independent decoding of the same
// journal. The fixture saves sets and ops straight into the store, and decodedAfresh rebuilds the
// answer from store().ops. The one test changes the journal step by step and compares the two
// answers after each step. The store's removalDecodes counter is watched alongside, so the test
// sees both that the answer is right and that unchanged rows are not decoded again. New or changed
// sets are followed by center.reload(), while several changes to op rows are not.
const QDateTime kRemovalsNow = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);

// Removals are compared by id alone, so the size and text are the same for each note.
StoredElement removalsNote(const QUuid& id)
{
    StoredElement note;
    note.id = id;
    note.width = note.height = 100;
    note.kind = StoredElement::StoredKind{StoredElement::StoredKind::Note{QStringLiteral("note")}};
    return note;
}

class ChangeCenterRemovals : public ::testing::Test {
protected:
    ChangeCenterRemovals()
        : defaults(root.file(QStringLiteral("Settings.conf")))
        , clock(std::make_shared<ManualClock>(kRemovalsNow))
        , center(clock, &defaults)
    {
        // The test later opens a second AIChangeStore with the same first argument and folder, so
        // that both work on one journal.
        center.configure(QString(64, u'2'), QStringLiteral("W"), root.path());
    }

    // Dereferences without a check: it relies on the constructor having configured the center.
    AIChangeStore& store() { return *center.store(); }

    AIChangeSet saveSet(AIChangeSet::Status status)
    {
        AIChangeSet set;
        set.id = makeUuid();
        set.client = QStringLiteral("Claude");
        set.owner = QStringLiteral("1:2:3");
        set.title = QStringLiteral("Edited");
        // The shared counter gives each saved set and op a later time than the one before: the
        // first gets kRemovalsNow plus 1 second, the next plus 2.
        set.createdAt = set.updatedAt = kRemovalsNow.addSecs(++seconds);
        set.status = status;
        store().save(set);
        return set;
    }

    // An op of `set` on `board` whose element lists are `before` and `after`.
    AIChangeOp saveOp(const AIChangeSet& set, const QUuid& board, const QList<QUuid>& before, const QList<QUuid>& after)
    {
        AIChangeOp op;
        op.id = makeUuid();
        op.changesetID = set.id;
        op.tool = QStringLiteral("quorvel_remove_references");
        op.boardID = board;
        op.summary = QStringLiteral("Removed");
        for (const QUuid& id : before)
            op.before.append(removalsNote(id));
        for (const QUuid& id : after)
            op.after.append(removalsNote(id));
        op.createdAt = kRemovalsNow.addSecs(++seconds);
        store().save(op);
        return op;
    }

    // The answer by decoding every op of every undoable set afresh.
    QHash<QUuid, QSet<QUuid>> decodedAfresh()
    {
        QHash<QUuid, QSet<QUuid>> removed;
        for (const AIChangeSet& set : center.changesets()) {
            // Only these three statuses can still be undone. A Reverted or Kept set adds nothing,
            // whatever its ops removed.
            if (set.status != AIChangeSet::Status::Open && set.status != AIChangeSet::Status::PartiallyReverted
                && set.status != AIChangeSet::Status::Reverting)
                continue;
            for (const AIChangeOp& op : store().ops(set.id)) {
                // An op already undone has put its elements back, so they no longer count as
                // removed.
                if (op.reverted)
                    continue;
                QSet<QUuid> after;
                for (const StoredElement& element : op.after)
                    after.insert(element.id);
                for (const StoredElement& element : op.before) {
                    // An id in before but not in after was removed: {x, y, z} against {z} gives x
                    // and y. The board's entry is made only here, so an op that removes nothing
                    // leaves no empty set behind to spoil the comparison.
                    if (!after.contains(element.id))
                        removed[op.boardID].insert(element.id);
                }
            }
        }
        return removed;
    }

    // Members are built in this order and destroyed in reverse: the folder must exist before the
    // settings file and the journal in it, and must outlive both.
    TempFolder root;
    UserDefaults defaults;
    std::shared_ptr<ManualClock> clock;
    AIChangeCenter center;
    int seconds = 0;
};

TEST_F(ChangeCenterRemovals, StayWhatDecodingEveryOpGivesWhileEachRowIsReadOnce)
{
    const QUuid boardA = makeUuid();
    const QUuid boardB = makeUuid();
    const QUuid x = makeUuid(), y = makeUuid(), z = makeUuid(), v = makeUuid(), w = makeUuid();
    const AIChangeSet open = saveSet(AIChangeSet::Status::Open);
    const AIChangeSet partly = saveSet(AIChangeSet::Status::PartiallyReverted);
    const AIChangeSet undone = saveSet(AIChangeSet::Status::Reverted);
    // Of the four ops only this one and the one on partly should count: the second op only adds an
    // element, and the last belongs to a set that is already undone.
    AIChangeOp removing = saveOp(open, boardA, {x, y, z}, {z});
    saveOp(open, boardA, {}, {makeUuid()});
    saveOp(partly, boardB, {v}, {});
    saveOp(undone, boardB, {w}, {});
    center.reload();

    const auto check = [&](const char* step) {
        const QHash<QUuid, QSet<QUuid>> expected = decodedAfresh();
        EXPECT_EQ(center.undoableRemovals(), expected) << step;
    };
    check("first read");
    // Spelled out by hand as well, so that a mistake made alike by the center and decodedAfresh
    // would show. w is absent because its set is Reverted.
    EXPECT_EQ(center.undoableRemovals(), (QHash<QUuid, QSet<QUuid>>{{boardA, {x, y}}, {boardB, {v}}}));

    // check also runs decodedAfresh, so the counter stays flat only if plain store().ops calls do
    // not add to it.
    const quint64 decoded = store().removalDecodes();
    for (int i = 0; i < 5; ++i)
        check("unchanged journal");
    EXPECT_EQ(store().removalDecodes(), decoded) << "an unchanged op row is not decoded again";

    // v is already removed on boardB by the op of the other set and w survives, so the answer
    // stays the same; only the counter shows that the new row was read.
    AIChangeOp later = saveOp(open, boardB, {w, v}, {w});
    center.reload();
    check("an op added");
    EXPECT_EQ(store().removalDecodes(), decoded + 1) << "only the new row is decoded";

    removing.reverted = true;
    // No reload follows: the answer has to notice the changed row by itself.
    store().save(removing);
    check("an op undone");
    EXPECT_FALSE(center.undoableRemovals().value(boardA).contains(x));

    // boardB must keep its entry, because the op in partly still removes v.
    store().deleteOp(later.id);
    check("an op deleted");

    {
        // Another connection to the journal rewrites a row.
        AIChangeStore other(QString(64, u'2'), root.path(), kRemovalsNow);
        removing.reverted = false;
        other.save(removing);
    }
    check("a row rewritten by another connection");
    EXPECT_TRUE(center.undoableRemovals().value(boardA).contains(x));

    {
        auto raw = DatabaseQueue::open(store().databasePath());
        raw->write([&](Database& db) {
            // The payload breaks off after its first key and cannot be parsed. The row remains,
            // but its x and y must drop out of the answer rather than linger from the last good
            // reading.
            db.execute(QStringLiteral("UPDATE ops SET payload=? WHERE id=?"), {QByteArray("{\"id\":"), uuidText(removing.id)});
        });
        raw->close();
    }
    check("a row that no longer reads");
    EXPECT_FALSE(center.undoableRemovals().value(boardA).contains(x));

    AIChangeSet finished = open;
    finished.status = AIChangeSet::Status::Reverted;
    finished.updatedAt = kRemovalsNow.addSecs(++seconds);
    store().save(finished);
    center.reload();
    check("a set no longer undoable");
    // With the open set finished, only v from the partly reverted set is left.
    EXPECT_EQ(center.undoableRemovals(), (QHash<QUuid, QSet<QUuid>>{{boardB, {v}}}));
}

} // namespace
} // namespace quorvel::testing
