/*
 * Finds the fonts that CSS text declares and returns them as observations, without building a
 * syntax tree. The sheet is cut at its opening braces, so the tail of one piece holds a selector
 * and the head of the next holds that rule's declarations. A first pass gathers the custom
 * properties of :root and html, and a second reads the rules with them at hand; both share one
 * CssReading. Within a rule the family list is picked out, its var() expressions are replaced, and
 * the names that are not keywords become observations.
 */
#include "metadata/processors/typography_css.h"

#include "platform/sha256.h"
#include "values/canonical_text.h"

#include <QRegularExpression>
#include <QSet>

namespace quorvel {

namespace {

// The bound also ends cycles: with --a set to var(--a), each replacement brings the same text back
// until the rounds run out.
constexpr int kCssMaxReplacements = 8;
constexpr int kCssFamiliesPerDeclaration = 16;
constexpr int kCssMaxSources = 16;
constexpr qsizetype kCssSelectorCharacters = 1024;
constexpr qsizetype kCssValueCharacters = 128;

const QRegularExpression& cssUrlPattern()
{
    // One of the three groups takes part in a match: double-quoted, single-quoted or bare. A
    // quoted address may itself hold a closing parenthesis.
    static const QRegularExpression pattern(QStringLiteral(R"re(url\(\s*(?:"([^"]*)"|'([^']*)'|([^)]*))\s*\))re"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

const QRegularExpression& cssFontShorthandPattern()
{
    // Group 1 is what follows the size and the optional line height: "italic 12px/1.5 Arial,
    // serif" gives "Arial, serif". The start is not anchored, so a style or weight before the size
    // is passed over.
    static const QRegularExpression pattern(
        QStringLiteral(R"re((?:[0-9.]+(?:px|pt|em|rem|%|vh|vw)|small|medium|large)(?:\s*/\s*(?:[0-9.]+(?:px|pt|em|rem|%)?|normal))?\s+(.+)$)re"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

bool isCssKeyword(const QString& lower)
{
    static const QSet<QString> kKeywords = { QStringLiteral("serif"), QStringLiteral("sans-serif"),
        QStringLiteral("monospace"), QStringLiteral("system-ui"), QStringLiteral("inherit"), QStringLiteral("initial"),
        QStringLiteral("unset"), QStringLiteral("revert"), QStringLiteral("cursive"), QStringLiteral("fantasy") };
    return kKeywords.contains(lower);
}

// A character that a combining mark follows is part of a larger
// user-perceived character and never acts as punctuation.
bool standsAlone(const QString& text, qsizetype at)
{
    return at + 1 >= text.size() || !text.at(at + 1).isMark();
}

QString afterLast(const QString& text, QChar mark)
{
    const qsizetype at = text.lastIndexOf(mark);
    return at < 0 ? text : text.mid(at + 1);
}

// Carries the inputs and results of one parse call; rootVariables has to be filled before
// readDeclarations runs, which copies it.
struct CssReading {
    QUrl base;
    QString stylesheet;
    QString sourceHash;
    QHash<QString, QString> rootVariables;
    std::vector<TypographyObservation> found;
};

void readDeclarations(CssReading& reading, const QString& body, const QString& selectorText)
{
    QHash<QString, QString> map;
    for (const QString& piece : TypographyCSS::split(body, u';')) {
        const QStringList parts = TypographyCSS::split(piece, u':');
        if (parts.size() < 2)
            continue;
        // A repeated property overwrites the earlier one, so "font-family: A; font-family: B"
        // leaves B. Joining restores colons that belong to the value.
        map.insert(parts.first().toLower(), parts.mid(1).join(u':'));
    }
    if (map.isEmpty())
        return;
    QString family;
    if (const auto it = map.constFind(QStringLiteral("font-family")); it != map.constEnd()) {
        family = *it;
    } else if (const auto font = map.constFind(QStringLiteral("font")); font != map.constEnd()) {
        const QRegularExpressionMatch match = cssFontShorthandPattern().match(*font);
        if (!match.hasMatch())
            return;
        family = match.captured(1);
    } else {
        return;
    }
    // The copy keeps a rule's own custom properties out of the rules after it; within the rule
    // they override the root values.
    QHash<QString, QString> variables = reading.rootVariables;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        if (it.key().startsWith(QLatin1String("--")))
            variables.insert(it.key(), it.value());
    }
    // Cutting at the exclamation mark drops a trailing "!important", which would otherwise become
    // part of the last family name.
    const QString resolved = TypographyCSS::resolve(TypographyCSS::split(family, u'!').first(), variables);
    const QStringList names = TypographyCSS::split(resolved, u',');
    const bool fontFace = selectorText.toLower().contains(QLatin1String("@font-face"));
    for (qsizetype i = 0; i < names.size() && i < kCssFamiliesPerDeclaration; ++i) {
        const QString name = TypographyCSS::unquote(names[i]);
        if (name.isEmpty() || isCssKeyword(name.toLower()))
            continue;
        TypographyObservation observation;
        observation.family = name;
        observation.selector = graphemePrefix(selectorText, kCssSelectorCharacters);
        observation.stylesheet = reading.stylesheet;
        if (fontFace)
            observation.sources = TypographyCSS::urls(map.value(QStringLiteral("src")), reading.base).mid(0, kCssMaxSources);
        observation.weight = graphemePrefix(map.value(QStringLiteral("font-weight")), kCssValueCharacters);
        observation.style = graphemePrefix(map.value(QStringLiteral("font-style")), kCssValueCharacters);
        observation.evidenceLevel = QStringLiteral("cssDeclared");
        observation.sourceHash = reading.sourceHash;
        // resolve leaves "var(" in place when it gives up, so such a name is an expression and not
        // a real family.
        observation.unresolvedExpression = name.contains(QLatin1String("var("));
        if (observation.withinLimits())
            reading.found.push_back(std::move(observation));
    }
}

} // namespace

// Returns trimmed pieces with quotes and escapes kept and comments removed. A separator counts
// only outside quotes and parentheses: "a:url(x:y)" cut at colons gives "a" and "url(x:y)".
QStringList TypographyCSS::split(const QString& text, QChar separator)
{
    QStringList parts;
    QString current;
    int depth = 0;
    QChar quote;
    bool escaped = false;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        if (quote.isNull() && c == u'/' && i + 1 < size && text.at(i + 1) == u'*') {
            const qsizetype end = text.indexOf(QLatin1String("*/"), i + 2);
            if (end < 0)
                break;
            i = end + 1;
            continue;
        }
        if (escaped) {
            current.append(c);
            escaped = false;
        } else if (c == u'\\') {
            current.append(c);
            escaped = true;
        } else if (!quote.isNull()) {
            current.append(c);
            if (c == quote && standsAlone(text, i))
                quote = QChar();
        } else if ((c == u'"' || c == u'\'') && standsAlone(text, i)) {
            current.append(c);
            quote = c;
        } else if (c == u'(' && standsAlone(text, i)) {
            current.append(c);
            ++depth;
        } else if (c == u')' && standsAlone(text, i)) {
            current.append(c);
            // A stray closing parenthesis must not take the depth below zero, or the separators
            // after it would no longer match.
            depth = std::max(0, depth - 1);
        } else if (c == separator && depth == 0 && standsAlone(text, i)) {
            parts.append(current.trimmed());
            current.clear();
        } else {
            current.append(c);
        }
    }
    // The last piece is added even when empty, so the list has at least one element and callers
    // can take first() unchecked.
    parts.append(current.trimmed());
    return parts;
}

// Each round replaces the leftmost var() by the variable's value or else by its fallback; var()
// inside the new text is left to later rounds. With --f unset, "var(--f, Arial), serif" becomes
// "Arial, serif".
QString TypographyCSS::resolve(const QString& value, const QHash<QString, QString>& variables)
{
    QString result = value;
    for (int round = 0; round < kCssMaxReplacements; ++round) {
        const qsizetype start = result.indexOf(QLatin1String("var("));
        if (start < 0)
            return result;
        // The depth starts at 1 for the parenthesis of "var(" itself, so "var(--a, var(--b))" ends
        // at the outer one.
        int depth = 1;
        qsizetype end = -1;
        for (qsizetype i = start + 4; i < result.size(); ++i) {
            if (result.at(i) == u'(') {
                ++depth;
            } else if (result.at(i) == u')' && --depth == 0) {
                end = i;
                break;
            }
        }
        if (end < 0)
            return result;
        const QStringList parts = split(result.mid(start + 4, end - start - 4), u',');
        QString replacement;
        if (const auto it = variables.constFind(parts.first()); it != variables.constEnd())
            replacement = *it;
        else if (parts.size() >= 2)
            replacement = parts.mid(1).join(u',');
        else
            return result;
        result.replace(start, end - start + 1, replacement);
    }
    return result;
}

QString TypographyCSS::unquote(const QString& text)
{
    QString value = text.trimmed();
    // A lone quote character is its own front and back; the size check makes it an empty name.
    if (!value.isEmpty() && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
        value = value.size() >= 2 ? value.mid(1, value.size() - 2) : QString();
    value.replace(QLatin1String("\\\""), QLatin1String("\""));
    value.replace(QLatin1String("\\'"), QLatin1String("'"));
    return value;
}

QStringList TypographyCSS::urls(const QString& text, const QUrl& base)
{
    QStringList result;
    QRegularExpressionMatchIterator it = cssUrlPattern().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        QString reference;
        for (int group = 1; group <= 3; ++group) {
            // A start of -1 marks a group that took no part, while a group that matched empty text
            // has a real position.
            if (match.capturedStart(group) >= 0) {
                reference = match.captured(group);
                break;
            }
        }
        reference = reference.trimmed();
        if (reference.toLower().startsWith(QLatin1String("data:")))
            continue;
        const QUrl relative(reference);
        if (!relative.isValid())
            continue;
        const QUrl absolute = base.resolved(relative);
        if (absolute.isValid() && !absolute.isEmpty())
            result.append(absolute.toString(QUrl::FullyEncoded));
    }
    return result;
}

std::vector<TypographyObservation> TypographyCSS::parse(const QString& css, const QUrl& base, const std::optional<QString>& selector)
{
    CssReading reading;
    reading.base = base;
    reading.stylesheet = base.toString(QUrl::FullyEncoded);
    reading.sourceHash = sha256Hex(css.toUtf8());
    const QStringList parts = split(css, u'{');
    // The root pass runs over the whole sheet first, so a rule may use a variable that is defined
    // further down. Of two definitions the later one stays.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString selectorText = afterLast(parts[i - 1], u'}').trimmed();
        if (selectorText != QLatin1String(":root") && selectorText != QLatin1String("html"))
            continue;
        for (const QString& piece : split(split(parts[i], u'}').first(), u';')) {
            const QStringList pair = split(piece, u':');
            if (pair.size() >= 2 && pair.first().startsWith(QLatin1String("--")))
                reading.rootVariables.insert(pair.first(), pair.mid(1).join(u':'));
        }
    }
    if (selector) {
        // With a selector given, the whole text is read as one declaration list, such as the
        // content of a style attribute.
        readDeclarations(reading, css, *selector);
        return reading.found;
    }
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString selectorText = afterLast(afterLast(parts[i - 1], u'}'), u';');
        // Nested at-rules need no special case: in "@media print{p{font-family:A}}" the first body
        // is just "p", which declares nothing, and the second pairs "p" with its font. Cutting at
        // the last semicolon drops statements such as @import before a selector.
        readDeclarations(reading, split(parts[i], u'}').first(), selectorText);
        if (reading.found.size() > size_t(kMaxObservations - 1))
            break;
    }
    // The loop checks its limit after a whole rule, which may add 16 observations, so 127 can grow
    // to 143 before this cut.
    if (reading.found.size() > size_t(kMaxObservations))
        reading.found.resize(kMaxObservations);
    return reading.found;
}

} // namespace quorvel
