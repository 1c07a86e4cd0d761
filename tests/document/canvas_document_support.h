/*
 * Builds the surroundings a CanvasDocument needs in tests and supplies helpers for making, finding
 * and changing elements. A DocumentHarness owns the settings, clock and recorders and lends them
 * out through collaborators(), mostly as raw pointers, so it must outlive the documents it serves.
 * attachedDocument() returns a document already tied to boardID; one constructed directly from
 * collaborators() stays detached until attach() is called. What the document reports ends up as
 * lists in the recorders, which tests read afterwards.
 */
#pragma once

#include "document/board_collaborators.h"
#include "document/canvas_document.h"
#include "platform/app_paths.h"
#include "platform/clock.h"
#include "platform/user_defaults.h"
#include "support/test_support.h"

#include <QList>
#include <QUrl>
#include <memory>

namespace quorvel::testing {

// Stands in for the board session registry: records what each commit would
// write (the registry reads the document's elements when it commits).
class RecordingCommitter final : public DocumentCommitter {
public:
    void commit(CanvasDocument& document) override { commits.append(document.elements()); }
    QList<QList<CanvasElement>> commits;
};

class RecordingEditListener final : public UserEditListener {
public:
    void userEdited(const QUuid& boardID) override { boards.append(boardID); }
    QList<QUuid> boards;
};

// A document's surroundings: a private user-defaults file, a manual clock,
// and recorders for commits and AI-centre notices.
struct DocumentHarness {
    // Must stay the first member: the settings path below is worked out during construction, when
    // this home has to be in place already, and it is torn down after everything that uses it.
    ScopedDataHome dataHome;
    std::unique_ptr<UserDefaults> defaults = std::make_unique<UserDefaults>(applicationDataPath(QStringLiteral("Settings.conf")));
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    RecordingCommitter registry;
    RecordingEditListener aiCentre;
    QUuid boardID = QUuid::fromString(QStringLiteral("{6f1c2b3a-0d4e-4f5a-8b6c-7d8e9fa0b1c2}"));

    BoardCollaborators collaborators()
    {
        return { &registry, &aiCentre, defaults.get(), clock };
    }

    std::unique_ptr<CanvasDocument> attachedDocument(QList<CanvasElement> elements)
    {
        auto document = std::make_unique<CanvasDocument>(std::move(elements), collaborators());
        document->attach(boardID);
        return document;
    }
};

inline CanvasElement note(const QString& text, double x, qint64 z)
{
    return CanvasElement(QPointF(x, 0), QSizeF(100, 54), z, CanvasElementKind::note(text));
}

inline CanvasElement link(const QString& url, double x, qint64 z)
{
    return CanvasElement(QPointF(x, 0), QSizeF(240, 160), z, CanvasElementKind::link(LinkCardData::forURL(QUrl(url))));
}

inline QList<QUuid> idsOf(const QList<CanvasElement>& elements)
{
    QList<QUuid> ids;
    for (const CanvasElement& element : elements)
        ids.append(element.id);
    return ids;
}

// Gives null when no element has the id. A found pointer leads into the document's element
// storage, so use it before the next change.
inline const CanvasElement* findElement(const CanvasDocument& document, const QUuid& id)
{
    for (const CanvasElement& element : document.elements()) {
        if (element.id == id)
            return &element;
    }
    return nullptr;
}

// One bracketed edit, the way every editor of elements makes one.
inline void edit(CanvasDocument& document, QList<CanvasElement> elements)
{
    document.checkpoint();
    document.setElements(std::move(elements));
    document.finishCheckpoint();
}

// Works on its own copy, so the document is unaffected until the result is assigned. The index
// must be in range, and y is kept.
inline QList<CanvasElement> moved(QList<CanvasElement> elements, qsizetype index, double x)
{
    elements[index].position.setX(x);
    return elements;
}

} // namespace quorvel::testing
