#pragma once

#include "values/element_annotation.h"
#include "values/canvas_element_kind.h"
#include "values/canvas_paste_origin.h"
#include "values/element_provenance.h"
#include "values/note_style.h"
#include "values/inbox_capture.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace quorvel {

// One item of a board. A value: edits build new values and compare them.
struct CanvasElement {
    QUuid id;
    QPointF position; // top-left corner, canvas points (y down)
    QSizeF size;
    double rotation = 0; // degrees about the centre; the rectangle ignores it
    qint64 zIndex = 0;   // higher is in front
    CanvasElementKind kind;
    NoteStyle noteStyle;
    std::optional<QString> originalFilename;
    std::optional<CanvasPasteOrigin> pasteOrigin;
    QList<ElementAnnotation> annotations;
    std::optional<InboxCapture> capture;
    QStringList labels;
    std::optional<ElementProvenance> provenance;

    // An element with a new random id and every other field at its default.
    CanvasElement();
    CanvasElement(const QPointF& position, const QSizeF& size, qint64 zIndex, const CanvasElementKind& kind);

    QRectF rect() const { return QRectF(position, size); }

    // Every field, exactly (no fuzzy comparison of points and sizes).
    friend bool operator==(const CanvasElement& a, const CanvasElement& b);
};

// The ids of `elements`, in list order.
QList<QUuid> elementIDs(const QList<CanvasElement>& elements);

} // namespace quorvel
