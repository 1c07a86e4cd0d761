/*
 * Parses HTML with gumbo under limits of time and memory and answers selector queries over the
 * tree. HtmlDocument::parse() first looks in a process-wide cache of recent pages, then decodes
 * and parses, and remembers either the tree or the reason the parse was given up. A tree does not
 * change once parsed and may be shared by several documents; each document keeps its own set of
 * removed nodes, which queries and text reading skip. HtmlSelector compiles its text once, and one
 * walk over the tree can serve many selectors. Elements are plain pointers into a document's data,
 * so that data has to outlive them.
 */
#include "platform/html/html_document.h"

#include "platform/html/html_charset.h"
#include "platform/html/html_nesting_limit.h"

#include <QSet>

#include <gumbo.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace quorvel {

namespace {

// Everything gumbo allocates while it parses one page comes from here, so a
// parse can be stopped between any two allocations (gumbo allocates for every
// token and node) and all it held freed at once, and its memory is known.
class ParseArena {
public:
    // The time limit starts to run here and not in parse(), so an arena should be made right
    // before it is used.
    ParseArena(const HtmlParseLimits& limits)
        : deadline_(std::chrono::steady_clock::now() + limits.time)
        , memoryLimit_(limits.memory)
        , isCancelled_(limits.isCancelled)
    {
    }
    ~ParseArena()
    {
        // The list holds every block not yet released, so this frees a finished tree and the
        // remains of an abandoned parse alike; no gumbo destroy call is needed.
        while (head_) {
            Header* block = head_;
            head_ = block->next;
            std::free(block);
        }
    }
    ParseArena(const ParseArena&) = delete;
    ParseArena& operator=(const ParseArena&) = delete;

    // Both figures count the sizes gumbo asked for, without the headers put in front of the
    // blocks.
    qint64 held() const { return held_; }
    qint64 peak() const { return peak_; }

    // Parses under the limits: the output, or the reason the parse was given
    // up (the arena then still owns, and frees, all the parser took).
    std::optional<HtmlParseAbandoned::Reason> parse(const char* data, size_t size, GumboOutput*& output)
    {
        GumboOptions options = kGumboDefaultOptions;
        options.allocator = &ParseArena::allocate;
        options.deallocator = &ParseArena::release;
        options.userdata = this;
        // gumbo keeps every parse error with a copy of the open-element stack
        // unless told otherwise: nested inline tags would make its memory
        // quadratic. No reader looks at the errors, so none are kept.
        options.max_errors = 0;
        return guardedParse(options, data, size, output);
    }

private:
    // Stands directly before each block handed to gumbo. The alignment makes sizeof(Header) a
    // multiple of the strictest one, so the memory after it suits any type. The two links let
    // release() take out a block without searching.
    struct alignas(std::max_align_t) Header {
        Header* prev;
        Header* next;
        size_t size;
    };
    static constexpr int kCheckEvery = 256; // allocations between two looks at the clock

    // Only trivially destructible locals between setjmp and longjmp: the jump
    // leaves gumbo's C frames and this one.
    std::optional<HtmlParseAbandoned::Reason> guardedParse(
        const GumboOptions& options, const char* data, size_t size, GumboOutput*& output)
    {
        // Lives in this frame, so `escape_` may point to it only while this function runs; both
        // ways out reset it to null.
        jmp_buf escape;
        escape_ = &escape;
        // setjmp() returns 0 when first called. When abandon() jumps, it returns a second time
        // with 1, and the branch is taken.
        if (setjmp(escape) != 0) {
            escape_ = nullptr;
            return abandonedFor_;
        }
        output = gumbo_parse_with_options(&options, data, size);
        escape_ = nullptr;
        return std::nullopt;
    }

    [[noreturn]] void abandon(HtmlParseAbandoned::Reason reason)
    {
        // Kept in a member because longjmp() carries only an int; guardedParse() reads it after
        // the jump.
        abandonedFor_ = reason;
        std::longjmp(*escape_, 1);
    }

    // Runs before each allocation. Memory is compared every time, while the clock and the cancel
    // callback are consulted only at every 256th call, which keeps their cost small. A parse that
    // stops allocating is therefore not interrupted.
    void check(size_t size)
    {
        // Outside a parse there is no jump target, so no limit is applied.
        if (!escape_)
            return;
        // Reaching the limit exactly is allowed: with a limit of 1000 and 900 held, a request for
        // 100 passes and one for 101 ends the parse.
        if (held_ + qint64(size) > memoryLimit_)
            abandon(HtmlParseAbandoned::Reason::TooLarge);
        if (--untilCheck_ > 0)
            return;
        untilCheck_ = kCheckEvery;
        if (std::chrono::steady_clock::now() >= deadline_)
            abandon(HtmlParseAbandoned::Reason::TimedOut);
        if (isCancelled_ && isCancelled_())
            abandon(HtmlParseAbandoned::Reason::Cancelled);
    }

    static void* allocate(void* userdata, size_t size)
    {
        auto* arena = static_cast<ParseArena*>(userdata);
        // Comes before malloc(), so an abandoned request leaves no block outside the list and the
        // counters as they were.
        arena->check(size);
        auto* block = static_cast<Header*>(std::malloc(sizeof(Header) + size));
        // During a parse a failed malloc() ends like an exceeded memory limit. Outside one there
        // is nowhere to jump.
        if (!block) {
            if (arena->escape_)
                arena->abandon(HtmlParseAbandoned::Reason::TooLarge);
            std::abort();
        }
        block->prev = nullptr;
        block->next = arena->head_;
        block->size = size;
        if (arena->head_)
            arena->head_->prev = block;
        arena->head_ = block;
        arena->held_ += qint64(size);
        arena->peak_ = std::max(arena->peak_, arena->held_);
        // gumbo gets the address just past the header; release() steps back by one header to find
        // it again.
        return block + 1;
    }

    static void release(void* userdata, void* pointer)
    {
        if (!pointer)
            return;
        auto* arena = static_cast<ParseArena*>(userdata);
        Header* block = static_cast<Header*>(pointer) - 1;
        // A block without a predecessor is the head of the list, so `head_` has to move on to its
        // successor.
        if (block->prev)
            block->prev->next = block->next;
        else
            arena->head_ = block->next;
        if (block->next)
            block->next->prev = block->prev;
        arena->held_ -= qint64(block->size);
        std::free(block);
    }

    Header* head_ = nullptr;
    qint64 held_ = 0;
    qint64 peak_ = 0;
    std::chrono::steady_clock::time_point deadline_;
    qint64 memoryLimit_;
    // May be empty, which means the parse cannot be cancelled; check() tests for that before
    // calling it.
    std::function<bool()> isCancelled_;
    int untilCheck_ = kCheckEvery;
    jmp_buf* escape_ = nullptr;
    HtmlParseAbandoned::Reason abandonedFor_ = HtmlParseAbandoned::Reason::Cancelled;
};

// One parsed page, shared by every document that reads it.
struct HtmlTree {
    // Must not change after the parse: tagOf() and innerHtml() read from it through gumbo's
    // pointers and offsets.
    QByteArray utf8; // gumbo's source positions point into these bytes
    std::unique_ptr<ParseArena> arena; // owns the output
    GumboOutput* output = nullptr;
};

// The key is the raw bytes with the charset as declared, not as detected, so the same bytes under
// two labels take two entries.
struct CachedPage {
    QByteArray bytes;
    QString charset;
    std::shared_ptr<const HtmlTree> tree; // null when the parse was given up
    // A parse given up over its time or memory, and the limits it had: a
    // reader allowed no more would only pay for the same failure again.
    std::optional<HtmlParseAbandoned::Reason> abandoned;
    std::chrono::steady_clock::duration time {};
    qint64 memory = 0;

    // Counts only the parser's memory, not the page's bytes. An abandoned parse weighs nothing, so
    // only the number of pages limits such entries.
    qint64 held() const { return tree ? tree->arena->held() : 0; }
};

struct PageCache {
    std::mutex mutex;
    std::deque<CachedPage> pages; // the most recent first
};

PageCache& pageCache()
{
    static PageCache* const cache = new PageCache; // never destroyed: parses may run on pool threads at exit
    return *cache;
}

// The page's tree when it was parsed lately; throws HtmlParseAbandoned when
// its parse was given up under limits no looser than `limits`.
std::shared_ptr<const HtmlTree> cachedTree(const QByteArray& bytes, const QString& charset, const HtmlParseLimits& limits)
{
    PageCache& cache = pageCache();
    std::lock_guard lock(cache.mutex);
    for (auto it = cache.pages.begin(); it != cache.pages.end(); ++it) {
        // The charset is compared first because it is short; the bytes may be a whole page.
        if (it->charset != charset || it->bytes != bytes)
            continue;
        // One looser limit is enough to try again. After a failure at 2 seconds, a reader with 5
        // seconds gets null and parses anew, while one with the same limits or tighter ones gets
        // the exception below.
        if (it->abandoned && (limits.time > it->time || limits.memory > it->memory))
            return nullptr;
        // Copied before the erase, which destroys the entry. Putting it back in front makes it the
        // last to be dropped by remember().
        CachedPage hit = *it;
        cache.pages.erase(it);
        cache.pages.push_front(hit);
        if (hit.abandoned)
            throw HtmlParseAbandoned(*hit.abandoned);
        return hit.tree;
    }
    return nullptr;
}

void remember(CachedPage page)
{
    // Tested before anything is dropped, so a page too large to keep does not empty the cache for
    // nothing.
    if (page.held() > HtmlDocument::kCachedBytes)
        return;
    std::deque<CachedPage> dropped; // freed outside the lock
    PageCache& cache = pageCache();
    // Declared after `dropped` and so destroyed before it: the mutex is free again by the time the
    // dropped trees are freed.
    std::lock_guard lock(cache.mutex);
    // The page may be here already, for example when two threads parsed it at once or when a retry
    // under looser limits replaces a failure. Only one entry per key may stay.
    for (auto it = cache.pages.begin(); it != cache.pages.end(); ++it) {
        if (it->charset == page.charset && it->bytes == page.bytes) {
            dropped.push_back(std::move(*it));
            cache.pages.erase(it);
            break;
        }
    }
    cache.pages.push_front(std::move(page));
    // Adds up from the newest entry and cuts at the first that breaks a limit, together with all
    // older ones. With room for 100 bytes and pages of 60, 30 and 20, the sum reaches 110 at the
    // third, which goes.
    qint64 held = 0;
    for (size_t i = 0; i < cache.pages.size(); ++i) {
        held += cache.pages[i].held();
        if (int(i) >= HtmlDocument::kCachedPages || held > HtmlDocument::kCachedBytes) {
            dropped.insert(dropped.end(), std::make_move_iterator(cache.pages.begin() + qsizetype(i)),
                std::make_move_iterator(cache.pages.end()));
            cache.pages.erase(cache.pages.begin() + qsizetype(i), cache.pages.end());
            break;
        }
    }
}

} // namespace

// The form used for matching. Each chain is one alternative between commas, its compounds in the
// order written, so the last one describes the element being looked for. A chain is never empty,
// because SelectorReader throws on an empty alternative.
struct HtmlSelector::Compiled {
    struct Condition {
        QByteArray name; // lower case
        std::optional<QByteArray> value; // trimmed
    };
    struct Compound {
        bool anyTag = true;
        GumboTag tag = GUMBO_TAG_UNKNOWN;
        QByteArray unknownTag; // lower case, for a tag gumbo does not know
        std::vector<Condition> conditions;
    };
    std::vector<std::vector<Compound>> chains;
};

// What one document adds to a shared tree. Removal only records node addresses in `removed`; the
// tree stays untouched, and each reader has to leave those nodes out itself.
struct HtmlDocumentData {
    std::shared_ptr<const HtmlTree> tree;
    QSet<const void*> removed;
    QUrl base;
};

namespace {

const GumboNode* asNode(const void* node)
{
    return static_cast<const GumboNode*>(node);
}

// gumbo gives template elements a node type of their own but stores them in the same `element`
// member. The document node is neither type, which is where walks up through parents stop.
bool isElementNode(const GumboNode* node)
{
    return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
}

QString tagOf(const GumboNode* node)
{
    const GumboElement& element = node->v.element;
    if (element.tag != GUMBO_TAG_UNKNOWN)
        return QString::fromLatin1(gumbo_normalized_tagname(element.tag));
    // gumbo gives every tag it does not know the same value, so the name is taken from the source.
    // The call shrinks the piece from the whole tag to its name; it works on a copy, so the tree
    // keeps the original.
    GumboStringPiece piece = element.original_tag;
    gumbo_tag_from_original_text(&piece);
    return QString::fromUtf8(piece.data, qsizetype(piece.length)).toLower();
}

const GumboAttribute* attributeOf(const GumboNode* node, const QString& name)
{
    return gumbo_get_attribute(&node->v.element.attributes, name.toLower().toUtf8().constData());
}

bool isAsciiSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The value with ASCII white space trimmed equals `expected` (trimmed), ASCII
// letters compared without case.
bool valueEquals(const char* value, const QByteArray& expected)
{
    // Trims in place without allocating, as this runs for each candidate attribute. The value "
    // Foo " shrinks to 3 bytes and equals "foo". `expected` must come already trimmed, which the
    // HtmlSelector constructor sees to.
    size_t length = std::strlen(value);
    while (length > 0 && isAsciiSpace(*value)) {
        ++value;
        --length;
    }
    while (length > 0 && isAsciiSpace(value[length - 1]))
        --length;
    return length == size_t(expected.size()) && qstrnicmp(value, qsizetype(length), expected.constData(), expected.size()) == 0;
}

bool compoundMatches(const HtmlSelector::Compiled::Compound& compound, const GumboNode* node)
{
    const GumboElement& element = node->v.element;
    if (!compound.anyTag) {
        if (element.tag != compound.tag)
            return false;
        // Two different unknown tags have the same enum value, so their names decide.
        if (compound.tag == GUMBO_TAG_UNKNOWN && tagOf(node).toUtf8() != compound.unknownTag)
            return false;
    }
    for (const HtmlSelector::Compiled::Condition& condition : compound.conditions) {
        const GumboAttribute* attribute = gumbo_get_attribute(&element.attributes, condition.name.constData());
        if (!attribute)
            return false;
        // A condition without a value asks only that the attribute is present.
        if (condition.value && !valueEquals(attribute->value, *condition.value))
            return false;
    }
    return true;
}

// Matches from right to left: `index` is the compound this node must satisfy, and the ones before
// it must be found among its ancestors, in order. For "table tr td" a td is tested first, then
// some tr above it, then a table above that tr.
bool chainMatches(const std::vector<HtmlSelector::Compiled::Compound>& chain, size_t index, const GumboNode* node)
{
    if (!compoundMatches(chain[index], node))
        return false;
    if (index == 0)
        return true;
    // If the nearest matching ancestor leads nowhere, the loop tries those further up. It does not
    // stop at the element a query started from, so ancestors outside that subtree count too.
    for (const GumboNode* up = node->parent; up && isElementNode(up); up = up->parent) {
        if (chainMatches(chain, index - 1, up))
            return true;
    }
    return false;
}

bool matches(const HtmlSelector& selector, const GumboNode* node)
{
    for (const auto& chain : selector.compiled().chains) {
        if (chainMatches(chain, chain.size() - 1, node))
            return true;
    }
    return false;
}

// Elements of the subtree in document order, removed subtrees left out,
// until `visit` answers false.
template <typename Visit>
void walkElements(const HtmlDocumentData& data, const GumboNode* root, Visit&& visit)
{
    // An explicit stack keeps deep pages from using up the call stack. The root itself is visited
    // as well.
    std::vector<const GumboNode*> stack { root };
    const bool anyRemoved = !data.removed.isEmpty();
    while (!stack.empty()) {
        const GumboNode* node = stack.back();
        stack.pop_back();
        // The children of a removed node are never pushed, so marking the top node hides its whole
        // subtree.
        if (!isElementNode(node) || (anyRemoved && data.removed.contains(node)))
            continue;
        if (!visit(node))
            return;
        const GumboVector& children = node->v.element.children;
        // Pushed last to first, so that the first child is popped next and the order is that of
        // the document.
        for (unsigned i = children.length; i-- > 0;)
            stack.push_back(static_cast<const GumboNode*>(children.data[i]));
    }
}

// Serves all selectors in a single walk; list i of the result belongs to selector i. A negative or
// missing limit means every match, and zero means none.
QList<QList<HtmlElement>> selectEachIn(const HtmlDocumentData& data, const GumboNode* root,
    const QList<HtmlSelector>& selectors, const QList<qsizetype>& limits,
    const std::function<HtmlElement(const GumboNode*)>& wrap)
{
    QList<QList<HtmlElement>> found(selectors.size());
    std::vector<qsizetype> wanted(size_t(selectors.size()), -1); // -1: every match
    // Selectors without a limit never lower this count, so the walk can stop early only when each
    // one has a limit. With limits 1 and -1 the whole subtree is visited.
    qsizetype open = selectors.size(); // selectors that still want matches
    for (qsizetype i = 0; i < selectors.size() && i < limits.size(); ++i) {
        wanted[size_t(i)] = limits[i] < 0 ? -1 : limits[i];
        if (limits[i] == 0)
            --open;
    }
    if (open == 0)
        return found;
    walkElements(data, root, [&](const GumboNode* node) {
        for (qsizetype i = 0; i < selectors.size(); ++i) {
            const qsizetype limit = wanted[size_t(i)];
            // A selector that has its fill is passed over, which also ensures that the count below
            // drops only once for it.
            if (limit >= 0 && found[i].size() >= limit)
                continue;
            if (!matches(selectors[i], node))
                continue;
            found[i].append(wrap(node));
            // False ends the walk, as soon as the last open selector has reached its limit.
            if (limit >= 0 && found[i].size() == limit && --open == 0)
                return false;
        }
        return true;
    });
    return found;
}

// Elements that separate words. Two list items "A" and "B" read as "A B", while the same letters
// in two spans read as "AB".
bool breaksText(GumboTag tag)
{
    switch (tag) {
    case GUMBO_TAG_ADDRESS: case GUMBO_TAG_ARTICLE: case GUMBO_TAG_ASIDE: case GUMBO_TAG_BLOCKQUOTE: case GUMBO_TAG_BR:
    case GUMBO_TAG_DD: case GUMBO_TAG_DIV: case GUMBO_TAG_DL: case GUMBO_TAG_DT: case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_FIGURE: case GUMBO_TAG_FOOTER: case GUMBO_TAG_FORM: case GUMBO_TAG_H1: case GUMBO_TAG_H2:
    case GUMBO_TAG_H3: case GUMBO_TAG_H4: case GUMBO_TAG_H5: case GUMBO_TAG_H6: case GUMBO_TAG_HEADER: case GUMBO_TAG_HR:
    case GUMBO_TAG_LI: case GUMBO_TAG_MAIN: case GUMBO_TAG_NAV: case GUMBO_TAG_OL: case GUMBO_TAG_P: case GUMBO_TAG_PRE:
    case GUMBO_TAG_SECTION: case GUMBO_TAG_TABLE: case GUMBO_TAG_TD: case GUMBO_TAG_TH: case GUMBO_TAG_TR:
    case GUMBO_TAG_UL: case GUMBO_TAG_TITLE: case GUMBO_TAG_BODY:
        return true;
    default:
        return false;
    }
}
bool isTextWhitespace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == QChar(0xA0);
}

// Turns each run of white space into one space and drops it at both ends: "  a \n b " becomes "a
// b". A space is written only when another character follows, so none is left at the end, and the
// test for empty output suppresses those at the start.
QString normalised(const QString& raw)
{
    QString out;
    out.reserve(raw.size());
    bool pendingSpace = false;
    for (const QChar c : raw) {
        if (isTextWhitespace(c)) {
            pendingSpace = !out.isEmpty();
            continue;
        }
        if (pendingSpace)
            out.append(u' ');
        pendingSpace = false;
        out.append(c);
    }
    return out;
}

// Collects the text as UTF-8 and tidies it once at the end, so the extra spaces put around blocks
// do no harm. Script, style, template and noscript give nothing, even when one of them is the
// root.
QString textOf(const HtmlDocumentData& data, const GumboNode* root)
{
    QByteArray raw;
    QList<const GumboNode*> stack { root };
    while (!stack.isEmpty()) {
        const GumboNode* node = stack.takeLast();
        if (!node) { // the end of a block
            raw.append(' ');
            continue;
        }
        if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA) {
            raw.append(node->v.text.text);
            continue;
        }
        if (!isElementNode(node) || data.removed.contains(node))
            continue;
        const GumboTag tag = node->v.element.tag;
        if (tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_TEMPLATE || tag == GUMBO_TAG_NOSCRIPT)
            continue;
        const bool block = breaksText(tag);
        if (block) {
            raw.append(' ');
            // The null marker goes below the children on the stack, so it is popped after all of
            // them and puts a space after the block too.
            stack.append(nullptr);
        }
        const GumboVector& children = node->v.element.children;
        for (unsigned i = children.length; i-- > 0;)
            stack.append(static_cast<const GumboNode*>(children.data[i]));
    }
    return normalised(QString::fromUtf8(raw));
}

std::optional<HtmlElement> firstOf(const QList<HtmlElement>& list)
{
    return list.isEmpty() ? std::nullopt : std::optional<HtmlElement>(list.first());
}

// Reads one selector alternative list; see HtmlSelector.
class SelectorReader {
public:
    explicit SelectorReader(const QString& text)
        : text_(text)
    {
    }

    // Splits at commas into alternatives and at white space into compounds: "div p, a[href]" gives
    // a chain of two and a chain of one. Empty text, a doubled comma and a trailing comma all
    // throw, since each leaves an empty chain.
    QList<HtmlSelector::Chain> read()
    {
        QList<HtmlSelector::Chain> alternatives;
        HtmlSelector::Chain chain;
        for (;;) {
            skipSpace();
            if (atEnd() || peek() == u',') {
                if (chain.isEmpty())
                    throw HtmlError("Malformed selector: " + text_.toStdString());
                alternatives.append(chain);
                chain.clear();
                if (atEnd())
                    return alternatives;
                ++at_;
                continue;
            }
            // compound() either moves forward or throws, so the loop ends. Signs outside this
            // grammar, such as > or a dot, start no compound and are reported as malformed.
            chain.append(compound());
        }
    }

private:
    bool atEnd() const { return at_ >= text_.size(); }
    QChar peek() const { return text_.at(at_); }
    void skipSpace()
    {
        while (!atEnd() && peek().isSpace())
            ++at_;
    }
    // The star counts as a name so that it can stand for any tag, and the colon so that a prefixed
    // name stays in one piece.
    static bool isNameChar(QChar c) { return c.isLetterOrNumber() || c == u'-' || c == u'_' || c == u'*' || c == u':'; }

    QString name()
    {
        const qsizetype start = at_;
        while (!atEnd() && isNameChar(peek()))
            ++at_;
        return text_.mid(start, at_ - start).toLower();
    }

    HtmlSelector::Compound compound()
    {
        HtmlSelector::Compound compound;
        compound.tag = name();
        // Conditions may follow each other directly, and all of them must hold:
        // "a[href][rel=next]" gives one compound with two conditions.
        while (!atEnd() && peek() == u'[') {
            ++at_;
            skipSpace();
            HtmlSelector::Condition condition;
            condition.name = name();
            skipSpace();
            if (condition.name.isEmpty() || atEnd())
                throw HtmlError("Malformed selector: " + text_.toStdString());
            if (peek() == u'=') {
                ++at_;
                skipSpace();
                condition.value = value();
                skipSpace();
            }
            if (atEnd() || peek() != u']')
                throw HtmlError("Malformed selector: " + text_.toStdString());
            ++at_;
            compound.conditions.append(condition);
        }
        if (compound.tag.isEmpty() && compound.conditions.isEmpty())
            throw HtmlError("Malformed selector: " + text_.toStdString());
        return compound;
    }

    QString value()
    {
        // A quoted value runs to the next quote of the same kind and is taken as it stands, so it
        // may contain a closing bracket. There is no escape sign. An unquoted one ends at the
        // bracket and is trimmed.
        if (!atEnd() && (peek() == u'"' || peek() == u'\'')) {
            const QChar quote = peek();
            const qsizetype end = text_.indexOf(quote, at_ + 1);
            if (end < 0)
                throw HtmlError("Malformed selector: " + text_.toStdString());
            const QString result = text_.mid(at_ + 1, end - at_ - 1);
            at_ = end + 1;
            return result;
        }
        const qsizetype start = at_;
        while (!atEnd() && peek() != u']')
            ++at_;
        return text_.mid(start, at_ - start).trimmed();
    }

    // Only a reference, so the text must outlive the reader; the HtmlSelector constructor uses the
    // reader up within one expression.
    const QString& text_;
    qsizetype at_ = 0;
};

} // namespace

HtmlSelector::HtmlSelector(const QString& text)
    : alternatives_(SelectorReader(text).read())
{
    // Translates the chains into gumbo's terms once, so that matching compares tag numbers and
    // ready UTF-8 names rather than converting for each node.
    auto compiled = std::make_shared<Compiled>();
    for (const Chain& chain : alternatives_) {
        std::vector<Compiled::Compound> compounds;
        for (const Compound& compound : chain) {
            Compiled::Compound made;
            made.anyTag = compound.tag.isEmpty() || compound.tag == QLatin1String("*");
            if (!made.anyTag) {
                const QByteArray name = compound.tag.toUtf8();
                made.tag = gumbo_tagn_enum(name.constData(), unsigned(name.size()));
                // Kept because the enum alone cannot tell unknown tags apart; see
                // compoundMatches().
                if (made.tag == GUMBO_TAG_UNKNOWN)
                    made.unknownTag = name;
            }
            for (const Condition& condition : compound.conditions) {
                Compiled::Condition compiledCondition;
                compiledCondition.name = condition.name.toLower().toUtf8();
                if (condition.value)
                    compiledCondition.value = condition.value->toUtf8().trimmed();
                made.conditions.push_back(std::move(compiledCondition));
            }
            compounds.push_back(std::move(made));
        }
        compiled->chains.push_back(std::move(compounds));
    }
    compiled_ = std::move(compiled);
}

HtmlParseAbandoned::HtmlParseAbandoned(Reason reason)
    : HtmlError(reason == Reason::Cancelled ? "The page's parse was cancelled."
            : reason == Reason::TimedOut    ? "The page took too long to read."
                                            : "The page needs too much memory to parse.")
    , reason_(reason)
{
}

QString HtmlElement::tagName() const
{
    return tagOf(asNode(node_));
}

// A missing attribute gives a null string, which isEmpty() cannot tell from an empty value;
// hasAttribute() makes the difference.
QString HtmlElement::attribute(const QString& name) const
{
    const GumboAttribute* attribute = attributeOf(asNode(node_), name);
    return attribute ? QString::fromUtf8(attribute->value) : QString();
}

bool HtmlElement::hasAttribute(const QString& name) const
{
    return attributeOf(asNode(node_), name) != nullptr;
}

QString HtmlElement::text() const
{
    return textOf(*document_, asNode(node_));
}

// Returns the source text as it was parsed, so elements removed from the document still appear in
// it.
QString HtmlElement::innerHtml() const
{
    const GumboElement& element = asNode(node_)->v.element;
    const QByteArray& source = document_->tree->utf8;
    // Offsets count UTF-8 bytes, so the slice is cut before decoding. A start tag of 3 bytes at
    // offset 10 with its end tag at 15 gives the bytes 13 and 14. Elements gumbo added itself have
    // no tag text, and the length test below sends them to the fallback.
    const qsizetype from = qsizetype(element.start_pos.offset + element.original_tag.length);
    const qsizetype to = qsizetype(element.end_pos.offset);
    if (element.original_tag.length > 0 && element.original_end_tag.length > 0 && to >= from && to <= source.size())
        return QString::fromUtf8(source.constData() + from, to - from);
    // No end tag in the source: the text children stand for the content.
    QByteArray raw;
    // Only direct text children are joined; text inside child elements is left out.
    for (unsigned i = 0; i < element.children.length; ++i) {
        const auto* child = static_cast<const GumboNode*>(element.children.data[i]);
        if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE || child->type == GUMBO_NODE_CDATA)
            raw.append(child->v.text.text);
    }
    return QString::fromUtf8(raw);
}

QList<HtmlElement> HtmlElement::select(const HtmlSelector& selector) const
{
    return selectEach({ selector }).constFirst();
}

QList<QList<HtmlElement>> HtmlElement::selectEach(const QList<HtmlSelector>& selectors, const QList<qsizetype>& limits) const
{
    const HtmlDocumentData* document = document_;
    return selectEachIn(*document_, asNode(node_), selectors, limits,
        [document](const GumboNode* node) { return HtmlElement(document, node); });
}

QList<HtmlElement> HtmlElement::children() const
{
    QList<HtmlElement> result;
    const GumboVector& children = asNode(node_)->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
        const auto* child = static_cast<const GumboNode*>(children.data[i]);
        if (isElementNode(child) && !document_->removed.contains(child))
            result.append(HtmlElement(document_, child));
    }
    return result;
}

// Answers nothing for the topmost element, whose parent is the document node. Removal is not
// looked at here.
std::optional<HtmlElement> HtmlElement::parent() const
{
    const GumboNode* up = asNode(node_)->parent;
    if (!up || !isElementNode(up))
        return std::nullopt;
    return HtmlElement(document_, up);
}

HtmlDocument HtmlDocument::parse(const QByteArray& bytes, const QUrl& base, const QString& declaredCharset,
    const HtmlParseLimits& limits)
{
    // A tree already parsed is handed out whatever the limits, since reading it costs no parse.
    // The new document shares the tree but starts with no removals.
    if (std::shared_ptr<const HtmlTree> tree = cachedTree(bytes, declaredCharset, limits)) {
        HtmlDocument document;
        document.data_ = std::make_shared<HtmlDocumentData>();
        document.data_->tree = std::move(tree);
        document.data_->base = base;
        return document;
    }
    try {
        // Parsing runs without the cache's lock, so other threads can go on; two of them may parse
        // the same page, and remember() then keeps one.
        HtmlDocument document = parseText(HtmlCharset::decode(bytes, declaredCharset), base, limits);
        remember({ bytes, declaredCharset, document.data_->tree, std::nullopt, {}, 0 });
        return document;
    } catch (const HtmlParseAbandoned& abandoned) {
        // A cancelled parse says nothing about the page.
        if (abandoned.reason() != HtmlParseAbandoned::Reason::Cancelled)
            remember({ bytes, declaredCharset, nullptr, abandoned.reason(), limits.time, limits.memory });
        throw;
    }
}

HtmlDocument HtmlDocument::parseText(const QString& text, const QUrl& base, const HtmlParseLimits& limits)
{
    auto tree = std::make_shared<HtmlTree>();
    // gumbo parses the limited text, so all source offsets refer to this copy and not to the
    // page's own bytes.
    tree->utf8 = HtmlNestingLimit::limited(text.toUtf8());
    tree->arena = std::make_unique<ParseArena>(limits);
    // Throwing drops the last reference to the tree, and with it the arena and all the parser had
    // allocated.
    if (const auto abandoned = tree->arena->parse(tree->utf8.constData(), size_t(tree->utf8.size()), tree->output))
        throw HtmlParseAbandoned(*abandoned);
    if (!tree->output || !tree->output->root)
        throw HtmlError("The page could not be parsed as HTML.");
    HtmlDocument document;
    document.data_ = std::make_shared<HtmlDocumentData>();
    document.data_->tree = std::move(tree);
    document.data_->base = base;
    return document;
}

QUrl HtmlDocument::base() const
{
    return data_->base;
}

qint64 HtmlDocument::memoryHeld() const
{
    return data_->tree->arena->held();
}

qint64 HtmlDocument::peakMemory() const
{
    return data_->tree->arena->peak();
}

bool HtmlDocument::sharesTreeWith(const HtmlDocument& other) const
{
    return data_->tree == other.data_->tree;
}

QList<HtmlElement> HtmlDocument::select(const HtmlSelector& selector) const
{
    const auto root = this->root();
    return root ? root->select(selector) : QList<HtmlElement>();
}

QList<QList<HtmlElement>> HtmlDocument::selectEach(const QList<HtmlSelector>& selectors, const QList<qsizetype>& limits) const
{
    const auto root = this->root();
    // Without a root there is still one empty list per selector, so callers may index the result
    // as usual.
    return root ? root->selectEach(selectors, limits) : QList<QList<HtmlElement>>(selectors.size());
}

// Compiles the selector on each call and throws HtmlError when it is malformed. The limit of 1
// ends the walk at the first match.
std::optional<HtmlElement> HtmlDocument::first(const QString& selector) const
{
    const auto root = this->root();
    return root ? firstOf(root->selectEach({ HtmlSelector(selector) }, { 1 }).constFirst()) : std::nullopt;
}

std::optional<HtmlElement> HtmlDocument::root() const
{
    const GumboNode* root = data_->tree->output->root;
    if (!root || data_->removed.contains(root))
        return std::nullopt;
    // The element gets a bare pointer to this document's data and does not keep it alive.
    return HtmlElement(data_.get(), root);
}

std::optional<HtmlElement> HtmlDocument::body() const
{
    const auto root = this->root();
    if (!root)
        return std::nullopt;
    // Only direct children of the root are considered, and children() has already left out removed
    // ones.
    for (const HtmlElement& child : root->children()) {
        if (child.tagName() == QLatin1String("body"))
            return child;
    }
    return std::nullopt;
}

QString HtmlDocument::title() const
{
    const auto title = first(QStringLiteral("title"));
    return title ? title->text() : QString();
}

void HtmlDocument::remove(const QList<HtmlElement>& elements)
{
    // Other documents over the same tree keep their own removals; elements
    // taken from this document before keep reading it as it was.
    if (data_.use_count() > 1)
        data_ = std::make_shared<HtmlDocumentData>(*data_);
    // Only the given nodes are recorded; their descendants vanish from queries because walks do
    // not enter a removed node.
    for (const HtmlElement& element : elements)
        data_->removed.insert(element.identity());
}

} // namespace quorvel
