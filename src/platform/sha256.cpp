/*
 * Computes SHA-256 digests as lower-case hex text through OpenSSL, for bytes in memory, for a file
 * read in chunks, or piece by piece. The one-shot and file functions drive the same incremental
 * object: construct it, feed it, then finish it once. A process-wide table behind a mutex keeps
 * digests of shared buffers, matched by address and size, not by content. Hashing itself happens
 * outside that lock, so two threads may digest the same buffer at once.
 */
#include "platform/sha256.h"

#include <QFile>
#include <QList>

#include <openssl/evp.h>

#include <mutex>
#include <stdexcept>

namespace quorvel {

namespace {

constexpr qint64 kFileChunkBytes = 1 << 20;

// What the shared-buffer digests may keep alive: a family import's worth.
constexpr qsizetype kSharedDigestMaxEntries = 128;
constexpr qint64 kSharedDigestMaxBytes = 67108864;

struct SharedDigestEntry {
    QByteArray bytes; // the reference that keeps the buffer unchanged
    QString hex;
    // The table's clock at the last hit or insertion; the entry with the smallest value is evicted
    // first.
    quint64 lastUse = 0;
};

struct SharedDigests {
    std::mutex mutex;
    QList<SharedDigestEntry> entries;
    qint64 heldBytes = 0;
    quint64 clock = 0;

    // Compares addresses and sizes, so equal bytes in a different buffer miss. The address
    // identifies the content because each entry's own reference keeps its buffer from being freed
    // and reused.
    std::optional<QString> find(const QByteArray& bytes)
    {
        std::lock_guard lock(mutex);
        for (SharedDigestEntry& entry : entries) {
            if (entry.bytes.constData() == bytes.constData() && entry.bytes.size() == bytes.size()) {
                entry.lastUse = ++clock;
                return entry.hex;
            }
        }
        return std::nullopt;
    }

    void remember(const QByteArray& bytes, const QString& hex)
    {
        // An array above the whole limit would evict every entry and still not fit.
        if (bytes.size() > kSharedDigestMaxBytes)
            return;
        std::lock_guard lock(mutex);
        // Another thread may have added this buffer since the caller's lookup; a second entry
        // would count its bytes twice.
        for (const SharedDigestEntry& entry : std::as_const(entries)) {
            if (entry.bytes.constData() == bytes.constData() && entry.bytes.size() == bytes.size())
                return;
        }
        // With 60 MiB held and 10 MiB arriving, entries go until at most 54 MiB remain.
        while (!entries.isEmpty()
               && (entries.size() >= kSharedDigestMaxEntries || heldBytes + bytes.size() > kSharedDigestMaxBytes)) {
            qsizetype oldest = 0;
            for (qsizetype i = 1; i < entries.size(); ++i) {
                if (entries[i].lastUse < entries[oldest].lastUse)
                    oldest = i;
            }
            heldBytes -= entries[oldest].bytes.size();
            entries.removeAt(oldest);
        }
        entries.append({bytes, hex, ++clock});
        heldBytes += bytes.size();
    }
};

SharedDigests& sharedDigests()
{
    static SharedDigests digests;
    return digests;
}

} // namespace

struct Sha256::Context {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256()
    : context_(std::make_unique<Context>())
{
    // Only an allocation failure can make these fail.
    if (!context_->context || EVP_DigestInit_ex(context_->context, EVP_sha256(), nullptr) != 1)
        throw std::bad_alloc();
}

// Defined here because unique_ptr needs the complete Context to delete it.
Sha256::~Sha256() = default;

void Sha256::addData(QByteArrayView bytes)
{
    if (!bytes.isEmpty())
        EVP_DigestUpdate(context_->context, bytes.data(), static_cast<size_t>(bytes.size()));
}

QString Sha256::hexResult()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_->context, digest, &length);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), length).toHex());
}

QString sha256Hex(QByteArrayView bytes)
{
    Sha256 hash;
    hash.addData(bytes);
    return hash.hexResult();
}

QString sha256HexOfShared(const QByteArray& bytes, SharedDigest use)
{
    // A raw-data array has no shared buffer to hold on to. (data_ptr() only
    // reads here; Qt offers no const accessor.)
    if (bytes.isEmpty() || !const_cast<QByteArray&>(bytes).data_ptr().isMutable())
        return sha256Hex(bytes);
    SharedDigests& digests = sharedDigests();
    if (std::optional<QString> known = digests.find(bytes))
        return *known;
    const QString hex = sha256Hex(bytes);
    if (use == SharedDigest::Remember)
        digests.remember(bytes, hex);
    return hex;
}

std::optional<QString> sha256HexOfFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    Sha256 hash;
    QByteArray chunk(kFileChunkBytes, Qt::Uninitialized);
    while (true) {
        const qint64 read = file.read(chunk.data(), chunk.size());
        // A failure midway discards the hash, so the digest of a partial file is never returned.
        if (read < 0)
            return std::nullopt;
        if (read == 0)
            break;
        // Only the bytes just read count; the rest of the chunk is uninitialized or left from an
        // earlier read.
        hash.addData(QByteArrayView(chunk.constData(), read));
    }
    return hash.hexResult();
}

bool isSha256Hex(QStringView text)
{
    if (text.size() != 64)
        return false;
    for (const QChar c : text) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    }
    return true;
}

} // namespace quorvel
