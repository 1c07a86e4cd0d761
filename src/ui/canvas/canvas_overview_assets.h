#pragma once

#include "values/canvas_element.h"
#include "media/cancel_flag.h"
#include "values/image_crop.h"

#include <QFuture>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace quorvel {

// Tiny pictures of the image, video, link and font elements for the
// low-zoom overview, kept under a byte and an entry budget with the oldest
// stored picture evicted first. Lives on the main thread; decoding runs in
// batches on worker threads, each batch holding one slot of the
// process-wide image decode gate.
class CanvasOverviewAssets final : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 byteLimit = 8'388'608;
    static constexpr int entryLimit = 2048;
    static constexpr int batchSize = 64;
    static constexpr int maxPixel = 32;
    static constexpr int edgeCap = 6144;

    // What a stored picture was made from: equal sources need no new decode.
    struct Source {
        enum class Kind { Asset, CroppedImage, Font };
        Kind kind = Kind::Asset;
        QString text;
        std::optional<ImageCrop> crop;
        friend bool operator==(const Source& a, const Source& b) = default;
    };

    struct LoadItem {
        QUuid id;
        std::optional<QByteArray> bytes;
        std::optional<QUrl> fileURL;
        Source source;
        std::optional<FontElementData> font; // drawn by the font render service
    };

    struct Result {
        QUuid id;
        QImage image;
        Source source;
    };

    // A started loading pass: how many elements it queued, and its end.
    struct Pass {
        int queued = 0;
        QFuture<void> done;
    };

    explicit CanvasOverviewAssets(QObject* parent = nullptr);
    ~CanvasOverviewAssets() override;

    // Stores pictures for the candidates of `elements` (at most the last
    // 2048) that have none or whose source changed. Cancelling `cancel`
    // stops the pass; a batch running then stores nothing.
    Pass load(const QList<CanvasElement>& elements, const std::shared_ptr<CancelFlag>& cancel = nullptr);
    // The same over elements held elsewhere, read during the call only.
    Pass load(const QList<const CanvasElement*>& elements, const std::shared_ptr<CancelFlag>& cancel = nullptr);

    // Drops the pictures of elements that are gone; one revision step when
    // anything was dropped.
    void prune(const std::function<bool(const QUuid&)>& isPresent);

    // The load items a pass over `elements` would queue, in order.
    QList<LoadItem> pendingItems(const QList<CanvasElement>& elements) const;
    QList<LoadItem> pendingItems(const QList<const CanvasElement*>& elements) const;
    // Stores one batch's pictures under the budget; one revision step when
    // the batch had any.
    void apply(const QList<Result>& results);
    // Decodes one batch off the main thread; the caller holds a decode-gate
    // slot for it.
    static QList<Result> runBatch(const QList<LoadItem>& items, const std::shared_ptr<CancelFlag>& cancel);
    // The candidate's load item, or nothing for notes, palettes and media
    // without a picture.
    static std::optional<LoadItem> loadItem(const CanvasElement& element);

    int revision() const { return revision_; }
    const QHash<QUuid, QImage>& images() const { return images_; }
    const QHash<QUuid, Source>& sources() const { return sources_; }
    const QList<QUuid>& order() const { return order_; }
    qint64 residentBytes() const { return residentBytes_; }

Q_SIGNALS:
    void revisionChanged();

private:
    struct Run;
    void runNext(const std::shared_ptr<Run>& run);
    void remove(const QUuid& id);
    void bumpRevision();

    int revision_ = 0;
    QHash<QUuid, QImage> images_;
    qint64 residentBytes_ = 0;
    QHash<QUuid, Source> sources_;
    QList<QUuid> order_;
    std::shared_ptr<CancelFlag> lifetime_ = CancelFlag::make();
};

} // namespace quorvel
