/*
 * Picks the elements that can show a tiny picture, decodes the missing ones in batches on worker
 * threads and stores the results under a budget. A pass first updates recency and the budget on
 * the main thread, then queues what is missing or changed; each batch is decoded, applied and
 * followed by the next until the queue ends or the pass is cancelled. The picture, source and
 * recency tables describe the same set of ids, so entries are added and removed together. Worker
 * code touches none of these tables.
 */
#include "ui/canvas/canvas_overview_assets.h"

#include "media/canvas_image_decode_gate.h"
#include "elements/font_render_service.h"
#include "media/image_crop_renderer.h"
#include "media/image_source.h"
#include "platform/process_pools.h"
#include "values/import_limits.h"
#include "media/media_files.h"
#include "platform/main_thread.h"

#include <QCryptographicHash>
#include <QPromise>
#include <QThreadPool>

#include <algorithm>

namespace quorvel {

namespace {

// Counts whole scan lines, padding included: a 32 × 32 picture at 32 bits a pixel costs 128 × 32 =
// 4,096 bytes. The cast comes before the product so that it is computed in 64 bits.
qint64 costOf(const QImage& image) { return static_cast<qint64>(image.bytesPerLine()) * image.height(); }

// Bytes in memory win over the file. A URL that is not a local file gives nothing, so no download
// starts from here.
std::optional<QByteArray> itemBytes(const CanvasOverviewAssets::LoadItem& item)
{
    if (item.bytes)
        return item.bytes;
    if (item.fileURL && item.fileURL->isLocalFile())
        return MediaFiles::readRegularFile(item.fileURL->toLocalFile(), ImportLimits::kMaxImageBytes);
    return std::nullopt;
}

} // namespace

// The state of one pass, shared by the callbacks of its batches and kept alive by them. `next` is
// the index of the first item not yet handed to a batch.
struct CanvasOverviewAssets::Run {
    QList<LoadItem> pending;
    qsizetype next = 0;
    std::shared_ptr<CancelFlag> cancel;
    Wanted stillWanted;
    QPromise<void> promise;

    bool cancelled() const { return isCancelled(cancel); }
};

CanvasOverviewAssets::CanvasOverviewAssets(QObject* parent) : QObject(parent) {}

// Cancels the batch in progress through its lifetime handler. The worker's closure holds no
// pointer to this object, so it may finish after the object is gone.
CanvasOverviewAssets::~CanvasOverviewAssets() { lifetime_->cancel(); }

// Builds the source that decides whether a stored picture can stay. Whatever changes the picture
// has to show in the source, or pendingOf would keep the old one.
std::optional<CanvasOverviewAssets::LoadItem> CanvasOverviewAssets::loadItem(const CanvasElement& element)
{
    LoadItem item;
    item.id = element.id;
    const CanvasElementKind& kind = element.kind;
    if (const CanvasImageAsset* image = kind.imageAsset()) {
        if (!image->data && !image->fileURL)
            return std::nullopt;
        item.bytes = image->data;
        item.fileURL = image->fileURL;
        const QString assetText = image->id.toString(QUuid::WithoutBraces).toUpper();
        // A crop with no effect counts as no crop, so setting one does not cause a new decode.
        if (image->crop && image->crop->isEffective())
            item.source = Source{Source::Kind::CroppedImage, assetText, image->crop};
        else
            item.source = Source{Source::Kind::Asset, assetText, std::nullopt};
        return item;
    }
    if (const CanvasVideoAsset* video = kind.videoAsset()) {
        if (!video->posterData && !video->posterFileURL)
            return std::nullopt;
        item.bytes = video->posterData;
        item.fileURL = video->posterFileURL;
        item.source = Source{Source::Kind::Asset, video->id.toString(QUuid::WithoutBraces).toUpper(), std::nullopt};
        return item;
    }
    if (const LinkCardData* link = kind.linkData()) {
        if (!link->imageData && !link->imageFileURL)
            return std::nullopt;
        item.bytes = link->imageData;
        item.fileURL = link->imageFileURL;
        // Without a URL the image bytes themselves are hashed, so new bytes give a new source. The
        // check above guarantees that imageData is set in this case.
        const QString text = link->imageFileURL
            ? link->imageFileURL->toString(QUrl::FullyEncoded)
            : QStringLiteral("link-")
                + QString::fromLatin1(QCryptographicHash::hash(*link->imageData, QCryptographicHash::Sha256).toHex());
        item.source = Source{Source::Kind::Asset, text, std::nullopt};
        return item;
    }
    if (const FontElementData* font = element.kind.fontData()) {
        if (!font->valid())
            return std::nullopt;
        const FontRenderSource bytes = FontRenderSource::of(*font);
        item.font = *font;
        // Joins the render source's kind and value with the specimen signature; a change in one of
        // them asks for a new render.
        item.source = Source{Source::Kind::Font,
            QString::number(int(bytes.kind)) + QLatin1Char(':') + bytes.value + QLatin1Char(':') + font->specimenSignature(),
            std::nullopt};
        return item;
    }
    return std::nullopt;
}

QList<CanvasOverviewAssets::LoadItem> CanvasOverviewAssets::pendingItems(const QList<CanvasElement>& elements) const
{
    QList<const CanvasElement*> pointers;
    pointers.reserve(elements.size());
    for (const CanvasElement& element : elements)
        pointers.push_back(&element);
    return pendingItems(pointers);
}

// A cheap test used for counting, before a source is computed. Fonts and images pass by kind
// alone, so loadItem can still turn one down; it then counts towards the budget without having a
// picture.
bool CanvasOverviewAssets::isCandidate(const CanvasElement& element)
{
    const auto k = element.kind.kindCase();
    return k == CanvasElementKind::Case::Font || k == CanvasElementKind::Case::Image
        || (k == CanvasElementKind::Case::Video
            && (element.kind.videoAsset()->posterData || element.kind.videoAsset()->posterFileURL))
        || (k == CanvasElementKind::Case::Link
            && (element.kind.linkData()->imageData || element.kind.linkData()->imageFileURL));
}

QList<const CanvasElement*> CanvasOverviewAssets::candidatesOf(const QList<const CanvasElement*>& elements,
    qsizetype* all)
{
    QList<const CanvasElement*> candidates;
    for (const CanvasElement* element : elements) {
        if (isCandidate(*element))
            candidates.push_back(element);
    }
    if (all)
        *all = candidates.size();
    // Keeps the end of the list: of 20,000 candidates the first 3,616 are dropped. `all` has
    // already received the full 20,000.
    if (candidates.size() > entryCap)
        candidates = candidates.mid(candidates.size() - entryCap);
    return candidates;
}

QList<CanvasOverviewAssets::LoadItem> CanvasOverviewAssets::pendingItems(
    const QList<const CanvasElement*>& elements) const
{
    return pendingOf(candidatesOf(elements));
}

// Const, yet it fills the `current_` memo, so asking for pending items also speeds up later
// checks.
QList<CanvasOverviewAssets::LoadItem> CanvasOverviewAssets::pendingOf(
    const QList<const CanvasElement*>& candidates) const
{
    QList<LoadItem> pending;
    for (const CanvasElement* element : candidates) {
        // Copies of an element share its content until one is changed: the
        // same payload makes the same source.
        const auto known = current_.constFind(element->id);
        // Compares addresses, not contents. The memo holds its own element kind, which keeps the
        // shared payload alive, so an equal address cannot be a new payload in reused memory.
        if (known != current_.constEnd() && &known->payload() == &element->kind.payload())
            continue;
        std::optional<LoadItem> item = loadItem(*element);
        if (!item)
            continue;
        const auto stored = sources_.constFind(item->id);
        // A new payload with an equal source, such as after an edit that doesn't affect the
        // picture, needs no decode; the memo is renewed so that the next check stops at the
        // address.
        if (images_.contains(item->id) && stored != sources_.constEnd() && *stored == item->source) {
            current_.insert(item->id, element->kind);
            continue;
        }
        pending.push_back(std::move(*item));
    }
    return pending;
}

CanvasOverviewAssets::Pass CanvasOverviewAssets::load(const QList<CanvasElement>& elements,
    const std::shared_ptr<CancelFlag>& cancel)
{
    QList<const CanvasElement*> pointers;
    pointers.reserve(elements.size());
    for (const CanvasElement& element : elements)
        pointers.push_back(&element);
    return load(pointers, cancel);
}

CanvasOverviewAssets::Pass CanvasOverviewAssets::load(const QList<const CanvasElement*>& elements,
    const std::shared_ptr<CancelFlag>& cancel)
{
    auto run = std::make_shared<Run>();
    run->cancel = cancel ? cancel : CancelFlag::make();
    qsizetype all = 0;
    const QList<const CanvasElement*> candidates = candidatesOf(elements, &all);
    // The count before the cut is kept, so that after an oversized list loadStep keeps declining
    // until the list fits: 20,000 less 1,000 is still above the cap.
    wanted_ = all;
    // What is wanted now is kept longest, and the budget holds all of it.
    for (const CanvasElement* element : candidates)
        touch(element->id);
    // Comes after the touches, so that eviction starts with pictures this pass does not want, and
    // before pendingOf, so that the queue is built from what is really still stored.
    setBudget(static_cast<int>(candidates.size()));
    run->pending = pendingOf(candidates);
    return start(run);
}

// An empty result leaves the count, recency and budget as they were, and the caller needs a full
// load instead. Otherwise the new count follows from the old: 3,000 wanted, 40 entering and 10
// leaving make 3,030.
std::optional<CanvasOverviewAssets::Pass> CanvasOverviewAssets::loadStep(const QList<const CanvasElement*>& entered,
    const QList<const CanvasElement*>& left, const std::shared_ptr<CancelFlag>& cancel, const Wanted& stillWanted)
{
    if (!wanted_)
        return std::nullopt;
    qsizetype coming = 0;
    const QList<const CanvasElement*> joining = candidatesOf(entered, &coming);
    qsizetype leaving = 0;
    for (const CanvasElement* element : left)
        leaving += isCandidate(*element);
    const qsizetype wanted = *wanted_ + coming - leaving;
    if (wanted > entryCap || wanted < 0)
        return std::nullopt;
    wanted_ = wanted;
    // Every wanted picture stays more recently wanted than every other.
    for (const CanvasElement* element : left)
        demote(element->id);
    // Touching after demoting means that an id in both lists ends up as most recently wanted.
    for (const CanvasElement* element : joining)
        touch(element->id);
    setBudget(static_cast<int>(wanted));
    auto run = std::make_shared<Run>();
    run->cancel = cancel ? cancel : CancelFlag::make();
    run->stillWanted = stillWanted;
    run->pending = pendingOf(joining);
    return start(run);
}

// A pass with nothing to do, or one already cancelled, returns a future that is already finished,
// so callers can wait on either kind alike.
CanvasOverviewAssets::Pass CanvasOverviewAssets::start(const std::shared_ptr<Run>& run)
{
    Pass pass{static_cast<int>(run->pending.size()), run->promise.future()};
    run->promise.start();
    if (run->pending.isEmpty() || run->cancelled()) {
        run->promise.finish();
        return pass;
    }
    runNext(run);
    return pass;
}

// Runs one batch at a time; the next starts only after the last was applied on the main thread.
// With 150 items the batches hold 64, 64 and 22.
void CanvasOverviewAssets::runNext(const std::shared_ptr<Run>& run)
{
    if (run->cancelled() || run->next >= run->pending.size()) {
        run->promise.finish();
        return;
    }
    const QList<LoadItem> batch = run->pending.mid(run->next, batchSize);
    run->next += batch.size();
    // The batch watches both the pass and the store's lifetime.
    auto batchCancel = CancelFlag::make();
    const auto passHandler = run->cancel->onCancel([batchCancel] { batchCancel->cancel(); });
    const auto lifeHandler = lifetime_->onCancel([batchCancel] { batchCancel->cancel(); });
    // The batch waits for its decode-gate slot as a callback and takes a
    // pool thread only once it holds the slot: decoders queue their work on
    // the same pool after being granted, so a pool thread parked on the gate
    // could keep that work (and so the slots) from ever coming back.
    auto decoded = std::make_shared<QPromise<QList<Result>>>();
    decoded->start();
    const QFuture<QList<Result>> batchDone = decoded->future();
    CanvasImageDecodeGate::shared().acquire(
        [decoded, batch, batchCancel](bool granted) {
            if (!granted) {
                // A refusal still delivers an empty list, because the continuation below needs a
                // result to remove its handlers and end or continue the pass.
                decoded->addResult(QList<Result>());
                decoded->finish();
                return;
            }
            ProcessPools::background()->start([decoded, batch, batchCancel] {
                QList<Result> results = runBatch(batch, batchCancel);
                // The slot is given back as soon as decoding ends, so it is not held while the
                // main thread applies the pictures.
                CanvasImageDecodeGate::shared().release();
                decoded->addResult(std::move(results));
                decoded->finish();
            });
        },
        batchCancel);
    continueOnMainThread(batchDone, this,
        [this, run, passHandler, lifeHandler](const QList<Result>& results) {
            // Each batch adds a handler to both flags; without the removal they would pile up for
            // as long as the flags live.
            run->cancel->removeHandler(passHandler);
            lifetime_->removeHandler(lifeHandler);
            if (run->cancelled()) {
                run->promise.finish();
                return;
            }
            apply(results, run->stillWanted);
            runNext(run);
        });
}

// Returns the successes only. An item that can't be read or decoded is skipped, stays without a
// picture and is queued again by a later load that wants it. On cancellation the results so far
// are returned, and the caller decides whether to use them.
QList<CanvasOverviewAssets::Result> CanvasOverviewAssets::runBatch(const QList<LoadItem>& items,
    const std::shared_ptr<CancelFlag>& cancel)
{
    QList<Result> results;
    for (const LoadItem& item : items) {
        if (isCancelled(cancel))
            break;
        if (item.font) {
            // The overview's specimen: 32 × 24 pixels of the 360-point page.
            QFuture<FontRenderService::Result> render = FontRenderService::shared().load(
                *item.font, maxPixel, 24, maxPixel / 360.0, std::nullopt, false, 0);
            // Blocks this thread until the font is rendered, so it must not run on the main
            // thread.
            render.waitForFinished();
            if (const FontRenderService::Result result = FontRenderService::resultOf(render))
                results.push_back(Result{item.id, result->image, item.source});
            continue;
        }
        const std::optional<QByteArray> bytes = itemBytes(item);
        if (!bytes || isCancelled(cancel))
            continue;
        const std::optional<ImageSource> source = ImageSource::open(*bytes);
        if (!source)
            continue;
        const std::optional<ImageCrop> crop
            = item.source.kind == Source::Kind::CroppedImage ? item.source.crop : std::nullopt;
        const QImage picture = ImageCropRenderer::image(*source, crop, maxPixel, edgeCap);
        if (picture.isNull() || isCancelled(cancel))
            continue;
        results.push_back(Result{item.id, picture, item.source});
    }
    return results;
}

void CanvasOverviewAssets::apply(const QList<Result>& results, const Wanted& stillWanted)
{
    for (const Result& result : results) {
        const qint64 cost = costOf(result.image);
        // The old picture goes first, so that its bytes and entry are not counted against its
        // replacement. It stays gone even if the new one is then refused.
        remove(result.id);
        if (cost > byteBudget_)
            continue;
        const bool wanted = !stillWanted || stillWanted(result.id);
        // An unwanted picture may use spare room but never evicts another to get in.
        if (!wanted && overBudget(cost, 1))
            continue;
        // Evicts from the oldest end until the picture fits. The cost check above ensures that it
        // fits an empty store, so the loop can stop there.
        while (overBudget(cost, 1) && !byAge_.empty())
            remove(byAge_.begin()->second);
        images_.insert(result.id, result.image);
        sources_.insert(result.id, result.source);
        // Each stamp lies beyond all existing ones on its side, which makes the hint exact and the
        // insertion cheap. Unwanted pictures take -1, -2 and so on, each older than the one
        // before.
        stamps_.insert(result.id,
            wanted ? byAge_.emplace_hint(byAge_.end(), nextStamp_++, result.id)
                   : byAge_.emplace_hint(byAge_.begin(), lowStamp_--, result.id));
        residentBytes_ += cost;
    }
    if (!results.isEmpty())
        bumpRevision();
}

void CanvasOverviewAssets::prune(const std::function<bool(const QUuid&)>& isPresent)
{
    // Ids are collected first because remove erases from `byAge_`, which would invalidate the
    // iterator of this loop.
    QList<QUuid> gone;
    for (const auto& [stamp, id] : byAge_) {
        if (!isPresent(id))
            gone.push_back(id);
    }
    for (const QUuid& id : std::as_const(gone))
        remove(id);
    if (!gone.isEmpty())
        bumpRevision();
}

void CanvasOverviewAssets::remove(const QUuid& id)
{
    const auto image = images_.constFind(id);
    if (image != images_.constEnd()) {
        residentBytes_ -= costOf(*image);
        images_.erase(image);
    }
    sources_.remove(id);
    current_.remove(id);
    const auto stamp = stamps_.constFind(id);
    if (stamp != stamps_.constEnd()) {
        // `id` may refer to the value inside this very node, as when the oldest entry is evicted,
        // so it must not be read after this erase. The next line therefore goes by iterator.
        byAge_.erase(*stamp);
        stamps_.erase(stamp);
    }
}

// Does nothing for an id without a picture; such an element gets its stamp in apply.
void CanvasOverviewAssets::touch(const QUuid& id)
{
    const auto stamp = stamps_.find(id);
    if (stamp == stamps_.end())
        return;
    // Extracting the node invalidates the iterator kept in `stamps_`, so the one returned by the
    // insertion has to be written back.
    ByAge::node_type node = byAge_.extract(*stamp);
    node.key() = nextStamp_++;
    *stamp = byAge_.insert(byAge_.end(), std::move(node));
}

// The mirror of touch. Of several ids demoted in a row, the last ends up oldest and is evicted
// first.
void CanvasOverviewAssets::demote(const QUuid& id)
{
    const auto stamp = stamps_.find(id);
    if (stamp == stamps_.end())
        return;
    ByAge::node_type node = byAge_.extract(*stamp);
    node.key() = lowStamp_--;
    *stamp = byAge_.insert(byAge_.begin(), std::move(node));
}

void CanvasOverviewAssets::setBudget(int wanted)
{
    capacity_ = std::clamp(wanted, entryLimit, entryCap);
    // Both limits meet at the floor: 2,048 × 4,096 bytes is exactly 8 MiB. For 3,000 wanted
    // pictures the byte budget becomes 12,288,000.
    byteBudget_ = std::max(byteLimit, capacity_ * pictureBytes);
    bool evicted = false;
    // A smaller budget takes effect at once, and however many pictures go, the revision moves only
    // once.
    while (overBudget(0, 0) && !byAge_.empty()) {
        remove(byAge_.begin()->second);
        evicted = true;
    }
    if (evicted)
        bumpRevision();
}

// Exactly full is still within budget. Zeros ask about the present contents; a cost and 1 ask
// whether one more picture would fit.
bool CanvasOverviewAssets::overBudget(qint64 extraBytes, int extraEntries) const
{
    return residentBytes_ + extraBytes > byteBudget_ || images_.size() + extraEntries > capacity_;
}

QList<QUuid> CanvasOverviewAssets::order() const
{
    QList<QUuid> ids;
    ids.reserve(static_cast<qsizetype>(byAge_.size()));
    for (const auto& [stamp, id] : byAge_)
        ids.push_back(id);
    return ids;
}

void CanvasOverviewAssets::bumpRevision()
{
    // Raised before the signal, so that a directly connected slot already reads the new number.
    ++revision_;
    Q_EMIT revisionChanged();
}

} // namespace quorvel
