// What the board saves are told to keep after each change of the AI
// journal, beside decoding every op of every undoable set again as each
// change used to: 40 open change sets of 25 ops, each op with five elements
// before and four after (one removed). Each iteration adds one op (the
// change that asks again) and then asks. Goal: the center's answer costs a
// small part of the full decode (the "ratio" counter, lower is better).
#include "../support/beside_floor.h"
#include "ai/changes/ai_change_center.h"
#include "ai/changes/ai_change_store.h"
#include "platform/clock.h"
#include "platform/user_defaults.h"
#include "platform/uuid_text.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace quorvel;

namespace {

constexpr int kSets = 40;
constexpr int kOpsPerSet = 25;

StoredElement removalsBenchNote(int i)
{
    StoredElement note;
    note.id = makeUuid();
    note.x = i * 220.0;
    note.width = 200;
    note.height = 120;
    note.kind = StoredElement::StoredKind{StoredElement::StoredKind::Note{QStringLiteral("A note of the board, number %1").arg(i)}};
    note.labels = QStringList{QStringLiteral("ideas"), QStringLiteral("colour")};
    return note;
}

AIChangeOp removalsBenchOp(const QUuid& set, const QUuid& board, const QDateTime& at)
{
    AIChangeOp op;
    op.id = makeUuid();
    op.changesetID = set;
    op.tool = QStringLiteral("quorvel_update_references");
    op.boardID = board;
    op.summary = QStringLiteral("Updated 5 references");
    for (int i = 0; i < 5; ++i)
        op.before.append(removalsBenchNote(i));
    op.after = op.before.mid(1);
    op.createdAt = at;
    return op;
}

void BM_RemovalsAfterEachChange(benchmark::State& state)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("Settings.conf")));
    const std::shared_ptr<Clock> clock = Clock::system();
    AIChangeCenter center(clock, &defaults);
    center.configure(QString(64, u'e'), QString(), dir.filePath(QStringLiteral("journal")));
    AIChangeStore& store = *center.store();
    const QUuid board = makeUuid();
    QList<QUuid> sets;
    QDateTime at = clock->now();
    for (int s = 0; s < kSets; ++s) {
        AIChangeSet set;
        set.id = makeUuid();
        set.client = QStringLiteral("Claude");
        set.owner = QStringLiteral("1:2:3");
        set.title = QStringLiteral("Edited");
        set.createdAt = set.updatedAt = at = at.addSecs(1);
        store.save(set);
        sets.append(set.id);
        for (int o = 0; o < kOpsPerSet; ++o)
            store.save(removalsBenchOp(set.id, board, at = at.addSecs(1)));
    }
    center.reload();
    center.undoableRemovals(); // every row read once before timing

    qsizetype removed = 0;
    qsizetype bareRemoved = 0;
    int added = 0;
    bench::besideFloor(
        state,
        [&] {
            store.save(removalsBenchOp(sets.at(added++ % kSets), board, at = at.addSecs(1)));
            removed = center.undoableRemovals().value(board).size();
        },
        [&] {
            // Every op of every undoable set decoded again.
            QSet<QUuid> all;
            for (const QUuid& set : std::as_const(sets)) {
                for (const AIChangeOp& op : store.ops(set)) {
                    if (op.reverted)
                        continue;
                    QSet<QUuid> after;
                    for (const StoredElement& element : op.after)
                        after.insert(element.id);
                    for (const StoredElement& element : op.before) {
                        if (!after.contains(element.id))
                            all.insert(element.id);
                    }
                }
            }
            bareRemoved = all.size();
        });
    state.counters["ops"] = kSets * kOpsPerSet + added;
    state.counters["same_answer"] = removed == bareRemoved ? 1 : 0;
}
BENCHMARK(BM_RemovalsAfterEachChange)->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace

BENCHMARK_MAIN();
