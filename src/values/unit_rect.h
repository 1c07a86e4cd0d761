#pragma once

#include "platform/stored_json.h"

#include <QJsonObject>

namespace quorvel {

// Rectangles in an element's unit space may end this far past 1, so that
// rounding in their arithmetic never refuses a rectangle reaching the edge.
inline constexpr double kUnitRectTolerance = 1.000001;

// The stored form shared by rectangles in an element's unit space (crops,
// annotation regions): {"x", "y", "width", "height"} as numbers.
template <typename Rect>
QJsonObject unitRectToJson(const Rect& rect) // throws JsonEncodingError
{
    QJsonObject object;
    object.insert(QStringLiteral("x"), jsonNumber(rect.x));
    object.insert(QStringLiteral("y"), jsonNumber(rect.y));
    object.insert(QStringLiteral("width"), jsonNumber(rect.width));
    object.insert(QStringLiteral("height"), jsonNumber(rect.height));
    return object;
}

template <typename Rect>
Rect unitRectFromJson(const QJsonObject& object) // throws StoredDecodingError
{
    Rect rect;
    rect.x = stored::number(object, QStringLiteral("x"));
    rect.y = stored::number(object, QStringLiteral("y"));
    rect.width = stored::number(object, QStringLiteral("width"));
    rect.height = stored::number(object, QStringLiteral("height"));
    return rect;
}

} // namespace quorvel
