#include "platform/html/html_nesting_limit.h"

#include <QByteArrayView>

#include <string>
#include <unordered_set>
#include <vector>

namespace quorvel {

namespace {

// How far down the open-element stack an end tag looks for its start tag; an
// end tag without a match that near closes nothing here.
constexpr size_t kEndTagReach = 256;

const std::unordered_set<std::string>& voidTagNames()
{
    static const std::unordered_set<std::string> names = { "area", "base", "basefont", "bgsound", "br", "col", "embed",
        "frame", "hr", "image", "img", "input", "keygen", "link", "meta", "param", "source", "track", "wbr" };
    return names;
}

// Elements that the parser closes on its own when a sibling starts, or that
// exist once: counting them would make ordinary pages look deep.
const std::unordered_set<std::string>& selfClosingTagNames()
{
    static const std::unordered_set<std::string> names = { "p", "li", "dt", "dd", "option", "optgroup", "rb", "rt", "rp",
        "rtc", "tr", "td", "th", "thead", "tbody", "tfoot", "caption", "colgroup", "html", "head", "body" };
    return names;
}

// Elements whose content is text up to their own end tag.
const std::unordered_set<std::string>& rawTextTagNames()
{
    static const std::unordered_set<std::string> names = { "script", "style", "textarea", "title", "xmp", "iframe",
        "noembed", "noframes", "noscript" };
    return names;
}

bool isTagNameStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isMarkupSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

struct ScannedTag {
    std::string name; // lower case
    qsizetype end = 0; // one past the closing '>' (or the end of the input)
    bool selfClosing = false;
};

// Reads the tag whose name starts at `at`; quoted attribute values may hold
// '>'.
ScannedTag scanTag(const char* data, qsizetype size, qsizetype at)
{
    ScannedTag tag;
    while (at < size && !isMarkupSpace(data[at]) && data[at] != '/' && data[at] != '>') {
        tag.name.push_back(asciiLower(data[at]));
        ++at;
    }
    bool afterEquals = false;
    while (at < size) {
        const char c = data[at];
        if (c == '>') {
            tag.selfClosing = at > 0 && data[at - 1] == '/';
            tag.end = at + 1;
            return tag;
        }
        if (afterEquals && (c == '"' || c == '\'')) {
            const qsizetype close = QByteArrayView(data, size).indexOf(c, at + 1);
            if (close < 0)
                break;
            at = close + 1;
            afterEquals = false;
            continue;
        }
        if (c == '=')
            afterEquals = true;
        else if (!isMarkupSpace(c))
            afterEquals = false;
        ++at;
    }
    tag.end = size;
    return tag;
}

// The position of the end tag "</name" (any case) that ends raw text, or size.
qsizetype rawTextEndAt(const char* data, qsizetype size, qsizetype from, const std::string& name)
{
    const QByteArrayView view(data, size);
    for (qsizetype at = view.indexOf("</", from); at >= 0; at = view.indexOf("</", at + 2)) {
        const qsizetype after = at + 2 + qsizetype(name.size());
        if (after > size)
            break;
        bool same = true;
        for (size_t i = 0; i < name.size() && same; ++i)
            same = asciiLower(data[at + 2 + qsizetype(i)]) == name[i];
        if (same && (after == size || isMarkupSpace(data[after]) || data[after] == '/' || data[after] == '>'))
            return at;
    }
    return size;
}

struct ScannedElement {
    std::string name;
    bool kept;
    bool foreign; // inside SVG or MathML, where "/>" closes an element
};

} // namespace

QByteArray HtmlNestingLimit::limited(const QByteArray& utf8, int maxDepth)
{
    const char* data = utf8.constData();
    const qsizetype size = utf8.size();
    const QByteArrayView view(utf8);
    std::vector<ScannedElement> open;
    QByteArray out;
    bool dropped = false;
    qsizetype copiedTo = 0; // bytes before this are in `out` (once something was dropped)
    const auto drop = [&](qsizetype from, qsizetype to) {
        if (!dropped) {
            out.reserve(size);
            dropped = true;
        }
        out.append(data + copiedTo, from - copiedTo);
        copiedTo = to;
    };

    qsizetype at = 0;
    while (at < size) {
        const qsizetype lt = view.indexOf('<', at);
        if (lt < 0 || lt + 1 >= size)
            break;
        const char next = data[lt + 1];
        if (next == '!') {
            if (view.sliced(lt).startsWith("<!--")) {
                const qsizetype close = view.indexOf("-->", lt + 4);
                at = close < 0 ? size : close + 3;
            } else {
                const qsizetype close = view.indexOf('>', lt + 2);
                at = close < 0 ? size : close + 1;
            }
            continue;
        }
        if (next == '?') {
            const qsizetype close = view.indexOf('>', lt + 2);
            at = close < 0 ? size : close + 1;
            continue;
        }
        if (next == '/') {
            if (lt + 2 >= size || !isTagNameStart(data[lt + 2])) {
                const qsizetype close = view.indexOf('>', lt + 2);
                at = close < 0 ? size : close + 1;
                continue;
            }
            const ScannedTag tag = scanTag(data, size, lt + 2);
            at = tag.end;
            if (voidTagNames().count(tag.name) || selfClosingTagNames().count(tag.name)
                || rawTextTagNames().count(tag.name))
                continue;
            const size_t reach = std::min(open.size(), kEndTagReach);
            size_t match = open.size();
            for (size_t i = 0; i < reach; ++i) {
                if (open[open.size() - 1 - i].name == tag.name) {
                    match = open.size() - 1 - i;
                    break;
                }
            }
            if (match < open.size()) {
                const bool kept = open[match].kept;
                open.resize(match);
                if (!kept)
                    drop(lt, tag.end);
            } else if (open.size() > size_t(maxDepth)) {
                drop(lt, tag.end); // closes nothing that was kept
            }
            continue;
        }
        if (!isTagNameStart(next)) {
            at = lt + 1;
            continue;
        }
        const ScannedTag tag = scanTag(data, size, lt + 1);
        at = tag.end;
        if (tag.name == "plaintext")
            break; // the rest of the page is text
        if (rawTextTagNames().count(tag.name)) {
            const qsizetype close = rawTextEndAt(data, size, at, tag.name);
            at = close;
            continue;
        }
        const bool foreign = (!open.empty() && open.back().foreign) || tag.name == "svg" || tag.name == "math";
        // An HTML element written "<div/>" still opens: only foreign ones close.
        if ((tag.selfClosing && foreign) || voidTagNames().count(tag.name) || selfClosingTagNames().count(tag.name))
            continue;
        const bool kept = open.size() < size_t(maxDepth);
        open.push_back({ tag.name, kept, foreign });
        if (!kept)
            drop(lt, tag.end);
    }
    if (!dropped)
        return utf8;
    out.append(data + copiedTo, size - copiedTo);
    return out;
}

} // namespace quorvel
