#pragma once

#include "values/font_element_data.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <optional>
#include <variant>

namespace quorvel {

// Asked between the steps of a render; a null function never cancels.
using FontCancelCheck = std::function<bool()>;

inline bool fontCancelled(const FontCancelCheck& cancelled)
{
    return cancelled && cancelled();
}

// Everything that decides the pixels of one specimen render.
struct FontRenderKey {
    struct Variation {
        quint32 identifier = 0; // the axis tag as a big-endian number
        double value = 0;
        friend bool operator==(const Variation& a, const Variation& b)
        {
            return a.identifier == b.identifier && a.value == b.value;
        }
    };

    int rendererVersion = 1;
    QString faceID;
    QList<Variation> variations; // sorted by identifier, stably
    QString text;
    QByteArray textUTF8; // compares texts byte for byte, not canonically
    double size = 0;
    double lineHeight = 0;
    double tracking = 0;
    QString alignment;
    std::array<double, 6> colors{}; // foreground rgb, then background rgb
    int width = 0;
    int height = 0;
    double scale = 0;

    static constexpr int kMaxPixels = 4096;
    static constexpr double kMinSize = 8;
    static constexpr double kMaxSize = 240;

    // No key without a selected face, for pixel sizes outside 1...4096, a
    // scale that is not a positive finite number, a size outside 8...240 or
    // invalid specimen settings.
    static std::optional<FontRenderKey> make(const FontElementData& data, int width, int height, double scale,
                                             std::optional<double> size = std::nullopt);

    // The coordinates a face is drawn at for these settings and this size:
    // optical size follows the size when asked to, else set, instance or
    // default values; sorted by identifier.
    static QList<Variation> variationsFor(const FontFace& face, const FontSpecimenSettings& settings, double size);

    friend bool operator==(const FontRenderKey& a, const FontRenderKey& b);
};

size_t qHash(const FontRenderKey::Variation& variation, size_t seed = 0);
size_t qHash(const FontRenderKey& key, size_t seed = 0);

// Where a render's face bytes come from.
struct FontRenderSource {
    enum class Kind { Memory, File, Unavailable };
    Kind kind = Kind::Unavailable;
    QString value; // the hash for Memory, the asset path for File

    static FontRenderSource of(const FontElementData& data);

    friend bool operator==(const FontRenderSource& a, const FontRenderSource& b)
    {
        return a.kind == b.kind && a.value == b.value;
    }
};

size_t qHash(const FontRenderSource& source, size_t seed = 0);

// The identity of a view's render task: a change restarts the task.
struct FontRenderTaskID {
    std::optional<FontRenderKey> key;
    FontRenderSource source;

    friend bool operator==(const FontRenderTaskID& a, const FontRenderTaskID& b)
    {
        return a.key == b.key && a.source == b.source;
    }
};

struct FontRenderResult {
    QImage image;                 // exactly the key's pixel size
    QStringList fallbackFamilies; // sorted; empty unless asked for
};

} // namespace quorvel
