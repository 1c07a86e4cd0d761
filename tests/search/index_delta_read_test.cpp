// The records of an open board's changed elements are read off the store's
// thread, after the store named the elements: they are the records a read of
// the whole board gives, and a change that lands between the naming and the
// reading is shown and named again by the next span.
#include "search_test_support.h"

#include "search/index/reference_projection.h"

#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// Each record's stored form by element, so two reads compare as the index
// would store them.
QHash<QUuid, QByteArray> byElement(const QList<ReferenceRecord>& records)
{
    QHash<QUuid, QByteArray> encoded;
    for (const ReferenceRecord& r : records)
        encoded.insert(r.elementID, r.encoded());
    return encoded;
}

std::optional<ReferenceProjection::ChangedElements> changedSince(BoardStore& store, qint64 since)
{
    return store.run([since](BoardStore& s) { return ReferenceProjection::changedSince(s, since); }).result();
}

QList<ReferenceRecord> wholeBoard(BoardStore& store, const BoardInfo& board)
{
    return store.run([&](BoardStore& s) { return ReferenceProjection::referenceSnapshot(s, board, QStringLiteral("Project")); }).result();
}

struct Board {
    SearchWorkspace ws;
    BoardInfo info;
    std::shared_ptr<BoardStore> store;
    QList<CanvasElement> elements;

    Board()
    {
        info = ws.addBoard(QStringLiteral("Pictures"));
        elements = {image(qRgb(200, 10, 10), 0, 0, QSize(8, 6), QStringLiteral("red.png")),
            image(qRgb(10, 10, 200), 300), note(QStringLiteral("harbour lantern"), 600),
            palette(QStringLiteral("Dusk"), {Color{0.2, 0.1, 0.4, 1}, Color{0.9, 0.6, 0.2, 1}}, 900),
            link(QStringLiteral("https://quay.example/ferry"), QStringLiteral("Ferry timetable"), 1200)};
        ws.write(info, elements, true);
        store = ws.stores.value(info.id);
    }

    void commit() { store->commit(elements, ++ws.serial, QUuid::createUuid()); }
};

} // namespace

TEST(IndexDeltaRead, ChangedElementsReadAsTheWholeBoardReadsThem)
{
    Board b;
    const qint64 before = b.store->workingRevision();
    b.elements[0].position += QPointF(40, 0);
    b.elements[2].kind = CanvasElementKind::note(QStringLiteral("evening quay"));
    b.elements[3].labels = {QStringLiteral("warm")};
    const QUuid removed = b.elements[4].id;
    b.elements.removeAt(4);
    b.commit();

    const auto changed = changedSince(*b.store, before);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->ids, (QSet<QUuid>{b.elements[0].id, b.elements[2].id, b.elements[3].id, removed}));
    const QHash<QUuid, QByteArray> delta = byElement(ReferenceProjection::deltaRecords(*changed, b.info, QStringLiteral("Project")));
    const QHash<QUuid, QByteArray> whole = byElement(wholeBoard(*b.store, b.info));
    EXPECT_EQ(delta.size(), 3);
    EXPECT_FALSE(delta.contains(removed));
    for (auto it = delta.cbegin(); it != delta.cend(); ++it)
        EXPECT_EQ(it.value(), whole.value(it.key())) << qPrintable(it.key().toString());
}

TEST(IndexDeltaRead, ChangesAfterTheNamingAreShownAndNamedAgain)
{
    Board b;
    const qint64 before = b.store->workingRevision();
    b.elements[0].position += QPointF(40, 0);
    b.elements[1].position += QPointF(40, 0);
    b.commit();
    const auto changed = changedSince(*b.store, before);
    ASSERT_TRUE(changed);
    const qint64 named = b.store->workingRevision();

    // Between the store naming the elements and the rows being read, one of
    // them moves again and the other goes.
    b.elements[0].position += QPointF(0, 70);
    const QUuid removed = b.elements[1].id;
    b.elements.removeAt(1);
    b.commit();

    const QList<ReferenceRecord> records = ReferenceProjection::deltaRecords(*changed, b.info, QStringLiteral("Project"));
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records.front().elementID, b.elements[0].id);
    EXPECT_EQ(records.front().y, b.elements[0].position.y());
    const auto next = changedSince(*b.store, named);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->ids, (QSet<QUuid>{b.elements[0].id, removed}));
}

// Through the index: every refresh after an edit leaves the board's rows as a
// fresh index built from the board holds them.
TEST(IndexDeltaRead, RefreshedIndexHoldsWhatAFreshIndexHolds)
{
    Board b;
    ReferenceIndex index(b.ws.indexPath());
    reconcileWith(index, b.ws);
    b.elements[0].position += QPointF(40, 0);
    b.elements[2].kind = CanvasElementKind::note(QStringLiteral("evening quay"));
    b.commit();
    index.refresh();
    b.elements.removeAt(3);
    b.commit();
    index.refresh();

    ReferenceIndex fresh(b.ws.folder.file(QStringLiteral("fresh.sqlite")));
    reconcileWith(fresh, b.ws);
    const auto rows = [](ReferenceIndex& i) {
        return i.database()->read([](Database& db) {
            QStringList lines;
            for (const SqlRow& row : db.query(QStringLiteral("SELECT r.id,c.payload FROM refs r JOIN refs_content c ON c.id=r.rowid ORDER BY r.id")))
                lines.append(row.text(QStringLiteral("id")) + QLatin1Char(' ') + QString::fromUtf8(row.blob(QStringLiteral("payload"))));
            return lines;
        });
    };
    EXPECT_EQ(rows(index), rows(fresh));
    EXPECT_EQ(rows(index).size(), 4);
}
