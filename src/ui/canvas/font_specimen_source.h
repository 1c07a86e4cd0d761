#pragma once

#include "elements/font_renderer.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <optional>

namespace quorvel {

// Finds the face a font tile draws with, off the main thread, once per font
// and settings (keyed by the font's render key at scale 1 and where its bytes
// come from), so zooming never looks it up again. Each tile keeps its last
// face until the next one arrives. Main thread only.
class FontSpecimenSource : public QObject {
    Q_OBJECT
public:
    struct Specimen {
        std::optional<FontInstance> font; // none: the placeholder
        QStringList fallback;
    };

    static FontSpecimenSource& shared();

    // What `view` draws now: the face found for the element's current font
    // data, else the view's previous face while the new one is looked up,
    // else nothing (before the first answer: draw the background alone).
    std::optional<Specimen> specimen(const QString& view, const FontElementData& data,
                                     std::optional<double> size = std::nullopt);

    bool isResolving() const { return !pending_.isEmpty(); }
    // How many times a view got an older face or none instead of the one for
    // its current font data: whatever was drawn then must be drawn again when
    // specimenArrived() fires.
    quint64 misses() const { return misses_; }

    // The sample text laid out for `view` in a frame of points, made again only
    // when the element's drawing settings, the face or the frame change, so
    // that zooming only scales the last layout.
    const FontSampleLayout& layout(const QString& view, const FontElementData& data, const Specimen& specimen,
                                 QSizeF frame);
    // The view's last layout filled in `colour` at about `pixelsPerPoint`:
    // kept per view and redrawn only when the scale moves to another of the
    // steps an eighth of an octave apart, so a frame while zooming is a
    // scaled image, not a path fill. Null when it would be too large.
    QImage rasterized(const QString& view, double pixelsPerPoint, const QColor& colour);

    // The cache key of a face lookup for this font data; empty when none can
    // be formed.
    static QString identity(const FontElementData& data, std::optional<double> size);

Q_SIGNALS:
    void specimenArrived();

private:
    QHash<QString, Specimen> results_;
    QHash<QString, Specimen> shown_; // per view
    QSet<QString> pending_;
    quint64 misses_ = 0;
    struct LaidOut {
        std::optional<FontRenderKey> key;
        std::shared_ptr<FontFaceEngine> face;
        QSizeF frame;
        FontSampleLayout layout;
        QImage image;
        int step = INT_MIN;
        QRgb colour = 0;
    };
    QHash<QString, LaidOut> layouts_;
};

} // namespace quorvel
