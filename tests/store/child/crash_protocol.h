#pragma once

// The element values the crash test and its killed writer exchange: one
// text per element, compared for equality.
#include "values/canvas_element.h"

#include <QByteArray>
#include <QUuid>

namespace quorvel::crashtest {

inline QByteArray idText(const QUuid& id)
{
    return id.toByteArray(QUuid::WithoutBraces);
}

inline QByteArray valueText(const CanvasElement& element)
{
    QByteArray payload;
    if (const QString* text = element.kind.noteText())
        payload = "note:" + text->toUtf8().toPercentEncoding();
    else if (const CanvasImageAsset* image = element.kind.imageAsset())
        payload = "image:" + idText(image->id);
    else
        payload = "other";
    auto number = [](double value) { return QByteArray::number(value, 'g', 17); };
    return payload + ';' + number(element.position.x()) + ';' + number(element.position.y()) + ';' + number(element.size.width())
        + ';' + number(element.size.height()) + ';' + QByteArray::number(element.zIndex);
}

} // namespace quorvel::crashtest
