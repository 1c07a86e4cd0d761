/*
 * Applies annotation changes to a document by copying its element list, editing the copy and
 * assigning it back. Saving and removing first check the lock and look up their targets, so a
 * refused request leaves neither a change nor an undo step. The assignment runs inside an EditStep
 * scope, and follow-up work such as closing the session waits until that scope has ended.
 * Revealing changes no annotation: it moves the view and hands the stored annotation to the
 * session.
 */
#include "annotations/annotation_operations.h"

#include "annotations/annotation_session.h"
#include "document/canvas_document.h"
#include "onboarding/onboarding_state.h"

#include <QJsonArray>

#include <algorithm>

namespace quorvel {

namespace AnnotationOperations {

namespace {

// kFullText spells out this number, so the two must change together.
constexpr qsizetype kMaxAnnotations = 256;

qsizetype indexOfElement(const QList<CanvasElement>& elements, const QUuid& id)
{
    for (qsizetype i = 0; i < elements.size(); ++i) {
        if (elements[i].id == id)
            return i;
    }
    return -1;
}

qsizetype indexOfAnnotation(const QList<ElementAnnotation>& annotations, const QUuid& id)
{
    for (qsizetype i = 0; i < annotations.size(); ++i) {
        if (annotations[i].id == id)
            return i;
    }
    return -1;
}

// The onboarding state leaves automated runs alone.
void recordAnnotationCreated()
{
    OnboardingState::shared().record(OnboardingEvent::AnnotationCreated);
}

// One undo step around one assignment of the element list.
class EditStep {
public:
    // The destructor finishes the checkpoint, so each way out of the scope closes the undo step
    // that was opened here.
    explicit EditStep(CanvasDocument& document) : document_(document) { document_.checkpoint(); }
    ~EditStep() { document_.finishCheckpoint(); }
    EditStep(const EditStep&) = delete;
    EditStep& operator=(const EditStep&) = delete;

private:
    CanvasDocument& document_;
};

} // namespace

// The first failing check decides the returned text, and std::nullopt means the annotation was
// stored. No check touches the document.
std::optional<QString> saveAnnotation(CanvasDocument& document, const ElementAnnotation& annotation,
                                      const QUuid& elementID, const std::optional<ElementAnnotation>& expected)
{
    // The document would revert the assignment at once; saying so keeps the
    // user's draft instead of closing it over a change that never happened.
    if (document.referenceMutationLocked())
        return kLockedText;
    if (annotation.body.trimmed().isEmpty())
        return kBlankText;
    if (!annotation.valid())
        return kInvalidText;
    const qsizetype elementIndex = indexOfElement(document.elements(), elementID);
    if (elementIndex < 0)
        return kRemovedText;
    const CanvasElement& element = document.elements()[elementIndex];
    const qsizetype current = indexOfAnnotation(element.annotations, annotation.id);
    // With no stored annotation of this id, an `expected` value means it was deleted meanwhile.
    // With one stored, `expected` must be present and equal to it, so a new note whose id is
    // already taken is a conflict too.
    if (current < 0 ? expected.has_value() : !(expected && *expected == element.annotations[current]))
        return kConflictText;
    // The limit applies to appending only: an element holding 256 annotations can still have one
    // of them replaced.
    if (current < 0 && element.annotations.size() >= kMaxAnnotations)
        return kFullText;

    {
        const EditStep step(document);
        QList<CanvasElement> elements = document.elements();
        // The index was found before the checkpoint, so this relies on checkpoint() leaving the
        // element order alone. The edit detaches the copied list and the document sees nothing
        // until setElements().
        CanvasElement& edited = elements[elementIndex];
        if (current < 0)
            edited.annotations.append(annotation);
        else
            edited.annotations[current] = annotation;
        document.setElements(std::move(elements));
    }
    recordAnnotationCreated();
    return std::nullopt;
}

void removeAnnotation(CanvasDocument& document, const QUuid& annotationID, const QUuid& elementID)
{
    if (document.referenceMutationLocked())
        return;
    // Both lookups come before the EditStep, otherwise an unknown id would leave an undo step that
    // changes nothing.
    const qsizetype elementIndex = indexOfElement(document.elements(), elementID);
    if (elementIndex < 0 || indexOfAnnotation(document.elements()[elementIndex].annotations, annotationID) < 0)
        return;
    {
        const EditStep step(document);
        QList<CanvasElement> elements = document.elements();
        QList<ElementAnnotation>& annotations = elements[elementIndex].annotations;
        annotations.removeIf([&](const ElementAnnotation& a) { return a.id == annotationID; });
        document.setElements(std::move(elements));
    }
    AnnotationSession::of(document).close();
}

void revealAnnotation(CanvasDocument& document, const QUuid& annotationID, const QUuid& elementID)
{
    const qsizetype elementIndex = indexOfElement(document.elements(), elementID);
    if (elementIndex < 0)
        return;
    const QList<ElementAnnotation>& annotations = document.elements()[elementIndex].annotations;
    const qsizetype index = indexOfAnnotation(annotations, annotationID);
    if (index < 0)
        return;
    // A copy stays valid whatever revealElement() does to the document's list.
    const ElementAnnotation annotation = annotations[index];
    document.revealElement(elementID);
    AnnotationSession::of(document).open(annotation, elementID);
}

} // namespace AnnotationOperations

} // namespace quorvel
