/*
 * Reduces a free-text design request to its distinctive words. The text is lower-cased and cut
 * into runs of word characters, then short words, stop words and repeats are dropped until the
 * limit is reached.
 */
#include "ai/read/design_intent.h"

#include "values/canonical_text.h"

namespace quorvel {

namespace {

bool designIntentWordCharacter(char32_t c)
{
    // Kept inside words so that "#ff8800" and "mid-century" each stay one keyword.
    if (c == U'#' || c == U'-')
        return true;
    const QChar::Category category = QChar::category(c);
    switch (category) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
    // Combining marks belong to the letter they follow.
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return false;
    }
}

} // namespace

// Built on the first call and shared afterwards. Entries must be lower-case Latin-1 text, because
// they are compared with lowered words and read with fromLatin1().
const QSet<QString>& DesignIntent::stopwords()
{
    static const QSet<QString> words = [] {
        const char* list[] = {"a", "an", "the", "and", "or", "of", "for", "to", "in", "on", "with", "from", "my", "me",
            "i", "we", "our", "your", "is", "are", "be", "that", "this", "these", "those", "it", "its", "as", "at", "by",
            "about", "into", "some", "any", "all", "use", "using", "find", "show", "get", "give", "make", "build",
            "create", "design", "designing", "need", "want", "like", "similar", "related", "relevant", "reference",
            "references", "inspiration", "inspirations", "saved", "board", "boards", "project", "projects", "quorvel",
            "please", "can", "you", "look", "looks", "feel", "style", "stuff", "things", "thing", "ideas", "idea",
            "based", "page", "app", "website"};
        QSet<QString> set;
        for (const char* word : list)
            set.insert(QString::fromLatin1(word));
        return set;
    }();
    return words;
}

// "Find a moody mid-century lamp for my moody page" with limit 2 gives moody and mid-century. With
// limit 0 lamp follows, while the second moody is a repeat and page a stop word.
QStringList DesignIntent::keywords(const QString& text, int limit)
{
    const QString lowered = text.toLower();
    QStringList words;
    QString current;
    const auto flush = [&] {
        if (!current.isEmpty())
            words.append(current);
        current.clear();
    };
    // Walks code points, not UTF-16 units, so a letter outside the basic plane is classified
    // whole.
    for (const char32_t c : lowered.toUcs4()) {
        if (designIntentWordCharacter(c))
            current.append(QString::fromUcs4(&c, 1));
        else
            flush();
    }
    // Text that ends in a word has no separator after it, so the last run is stored here.
    flush();

    QStringList result;
    QSet<QString> taken;
    for (const QString& word : words) {
        if (graphemeCount(word) < 3 || stopwords().contains(word) || taken.contains(word))
            continue;
        taken.insert(word);
        result.append(word);
        // Tested after the append, so a limit of 1 yields one word.
        if (limit >= 1 && result.size() >= limit)
            break;
    }
    return result;
}

} // namespace quorvel
