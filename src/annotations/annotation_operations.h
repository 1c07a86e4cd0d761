#pragma once

#include "values/element_annotation.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace quorvel {

class CanvasDocument;

// The only ways the annotation views change a board's annotations: each
// change is one undo step of the document and one assignment of its
// elements. Refusals are the returned texts, shown as they are.
namespace AnnotationOperations {

inline const QString kInvalidText = QStringLiteral("Write a note of up to 8 KiB and choose a valid attachment.");
// A note of nothing but spaces says what is missing, not what is too long.
inline const QString kBlankText = QStringLiteral("Write a note first. An annotation needs some text.");
inline const QString kRemovedText = QStringLiteral("This element was removed. Your draft is still available.");
inline const QString kConflictText
    = QStringLiteral("This annotation changed in another window. Copy your draft, then reopen the saved annotation.");
inline const QString kFullText = QStringLiteral("This element already has 256 annotations.");
inline const QString kLockedText = QStringLiteral("A reference operation is still running. Try again when it finishes.");

// Stores `annotation` on the element, replacing the one with its id in place
// or appending it. `expected` is the stored annotation as the caller last saw
// it (none for a new one); any other stored state is a conflict. While an
// outside writer holds the board's lease nothing is stored and the draft
// stays with the caller.
std::optional<QString> saveAnnotation(CanvasDocument& document, const ElementAnnotation& annotation,
                                      const QUuid& elementID, const std::optional<ElementAnnotation>& expected);

// Removes the annotation and closes the board's annotation session; an
// unknown id, or a board leased to an outside writer, changes nothing.
void removeAnnotation(CanvasDocument& document, const QUuid& annotationID, const QUuid& elementID);

// Brings the element into view and opens the annotation in the session.
void revealAnnotation(CanvasDocument& document, const QUuid& annotationID, const QUuid& elementID);

} // namespace AnnotationOperations

} // namespace quorvel
