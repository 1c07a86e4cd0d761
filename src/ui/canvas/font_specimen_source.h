#pragma once

#include "elements/font_renderer.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <optional>

namespace quorvel {

// Async face lookup for font tiles. Results are cached per (unscaled render
// key, byte source), so zoom changes reuse them; while a new lookup runs a
// tile keeps drawing its previous face. Not thread-safe: call from the GUI
// thread.
class FontSpecimenSource : public QObject {
    Q_OBJECT
public:
    struct Specimen {
        std::optional<FontInstance> font; // nullopt: draw the fallback
        QStringList fallback;
    };

    static FontSpecimenSource& shared();

    // Face to draw for `view`: the cached result for `data` if ready, else the
    // view's previous one while the lookup runs, else nullopt (the caller
    // paints just the tile background).
    std::optional<Specimen> specimen(const QString& view, const FontElementData& data,
                                     std::optional<double> size = std::nullopt);

    bool isResolving() const { return !pending_.isEmpty(); }
    // Counts stale or missing answers from specimen(); each of those paints
    // needs a repaint on specimenArrived().
    quint64 misses() const { return misses_; }

    // Cached text layout per view, in points. Rebuilt on a settings, face or
    // frame change only; zooming rescales the cached one.
    const FontSampleLayout& layout(const QString& view, const FontElementData& data, const Specimen& specimen,
                                 QSizeF frame);
    // Raster of the cached layout in `colour`. The scale is quantised to
    // 2^(1/8) steps and the image is re-filled only when the step changes,
    // so zoom frames blit a scaled image instead of filling paths. Returns a
    // null image past the size cap.
    QImage rasterized(const QString& view, double pixelsPerPoint, const QColor& colour);

    // Cache key for the lookup, or an empty string if `data` has no usable
    // render key.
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
