#pragma once

#include "values/color.h"

#include <QJsonObject>
#include <optional>

namespace quorvel {

// A note's text or tile colour: sRGB components, 0...1 in a valid style.
struct NoteColor {
    double red = 0;
    double green = 0;
    double blue = 0;

    // From a user-interface colour, made opaque sRGB first.
    static NoteColor fromColor(const Color& color);
    Color color() const { return {red, green, blue, 1}; }
    // Every channel finite and within [0, 1].
    bool isUnit() const;

    // Members "blue", "green", "red"; all three required when read.
    QJsonObject toJson() const;                          // throws JsonEncodingError
    static NoteColor fromJson(const QJsonObject& object); // throws StoredDecodingError

    friend bool operator==(const NoteColor& a, const NoteColor& b) = default;
};

// Appearance of note text. Every element carries one, whatever its kind.
struct NoteStyle {
    NoteColor background{0.17, 0.19, 0.23};
    NoteColor foreground{0.94, 0.93, 0.90};
    double fontSize = 24;
    std::optional<double> wrapWidth;
    bool noiseEnabled = true;
    bool transparentBackground = false;

    bool isValid() const;

    // "wrapWidth" only when present; "noiseEnabled" and
    // "transparentBackground" default to true and false when missing or null.
    QJsonObject toJson() const;                          // throws JsonEncodingError
    static NoteStyle fromJson(const QJsonObject& object); // throws StoredDecodingError

    friend bool operator==(const NoteStyle& a, const NoteStyle& b) = default;
};

} // namespace quorvel
