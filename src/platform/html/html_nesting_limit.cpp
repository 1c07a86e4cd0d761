#include "platform/html/html_nesting_limit.h"

#include <QByteArrayView>

#include <string>
#include <unordered_map>
#include <vector>

namespace quorvel {

namespace {

// How far down the open-element stack an end tag looks for its start tag; an
// end tag without a match that near closes nothing here.
constexpr size_t kEndTagReach = 256;

enum class TagKind {
    Counted, // opens an element that nests
    Void, // never has content
    SelfClosing, // closed by the parser when a sibling starts, or exists once
    RawText, // its content is text up to its own end tag
};

TagKind kindOf(const std::string& name)
{
    static const std::unordered_map<std::string, TagKind> kinds = [] {
        std::unordered_map<std::string, TagKind> made;
        for (const char* name : { "area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "image", "img",
                 "input", "keygen", "link", "meta", "param", "source", "track", "wbr" })
            made.emplace(name, TagKind::Void);
        // Counting these would make ordinary pages look deep.
        for (const char* name : { "p", "li", "dt", "dd", "option", "optgroup", "rb", "rt", "rp", "rtc", "tr", "td", "th",
                 "thead", "tbody", "tfoot", "caption", "colgroup", "html", "head", "body" })
            made.emplace(name, TagKind::SelfClosing);
        for (const char* name : { "script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes", "noscript" })
            made.emplace(name, TagKind::RawText);
        return made;
    }();
    const auto found = kinds.find(name);
    return found == kinds.end() ? TagKind::Counted : found->second;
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
    quint32 name; // interned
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
    std::unordered_map<std::string, quint32> names; // each tag name once, by number
    const auto nameID = [&](const std::string& name) {
        return names.emplace(name, quint32(names.size())).first->second;
    };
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
            if (kindOf(tag.name) != TagKind::Counted)
                continue;
            const quint32 name = nameID(tag.name);
            const size_t reach = std::min(open.size(), kEndTagReach);
            size_t match = open.size();
            for (size_t i = 0; i < reach; ++i) {
                if (open[open.size() - 1 - i].name == name) {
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
        const TagKind kind = kindOf(tag.name);
        if (kind == TagKind::RawText) {
            const qsizetype close = rawTextEndAt(data, size, at, tag.name);
            at = close;
            continue;
        }
        const bool foreign = (!open.empty() && open.back().foreign) || tag.name == "svg" || tag.name == "math";
        // An HTML element written "<div/>" still opens: only foreign ones close.
        if ((tag.selfClosing && foreign) || kind != TagKind::Counted)
            continue;
        const bool kept = open.size() < size_t(maxDepth);
        open.push_back({ nameID(tag.name), kept, foreign });
        if (!kept)
            drop(lt, tag.end);
    }
    if (!dropped)
        return utf8;
    out.append(data + copiedTo, size - copiedTo);
    return out;
}

} // namespace quorvel
