/*
 * Serves thumbnails from an in-memory cache and fills it from background work. A request for an
 * uncached picture returns nothing and starts one load; the finished handler, run in the loader's
 * own thread, stores the result and then emits loaded, so a view that asks again at that point
 * finds it. The cache and the set of running loads are touched only outside the pool jobs, so they
 * need no lock.
 */
#include "search_panel/reference_thumbnail_loader.h"
#include "platform/scaled_image_read.h"

#include "elements/font_render_service.h"
#include "platform/process_pools.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QImageReader>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace quorvel {

ReferenceThumbnailLoader::ReferenceThumbnailLoader(QObject* parent) : QObject(parent) {}

ReferenceThumbnailLoader::~ReferenceThumbnailLoader() = default;

QThreadPool& ReferenceThumbnailLoader::pool()
{
    static QThreadPool* made = ProcessPools::createPool(
        {.name = QStringLiteral("Quorvel reference thumbnails"), .maxThreads = 2, .priority = QThread::LowPriority});
    return *made;
}

std::optional<QString> ReferenceThumbnailLoader::identity(const ReferenceRecord& record)
{
    if (!record.previewPath || record.previewPath->isEmpty())
        return std::nullopt;
    // A font's picture is its specimen: it changes with the settings too.
    if (record.font)
        return QStringLiteral("font:") + *record.previewPath + u'|' + record.font->specimenSignature();
    // Without font data there is no specimen to render, and the preview is a font file, so it must
    // not reach decode().
    if (record.kind == QLatin1String("font"))
        return std::nullopt;
    return *record.previewPath;
}

std::optional<FontElementData> ReferenceThumbnailLoader::fontInput(const ReferenceRecord& record)
{
    if (!record.font || !record.previewPath || record.previewPath->isEmpty())
        return std::nullopt;
    // The preview file is one of the font's files in the board's asset
    // folder, which holds each file as "<first two digits>/<digest>".
    FontElementData font = *record.font;
    // Goes up two levels: "assets/12/12ab" gives "assets/12", then "assets".
    font.assetDirectory = QFileInfo(QFileInfo(*record.previewPath).path()).path();
    return font;
}

QImage ReferenceThumbnailLoader::renderFont(const FontElementData& font)
{
    QFuture<FontRenderService::Result> render = FontRenderService::shared().load(
        font, kFontWidth, kFontHeight, kFontWidth / 360.0, std::nullopt, false, kFontPriority);
    // Blocks the calling thread; image() therefore calls this on a pool thread.
    render.waitForFinished();
    const FontRenderService::Result result = FontRenderService::resultOf(render);
    return result ? result->image : QImage();
}

QImage ReferenceThumbnailLoader::decode(const QString& path)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // In megabytes, and static in QImageReader, so it applies to every reader in the process.
    reader.setAllocationLimit(512);
    QSize size = reader.size();
    if (size.isValid() && std::max(size.width(), size.height()) > kMaxEdge) {
        size.scale(kMaxEdge, kMaxEdge, Qt::KeepAspectRatio);
        // A very thin picture can round to zero: 10000 x 4 scales to 512 x 0, which becomes 512 x
        // 1.
        requestScaledRead(reader, size.expandedTo(QSize(1, 1)));
    }
    QImage image = reader.read();
    // Catches pictures whose size was unknown before reading or that came back larger than asked.
    if (!image.isNull() && std::max(image.width(), image.height()) > kMaxEdge)
        image = image.scaled(kMaxEdge, kMaxEdge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

std::optional<QImage> ReferenceThumbnailLoader::image(const ReferenceRecord& record)
{
    const std::optional<QString> key = identity(record);
    if (!key)
        return std::nullopt;
    const auto found = images_.constFind(*key);
    // A null entry marks a failed load, which is not tried again.
    if (found != images_.constEnd())
        return found->isNull() ? std::nullopt : std::optional<QImage>(*found);
    if (loading_.contains(*key))
        return std::nullopt;
    loading_.insert(*key);
    ++loadsStarted_;
    auto* watcher = new QFutureWatcher<QImage>(this);
    // Connected before setFuture() so that a quick finish is not missed.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, key = *key] {
        watcher->deleteLater();
        loading_.remove(key);
        images_.insert(key, watcher->future().result());
        Q_EMIT loaded(key);
    });
    // When fontInput() gives nothing, the key is the plain preview path, so decode() can take it
    // as its file.
    if (std::optional<FontElementData> font = fontInput(record))
        watcher->setFuture(QtConcurrent::run(&pool(), [font = std::move(*font)] { return renderFont(font); }));
    else
        watcher->setFuture(QtConcurrent::run(&pool(), [path = *key] { return decode(path); }));
    return std::nullopt;
}

void ReferenceThumbnailLoader::waitForLoads()
{
    while (!loading_.isEmpty()) {
        pool().waitForDone(100);
        // Results land through queued events, so an empty pool alone would never empty loading_.
        QCoreApplication::processEvents();
    }
}

} // namespace quorvel
