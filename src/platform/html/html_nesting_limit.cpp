#include "platform/html/html_nesting_limit.h"

#include <QByteArrayView>
#include <QHash>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quorvel {

namespace {

// How far down the open-element stack an end tag looks for its start tag; an
// end tag without a match that near closes nothing here.
constexpr size_t kEndTagReach = 256;

// A scan that read the markup otherwise than the parser would let a page nest
// past the bound unseen, so the scan follows the parser's tokenizer (comments,
// raw text, script escapes, foreign content and its integration points) and
// errs, where it models the tree builder only roughly, on the side of counting
// an element as still open.

enum class TagKind {
    Counted, // opens an element that nests
    Void, // never has content
    SelfClosing, // closed by the parser when a sibling starts, or exists once
    RawText, // its content is text up to its own end tag
    ScriptData, // raw text whose end the script escapes decide
};

bool isNameIn(std::string_view name, std::initializer_list<std::string_view> names)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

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
        // The parser runs without scripting, so a noscript's content is markup.
        for (const char* name : { "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes" })
            made.emplace(name, TagKind::RawText);
        made.emplace("script", TagKind::ScriptData);
        return made;
    }();
    const auto found = kinds.find(name);
    return found == kinds.end() ? TagKind::Counted : found->second;
}

// Elements whose end tag the parser matches through the active formatting
// elements: one closed by another end tag comes back with the next content.
bool isFormatting(const std::string& name)
{
    return isNameIn(name, { "a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u" });
}

// HTML elements that stop the parser's search for the start tag of an end
// tag it has no rule of its own for.
bool isSpecial(const std::string& name)
{
    static const std::unordered_set<std::string> names { "address", "applet", "area", "article", "aside", "base",
        "basefont", "bgsound", "blockquote", "body", "br", "button", "caption", "center", "col", "colgroup", "dd",
        "details", "dialog", "dir", "div", "dl", "dt", "embed", "fieldset", "figcaption", "figure", "footer", "form",
        "frame", "frameset", "h1", "h2", "h3", "h4", "h5", "h6", "head", "header", "hgroup", "hr", "html", "iframe",
        "img", "input", "keygen", "li", "link", "listing", "main", "marquee", "menu", "meta", "nav", "noembed",
        "noframes", "noscript", "object", "ol", "p", "param", "plaintext", "pre", "script", "search", "section",
        "select", "source", "style", "summary", "table", "tbody", "td", "template", "textarea", "tfoot", "th", "thead",
        "title", "tr", "track", "ul", "wbr", "xmp" };
    return names.contains(name);
}

// End tags that close their element only when it is in scope.
bool closesInScope(const std::string& name)
{
    static const std::unordered_set<std::string> names { "address", "article", "aside", "blockquote", "button",
        "center", "details", "dialog", "dir", "div", "dl", "fieldset", "figcaption", "figure", "footer", "header",
        "hgroup", "listing", "main", "menu", "nav", "ol", "pre", "search", "section", "summary", "ul", "applet",
        "marquee", "object", "h1", "h2", "h3", "h4", "h5", "h6", "form" };
    return names.contains(name);
}

bool isScopeBoundary(const std::string& name)
{
    return isNameIn(name, { "applet", "caption", "html", "table", "td", "th", "marquee", "object", "template" });
}

// Start tags that leave SVG or MathML content for HTML.
bool breaksOutOfForeignContent(const std::string& name)
{
    static const std::unordered_set<std::string> names { "b", "big", "blockquote", "body", "br", "center", "code", "dd",
        "div", "dl", "dt", "em", "embed", "h1", "h2", "h3", "h4", "h5", "h6", "head", "hr", "i", "img", "li", "listing",
        "menu", "meta", "nobr", "ol", "p", "pre", "ruby", "s", "small", "span", "strong", "strike", "sub", "sup",
        "table", "tt", "u", "ul", "var" };
    return names.contains(name);
}

bool isTagNameStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The tokenizer's white space; a carriage return reaches it as a line feed.
bool isMarkupSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(QByteArrayView text, std::string_view lower)
{
    if (size_t(text.size()) != lower.size())
        return false;
    for (size_t i = 0; i < lower.size(); ++i) {
        if (asciiLower(text[qsizetype(i)]) != lower[i])
            return false;
    }
    return true;
}

struct ScannedTag {
    std::string name; // lower case
    qsizetype end = 0; // one past the closing '>' (or the end of the input)
    bool selfClosing = false;
    bool complete = false; // ended by '>' rather than by the end of the input
    QByteArrayView attributes; // as written, for telling equal formatting tags apart
    QByteArray encoding; // the "encoding" attribute's value, lower case
    bool fontBreakout = false; // "color", "face" or "size" is given
};

// Reads the tag whose name starts at `at` through the tokenizer's tag and
// attribute states.
ScannedTag scanTag(const char* data, qsizetype size, qsizetype at)
{
    ScannedTag tag;
    while (at < size && !isMarkupSpace(data[at]) && data[at] != '/' && data[at] != '>') {
        tag.name.push_back(asciiLower(data[at]));
        ++at;
    }
    const qsizetype attributesStart = at;
    std::string attribute;
    const auto nameRead = [&] {
        if (attribute == "color" || attribute == "face" || attribute == "size")
            tag.fontBreakout = true;
    };
    enum class State { BeforeName, Name, AfterName, BeforeValue, Quoted, Unquoted, AfterQuoted, SelfClosing } state
        = State::BeforeName;
    char quote = 0;
    qsizetype valueStart = 0;
    const auto valueRead = [&](qsizetype valueEnd) {
        if (attribute == "encoding" && tag.encoding.isEmpty())
            tag.encoding = QByteArray(data + valueStart, valueEnd - valueStart).toLower();
    };
    while (at < size) {
        const char c = data[at];
        switch (state) {
        case State::BeforeName:
            if (isMarkupSpace(c))
                break;
            if (c == '/') {
                state = State::SelfClosing;
                break;
            }
            if (c == '>')
                goto closed;
            attribute.assign(1, asciiLower(c));
            state = State::Name;
            break;
        case State::Name:
            if (isMarkupSpace(c) || c == '/' || c == '>') {
                nameRead();
                state = State::AfterName;
                continue; // read again
            }
            if (c == '=') {
                nameRead();
                state = State::BeforeValue;
                break;
            }
            attribute.push_back(asciiLower(c));
            break;
        case State::AfterName:
            if (isMarkupSpace(c))
                break;
            if (c == '/') {
                state = State::SelfClosing;
                break;
            }
            if (c == '=') {
                state = State::BeforeValue;
                break;
            }
            if (c == '>')
                goto closed;
            attribute.assign(1, asciiLower(c));
            state = State::Name;
            break;
        case State::BeforeValue:
            if (isMarkupSpace(c))
                break;
            if (c == '"' || c == '\'') {
                quote = c;
                valueStart = at + 1;
                state = State::Quoted;
                break;
            }
            if (c == '>')
                goto closed;
            valueStart = at;
            state = State::Unquoted;
            continue;
        case State::Quoted: {
            const qsizetype close = QByteArrayView(data, size).indexOf(quote, at);
            if (close < 0) {
                at = size;
                continue;
            }
            valueRead(close);
            at = close;
            state = State::AfterQuoted;
            break;
        }
        case State::Unquoted:
            if (isMarkupSpace(c) || c == '>') {
                valueRead(at);
                state = State::BeforeName;
                continue;
            }
            break;
        case State::AfterQuoted:
            if (isMarkupSpace(c)) {
                state = State::BeforeName;
                break;
            }
            if (c == '/') {
                state = State::SelfClosing;
                break;
            }
            if (c == '>')
                goto closed;
            state = State::BeforeName;
            continue;
        case State::SelfClosing:
            if (c == '>') {
                tag.selfClosing = true;
                goto closed;
            }
            state = State::BeforeName;
            continue;
        }
        ++at;
    }
    tag.end = size;
    tag.attributes = QByteArrayView(data + attributesStart, size - attributesStart);
    return tag;
closed:
    tag.end = at + 1;
    tag.complete = true;
    tag.attributes = QByteArrayView(data + attributesStart, at - attributesStart);
    return tag;
}

// Whether "</name" at `at` is followed by what ends a tag name.
bool isEndTagOf(const char* data, qsizetype size, qsizetype at, std::string_view name)
{
    const qsizetype after = at + 2 + qsizetype(name.size());
    if (after >= size || !equalsIgnoringCase(QByteArrayView(data + at + 2, qsizetype(name.size())), name))
        return false;
    return isMarkupSpace(data[after]) || data[after] == '/' || data[after] == '>';
}

// The position of the end tag "</name" (any case) that ends raw text, or size.
qsizetype rawTextEndAt(const char* data, qsizetype size, qsizetype from, const std::string& name)
{
    const QByteArrayView view(data, size);
    for (qsizetype at = view.indexOf("</", from); at >= 0; at = view.indexOf("</", at + 2)) {
        if (isEndTagOf(data, size, at, name))
            return at;
    }
    return size;
}

// The position of the "</script" that ends a script's text, or size: inside
// "<!--" a nested "<script" hides end tags until its own "</script".
qsizetype scriptEndAt(const char* data, qsizetype size, qsizetype at)
{
    enum class State { Data, Escaped, DoubleEscaped } state = State::Data;
    int dashes = 0; // dashes just read in an escaped state
    const auto wordAt = [&](qsizetype from, std::string_view word) {
        const qsizetype after = from + qsizetype(word.size());
        return after < size && equalsIgnoringCase(QByteArrayView(data + from, qsizetype(word.size())), word)
            && (isMarkupSpace(data[after]) || data[after] == '/' || data[after] == '>');
    };
    while (at < size) {
        const char c = data[at];
        if (state == State::Data) {
            if (c == '<') {
                if (isEndTagOf(data, size, at, "script"))
                    return at;
                if (QByteArrayView(data + at, size - at).startsWith("<!--")) {
                    state = State::Escaped;
                    dashes = 2;
                    at += 4;
                    continue;
                }
            }
            ++at;
            continue;
        }
        if (c == '-') {
            ++dashes;
            ++at;
            continue;
        }
        if (c == '>' && dashes >= 2) {
            state = State::Data;
            dashes = 0;
            ++at;
            continue;
        }
        dashes = 0;
        if (c == '<') {
            if (state == State::Escaped) {
                if (isEndTagOf(data, size, at, "script"))
                    return at;
                if (wordAt(at + 1, "script")) {
                    state = State::DoubleEscaped;
                    at += 7;
                    continue;
                }
            } else if (at + 1 < size && data[at + 1] == '/' && wordAt(at + 2, "script")) {
                state = State::Escaped;
                at += 8;
                continue;
            }
        }
        ++at;
    }
    return size;
}

// How the content of an open element is read.
struct Reading {
    enum class Space : quint8 { Html, Svg, MathML };
    Space space = Space::Html; // of the element itself
    bool htmlStartTags = true; // start tags inside follow the HTML rules
    bool mathText = false; // a MathML text integration point
    bool annotation = false; // MathML annotation-xml: an svg start tag inside is SVG
    bool inSelect = false;
    bool inTable = false;
};

struct ScannedElement {
    quint32 name; // interned
    bool kept;
    bool formatting; // an HTML formatting element
    bool special; // stops an end tag's search for its start tag
    bool boundary; // ends a scope
    bool html; // in the HTML namespace
    Reading reading; // a left-out element reads as the kept one its content lands in
    QByteArray key; // a formatting element's name and attributes as written
};

struct PendingFormatting {
    quint32 name;
    QByteArray key;
};

class NestingScanner {
public:
    NestingScanner(const QByteArray& utf8, int maxDepth)
        : utf8_(utf8)
        , data_(utf8.constData())
        , size_(utf8.size())
        , maxDepth_(size_t(std::max(maxDepth, 0)))
    {
    }

    QByteArray run()
    {
        const QByteArrayView view(utf8_);
        qsizetype at = 0;
        while (at < size_) {
            const qsizetype lt = view.indexOf('<', at);
            if (lt < 0 || lt + 1 >= size_)
                break;
            const char next = data_[lt + 1];
            if (next == '!') {
                at = declarationEnd(lt);
                continue;
            }
            if (next == '?') {
                at = closeAfter(lt + 2);
                continue;
            }
            if (next == '/') {
                if (lt + 2 >= size_)
                    break;
                if (data_[lt + 2] == '>') {
                    at = lt + 3;
                    continue;
                }
                if (!isTagNameStart(data_[lt + 2])) {
                    at = closeAfter(lt + 2);
                    continue;
                }
                const ScannedTag tag = scanTag(data_, size_, lt + 2);
                at = tag.end;
                if (tag.complete)
                    endTag(tag, lt);
                continue;
            }
            if (!isTagNameStart(next)) {
                at = lt + 1;
                continue;
            }
            const ScannedTag tag = scanTag(data_, size_, lt + 1);
            at = tag.end;
            if (!tag.complete)
                break;
            const std::optional<qsizetype> resume = startTag(tag, lt);
            if (!resume)
                break; // the rest of the page is text
            at = *resume;
        }
        if (!dropped_)
            return utf8_;
        out_.append(data_ + copiedTo_, size_ - copiedTo_);
        return out_;
    }

private:
    quint32 nameID(const std::string& name) { return names_.emplace(name, quint32(names_.size())).first->second; }

    const Reading& current() const
    {
        static const Reading document;
        return open_.empty() ? document : open_.back().reading;
    }

    qsizetype closeAfter(qsizetype from) const
    {
        const qsizetype close = QByteArrayView(utf8_).indexOf('>', from);
        return close < 0 ? size_ : close + 1;
    }

    // After "<!": a comment ends at "-->" or "--!>", or at once as "<!-->"
    // or "<!--->"; CDATA is a section only in foreign content; anything
    // else ends at the next '>'.
    qsizetype declarationEnd(qsizetype lt) const
    {
        const QByteArrayView view(utf8_);
        const QByteArrayView rest = view.sliced(lt);
        if (rest.startsWith("<!--")) {
            qsizetype end = size_;
            const qsizetype dashes = view.indexOf("-->", lt + 2);
            if (dashes >= 0)
                end = dashes + 3;
            const qsizetype bang = view.indexOf("--!>", lt + 4);
            if (bang >= 0 && bang + 4 < end)
                end = bang + 4;
            return end;
        }
        if (rest.startsWith("<![CDATA[") && current().space != Reading::Space::Html) {
            const qsizetype close = view.indexOf("]]>", lt + 9);
            return close < 0 ? size_ : close + 3;
        }
        return closeAfter(lt + 2);
    }

    size_t depth() const { return open_.size() + pending_.size(); }

    void drop(qsizetype from, qsizetype to)
    {
        if (!dropped_) {
            out_.reserve(size_);
            dropped_ = true;
        }
        out_.append(data_ + copiedTo_, from - copiedTo_);
        copiedTo_ = to;
    }

    static bool isForeignSpecial(const std::string& name, Reading::Space space)
    {
        if (space == Reading::Space::MathML)
            return isNameIn(name, { "mi", "mo", "mn", "ms", "mtext", "annotation-xml" });
        if (space == Reading::Space::Svg)
            return isNameIn(name, { "foreignobject", "desc", "title" });
        return false;
    }

    // Opens an element of the namespace `space`; one past the bound is left
    // out of the markup.
    void push(const ScannedTag& tag, qsizetype lt, Reading::Space space, const Reading& inside)
    {
        const bool kept = (open_.empty() || open_.back().kept) && depth() < maxDepth_;
        ScannedElement element { nameID(tag.name), kept, false, false, false, false, kept ? inside : current(), {} };
        if (space == Reading::Space::Html) {
            element.formatting = isFormatting(tag.name);
            element.special = isSpecial(tag.name);
            element.boundary = isScopeBoundary(tag.name);
            if (element.formatting && kept)
                element.key = QByteArray::fromStdString(tag.name) + tag.attributes.toByteArray();
        } else {
            element.special = element.boundary = isForeignSpecial(tag.name, space);
        }
        element.html = space == Reading::Space::Html;
        open_.push_back(std::move(element));
        if (!kept)
            drop(lt, tag.end);
    }

    // Closes the open elements from `index` up. Formatting elements closed
    // by another element's end tag stay among what the parser reopens.
    void popFrom(size_t index)
    {
        for (size_t i = index + 1; i < open_.size(); ++i) {
            const ScannedElement& element = open_[i];
            if (element.kept && element.formatting)
                addPending(element);
        }
        open_.resize(index);
    }

    void addPending(const ScannedElement& element)
    {
        // The parser keeps at most three equal formatting elements.
        int& equal = pendingCounts_[element.key];
        if (equal >= 3)
            return;
        ++equal;
        pending_.push_back({ element.name, element.key });
    }

    bool removePending(quint32 name)
    {
        const size_t reach = std::min(pending_.size(), kEndTagReach);
        for (size_t i = 0; i < reach; ++i) {
            const size_t at = pending_.size() - 1 - i;
            if (pending_[at].name == name) {
                --pendingCounts_[pending_[at].key];
                pending_.erase(pending_.begin() + qsizetype(at));
                return true;
            }
        }
        return false;
    }

    void endTag(const ScannedTag& tag, qsizetype lt)
    {
        const std::string& name = tag.name;
        const quint32 id = nameID(name);
        const bool deep = open_.size() > maxDepth_;
        const auto closeAt = [&](size_t index) {
            const bool kept = open_[index].kept;
            popFrom(index);
            if (!kept)
                drop(lt, tag.end);
        };
        const auto closesNothing = [&] {
            if (deep)
                drop(lt, tag.end); // closes nothing that was kept
        };
        const size_t reach = std::min(open_.size(), kEndTagReach);
        const auto at = [&](size_t fromTop) -> ScannedElement& { return open_[open_.size() - 1 - fromTop]; };
        // An end tag that closes a left-out element goes with it, whatever
        // the parser would make of it.
        for (size_t i = 0; i < reach && !at(i).kept; ++i) {
            if (at(i).name == id)
                return closeAt(open_.size() - 1 - i);
        }
        if (reach > 0 && at(0).kept && !at(0).html) {
            // In foreign content an end tag closes the nearest foreign
            // element of its name below the first HTML one.
            for (size_t i = 0; i < reach && !at(i).html; ++i) {
                if (at(i).name == id)
                    return closeAt(open_.size() - 1 - i);
            }
        }
        if (kindOf(name) != TagKind::Counted)
            return;
        if (reach > 0 && at(0).kept && at(0).html && at(0).name == select_ && id != select_ && id != template_)
            return closesNothing(); // in a select the parser ignores it
        // Walk down the parser's stack to the start tag, stopping where the
        // parser would stop.
        const bool scoped = closesInScope(name);
        const bool formatting = isFormatting(name);
        std::optional<size_t> match;
        std::optional<size_t> furthestBlock; // the special element nearest above a formatting element
        for (size_t i = 0; i < reach; ++i) {
            const ScannedElement& element = at(i);
            if (!element.kept)
                continue;
            if (element.html && element.name == id) {
                match = open_.size() - 1 - i;
                break;
            }
            if (id == template_)
                continue;
            if (id == table_) {
                if (element.html && (element.name == template_ || element.name == html_))
                    return closesNothing();
                continue;
            }
            if (scoped || formatting) {
                if (element.boundary)
                    return closesNothing();
                if (formatting && element.special)
                    furthestBlock = open_.size() - 1 - i;
                continue;
            }
            if (element.special)
                return closesNothing();
        }
        if (!match) {
            if (formatting && removePending(id))
                return;
            return closesNothing();
        }
        if (id == form_) {
            // The parser takes the form alone off its stack.
            const bool kept = open_[*match].kept;
            open_.erase(open_.begin() + qsizetype(*match));
            if (!kept)
                drop(lt, tag.end);
            return;
        }
        if (furthestBlock) {
            // The parser moves the formatting element above the furthest
            // block; what lies between them leaves its stack, which only
            // makes this count high.
            ScannedElement moved = std::move(open_[*match]);
            open_.erase(open_.begin() + qsizetype(*match));
            open_.insert(open_.begin() + qsizetype(*furthestBlock), std::move(moved));
            return;
        }
        closeAt(*match);
    }

    // Reads a start tag; where to go on, or nothing when the rest of the
    // page is text.
    std::optional<qsizetype> startTag(const ScannedTag& tag, qsizetype lt)
    {
        const std::string& name = tag.name;
        const Reading reading = current();
        bool html = reading.htmlStartTags && !(reading.mathText && (name == "mglyph" || name == "malignmark"));
        if (reading.annotation && name == "svg")
            html = true;
        if (!html && (breaksOutOfForeignContent(name) || (name == "font" && tag.fontBreakout))) {
            while (!open_.empty() && !open_.back().reading.htmlStartTags)
                open_.pop_back();
            html = true;
        }
        if (!html)
            return foreignStartTag(tag, lt, reading);
        if (current().inSelect) {
            if (name == "select") {
                closeSelect();
                return tag.end;
            }
            const bool leavesSelect = name == "input" || name == "keygen" || name == "textarea"
                || (current().inTable && isNameIn(name, { "caption", "table", "tbody", "tfoot", "thead", "tr", "td", "th" }));
            if (leavesSelect)
                closeSelect();
            else if (name != "script" && name != "template")
                return tag.end; // the parser ignores it
        }
        return htmlStartTag(tag, lt);
    }

    void closeSelect()
    {
        for (size_t i = open_.size(); i-- > 0;) {
            if (open_[i].html && open_[i].name == select_) {
                popFrom(i);
                return;
            }
        }
    }

    std::optional<qsizetype> htmlStartTag(const ScannedTag& tag, qsizetype lt)
    {
        const std::string& name = tag.name;
        const Reading parent = current();
        if (name == "svg" || name == "math") {
            if (!tag.selfClosing) {
                Reading inside;
                inside.space = name == "svg" ? Reading::Space::Svg : Reading::Space::MathML;
                inside.htmlStartTags = false;
                push(tag, lt, inside.space, inside);
            }
            return tag.end;
        }
        if (name == "plaintext")
            return std::nullopt;
        switch (kindOf(name)) {
        case TagKind::RawText:
            return rawTextEndAt(data_, size_, tag.end, name);
        case TagKind::ScriptData:
            return scriptEndAt(data_, size_, tag.end);
        case TagKind::Void:
        case TagKind::SelfClosing:
            return tag.end;
        case TagKind::Counted:
            break;
        }
        // A new link first closes the one the parser still holds for
        // reopening.
        if (name == "a")
            removePending(nameID(name));
        // An HTML element written "<div/>" still opens.
        Reading inside;
        inside.inTable = (parent.inTable || name == "table") && name != "template";
        inside.inSelect = name == "select";
        push(tag, lt, Reading::Space::Html, inside);
        return tag.end;
    }

    qsizetype foreignStartTag(const ScannedTag& tag, qsizetype lt, const Reading& parent)
    {
        if (tag.selfClosing)
            return tag.end;
        const std::string& name = tag.name;
        Reading inside;
        inside.space = parent.space;
        inside.htmlStartTags = false;
        if (parent.space == Reading::Space::Svg) {
            inside.htmlStartTags = isNameIn(name, { "foreignobject", "desc", "title" });
        } else if (isNameIn(name, { "mi", "mo", "mn", "ms", "mtext" })) {
            inside.htmlStartTags = true;
            inside.mathText = true;
        } else if (name == "annotation-xml") {
            inside.annotation = true;
            inside.htmlStartTags = tag.encoding == "text/html" || tag.encoding == "application/xhtml+xml";
        }
        push(tag, lt, parent.space, inside);
        return tag.end;
    }

    const QByteArray& utf8_;
    const char* data_;
    qsizetype size_;
    size_t maxDepth_;
    std::unordered_map<std::string, quint32> names_; // each tag name once, by number
    const quint32 select_ = nameID("select");
    const quint32 template_ = nameID("template");
    const quint32 table_ = nameID("table");
    const quint32 html_ = nameID("html");
    const quint32 form_ = nameID("form");
    std::vector<ScannedElement> open_;
    std::vector<PendingFormatting> pending_;
    QHash<QByteArray, int> pendingCounts_;
    QByteArray out_;
    bool dropped_ = false;
    qsizetype copiedTo_ = 0; // bytes before this are in `out_` (once something was dropped)
};

} // namespace

QByteArray HtmlNestingLimit::limited(const QByteArray& utf8, int maxDepth)
{
    return NestingScanner(utf8, maxDepth).run();
}

} // namespace quorvel
