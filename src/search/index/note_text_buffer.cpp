/*
 * Keeps the texts of many notes in one byte buffer, so that a single scan searches them together.
 * `append` ends each note with a NUL and records its start, `needle` turns folded text into the
 * bytes to look for or refuses it, and `find` returns an offset into the whole buffer. `noteAt`
 * maps that offset back to a note's index, which the starts and row ids share.
 */
#include "search/index/note_text_buffer.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QUORVEL_NOTE_SCAN_VECTORS 1
#endif

namespace quorvel {

namespace {

#if QUORVEL_NOTE_SCAN_VECTORS
// The places among 16 or 32 at `text + i` whose first and last bytes are
// the needle's are checked in full; a rare pair of bytes makes few of them.
// Returns the first match, or the place where the last whole block ended.

qsizetype noteScanBlocks16(const char* text, qsizetype size, QByteArrayView needle, qsizetype& i)
{
    const qsizetype k = needle.size();
    const __m128i first = _mm_set1_epi8(needle.front());
    const __m128i last = _mm_set1_epi8(needle.back());
    // The second load reads up to byte i + k + 14, so this bound keeps it inside the text. With
    // 100 bytes and k = 5 the last block starts at 80, and `i` ends at 96 for the caller to go on
    // from.
    for (; i + 16 + k - 1 <= size; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + k - 1));
        unsigned mask = unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
        while (mask != 0) {
            const int bit = __builtin_ctz(mask);
            // Both end bytes already match, so only the k - 2 between them are compared; k must be
            // at least 2, or the length would wrap.
            if (std::memcmp(text + i + bit + 1, needle.data() + 1, size_t(k - 2)) == 0)
                return i + bit;
            mask &= mask - 1;
        }
    }
    return -1;
}

// Built with AVX2 whatever the rest of the build targets, so it may run only after
// `noteScanHasAvx2` says yes.
__attribute__((target("avx2"))) qsizetype noteScanBlocks32(const char* text, qsizetype size, QByteArrayView needle,
                                                              qsizetype& i)
{
    const qsizetype k = needle.size();
    const __m256i first = _mm256_set1_epi8(needle.front());
    const __m256i last = _mm256_set1_epi8(needle.back());
    for (; i + 32 + k - 1 <= size; i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i + k - 1));
        unsigned mask = unsigned(_mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, last))));
        while (mask != 0) {
            const int bit = __builtin_ctz(mask);
            if (std::memcmp(text + i + bit + 1, needle.data() + 1, size_t(k - 2)) == 0)
                return i + bit;
            mask &= mask - 1;
        }
    }
    return -1;
}

bool noteScanHasAvx2()
{
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}
#endif

} // namespace

void NoteTextBuffer::append(qint64 rowid, QByteArrayView text)
{
    // Cutting at the first NUL leaves the separator as the only one, so a needle without NULs
    // cannot match across two notes.
    const qsizetype end = text.indexOf('\0');
    starts_.push_back(text_.size());
    rowids_.push_back(rowid);
    text_.append(end < 0 ? text : text.first(end));
    text_.append('\0');
}

std::optional<QByteArray> NoteTextBuffer::needle(const QString& folded)
{
    qsizetype characters = 0;
    for (qsizetype i = 0; i < folded.size(); ++i) {
        const char16_t c = folded.at(i).unicode();
        if (c == 0 || (c >= u'A' && c <= u'Z') || c >= 0xFFFD)
            return std::nullopt;
        // A surrogate pair counts as one character; a lone half is refused.
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 >= folded.size() || !QChar::isLowSurrogate(folded.at(i + 1).unicode()))
                return std::nullopt;
            ++i;
        } else if (QChar::isLowSurrogate(c)) {
            return std::nullopt;
        }
        ++characters;
    }
    if (characters < 3)
        return QByteArray();
    return folded.toUtf8();
}

qsizetype NoteTextBuffer::find(QByteArrayView needle, qsizetype from) const
{
    const char* text = text_.constData();
    const qsizetype size = text_.size();
    const qsizetype k = needle.size();
    qsizetype i = from;
#if QUORVEL_NOTE_SCAN_VECTORS
    if (k >= 2) {
        const qsizetype found = noteScanHasAvx2() ? noteScanBlocks32(text, size, needle, i)
                                                  : noteScanBlocks16(text, size, needle, i);
        if (found >= 0)
            return found;
    }
#endif
    if (i >= size)
        return -1;
    // Covers the tail too short for a block, and the whole search for one-byte needles.
    const void* found = memmem(text + i, size_t(size - i), needle.data(), size_t(k));
    return found ? static_cast<const char*>(found) - text : -1;
}

size_t NoteTextBuffer::noteAt(qsizetype offset) const
{
    // Starts strictly increase, since even an empty note takes its NUL. With starts 0 and 4,
    // offset 5 gives 2 - 1 = note 1.
    return size_t(std::upper_bound(starts_.begin(), starts_.end(), offset) - starts_.begin()) - 1;
}

} // namespace quorvel
