// Saving, removing and revealing annotations on a real document: the
// refusal texts in their order, the 256 limit, conflicts, undo steps and
// the lease of an outside writer.

#include "annotations/annotation_operations.h"
#include "onboarding/onboarding_state.h"
#include "annotations/annotation_session.h"

#include "document/canvas_document.h"
#include "platform/user_defaults.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QJsonArray>

namespace quorvel {
namespace {

using namespace AnnotationOperations;

// The id depends on n alone, padded to twelve digits, and the times are fixed. Two calls with the
// same n and body are therefore equal, which lets note(1000) stand for the annotation already on a
// card.
ElementAnnotation note(int n, const QString& body = QStringLiteral("Warm light"))
{
    ElementAnnotation a;
    a.id = QUuid(QStringLiteral("33333333-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')));
    a.body = body;
    a.createdAt = 100;
    a.updatedAt = 100;
    return a;
}

// Ids count up from 1000, so note(1) and note(2) are new to such a card, while note(1000) is its
// first annotation whenever it has one.
CanvasElement card(int annotations)
{
    CanvasElement e(QPointF(0, 0), QSizeF(200, 100), 1, CanvasElementKind::note(QStringLiteral("card")));
    for (int i = 0; i < annotations; ++i)
        e.annotations.append(note(1000 + i));
    return e;
}

// GoogleTest builds a new fixture for each test, so the data home lasts for one test only. The
// last test compares a whole stored list and would fail on entries left behind by another.
class AnnotationOperationsTest : public ::testing::Test {
protected:
    testing::ScopedDataHome home;
};

TEST_F(AnnotationOperationsTest, SaveRefusalsInOrder)
{
    // Same id and body as the card's first annotation, but one tick later. Passed as the expected
    // value, it shows that the comparison covers updatedAt and not just the visible text.
    ElementAnnotation moved = note(1000);
    moved.updatedAt = 101;
    // Rows with two faults fix the order of the checks: the text is judged before the element is
    // looked up. The row that changes one of 256 succeeds, because the limit applies to additions
    // and a replacement leaves the count alone.
    const struct {
        const char* name;
        ElementAnnotation annotation;
        bool onMissingElement;
        // What the caller believes is stored now; nothing means that the annotation should be new.
        // Any difference from the document is a conflict, whether the stored one has appeared,
        // vanished or changed.
        std::optional<ElementAnnotation> expected;
        int existing;
        bool locked;
        std::optional<QString> result;
    } cases[] = {
        { "blank text wins over a missing element", note(1, QStringLiteral("  \n")), true, std::nullopt, 0, false,
            kBlankText },
        { "too long wins over a missing element", note(1, QString(8193, u'x')), true, std::nullopt, 0, false,
            kInvalidText },
        { "missing element", note(1), true, std::nullopt, 0, false, kRemovedText },
        { "appeared although none was expected", note(1000), false, std::nullopt, 1, false, kConflictText },
        { "expected one was deleted", note(1), false, note(1), 1, false, kConflictText },
        { "differs only in updatedAt", moved, false, moved, 1, false, kConflictText },
        { "full element", note(1), false, std::nullopt, 256, false, kFullText },
        { "changing one of 256", moved, false, note(1000), 256, false, std::nullopt },
        { "leased to an outside writer", note(1), false, std::nullopt, 0, true, kLockedText },
    };
    for (const auto& c : cases) {
        const CanvasElement element = card(c.existing);
        CanvasDocument document({ element });
        if (c.locked)
            document.setReferenceMutationLocked(true);
        // A random id stands for an element that was removed while its note was being written.
        const QUuid target = c.onMissingElement ? QUuid::createUuid() : element.id;
        EXPECT_EQ(saveAnnotation(document, c.annotation, target, c.expected), c.result) << c.name;
        // An undo step exists exactly when the save succeeded, so a refusal can't leave an empty
        // step behind.
        EXPECT_EQ(document.canUndo(), !c.result.has_value()) << c.name;
        if (c.result) {
            EXPECT_EQ(document.elements().first(), element) << c.name;
        }
    }
}

TEST_F(AnnotationOperationsTest, TheLimitIs256)
{
    const CanvasElement element = card(255);
    CanvasDocument document({ element });
    // 255 + 1 reaches the limit and is still accepted; the next new annotation would be number 257
    // and is refused.
    EXPECT_EQ(saveAnnotation(document, note(1), element.id, std::nullopt), std::nullopt);
    EXPECT_EQ(document.elements().first().annotations.size(), 256);
    EXPECT_EQ(document.elements().first().annotations.last(), note(1)); // appended last
    EXPECT_EQ(saveAnnotation(document, note(2), element.id, std::nullopt), kFullText);
}

TEST_F(AnnotationOperationsTest, ChangesKeepPlaceAndIdenticalSavesLeaveNoStep)
{
    const CanvasElement element = card(3);
    CanvasDocument document({ element });
    ElementAnnotation changed = element.annotations[1];
    changed.body = QStringLiteral("Changed");
    // The previous value is passed as the expected one, so this counts as a change and the
    // annotation keeps index 1 instead of moving to the end.
    ASSERT_EQ(saveAnnotation(document, changed, element.id, element.annotations[1]), std::nullopt);
    EXPECT_EQ(document.elements().first().annotations[1], changed);

    // A second document is needed because the first already has an undo step from the change
    // above.
    CanvasDocument same({ element });
    // Saving an identical value reports success, but nothing changed, so undo must not gain a step
    // that does nothing.
    EXPECT_EQ(saveAnnotation(same, element.annotations[0], element.id, element.annotations[0]), std::nullopt);
    EXPECT_FALSE(same.canUndo());
}

TEST_F(AnnotationOperationsTest, RemoveIsUndoableAndClosesTheSession)
{
    const CanvasElement element = card(2);
    CanvasDocument document({ element });
    AnnotationSession& session = AnnotationSession::of(document);
    // The second annotation is open while the first one gets removed, which shows that the session
    // closes even when the removed annotation isn't the open one.
    session.open(element.annotations[1], element.id);

    removeAnnotation(document, QUuid::createUuid(), element.id); // unknown id: nothing
    EXPECT_TRUE(session.draft());
    EXPECT_FALSE(document.canUndo());

    removeAnnotation(document, element.annotations[0].id, element.id); // closes whatever was open
    EXPECT_FALSE(session.draft());
    EXPECT_EQ(document.elements().first().annotations, QList { element.annotations[1] });
    document.undo();
    EXPECT_EQ(document.elements().first().annotations, element.annotations); // the same id is back
}

TEST_F(AnnotationOperationsTest, RemoveWhileLeasedChangesNothing)
{
    const CanvasElement element = card(1);
    CanvasDocument document({ element });
    AnnotationSession& session = AnnotationSession::of(document);
    session.open(element.annotations[0], element.id);
    document.setReferenceMutationLocked(true);
    removeAnnotation(document, element.annotations[0].id, element.id);
    // The draft is still there, so a refused removal must not close the session. Closing it first
    // and then finding the lease would lose what the user had open.
    EXPECT_TRUE(session.draft());
    EXPECT_EQ(document.elements().first(), element);
}

TEST_F(AnnotationOperationsTest, RevealSelectsAndOpens)
{
    const CanvasElement element = card(1);
    CanvasElement other = card(0);
    other.position = QPointF(1000, 1000);
    CanvasDocument document({ element, other });
    AnnotationSession& session = AnnotationSession::of(document);

    revealAnnotation(document, element.annotations[0].id, other.id); // exists, but holds no such annotation
    EXPECT_TRUE(document.selection().isEmpty());
    EXPECT_FALSE(session.draft());

    revealAnnotation(document, element.annotations[0].id, element.id);
    EXPECT_EQ(document.selection(), QSet { element.id });
    ASSERT_TRUE(session.draft());
    // Revealing opens the annotation for reading. Editing stays off until it is asked for.
    EXPECT_FALSE(session.draft()->editing);

    // Unsaved new text must not be replaced by a reveal, so the session keeps its draft and
    // reports that it is busy.
    session.create(AnnotationAnchor {}, element.id); // a new draft being written
    revealAnnotation(document, element.annotations[0].id, element.id);
    EXPECT_EQ(session.error(), AnnotationSession::kBusyText);
}

TEST_F(AnnotationOperationsTest, AQuotedPassageSurvivesTypingBeforeIt)
{
    CanvasElement element(QPointF(0, 0), QSizeF(300, 100), 1, CanvasElementKind::note(QStringLiteral("abc world")));
    ElementAnnotation quoted = note(1);
    quoted.anchor.target = QStringLiteral("text");
    quoted.anchor.part = QStringLiteral("note");
    // The range { 4, 5 } covers "world" in "abc world", with "abc " as the context before it.
    quoted.anchor.text = AnnotationTextQuote::make(QStringLiteral("abc world"), { 4, 5 });
    element.annotations = { quoted };
    CanvasDocument document({ element });
    document.updateNote(element.id, QStringLiteral("xyz abc world"), std::nullopt);
    const AnnotationTextQuote moved = *document.elements().first().annotations.first().anchor.text;
    // Four characters were put in front, so the start moves from 4 to 8. The prefix is taken again
    // from the new text, which keeps the context useful for the next search.
    EXPECT_EQ(moved.start, 8);
    EXPECT_EQ(moved.prefix, QStringLiteral("xyz abc "));
    // An empty extra means that the quote was followed through the edit and not marked as
    // unresolved.
    EXPECT_TRUE(document.elements().first().annotations.first().anchor.extra.isEmpty());
}

TEST_F(AnnotationOperationsTest, ASavedAnnotationCountsAsTheFeatureUsedAndRetiresItsTip)
{
    OnboardingState& state = OnboardingState::shared();
    // The expectations below need a state that isn't automated, so the test stops here if that
    // doesn't hold.
    ASSERT_FALSE(state.automated());
    CanvasElement element(QPointF(0, 0), QSizeF(100, 100), 1, CanvasElementKind::note(QStringLiteral("x")));
    CanvasDocument document({ element });
    ASSERT_EQ(saveAnnotation(document, note(1), element.id, std::nullopt), std::nullopt);
    EXPECT_TRUE(state.featuresUsed().contains(QStringLiteral("annotationCreated")));
    EXPECT_TRUE(state.retiredTips().contains(QStringLiteral("annotate")));
    // Reads the setting itself and not just the state in memory, so the recorded use must have
    // been stored by the time the save returns.
    EXPECT_EQ(UserDefaults::standard().readStringList(QStringLiteral("onboarding.featuresUsed")),
        QStringList { QStringLiteral("annotationCreated") });
}

} // namespace
} // namespace quorvel
