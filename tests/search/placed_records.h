#pragma once

// References placed on one board by their bounds, as the label graph reads
// them: an image, or a note when it has text.
#include "search/types/reference_record.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace quorvel::placed_records {

inline const QUuid kBoard = QUuid(QStringLiteral("{11111111-1111-4111-8111-111111111111}"));

inline ReferenceRecord rect(const QString& element, double x, double y, double w, double h, std::optional<QString> text = std::nullopt)
{
    ReferenceRecord r;
    r.boardID = kBoard;
    r.elementID = QUuid(QStringLiteral("{%1-0000-4000-8000-000000000000}").arg(element));
    r.kind = text ? QStringLiteral("note") : QStringLiteral("image");
    r.canvasText = text;
    r.x = x;
    r.y = y;
    r.width = w;
    r.height = h;
    return r;
}

} // namespace quorvel::placed_records
