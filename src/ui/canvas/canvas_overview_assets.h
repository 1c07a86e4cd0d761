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
#include <map>
#include <memory>
#include <optional>
#include <variant>

namespace quorvel {

// Tiny pictures of the image, video, link and font elements for the
// low-zoom overview, kept under a byte and an entry budget with the least
// recently wanted picture evicted first. The budget is at least 2,048
// pictures and 8 MiB, and grows to what the latest loading pass wants (the
// pictures of every card on screen), up to `entryCap` pictures of at most
// `maxPixel` × `maxPixel`: a zoomed-out screen can show more cards than the
// least budget holds, and each must keep its picture. Lives on the main
// thread; decoding runs in batches on worker threads, each batch holding one
// slot of the process-wide image decode gate.
class CanvasOverviewAssets final : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 byteLimit = 8'388'608;
    static constexpr int entryLimit = 2048;
    static constexpr int entryCap = 16'384;
    static constexpr int batchSize = 64;
    static constexpr int maxPixel = 32;
    static constexpr int edgeCap = 6144;
    // The most one stored picture costs: `maxPixel` square, 32 bits a pixel.
    static constexpr qint64 pictureBytes = qint64(maxPixel) * maxPixel * 4;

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
    // `entryCap`) that have none or whose source changed; the budget becomes
    // what the candidates need (never less than the least budget), and
    // their stored pictures become the most recently wanted. Cancelling
    // `cancel` stops the pass; a batch running then stores nothing.
    Pass load(const QList<CanvasElement>& elements, const std::shared_ptr<CancelFlag>& cancel = nullptr);
    // The same over elements held elsewhere, read during the call only.
    Pass load(const QList<const CanvasElement*>& elements, const std::shared_ptr<CancelFlag>& cancel = nullptr);
    // Tells whether an element is still wanted when its picture arrives.
    using Wanted = std::function<bool(const QUuid&)>;
    // The wanted elements of the last `load` changed by a few: `entered`
    // joined and `left` went. Their pictures are stored as `load` would
    // have stored them for the whole changed list, with the pictures of
    // `left` now the least recently wanted, and the budget sized to the
    // whole list; running passes go on. A picture arriving for an element
    // that `stillWanted` no longer wants is kept only as the least recently
    // wanted, where it displaces no wanted picture. Nothing when no `load`
    // came first, or when the list would hold more than `entryCap`
    // candidates (only `load` chooses among them).
    std::optional<Pass> loadStep(const QList<const CanvasElement*>& entered, const QList<const CanvasElement*>& left,
        const std::shared_ptr<CancelFlag>& cancel, const Wanted& stillWanted);

    // Drops the pictures of elements that are gone; one revision step when
    // anything was dropped.
    void prune(const std::function<bool(const QUuid&)>& isPresent);

    // The load items a pass over `elements` would queue, in order.
    QList<LoadItem> pendingItems(const QList<CanvasElement>& elements) const;
    QList<LoadItem> pendingItems(const QList<const CanvasElement*>& elements) const;
    // Stores one batch's pictures under the budget; one revision step when
    // the batch had any. Pictures of elements `stillWanted` rejects go to
    // the least recently wanted end, and only into room left over.
    void apply(const QList<Result>& results, const Wanted& stillWanted = {});
    // Decodes one batch off the main thread; the caller holds a decode-gate
    // slot for it.
    static QList<Result> runBatch(const QList<LoadItem>& items, const std::shared_ptr<CancelFlag>& cancel);
    // The candidate's load item, or nothing for notes, palettes and media
    // without a picture.
    static std::optional<LoadItem> loadItem(const CanvasElement& element);

    int revision() const { return revision_; }
    const QHash<QUuid, QImage>& images() const { return images_; }
    const QHash<QUuid, Source>& sources() const { return sources_; }
    // The stored pictures' ids, least recently wanted first.
    QList<QUuid> order() const;
    qint64 residentBytes() const { return residentBytes_; }
    // The current budget: pictures, and bytes.
    int capacity() const { return capacity_; }
    qint64 byteBudget() const { return byteBudget_; }

Q_SIGNALS:
    void revisionChanged();

private:
    struct Run;
    void runNext(const std::shared_ptr<Run>& run);
    void remove(const QUuid& id);
    void bumpRevision();
    static bool isCandidate(const CanvasElement& element);
    // The elements that can have a picture, the last `entryCap` of them;
    // `all` receives how many there are before that cut.
    static QList<const CanvasElement*> candidatesOf(const QList<const CanvasElement*>& elements,
        qsizetype* all = nullptr);
    Pass start(const std::shared_ptr<Run>& run);
    // Makes a stored picture the least recently wanted.
    void demote(const QUuid& id);
    // Makes a stored picture the most recently wanted.
    void touch(const QUuid& id);
    // Sizes the budget for `wanted` pictures and evicts down to it.
    void setBudget(int wanted);
    bool overBudget(qint64 extraBytes, int extraEntries) const;
    QList<LoadItem> pendingOf(const QList<const CanvasElement*>& candidates) const;

    int revision_ = 0;
    QHash<QUuid, QImage> images_;
    qint64 residentBytes_ = 0;
    QHash<QUuid, Source> sources_;
    // Recency: the ids by stamp (oldest first), and each stored id's place
    // there. Stamps only grow, so a touch moves a node to the end without
    // searching the tree or allocating.
    // Stamps below zero mark pictures made the least recently wanted.
    using ByAge = std::map<qint64, QUuid>;
    ByAge byAge_;
    QHash<QUuid, ByAge::iterator> stamps_;
    qint64 nextStamp_ = 0;
    qint64 lowStamp_ = -1;
    // How many candidates the last `load` and the steps since want.
    std::optional<qsizetype> wanted_;
    // The content each stored picture was last found current for: an
    // element whose content is still that very payload needs no new source
    // computed (a pan re-checks thousands of them). A memo kept by the
    // checks; an entry leaves with its picture.
    mutable QHash<QUuid, CanvasElementKind> current_;
    int capacity_ = entryLimit;
    qint64 byteBudget_ = byteLimit;
    std::shared_ptr<CancelFlag> lifetime_ = CancelFlag::make();
};

} // namespace quorvel
