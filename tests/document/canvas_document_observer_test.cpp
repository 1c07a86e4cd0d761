/*
 * Drives a CanvasDocument through element assignments and checks which of them reach the commit
 * recorder, which reach the edit recorder, and what becomes of the remembered AI change. The first
 * fixture attaches a document with a note and a link card to a DocumentHarness; the second derives
 * from it and brings in two AI-authored elements as shared ones, which leaves both recorders
 * empty. Undo and adoption are tested through edit(), which brackets setElements with a
 * checkpoint, while the commit tests call setElements bare. List positions matter throughout: 0 is
 * the plain note, 1 the card, 2 and 3 the AI note and AI link.
 */
#include "canvas_document_support.h"

#include "platform/dates.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using namespace quorvel::testing;

class CanvasDocumentObserver : public ::testing::Test {
protected:
    // Declared before the document because members are destroyed in reverse order. The document is
    // given raw pointers to the recorders and settings in here, so the harness has to go last.
    DocumentHarness harness;
    CanvasElement a = note(QStringLiteral("A"), 0, 1);
    CanvasElement card = link(QStringLiteral("https://example.com/"), 200, 2);
    std::unique_ptr<CanvasDocument> document = harness.attachedDocument({ a, card });

    // Rewrites only the payload at index 1, which must be a link because linkData() is
    // dereferenced unchecked. Id, position and z stay the same, so the result differs from the
    // input solely in what a preview fetch would fill in.
    QList<CanvasElement> withPreview(QList<CanvasElement> elements)
    {
        LinkCardData data = *elements[1].kind.linkData();
        data.title = QStringLiteral("Example Domain");
        data.imageData = QByteArray("png bytes");
        data.state = LinkPreviewState::Ready;
        elements[1].kind = CanvasElementKind::link(data);
        return elements;
    }
};

TEST_F(CanvasDocumentObserver, CommitsRealUserEditsAndTellsTheAICentre)
{
    // Set first so that its loss can be observed: a real edit has to drop the reference.
    document->setLastAIChange(AIChangeReference { QUuid::createUuid(), { QUuid::createUuid() } });
    document->setElements(moved(document->elements(), 0, 40));
    ASSERT_EQ(harness.registry.commits.size(), 1);
    EXPECT_EQ(harness.registry.commits[0], document->elements());
    EXPECT_EQ(harness.aiCentre.boards, QList<QUuid> { harness.boardID });
    EXPECT_FALSE(document->lastAIChange());

    document->setElements(document->elements()); // equal: nothing happens
    EXPECT_EQ(harness.registry.commits.size(), 1);
    EXPECT_EQ(harness.aiCentre.boards.size(), 1);
}

TEST_F(CanvasDocumentObserver, FetchedLinkPreviewIsCommittedWithoutCountingAsAUserEdit)
{
    const AIChangeReference change { QUuid::createUuid(), {} };
    document->setLastAIChange(change);
    document->setElements(withPreview(document->elements()));
    EXPECT_EQ(harness.registry.commits.size(), 1);
    EXPECT_TRUE(harness.aiCentre.boards.isEmpty());
    EXPECT_EQ(document->lastAIChange(), change);

    // Anything else in the same assignment makes it a user edit.
    document->setElements(moved(withPreview(document->elements()), 0, 5));
    // The list of notices was empty until now, so a size of 1 means this assignment alone was
    // counted as the user's.
    EXPECT_EQ(harness.aiCentre.boards.size(), 1);
    EXPECT_FALSE(document->lastAIChange());
}

TEST(CanvasDocumentDerivedRefresh, OnlyLinkPayloadsMayDiffer)
{
    const CanvasElement n = note(QStringLiteral("n"), 0, 1);
    const CanvasElement l = link(QStringLiteral("https://a.example/"), 0, 2);
    CanvasElement otherAddress = l;
    // Only the payload of the copy is replaced, so the id, position and z still match those of l.
    otherAddress.kind = CanvasElementKind::link(LinkCardData::forURL(QUrl(QStringLiteral("https://b.example/"))));
    CanvasElement linkMoved = otherAddress;
    linkMoved.position = QPointF(3, 3);
    CanvasElement noteEdited = n;
    noteEdited.kind = CanvasElementKind::note(QStringLiteral("m"));

    struct Case { const char* name; QList<CanvasElement> old; QList<CanvasElement> now; bool derived; };
    // Elements are compared slot by slot: the same two in swapped order are refused, and so is a
    // shorter list. A changed link payload passes, but the same change together with a move to (3,
    // 3) does not.
    const Case cases[] = {
        { "both empty", {}, {}, true },
        { "identical", { n, l }, { n, l }, true },
        { "link payload, even the address", { n, l }, { n, otherAddress }, true },
        { "link payload and position", { n, l }, { n, linkMoved }, false },
        { "note text", { n, l }, { noteEdited, l }, false },
        { "order", { n, l }, { l, n }, false },
        { "count", { n, l }, { n }, false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(CanvasDocument::isDerivedRefresh(c.old, c.now), c.derived) << c.name;
}

TEST_F(CanvasDocumentObserver, LeaseRevertsEditsButTakesSharedElements)
{
    document->setReferenceMutationLocked(true);
    const QList<CanvasElement> before = document->elements();
    // Under the lock even a bracketed edit leaves no trace: the old elements stay, nothing is
    // committed and no undo step is kept.
    edit(*document, moved(before, 0, 99));
    EXPECT_EQ(document->elements(), before);
    EXPECT_TRUE(harness.registry.commits.isEmpty());
    EXPECT_FALSE(document->canUndo());

    const QList<CanvasElement> shared = moved(before, 0, 77);
    // The lock holds back local edits only. Elements arriving from elsewhere still replace the
    // list, without a commit or a notice.
    document->applySharedElements(shared);
    EXPECT_EQ(document->elements(), shared);
    EXPECT_TRUE(harness.registry.commits.isEmpty());
    EXPECT_TRUE(harness.aiCentre.boards.isEmpty());
}

TEST_F(CanvasDocumentObserver, SharedElementsAreNotCommittedAgain)
{
    const AIChangeReference change { QUuid::createUuid(), {} };
    document->setLastAIChange(change);
    document->setSelection({ a.id, card.id });
    // Only the note is in the incoming list, so the card disappears. Its id must leave the
    // selection, and nextZ becomes 2, one above the note's z of 1, although the removed card had z
    // 2 itself.
    document->applySharedElements({ moved(document->elements(), 0, 12)[0] });
    EXPECT_TRUE(harness.registry.commits.isEmpty());
    EXPECT_TRUE(harness.aiCentre.boards.isEmpty());
    EXPECT_EQ(document->lastAIChange(), change);
    EXPECT_EQ(document->selection(), QSet<QUuid> { a.id });
    EXPECT_EQ(document->nextZ(), 2);
}

TEST(CanvasDocumentDetached, NeverCommitsOrRemembersItsCamera)
{
    DocumentHarness harness;
    // Gets the same collaborators as an attached document, but attach() is not called. The empty
    // recorders below therefore follow from being detached, not from having nobody to tell.
    CanvasDocument document({ note(QStringLiteral("x"), 0, 1) }, harness.collaborators());
    edit(document, moved(document.elements(), 0, 30));
    EXPECT_TRUE(harness.registry.commits.isEmpty());
    EXPECT_TRUE(harness.aiCentre.boards.isEmpty());
    EXPECT_TRUE(document.canUndo()) << "a scratch model still keeps its history";

    CanvasCamera camera;
    camera.zoom = 2;
    document.setCamera(camera);
    // The key ends in the harness's board id, written in upper case and without braces.
    EXPECT_FALSE(harness.defaults->contains(QStringLiteral("quorvel.camera.") + QStringLiteral("6F1C2B3A-0D4E-4F5A-8B6C-7D8E9FA0B1C2")));
}

class CanvasDocumentAdoption : public CanvasDocumentObserver {
protected:
    static CanvasElement aiMade(CanvasElement element)
    {
        ElementProvenance provenance;
        provenance.author = ElementProvenance::Author::AI;
        // A fixed creation time; adoptedAt is left alone, so a stamp found later can only have
        // come from the document.
        provenance.createdAt = QDateTime::fromSecsSinceEpoch(1'600'000'000, Qt::UTC);
        element.provenance = provenance;
        return element;
    }

    CanvasElement aiNote = aiMade(note(QStringLiteral("from the assistant"), 500, 3));
    CanvasElement aiLink = aiMade(link(QStringLiteral("https://ai.example/"), 800, 4));

    void SetUp() override
    {
        // Bringing the AI elements in as shared ones records no commit, so a test can expect
        // exactly one after its own edit. The clock then advances by a fraction because adoption
        // stamps are expected in whole seconds.
        document->applySharedElements({ a, card, aiNote, aiLink });
        harness.clock->advance(12.75);
    }

    // The id must belong to an element in the document that has provenance, since both are
    // dereferenced unchecked.
    std::optional<QDateTime> adoptedAt(const QUuid& id) const { return findElement(*document, id)->provenance->adoptedAt; }
};

TEST_F(CanvasDocumentAdoption, MovingAnAIElementAdoptsItInTheSameCommit)
{
    // Moves the AI note from x 500 to 510, the smallest kind of edit that counts as taking it
    // over.
    edit(*document, moved(document->elements(), 2, 510));
    const QDateTime expected = wholeSeconds(harness.clock->now());
    EXPECT_EQ(adoptedAt(aiNote.id), expected);
    EXPECT_EQ(expected.time().msec(), 0);
    ASSERT_EQ(harness.registry.commits.size(), 1) << "the stamp travels with the edit";
    EXPECT_EQ(harness.registry.commits[0], document->elements());

    // Undo restores the unadopted value; being a move, it adopts it again.
    harness.clock->advance(60);
    document->undo();
    EXPECT_EQ(findElement(*document, aiNote.id)->position.x(), 500);
    // The clock has moved on by 60 seconds since the first stamp, so this equality shows a new
    // stamp and not the old one carried over.
    EXPECT_EQ(adoptedAt(aiNote.id), wholeSeconds(harness.clock->now()));
}

TEST_F(CanvasDocumentAdoption, StackingOriginsAndLinkPayloadsDoNotAdopt)
{
    QList<CanvasElement> elements = document->elements();
    elements[2].zIndex = 40;
    elements[2].originalFilename = QStringLiteral("note.txt");
    LinkCardData data = *elements[3].kind.linkData();
    data.state = LinkPreviewState::Failed;
    data.title = QStringLiteral("changed");
    elements[3].kind = CanvasElementKind::link(data);
    // One edit changes the z and filename of the AI note and the payload of the AI link. None of
    // these counts as the user working on the content, so neither element is stamped.
    edit(*document, elements);
    EXPECT_FALSE(adoptedAt(aiNote.id));
    EXPECT_FALSE(adoptedAt(aiLink.id));

    elements = document->elements();
    // A label does count, and adoption is decided per element: the link is stamped while the
    // untouched AI note beside it is not.
    elements[3].labels = QStringList { QStringLiteral("mood") };
    edit(*document, elements);
    EXPECT_TRUE(adoptedAt(aiLink.id));
    EXPECT_FALSE(adoptedAt(aiNote.id));
}

TEST_F(CanvasDocumentAdoption, ANewAIElementIsNotAdoptedByTheChangeThatAddsIt)
{
    const CanvasElement fresh = aiMade(note(QStringLiteral("new"), 0, 9));
    QList<CanvasElement> elements = document->elements();
    elements.append(fresh);
    // Moving the plain note puts an ordinary user edit into the same change. The appended element
    // has no earlier version to differ from, so it stays unadopted.
    elements[0].position = QPointF(1, 1);
    edit(*document, elements);
    EXPECT_FALSE(adoptedAt(fresh.id));
}

} // namespace
} // namespace quorvel
