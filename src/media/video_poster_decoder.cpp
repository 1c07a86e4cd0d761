/*
 * Loads poster images as small thumbnails and shares the work between callers. image() turns a
 * request into a key, then answers from the cache or adds a waiter to the flight for that key; the
 * caller that created the flight has start() queue it at the gate, and decode() runs on the
 * background pool. finish() caches the picture and answers the waiters, while waiterCancelled()
 * lets one leave early and abandons a flight left empty. mutex_ guards the cache, the flights and
 * the decode count; decoding and gate calls happen outside it.
 */
#include "media/video_poster_decoder.h"
#include "platform/scaled_image_read.h"

#include "media/canvas_video_importer.h"
#include "media/ordered_gate.h"
#include "platform/process_pools.h"
#include "platform/uuid_text.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMetaObject>
#include <QThreadPool>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace quorvel {

namespace {

QObject* posterDecoderTarget(QObject* context)
{
    return context ? context : QCoreApplication::instance();
}

// hadContext tells a context that has died, where the answer is dropped, from one that was never
// given, where the application object stands in. The call is queued, so the completion does not
// run inside the caller, even for a cached picture.
void posterDecoderDeliver(const QPointer<QObject>& context, bool hadContext, VideoPosterDecoder::Completion completion,
                          QImage image)
{
    if (!completion)
        return;
    QObject* target = hadContext ? context.data() : QCoreApplication::instance();
    if (!target)
        return;
    QMetaObject::invokeMethod(
        target, [completion = std::move(completion), image = std::move(image)] { completion(image); }, Qt::QueuedConnection);
}

std::optional<QString> posterDecoderRealPath(const QString& path)
{
    char resolved[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), resolved))
        return std::nullopt;
    return QFile::decodeName(resolved);
}

// The poster file's bytes, read the safe way: the path may lead through
// links only to somewhere inside its own folder (the board's asset folder),
// the file is opened without following a last link and without blocking,
// it must be a regular file, and its size is read from the open file.
std::optional<QByteArray> posterDecoderReadFile(const QString& path, const std::shared_ptr<CancelFlag>& cancel)
{
    const std::optional<QString> folder = posterDecoderRealPath(QFileInfo(path).absolutePath());
    const std::optional<QString> target = posterDecoderRealPath(path);
    // The slash matters: without it a folder /a/board would also admit /a/board2/x.png. Both paths
    // are resolved first, so links and .. are gone before they are compared.
    if (!folder || !target || !target->startsWith(*folder + QLatin1Char('/')))
        return std::nullopt;
    const int fd = ::open(QFile::encodeName(*target).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat facts {};
    if (::fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode) || facts.st_size > VideoPosterDecoder::kMaxPosterBytes)
        return std::nullopt;
    // Read one byte past the cap, so a file that grew since fstat is refused.
    QByteArray bytes(qsizetype(facts.st_size) + 1, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < bytes.size()) {
        if (isCancelled(cancel))
            return std::nullopt;
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        got += n;
        if (got > VideoPosterDecoder::kMaxPosterBytes)
            return std::nullopt;
    }
    // Drops the spare byte, and the unread tail if the file shrank after fstat; that part of the
    // buffer was never initialised.
    bytes.truncate(got);
    return bytes;
}

QImage posterDecoderThumbnail(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return {};
    // Quarter turns swap the sides; the fit is to a square box, so the
    // scaled size works either way.
    const int longest = std::max(size.width(), size.height());
    if (longest > VideoPosterDecoder::kPosterPixels)
        requestScaledRead(reader, size.scaled(VideoPosterDecoder::kPosterPixels, VideoPosterDecoder::kPosterPixels, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull())
        return {};
    if (std::max(image.width(), image.height()) > VideoPosterDecoder::kPosterPixels)
        image = image.scaled(VideoPosterDecoder::kPosterPixels, VideoPosterDecoder::kPosterPixels, Qt::KeepAspectRatio,
                             Qt::SmoothTransformation);
    return image;
}

} // namespace

// Never destroyed, so the `this` captured by queued gate and pool work stays valid until the
// process ends.
VideoPosterDecoder& VideoPosterDecoder::shared()
{
    static auto* decoder = new VideoPosterDecoder(CanvasVideoImporter::posterGate());
    return *decoder;
}

// The cost limit is in bytes, since finish() inserts an image with its sizeInBytes() as the cost.
VideoPosterDecoder::VideoPosterDecoder(OrderedGate& gate)
    : gate_(gate)
    , cache_(kCacheCostLimit)
{
}

// An empty key means there is nothing to decode: neither bytes nor a local file, or a file that
// stat cannot reach. Bytes win over the URL, the same order as in decode().
QString VideoPosterDecoder::cacheKey(const QUuid& id, const std::optional<QByteArray>& data, const std::optional<QUrl>& url)
{
    const QString asset = uuidText(id);
    if (data) {
        // The length and a fast hash of every byte: enough to tell a
        // replaced poster of the same asset from the old one.
        return asset + QStringLiteral("/bytes-%1-%2").arg(data->size()).arg(quint64(qHash(*data, 0)), 16, 16, QLatin1Char('0'));
    }
    if (url && url->isLocalFile()) {
        struct stat facts {};
        const QString path = url->toLocalFile();
        if (::stat(QFile::encodeName(path).constData(), &facts) != 0)
            return {};
        // Size and change time to the nanosecond give a rewritten file a new key, so its old
        // thumbnail is not served. A mere change of permissions does the same and costs one extra
        // decode.
        return asset + QStringLiteral("/file-%1-%2-%3.%4")
                           .arg(path)
                           .arg(qint64(facts.st_size))
                           .arg(qint64(facts.st_ctim.tv_sec))
                           .arg(qint64(facts.st_ctim.tv_nsec));
    }
    return {};
}

QImage VideoPosterDecoder::decode(const std::optional<QByteArray>& data, const std::optional<QUrl>& url,
                                  const std::shared_ptr<CancelFlag>& cancel)
{
    if (isCancelled(cancel))
        return {};
    if (data) {
        if (data->size() > kMaxPosterBytes)
            return {};
        return posterDecoderThumbnail(*data);
    }
    if (url && url->isLocalFile()) {
        const std::optional<QByteArray> bytes = posterDecoderReadFile(url->toLocalFile(), cancel);
        if (!bytes || isCancelled(cancel))
            return {};
        return posterDecoderThumbnail(*bytes);
    }
    return {};
}

void VideoPosterDecoder::image(const QUuid& id, const std::optional<QByteArray>& data, const std::optional<QUrl>& url,
                               QObject* context, Completion completion, std::shared_ptr<CancelFlag> cancel)
{
    const QPointer<QObject> guard(posterDecoderTarget(context));
    const bool hadContext = context != nullptr;
    const QString key = cacheKey(id, data, url);
    if (key.isEmpty() || isCancelled(cancel)) {
        posterDecoderDeliver(guard, hadContext, std::move(completion), {});
        return;
    }
    bool starts = false;
    {
        std::lock_guard lock(mutex_);
        if (const QImage* cached = cache_.object(key)) {
            posterDecoderDeliver(guard, hadContext, std::move(completion), *cached);
            return;
        }
        // operator[] inserts an empty entry for a new key; filling it under the same lock lets a
        // second caller join instead of decoding again.
        auto& flight = inFlight_[key];
        if (!flight) {
            flight = std::make_shared<Flight>();
            starts = true;
        }
        flight->waiters.push_back(Waiter{guard, std::move(completion), cancel, 0});
    }
    if (cancel) {
        // Registered outside the lock: an already fired flag runs the
        // handler at once, and the handler takes the lock.
        CancelFlag* flag = cancel.get();
        const CancelFlag::HandlerId handler = cancel->onCancel([this, key, flag] { waiterCancelled(key, flag); });
        std::lock_guard lock(mutex_);
        if (const auto flight = inFlight_.value(key)) {
            for (Waiter& waiter : flight->waiters) {
                if (waiter.cancel.get() == flag)
                    waiter.handler = handler;
            }
        }
    }
    // Comes last, so a flag that fired during registration may already have emptied the flight,
    // and start() then finds nothing to do.
    if (starts)
        start(key, data, url);
}

void VideoPosterDecoder::start(const QString& key, const std::optional<QByteArray>& data, const std::optional<QUrl>& url)
{
    std::shared_ptr<Flight> flight;
    {
        std::lock_guard lock(mutex_);
        flight = inFlight_.value(key);
    }
    if (!flight)
        return; // every caller left before the decode began
    const std::shared_ptr<CancelFlag> flightCancel = flight->cancel;
    std::weak_ptr<Flight> weakFlight = flight;
    // A flight whose callers all left cancels its own flag: the gate then
    // drops it from the queue, or the running decode stops and frees its
    // slot.
    gate_.acquire(
        [this, key, data, url, flightCancel, weakFlight](bool granted) {
            if (!granted)
                return; // cancelled while queued: its waiters are answered already
            ProcessPools::background()->start([this, key, data, url, flightCancel, weakFlight] {
                QImage image;
                if (!flightCancel->isCancelled()) {
                    {
                        std::lock_guard lock(mutex_);
                        ++decodes_;
                    }
                    image = decode(data, url, flightCancel);
                }
                // Released once for each grant, cancelled or not, and before delivery, so the next
                // decode need not wait for it. A missed release would lose the slot for good.
                gate_.release();
                if (const auto flight = weakFlight.lock())
                    finish(key, flight.get(), image);
            });
        },
        flightCancel);
}

void VideoPosterDecoder::finish(const QString& key, const Flight* finished, const QImage& image)
{
    std::vector<Waiter> waiters;
    {
        std::lock_guard lock(mutex_);
        // A flight its callers abandoned may have been followed by a new
        // one for the same key; only the flight's own entry is answered.
        const auto flight = inFlight_.value(key);
        // Example: A cancels and its flight X is dropped, then B starts flight Y under the same
        // key. X ending late must not answer B, so the flights are compared, not the keys.
        if (flight.get() != finished)
            return;
        inFlight_.remove(key);
        waiters = std::move(flight->waiters);
        // A failure is not cached, so the next request tries again.
        if (!image.isNull()) {
            // Makes room before inserting, oldest insertion first; a cache hit does not move a key
            // back. A key that the cost limit has already pushed out removes nothing, and the loop
            // goes on.
            while (cache_.count() >= kCacheCountLimit && !cacheOrder_.empty()) {
                cache_.remove(cacheOrder_.front());
                cacheOrder_.pop_front();
            }
            // insert() deletes an image that costs more than the whole limit and returns false;
            // its key must then stay out of cacheOrder_.
            if (cache_.insert(key, new QImage(image), qsizetype(image.sizeInBytes())))
                cacheOrder_.push_back(key);
        }
    }
    for (Waiter& waiter : waiters) {
        if (waiter.cancel && waiter.handler)
            waiter.cancel->removeHandler(waiter.handler);
        // One flight serves many callers: a cancelled one gets a null image and the rest still get
        // the picture.
        const bool cancelled = isCancelled(waiter.cancel);
        posterDecoderDeliver(waiter.context, true, std::move(waiter.completion), cancelled ? QImage() : image);
    }
}

// With callers A and B waiting, A's cancel answers A with a null image and the decode goes on for
// B; when B cancels too, the flight is removed and its own flag fires.
void VideoPosterDecoder::waiterCancelled(const QString& key, CancelFlag* flag)
{
    std::optional<Waiter> left;
    std::shared_ptr<CancelFlag> abandon;
    {
        std::lock_guard lock(mutex_);
        const auto flight = inFlight_.value(key);
        if (!flight)
            return;
        auto& waiters = flight->waiters;
        for (auto it = waiters.begin(); it != waiters.end(); ++it) {
            if (it->cancel.get() == flag) {
                left = std::move(*it);
                waiters.erase(it);
                break;
            }
        }
        if (waiters.empty()) {
            // Removed under the same lock, so a new caller for this key starts a fresh flight
            // rather than joining a cancelled one.
            inFlight_.remove(key);
            abandon = flight->cancel;
        }
    }
    if (left)
        posterDecoderDeliver(left->context, true, std::move(left->completion), {});
    if (abandon)
        abandon->cancel();
}

// Counts decodes started, failed ones included; cache hits and joined calls do not raise it.
int VideoPosterDecoder::decodeCount() const
{
    std::lock_guard lock(mutex_);
    return decodes_;
}

// Includes flights still queued at the gate.
int VideoPosterDecoder::inFlightCount() const
{
    std::lock_guard lock(mutex_);
    return int(inFlight_.size());
}

int VideoPosterDecoder::cachedCount() const
{
    std::lock_guard lock(mutex_);
    return int(cache_.count());
}

} // namespace quorvel
