#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <vector>

namespace quorvel {

// One board's folded note texts exactly as the trigram table holds them
// (UTF-8), laid end to end with a zero byte after each, so that one pass
// over the bytes finds every note that contains a text. A short search
// through the table costs a statement and its posting lists; a scan of a
// few hundred kilobytes costs less.
//
// The answer is the table's: a note's text ends at its first zero byte, as
// the table's tokenizer reads it, and a needle holds no zero byte, so no
// match runs from one note into the next.
class NoteTextBuffer {
public:
    void append(qint64 rowid, QByteArrayView text);
    qsizetype bytes() const { return text_.size(); }
    qsizetype notes() const { return qsizetype(rowids_.size()); }

    // The bytes a scan looks for to answer as a MATCH of the quoted
    // `folded` text on the trigram table does: nothing when the table
    // would read the text otherwise than its bytes (a zero, an unpaired
    // surrogate, U+FFFD to U+FFFF, an upper-case ASCII letter), so the
    // caller asks the table; an empty needle (fewer than three characters,
    // which the table matches nowhere) finds nothing.
    static std::optional<QByteArray> needle(const QString& folded);

    // Calls `hit(rowid)` once for every note that contains `needle`, in the
    // order the notes were appended.
    template <typename F>
    void forEachContaining(QByteArrayView needle, F&& hit) const
    {
        if (needle.isEmpty())
            return;
        qsizetype from = 0;
        while (true) {
            const qsizetype at = find(needle, from);
            if (at < 0)
                return;
            const size_t note = noteAt(at);
            hit(rowids_[note]);
            // One hit a note: the scan goes on from the next one.
            if (note + 1 >= starts_.size())
                return;
            from = starts_[note + 1];
        }
    }

private:
    // The offset of the first `needle` at or after `from`, or -1.
    qsizetype find(QByteArrayView needle, qsizetype from) const;
    size_t noteAt(qsizetype offset) const;

    QByteArray text_;
    std::vector<qsizetype> starts_;
    std::vector<qint64> rowids_;
};

} // namespace quorvel
