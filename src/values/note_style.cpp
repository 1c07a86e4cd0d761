/*
 * Validates note colours and styles and converts them to and from JSON. Reading checks presence
 * and type but not ranges, so a restored style can still fail isValid(). A style's colours are
 * stored as nested objects through NoteColor's own conversion.
 */
#include "values/note_style.h"

#include "values/stored_decoding_error.h"

#include <cmath>

namespace quorvel {

namespace {

// Both 0 and 1 are accepted; NaN and infinities are not.
bool unitComponent(double value)
{
    return std::isfinite(value) && value >= 0.0 && value <= 1.0;
}

} // namespace

bool NoteColor::isUnit() const
{
    return unitComponent(red) && unitComponent(green) && unitComponent(blue);
}

NoteColor NoteColor::fromColor(const Color& color)
{
    // NoteColor has no alpha, so transparency must be resolved before the three channels are
    // copied.
    const Color opaque = color.opaqueSRGB();
    return {opaque.red, opaque.green, opaque.blue};
}

QJsonObject NoteColor::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("red"), jsonNumber(red));
    object.insert(QStringLiteral("green"), jsonNumber(green));
    object.insert(QStringLiteral("blue"), jsonNumber(blue));
    return object;
}

NoteColor NoteColor::fromJson(const QJsonObject& object)
{
    NoteColor color;
    color.red = stored::number(object, QStringLiteral("red"));
    color.green = stored::number(object, QStringLiteral("green"));
    color.blue = stored::number(object, QStringLiteral("blue"));
    return color;
}

bool NoteStyle::isValid() const
{
    if (!background.isUnit() || !foreground.isUnit())
        return false;
    // The finite test is needed because NaN <= 0 is false and would slip through.
    if (!std::isfinite(fontSize) || fontSize <= 0)
        return false;
    // An absent width is valid, but a present one must be positive, so 0 cannot stand for "no
    // wrapping".
    if (wrapWidth && (!std::isfinite(*wrapWidth) || *wrapWidth <= 0))
        return false;
    return true;
}

QJsonObject NoteStyle::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("background"), background.toJson());
    object.insert(QStringLiteral("foreground"), foreground.toJson());
    object.insert(QStringLiteral("fontSize"), jsonNumber(fontSize));
    // Leaving the member out keeps "no width" distinct from a number when read back.
    if (wrapWidth)
        object.insert(QStringLiteral("wrapWidth"), jsonNumber(*wrapWidth));
    object.insert(QStringLiteral("noiseEnabled"), noiseEnabled);
    object.insert(QStringLiteral("transparentBackground"), transparentBackground);
    return object;
}

NoteStyle NoteStyle::fromJson(const QJsonObject& object)
{
    NoteStyle style;
    style.background = NoteColor::fromJson(stored::object(object, QStringLiteral("background")));
    style.foreground = NoteColor::fromJson(stored::object(object, QStringLiteral("foreground")));
    style.fontSize = stored::number(object, QStringLiteral("fontSize"));
    style.wrapWidth = stored::optionalNumber(object, QStringLiteral("wrapWidth"));
    // These two may be missing, unlike the colours and font size, which make reading fail.
    style.noiseEnabled = stored::optionalBoolean(object, QStringLiteral("noiseEnabled")).value_or(true);
    style.transparentBackground = stored::optionalBoolean(object, QStringLiteral("transparentBackground")).value_or(false);
    return style;
}

} // namespace quorvel
