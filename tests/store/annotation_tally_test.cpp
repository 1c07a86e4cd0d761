#include "annotation_edits.h"

#include "platform/stored_json.h"
#include "store/annotation_tally.h"

#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// The change that turns the tallied `before` into `after`, as a commit
// finds it: elements with other (or new) annotations, and those that left.
AnnotationTally::Change changeBetween(const QList<CanvasElement>& before, const QList<CanvasElement>& after)
{
    const QHash<QUuid, CanvasElement> previous = byID(before);
    const QHash<QUuid, CanvasElement> next = byID(after);
    AnnotationTally::Change change;
    for (const CanvasElement& element : after) {
        const auto it = previous.constFind(element.id);
        if (it == previous.cend() || it->annotations != element.annotations)
            change.replaced.insert(element.id, AnnotationTally::Share::of(element.annotations));
    }
    for (const CanvasElement& element : before) {
        if (!next.contains(element.id))
            change.removed.append(element.id);
    }
    return change;
}

AnnotationTally tallyOf(const QList<CanvasElement>& elements, qint64 limit)
{
    AnnotationTally tally(limit);
    tally.rebuild(byID(elements));
    return tally;
}

qint64 wholeLength(const QList<CanvasElement>& elements)
{
    QList<ElementAnnotation> all;
    for (const CanvasElement& element : elements)
        all.append(element.annotations);
    return encodeStoredJson(ElementAnnotation::toJson(all)).size();
}

} // namespace

// The length of the list of all annotations follows from the annotations'
// own encodings, escapes and multi-byte characters included.
TEST(AnnotationTally, ListLengthEqualsTheWholeEncoding)
{
    const QList<QList<CanvasElement>> boards{
        {},
        {annotatedNote({})},
        {annotatedNote({annotationWith(QUuid::createUuid())})},
        {annotatedNote({annotationWith(QUuid::createUuid(), QStringLiteral("quote \" slash / back \\ tab \t"))}),
         annotatedNote({annotationWith(QUuid::createUuid(), QStringLiteral("caf\u00e9 \U0001F600 \u0001 \n")),
                        annotationWith(QUuid::createUuid(), QStringLiteral("<b>&amp;</b>"))})},
    };
    for (const QList<CanvasElement>& board : boards)
        EXPECT_EQ(tallyOf(board, 1 << 20).encodedLength(), wholeLength(board)) << board.size();
}

// Random edit sequences with a small byte limit, so that every rule is
// broken often: the tally's verdict on each proposed board equals the check
// of the whole board, and after each accepted edit the tally equals one
// built afresh. Now and then the board is taken over as it is, valid or
// not, as a store does when it opens a board written elsewhere.
TEST(AnnotationTally, AgreesWithTheWholeBoardCheckOnRandomEdits)
{
    constexpr qint64 kLimit = 1800;
    AnnotationEditor editor(20261214, 12, 24);
    QList<CanvasElement> board;
    AnnotationTally tally(kLimit);
    int accepted = 0;
    int refused = 0;
    for (int step = 0; step < 3000; ++step) {
        const QList<CanvasElement> proposed = editor.edited(board);
        const AnnotationTally::Change change = changeBetween(board, proposed);
        const bool expected = AnnotationTally::boardValid(proposed, kLimit);
        ASSERT_EQ(tally.accepts(change), expected) << "step " << step;
        if (expected || editor.pick(0, 19) == 0) {
            tally.apply(change);
            board = proposed;
            ASSERT_EQ(tally, tallyOf(board, kLimit)) << "step " << step;
            ASSERT_EQ(tally.valid(), expected) << "step " << step;
        }
        (expected ? accepted : refused) += 1;
    }
    // Both verdicts come up often enough for the comparison to mean something.
    EXPECT_GT(accepted, 500);
    EXPECT_GT(refused, 500);
}

TEST(AnnotationTally, SizeLimitIsExactToTheByte)
{
    const QList<CanvasElement> board{annotatedNote({annotationWith(QUuid::createUuid(), QStringLiteral("x"))}),
                                     annotatedNote({annotationWith(QUuid::createUuid(), QStringLiteral("y\u00e9"))})};
    const qint64 length = wholeLength(board);
    EXPECT_TRUE(tallyOf(board, length).valid());
    EXPECT_FALSE(tallyOf(board, length - 1).valid());
    EXPECT_TRUE(AnnotationTally::boardValid(board, length));
    EXPECT_FALSE(AnnotationTally::boardValid(board, length - 1));
}

// The board's own limit, 32 MiB, held to the byte by the tally as by the
// whole-board check (in memory: the bodies share one buffer).
TEST(AnnotationTally, BoardLimitHoldsToTheByte)
{
    const qint64 limit = BoardPackage::kMaxAnnotationJsonBytes;
    constexpr qint64 kLastBody = 100;
    QList<CanvasElement> board = boardJustUnder(limit, kLastBody, 8192);
    board.append(annotatedNote({annotationWith(QUuid::createUuid(), QString(kLastBody, u'z'))}));
    ASSERT_TRUE(AnnotationTally::boardValid(board));
    AnnotationTally tally;
    tally.rebuild(byID(board));
    EXPECT_EQ(tally.encodedLength(), limit);
    EXPECT_TRUE(tally.valid());

    QList<CanvasElement> over = board;
    over.last().annotations.first().body += u'z';
    ASSERT_FALSE(AnnotationTally::boardValid(over));
    EXPECT_FALSE(tally.accepts(changeBetween(board, over)));
}
