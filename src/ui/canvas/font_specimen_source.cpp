#include "ui/canvas/font_specimen_source.h"

#include "platform/main_thread.h"
#include "platform/process_pools.h"

#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace quorvel {

namespace {
// Cap on cached lookups (oldest evicted first). A re-lookup is cheap because
// the renderer caches parsed font files itself.
constexpr qsizetype kSpecimenSourceMaxResults = 512;
} // namespace

FontSpecimenSource& FontSpecimenSource::shared()
{
    static FontSpecimenSource* source = new FontSpecimenSource;
    return *source;
}

QString FontSpecimenSource::identity(const FontElementData& data, std::optional<double> size)
{
    const FontRenderSource source = FontRenderSource::of(data);
    const std::optional<FontRenderKey> key = FontRenderKey::make(data, 1, 1, 1, size);
    QString text = QString::number(int(source.kind)) + QLatin1Char('|') + source.value + QLatin1Char('|');
    // Without a key, the face count and the omitted flag still tell states apart, so an element
    // that gains a face is looked up anew.
    if (!key)
        return text + QStringLiteral("nokey|") + QString::number(data.faces.size()) + QLatin1Char('|')
            + QString::number(data.assetsOmitted.value_or(false));
    // Seventeen digits tell any two doubles apart; with the default six, 16 and 16.0000001 would
    // share an entry.
    text += key->faceID + QLatin1Char('|') + QString::number(key->size, 'g', 17) + QLatin1Char('|');
    for (const FontRenderKey::Variation& variation : key->variations)
        text += QString::number(variation.identifier) + QLatin1Char('=') + QString::number(variation.value, 'g', 17)
            + QLatin1Char(',');
    // Hex keeps separators typed in the sample text from reading as fields: "Ag" becomes "4167".
    text += QLatin1Char('|') + QString::fromLatin1(key->textUTF8.toHex());
    return text;
}

std::optional<FontSpecimenSource::Specimen> FontSpecimenSource::specimen(const QString& view,
                                                                         const FontElementData& data,
                                                                         std::optional<double> size)
{
    const QString id = identity(data, size);
    const auto done = results_.constFind(id);
    if (done != results_.constEnd()) {
        shown_.insert(view, *done);
        return *done;
    }
    if (!pending_.contains(id)) {
        // Must precede the start of the work: the continuation may run at once and remove the id,
        // and a later insert would leave it pending for good.
        pending_.insert(id);
        // Captures copies, because the caller's data may be gone when the pool gets to the job.
        QFuture<Specimen> work = QtConcurrent::run(ProcessPools::background(), [data, size] {
            Specimen result;
            result.font = FontRenderer::font(data, size);
            if (result.font)
                result.fallback = FontRenderer::fallbackFamilies(data, size);
            return result;
        });
        continueOnMainThread(work, this, [this, id](Specimen result) {
            pending_.remove(id);
            if (results_.size() >= kSpecimenSourceMaxResults)
                results_.clear();
            // A result without a font is stored too, so a failed lookup is not repeated on each
            // paint.
            results_.insert(id, std::move(result));
            // If the future had already finished, this runs synchronously
            // inside the calling paint. The result is used by that paint, and
            // the signal is queued so no view repaints re-entrantly.
            QMetaObject::invokeMethod(this, [this] { Q_EMIT specimenArrived(); }, Qt::QueuedConnection);
        });
        // Searched again, since the continuation may have changed the map after `done` was taken.
        const auto arrived = results_.constFind(id);
        if (arrived != results_.constEnd()) {
            shown_.insert(view, *arrived);
            return *arrived;
        }
    }
    ++misses_;
    // The view's last specimen, perhaps of another font or size, stands in so that the view does
    // not go blank.
    const auto previous = shown_.constFind(view);
    if (previous != shown_.constEnd())
        return *previous;
    return std::nullopt;
}

const FontSampleLayout& FontSpecimenSource::layout(const QString& view, const FontElementData& data,
                                                 const Specimen& specimen, QSizeF frame)
{
    const std::optional<FontRenderKey> key = FontRenderKey::make(data, 1, 1, 1, specimen.font ? specimen.font->size : data.settings.size);
    const std::shared_ptr<FontFaceEngine> face = specimen.font ? specimen.font->face : nullptr;
    LaidOut& entry = layouts_[view];
    // Compared with the frame last laid out, so small changes add up: from 200 wide, 200.004
    // reuses the layout and 200.02 rebuilds it.
    const bool sameFrame = std::abs(entry.frame.width() - frame.width()) < 0.01 && std::abs(entry.frame.height() - frame.height()) < 0.01;
    if (entry.key != key || entry.face != face || !sameFrame) {
        entry.key = key;
        entry.face = face;
        entry.frame = frame;
        // Step and colour may still match after a new layout, so only dropping the image makes
        // rasterized() draw again.
        entry.image = QImage();
        entry.layout = specimen.font ? FontSampleLayout::make(face, data.settings.text, specimen.font->style(data.settings), frame)
                                     : FontSampleLayout();
    }
    return entry.layout;
}

QImage FontSpecimenSource::rasterized(const QString& view, double pixelsPerPoint, const QColor& colour)
{
    constexpr double kStepsPerOctave = 8;
    constexpr qint64 kMaxPixels = 1 << 20;
    const auto found = layouts_.find(view);
    if (found == layouts_.end() || !std::isfinite(pixelsPerPoint) || pixelsPerPoint <= 0)
        return QImage();
    LaidOut& entry = found.value();
    // Rounds up to an eighth of an octave, so small zoom changes reuse the image and it is never
    // coarser than asked: 1.5 gives step 5 and a scale of about 1.542.
    const int step = int(std::ceil(std::log2(pixelsPerPoint) * kStepsPerOctave));
    const double scale = std::exp2(step / kStepsPerOctave);
    const QSize pixels = (entry.frame * scale).toSize().expandedTo(QSize(1, 1));
    // 1024 by 1024 pixels still passes; anything larger returns a null image. The product is taken
    // in 64 bits so that it cannot overflow.
    if (qint64(pixels.width()) * pixels.height() > kMaxPixels)
        return QImage();
    if (entry.step != step || entry.colour != colour.rgba() || entry.image.isNull()) {
        entry.image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        entry.image.fill(Qt::transparent);
        QPainter painter(&entry.image);
        painter.setRenderHint(QPainter::Antialiasing);
        // Whole pixels differ a little from the exact scale, so each axis is fitted: a frame 200
        // wide at 1.542 becomes 308 pixels and is scaled by 1.54.
        painter.scale(double(pixels.width()) / entry.frame.width(), double(pixels.height()) / entry.frame.height());
        painter.fillPath(entry.layout.path, colour);
        entry.step = step;
        entry.colour = colour.rgba();
    }
    return entry.image;
}

} // namespace quorvel
