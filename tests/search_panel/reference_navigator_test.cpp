// Revealing a search result on the open board: the element is selected, and
// a match inside one of its annotations opens that annotation.
#include "annotations/annotation_session.h"
#include "document/canvas_document.h"
#include "search_panel/reference_navigator.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// Gives each annotation a random id, so the two on one element can be told apart by id alone; the
// fixed timestamps play no part in the checks.
ElementAnnotation annotation(const QString& body)
{
    ElementAnnotation a;
    a.id = QUuid::createUuid();
    a.body = body;
    a.createdAt = 100;
    a.updatedAt = 100;
    return a;
}

TEST(ReferenceNavigatorReveal, OpensTheMatchedAnnotationOfTheElement)
{
    testing::ScopedDataHome home;
    const QUuid board = QUuid::createUuid();
    CanvasElement element(QPointF(0, 0), QSizeF(200, 100), 1, CanvasElementKind::note(QStringLiteral("card")));
    element.annotations = {annotation(QStringLiteral("Warm light")), annotation(QStringLiteral("Cold shadow"))};
    const CanvasElement other(QPointF(400, 0), QSizeF(200, 100), 2, CanvasElementKind::note(QStringLiteral("other")));

    // Sets only what the cases vary: the two ids and the evidence's annotation. Passing
    // std::nullopt still leaves a match in place, one that names no annotation.
    const auto hitOn = [&](const QUuid& boardID, const QUuid& elementID, std::optional<QUuid> annotationID) {
        ReferenceHit hit;
        hit.record.boardID = boardID;
        hit.record.elementID = elementID;
        SearchEvidence evidence;
        evidence.annotationID = annotationID;
        hit.match = evidence;
        return hit;
    };
    // The revealed flag is the expected return value and also decides the expected selection;
    // opened is the annotation whose draft should exist, or std::nullopt for none. A stale
    // annotation id still selects the element, so revealed can be true with nothing opened.
    struct Case {
        const char* name;
        ReferenceHit hit;
        bool revealed;
        std::optional<QUuid> opened;
    };
    const Case cases[] = {
        {"the second annotation", hitOn(board, element.id, element.annotations[1].id), true, element.annotations[1].id},
        {"the first annotation", hitOn(board, element.id, element.annotations[0].id), true, element.annotations[0].id},
        {"a match outside annotations", hitOn(board, element.id, std::nullopt), true, std::nullopt},
        {"an annotation deleted since", hitOn(board, element.id, QUuid::createUuid()), true, std::nullopt},
        {"another board", hitOn(QUuid::createUuid(), element.id, element.annotations[0].id), false, std::nullopt},
        {"an element gone", hitOn(board, QUuid::createUuid(), element.annotations[0].id), false, std::nullopt},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // A fresh document for each case, so a selection or draft left by one cannot satisfy the
        // next. It gets its board id before the reveal, since a hit naming another board has to be
        // refused.
        CanvasDocument document({element, other});
        document.attach(board);
        EXPECT_EQ(ReferenceNavigator::reveal(item.hit, document), item.revealed);
        EXPECT_EQ(document.selection(), item.revealed ? QSet<QUuid>{element.id} : QSet<QUuid>{});
        const std::optional<AnnotationSession::Draft>& draft = AnnotationSession::of(document).draft();
        // Reducing the draft to its annotation id lets one comparison catch both a wrong
        // annotation and a draft that should not exist.
        EXPECT_EQ(draft ? std::optional(draft->value.id) : std::nullopt, item.opened);
        if (draft) {
            EXPECT_EQ(draft->elementID, element.id);
            EXPECT_FALSE(draft->editing) << "opened for reading";
        }
    }
}

} // namespace
} // namespace quorvel
