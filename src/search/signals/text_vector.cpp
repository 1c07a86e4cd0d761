/*
 * Turns a text into a vector of fixed length by hashing pieces of its words, with no trained
 * model. words() normalises the text and splits it into words worth counting; of() builds a unit
 * vector for each distinct word, adds them up by frequency and scales the sum. Texts that share
 * words or parts of words therefore point in similar directions. A text without usable words gives
 * no vector.
 */
#include "search/signals/text_vector.h"

#include "search/types/search_text.h"
#include "values/canonical_text.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <cmath>

namespace quorvel {

namespace {

// FNV-1a over the UTF-16 units: the same on every machine and run (Qt's
// own string hash is seeded and differs between processors).
quint64 textVectorHash(QStringView text, quint64 salt)
{
    quint64 hash = 14695981039346656037ull ^ salt;
    for (QChar unit : text) {
        hash ^= unit.unicode();
        hash *= 1099511628211ull;
    }
    return hash;
}

constexpr double kWholeWordWeight = 0.5;

// The remainder picks the slot and the top bit the sign, so unrelated features that land in one
// slot can cancel as well as add up.
void textVectorAdd(std::vector<double>& into, QStringView feature, double weight)
{
    const quint64 hash = textVectorHash(feature, 0);
    const size_t slot = static_cast<size_t>(hash % TextVector::kDimensions);
    into[slot] += ((hash >> 63) ? -1.0 : 1.0) * weight;
}

// One word's own vector: its 3- and 4-grams with boundary marks and the
// word whole, at unit length.
std::vector<double> textVectorWord(const QString& word)
{
    std::vector<double> vector(TextVector::kDimensions, 0.0);
    const QString marked = QLatin1Char('<') + word + QLatin1Char('>');
    // Words hold only letters and digits, so the "w:" keeps this feature distinct from every piece
    // cut out of the marked word.
    textVectorAdd(vector, QString(QStringLiteral("w:") + word), kWholeWordWeight);
    for (int n = 3; n <= 5; ++n) {
        for (qsizetype i = 0; i + n <= marked.size(); ++i)
            textVectorAdd(vector, QStringView(marked).mid(i, n), 1.0);
    }
    double norm = 0;
    for (double value : vector)
        norm += value * value;
    norm = std::sqrt(norm);
    // Features of opposite sign can cancel in a shared slot, so a zero length is guarded against.
    // Scaling keeps long words, which have more pieces, from outweighing short ones.
    if (norm > 0) {
        for (double& value : vector)
            value /= norm;
    }
    return vector;
}

// Words that say nothing about what a text is about.
bool textVectorStopWord(const QString& word)
{
    static const QSet<QString> stop = {QStringLiteral("the"), QStringLiteral("and"), QStringLiteral("with"),
        QStringLiteral("for"), QStringLiteral("from"), QStringLiteral("this"), QStringLiteral("that"),
        QStringLiteral("are"), QStringLiteral("was"), QStringLiteral("its"), QStringLiteral("into"),
        QStringLiteral("our"), QStringLiteral("your"), QStringLiteral("their")};
    return word.size() < 3 || stop.contains(word);
}

} // namespace

// Repeats stay in the list, because of() derives its weights from them.
QStringList TextVector::words(const QString& text)
{
    const QString folded = searchNormalized(graphemePrefix(text, kCharacterLimit));
    QStringList words;
    QString current;
    for (qsizetype i = 0; i < folded.size(); ++i) {
        // A surrogate pair is tested as one code point, since neither half alone counts as a
        // letter.
        const char32_t code = folded.at(i).isHighSurrogate() && i + 1 < folded.size()
            ? QChar::surrogateToUcs4(folded.at(i), folded.at(i + 1)) : folded.at(i).unicode();
        const int width = code > 0xffff ? 2 : 1;
        if (QChar::isLetterOrNumber(code)) {
            current += folded.mid(i, width);
        } else if (!current.isEmpty()) {
            if (!textVectorStopWord(current))
                words.append(current);
            current.clear();
        }
        // The loop itself steps one unit; this skips the second half of a pair.
        i += width - 1;
    }
    // A word at the very end has no separator after it to close it.
    if (!current.isEmpty() && !textVectorStopWord(current))
        words.append(current);
    return words;
}

std::optional<std::vector<float>> TextVector::of(const QString& text)
{
    const QStringList all = words(text);
    if (all.isEmpty())
        return std::nullopt;
    // A word said twice weighs a little more, not twice as much.
    QHash<QString, int> counts;
    // Adding in order of first appearance keeps the rounding of the sums repeatable, which the
    // order of a QHash would not.
    QStringList order;
    for (const QString& word : all) {
        if (counts[word]++ == 0)
            order.append(word);
    }
    std::vector<double> sum(kDimensions, 0.0);
    for (const QString& word : order) {
        // A word said four times weighs 2.
        const double weight = std::sqrt(double(counts.value(word)));
        const std::vector<double> own = textVectorWord(word);
        for (int i = 0; i < kDimensions; ++i)
            sum[i] += own[i] * weight;
    }
    double norm = 0;
    for (double value : sum)
        norm += value * value;
    norm = std::sqrt(norm);
    std::vector<float> vector(kDimensions + 1);
    // The text part keeps a squared length of 1 - kSharedWeight and the last component supplies
    // the rest, so the whole has unit length. That component is the same for every text and adds
    // kSharedWeight to the cosine of any two.
    const double textShare = std::sqrt(1 - kSharedWeight);
    for (int i = 0; i < kDimensions; ++i)
        vector[i] = norm > 0 ? static_cast<float>(sum[i] / norm * textShare) : 0.0f;
    vector[kDimensions] = static_cast<float>(std::sqrt(kSharedWeight));
    return vector;
}

} // namespace quorvel
