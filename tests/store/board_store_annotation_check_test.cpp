// The commit's board-wide annotation rules, checked at the cost of what a
// commit changes, must refuse exactly what a check of the whole board
// refuses: on each path a commit can take (with the edit's diff, or
// comparing every element), after refusals, and on a board opened with
// annotations that already break the rules.
#include "annotation_edits.h"
#include "store_test_support.h"

#include "document/persistence_error.h"
#include "platform/stored_json.h"
#include "platform/uuid_text.h"
#include "store/annotation_tally.h"
#include "store/board_package.h"

#include <array>
#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// What a commit of `proposed` after `committed` must answer: the rules
// checked over the whole list, as the commit once did on every change of
// annotations.
bool commitMustBeTaken(const QList<CanvasElement>& committed, const QList<CanvasElement>& proposed,
                       qint64 byteLimit = BoardPackage::kMaxAnnotationJsonBytes)
{
    return !annotationsChanged(committed, proposed) || AnnotationTally::boardValid(proposed, byteLimit);
}

enum class Path {
    WithDiff,    // the edit's diff from the snapshot the store last took
    WithoutDiff, // the store compares every element
    StaleDiff,   // a diff from another snapshot: the store must not trust it
};

std::string pathName(Path path)
{
    switch (path) {
    case Path::WithDiff:
        return "WithDiff";
    case Path::WithoutDiff:
        return "WithoutDiff";
    case Path::StaleDiff:
        return "StaleDiff";
    }
    return {};
}

// A store and the state it last took, committing as the session registry
// does: whole snapshots with growing serials.
class Committer {
public:
    explicit Committer(StoreFixture& fixture, qint64 byteLimit = BoardPackage::kMaxAnnotationJsonBytes)
        : fixture_(fixture)
        , byteLimit_(byteLimit)
        , store(open())
    {
    }

    // True when the store took the snapshot, false when it refused it as
    // an invalid element; any other failure fails the test.
    bool commit(const QList<CanvasElement>& proposed, Path path)
    {
        ++serial_;
        std::optional<BoardStore::CommitBase> base;
        if (path == Path::WithDiff)
            base = BoardStore::CommitBase{takenSerial_, ElementDiff::between(committed, proposed)};
        else if (path == Path::StaleDiff)
            base = BoardStore::CommitBase{takenSerial_ - 1, ElementDiff::between(committed, proposed)};
        try {
            store->commit(proposed, serial_, fixture_.actor, std::nullopt, base);
        } catch (const PersistenceError& error) {
            EXPECT_EQ(error.which(), PersistenceError::Case::InvalidElement);
            return false;
        }
        committed = proposed;
        takenSerial_ = serial_;
        return true;
    }

    // Opens the board again, taking over what the store loads.
    void reopen()
    {
        store.reset();
        store = open();
        committed = store->loadElements();
        serial_ = 0;
        takenSerial_ = 0;
    }

private:
    std::shared_ptr<BoardStore> open()
    {
        BoardStore::Options options;
        options.clock = fixture_.clock;
        options.annotationByteLimit = byteLimit_;
        return BoardStore::open(fixture_.packagePath, options);
    }

    StoreFixture& fixture_;
    qint64 byteLimit_;

public:
    std::shared_ptr<BoardStore> store;
    QList<CanvasElement> committed;

private:
    qint64 serial_ = 0;
    qint64 takenSerial_ = 0;
};

const QUuid kA = QUuid::createUuid();
const QUuid kB = QUuid::createUuid();
const QUuid kC = QUuid::createUuid();
const QUuid kX = QUuid::createUuid();
const QUuid kY = QUuid::createUuid();
const QUuid kZ = QUuid::createUuid();

QList<ElementAnnotation> notes(std::initializer_list<QUuid> ids)
{
    QList<ElementAnnotation> annotations;
    for (const QUuid& id : ids)
        annotations.append(annotationWith(id, QStringLiteral("note ") + uuidText(id).left(4)));
    return annotations;
}

// `elements` with the element `id` carrying `annotations` (added at the end
// when absent).
QList<CanvasElement> put(QList<CanvasElement> elements, const QUuid& id, const QList<ElementAnnotation>& annotations)
{
    for (CanvasElement& element : elements) {
        if (element.id == id) {
            element.annotations = annotations;
            return elements;
        }
    }
    CanvasElement element = annotatedNote(annotations, elements.size() * 250.0);
    element.id = id;
    elements.append(element);
    return elements;
}

QList<CanvasElement> drop(QList<CanvasElement> elements, const QUuid& id)
{
    elements.removeIf([&](const CanvasElement& element) { return element.id == id; });
    return elements;
}

void PrintTo(Path path, std::ostream* os) { *os << pathName(path); }

using Edit = std::function<QList<CanvasElement>(const QList<CanvasElement>&)>;

struct Step {
    Edit edit;
    bool taken;
};

struct CheckCase {
    const char* name;
    QList<Step> steps;
};

void PrintTo(const CheckCase& checkCase, std::ostream* os) { *os << checkCase.name; }

const QList<CheckCase>& checkCases()
{
    static const QList<CheckCase> cases{
        {"DuplicateInsideOneElement",
         {{[](auto e) { return put(e, kA, notes({kX, kX})); }, false}, {[](auto e) { return put(e, kA, notes({kX})); }, true}}},
        {"DuplicateAcrossTwoElements",
         {{[](auto e) { return put(e, kA, notes({kX})); }, true},
          {[](auto e) { return put(e, kB, notes({kX})); }, false},
          {[](auto e) { return put(e, kB, notes({kY})); }, true},
          {[](auto e) { return put(e, kB, notes({kY, kX})); }, false}}},
        {"DuplicateAcrossTwoNewElementsOfOneCommit",
         {{[](auto e) { return put(put(e, kA, notes({kX})), kB, notes({kX})); }, false}}},
        {"IdMovesToAnotherElementInOneCommit",
         {{[](auto e) { return put(put(e, kA, notes({kX, kY})), kB, {}); }, true},
          {[](auto e) { return put(put(e, kA, notes({kY})), kB, notes({kX})); }, true},
          {[](auto e) { return put(put(e, kA, notes({kX, kY})), kB, {}); }, true}}},
        {"IdTakenBeforeItsOwnerLetsGo",
         {{[](auto e) { return put(put(e, kA, notes({kX})), kB, {}); }, true},
          {[](auto e) { return put(e, kB, notes({kX})); }, false}}},
        {"IdOfDeletedElementReusedInTheSameCommit",
         {{[](auto e) { return put(e, kA, notes({kX})); }, true}, {[](auto e) { return put(drop(e, kA), kC, notes({kX})); }, true}}},
        {"IdOfDeletedElementReusedLater",
         {{[](auto e) { return put(put(e, kA, notes({kX})), kB, notes({kY})); }, true},
          {[](auto e) { return drop(e, kA); }, true}, // a removal alone runs no check
          {[](auto e) { return put(e, kB, notes({kY, kX})); }, true}}},
        {"RefusedCommitLeavesTheCommittedIdsAsTheyWere",
         {{[](auto e) { return put(e, kA, notes({kX})); }, true},
          // refused: kA's removal and kY's first use must not count
          {[](auto e) { return put(drop(e, kA), kB, notes({kY, kY})); }, false},
          {[](auto e) { return put(e, kC, notes({kX})); }, false},
          {[](auto e) { return put(e, kC, notes({kY})); }, true}}},
        {"RefusedChangeOfAnOwnerKeepsItsOldIds",
         {{[](auto e) { return put(put(e, kA, notes({kX})), kB, notes({kZ})); }, true},
          {[](auto e) {
               QList<ElementAnnotation> blank = notes({kY});
               blank.first().body = QStringLiteral("   ");
               return put(e, kA, blank);
           },
           false},
          {[](auto e) { return put(e, kB, notes({kZ, kX})); }, false},
          {[](auto e) { return put(e, kB, notes({kZ, kY})); }, true}}},
        {"PerElementRules",
         {{[](auto e) { return put(e, kA, {annotationWith(kX, QString(8193, u'x'))}); }, false},
          {[](auto e) { return put(e, kA, {annotationWith(kX, QString(8192, u'x'))}); }, true},
          {[](auto e) {
               QList<ElementAnnotation> many;
               for (int i = 0; i < 257; ++i)
                   many.append(annotationWith(QUuid::createUuid()));
               return put(e, kB, many);
           },
           false}}},
    };
    return cases;
}

} // namespace

class AnnotationCheckCases : public ::testing::TestWithParam<std::tuple<CheckCase, Path>> {};

TEST_P(AnnotationCheckCases, RefusesExactlyWhatTheWholeBoardCheckRefuses)
{
    const auto& [checkCase, path] = GetParam();
    StoreFixture fixture;
    Committer committer(fixture);
    for (qsizetype i = 0; i < checkCase.steps.size(); ++i) {
        const QList<CanvasElement> proposed = checkCase.steps[i].edit(committer.committed);
        ASSERT_EQ(commitMustBeTaken(committer.committed, proposed), checkCase.steps[i].taken) << "the table itself, step " << i;
        EXPECT_EQ(committer.commit(proposed, path), checkCase.steps[i].taken) << "step " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, AnnotationCheckCases,
                         ::testing::Combine(::testing::ValuesIn(checkCases()),
                                            ::testing::Values(Path::WithDiff, Path::WithoutDiff, Path::StaleDiff)),
                         [](const auto& info) { return std::get<0>(info.param).name + std::string("_") + pathName(std::get<1>(info.param)); });

// Random edit sequences through the store, each commit taking one of the
// paths at random, with a byte limit small enough to be met often: every
// verdict equals the whole-board check's, and the board reopens with
// exactly what was taken.
TEST(AnnotationCheck, AgreesWithTheWholeBoardCheckOnRandomEdits)
{
    constexpr qint64 kLimit = 2400;
    StoreFixture fixture;
    Committer committer(fixture, kLimit);
    AnnotationEditor editor(4026531, 10, 12);
    int taken = 0;
    int refused = 0;
    for (int step = 0; step < 300; ++step) {
        const QList<CanvasElement> proposed = editor.edited(committer.committed);
        const bool expected = commitMustBeTaken(committer.committed, proposed, kLimit);
        const Path path = std::array{Path::WithDiff, Path::WithDiff, Path::WithoutDiff, Path::StaleDiff}[editor.pick(0, 3)];
        ASSERT_EQ(committer.commit(proposed, path), expected) << "step " << step << " " << pathName(path);
        (expected ? taken : refused) += 1;
    }
    EXPECT_GT(taken, 60);
    EXPECT_GT(refused, 60);

    QHash<QUuid, QList<ElementAnnotation>> expected;
    for (const CanvasElement& element : committer.committed)
        expected.insert(element.id, element.annotations);
    committer.reopen();
    QHash<QUuid, QList<ElementAnnotation>> reopened;
    for (const CanvasElement& element : committer.committed)
        reopened.insert(element.id, element.annotations);
    EXPECT_EQ(reopened, expected);
}

// A board written elsewhere may already break the rules when it opens. Edits
// that leave annotations alone still go through; one that changes them is
// refused until the board as a whole keeps the rules again.
TEST(AnnotationCheck, BoardOpenedBreakingTheRules)
{
    StoreFixture fixture;
    Committer committer(fixture);
    ASSERT_TRUE(committer.commit(put(put({}, kA, notes({kX})), kB, notes({kY})), Path::WithDiff));
    // kB comes to hold kX as well, behind the store's back.
    committer.store->database()->write([&](Database& db) {
        StoredElement record = StoredElement::decode(
            db.scalar(QStringLiteral("SELECT payload FROM elements WHERE id = ?"), {uuidText(kB)}).toByteArray());
        record.annotations = notes({kY, kX});
        db.execute(QStringLiteral("UPDATE elements SET payload = ? WHERE id = ?"), {record.encoded(), uuidText(kB)});
    });
    committer.reopen();
    ASSERT_FALSE(AnnotationTally::boardValid(committer.committed));

    for (const Path path : {Path::WithDiff, Path::WithoutDiff}) {
        QList<CanvasElement> moved = committer.committed;
        moved.first().position += QPointF(10, 0);
        EXPECT_TRUE(committer.commit(moved, path)) << pathName(path);
        EXPECT_FALSE(committer.commit(put(committer.committed, kC, notes({kZ})), path)) << pathName(path);
    }
    EXPECT_TRUE(committer.commit(put(put(committer.committed, kB, notes({kY})), kC, notes({kZ})), Path::WithDiff));
    EXPECT_FALSE(committer.commit(put(committer.committed, kA, notes({kX, kY})), Path::WithDiff));
}

// The byte limit of all annotations together holds to the byte, on a board
// filled close to it, for a new element and for a changed one. (The store
// takes a small limit here; the tally's own tests hold the board's real
// limit to the byte.)
class AnnotationByteLimit : public ::testing::TestWithParam<Path> {};

TEST_P(AnnotationByteLimit, HoldsToTheByte)
{
    const Path path = GetParam();
    constexpr qint64 kLimit = 6000;
    constexpr qint64 kLastBody = 40;
    StoreFixture fixture;
    Committer committer(fixture, kLimit);
    const QList<CanvasElement> board = boardJustUnder(kLimit, kLastBody, 300);
    ASSERT_TRUE(committer.commit(board, path));

    const QList<CanvasElement> over = put(committer.committed, kC, {annotationWith(kZ, QString(kLastBody + 1, u'z'))});
    const QList<CanvasElement> exact = put(committer.committed, kC, {annotationWith(kZ, QString(kLastBody, u'z'))});
    ASSERT_TRUE(AnnotationTally::boardValid(exact, kLimit));
    ASSERT_FALSE(AnnotationTally::boardValid(over, kLimit));

    EXPECT_FALSE(committer.commit(over, path));
    EXPECT_TRUE(committer.commit(exact, path));
    // The same element growing by one byte.
    EXPECT_FALSE(committer.commit(over, path));
    // A removal frees room for it.
    EXPECT_TRUE(committer.commit(drop(over, committer.committed.first().id), path));
}

INSTANTIATE_TEST_SUITE_P(Paths, AnnotationByteLimit, ::testing::Values(Path::WithDiff, Path::WithoutDiff, Path::StaleDiff),
                         [](const auto& info) { return pathName(info.param); });
