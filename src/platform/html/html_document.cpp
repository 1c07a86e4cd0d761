#include "platform/html/html_document.h"

#include "platform/html/html_charset.h"

#include <QSet>

#include <gumbo.h>

#include <utility>

namespace quorvel {

namespace {

// gumbo keeps every parse error with a copy of the open-element stack unless
// told otherwise: nested inline tags would make its memory quadratic. No
// reader looks at the errors, so none are kept.
const GumboOptions& parseOptions()
{
    static const GumboOptions options = [] {
        GumboOptions made = kGumboDefaultOptions;
        made.max_errors = 0;
        return made;
    }();
    return options;
}

} // namespace

struct HtmlDocumentData {
    QByteArray utf8; // gumbo's source positions point into these bytes
    GumboOutput* output = nullptr;
    QSet<const void*> removed;
    QUrl base;

    ~HtmlDocumentData()
    {
        if (output)
            gumbo_destroy_output(&parseOptions(), output);
    }
};

namespace {

const GumboNode* asNode(const void* node)
{
    return static_cast<const GumboNode*>(node);
}

bool isElementNode(const GumboNode* node)
{
    return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
}

QString tagOf(const GumboNode* node)
{
    const GumboElement& element = node->v.element;
    if (element.tag != GUMBO_TAG_UNKNOWN)
        return QString::fromLatin1(gumbo_normalized_tagname(element.tag));
    GumboStringPiece piece = element.original_tag;
    gumbo_tag_from_original_text(&piece);
    return QString::fromUtf8(piece.data, qsizetype(piece.length)).toLower();
}

const GumboAttribute* attributeOf(const GumboNode* node, const QString& name)
{
    return gumbo_get_attribute(&node->v.element.attributes, name.toLower().toUtf8().constData());
}

bool equalsIgnoringAsciiCase(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool compoundMatches(const HtmlSelector::Compound& compound, const GumboNode* node)
{
    if (!compound.tag.isEmpty() && compound.tag != QLatin1String("*") && compound.tag != tagOf(node))
        return false;
    for (const HtmlSelector::Condition& condition : compound.conditions) {
        const GumboAttribute* attribute = attributeOf(node, condition.name);
        if (!attribute)
            return false;
        if (condition.value
            && !equalsIgnoringAsciiCase(QString::fromUtf8(attribute->value).trimmed(), condition.value->trimmed()))
            return false;
    }
    return true;
}

bool chainMatches(const HtmlSelector::Chain& chain, qsizetype index, const GumboNode* node)
{
    if (!compoundMatches(chain[index], node))
        return false;
    if (index == 0)
        return true;
    for (const GumboNode* up = node->parent; up && isElementNode(up); up = up->parent) {
        if (chainMatches(chain, index - 1, up))
            return true;
    }
    return false;
}

bool matches(const HtmlSelector& selector, const GumboNode* node)
{
    for (const HtmlSelector::Chain& chain : selector.alternatives()) {
        if (chainMatches(chain, chain.size() - 1, node))
            return true;
    }
    return false;
}

// Elements of the subtree in document order, removed subtrees left out.
template <typename Visit>
void walkElements(const HtmlDocumentData& data, const GumboNode* root, Visit&& visit)
{
    QList<const GumboNode*> stack { root };
    while (!stack.isEmpty()) {
        const GumboNode* node = stack.takeLast();
        if (!isElementNode(node) || data.removed.contains(node))
            continue;
        visit(node);
        const GumboVector& children = node->v.element.children;
        for (unsigned i = children.length; i-- > 0;)
            stack.append(static_cast<const GumboNode*>(children.data[i]));
    }
}

bool breaksText(const QString& tag)
{
    static const QSet<QString> kBlocks = { QStringLiteral("address"), QStringLiteral("article"), QStringLiteral("aside"),
        QStringLiteral("blockquote"), QStringLiteral("br"), QStringLiteral("dd"), QStringLiteral("div"), QStringLiteral("dl"),
        QStringLiteral("dt"), QStringLiteral("figcaption"), QStringLiteral("figure"), QStringLiteral("footer"),
        QStringLiteral("form"), QStringLiteral("h1"), QStringLiteral("h2"), QStringLiteral("h3"), QStringLiteral("h4"),
        QStringLiteral("h5"), QStringLiteral("h6"), QStringLiteral("header"), QStringLiteral("hr"), QStringLiteral("li"),
        QStringLiteral("main"), QStringLiteral("nav"), QStringLiteral("ol"), QStringLiteral("p"), QStringLiteral("pre"),
        QStringLiteral("section"), QStringLiteral("table"), QStringLiteral("td"), QStringLiteral("th"), QStringLiteral("tr"),
        QStringLiteral("ul"), QStringLiteral("title"), QStringLiteral("body") };
    return kBlocks.contains(tag);
}

bool isTextWhitespace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == QChar(0xA0);
}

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
        const bool block = breaksText(tagOf(node));
        if (block) {
            raw.append(' ');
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

    const QString& text_;
    qsizetype at_ = 0;
};

} // namespace

HtmlSelector::HtmlSelector(const QString& text)
    : alternatives_(SelectorReader(text).read())
{
}

QString HtmlElement::tagName() const
{
    return tagOf(asNode(node_));
}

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

QString HtmlElement::innerHtml() const
{
    const GumboElement& element = asNode(node_)->v.element;
    const qsizetype from = qsizetype(element.start_pos.offset + element.original_tag.length);
    const qsizetype to = qsizetype(element.end_pos.offset);
    if (element.original_tag.length > 0 && element.original_end_tag.length > 0 && to >= from
        && to <= document_->utf8.size())
        return QString::fromUtf8(document_->utf8.constData() + from, to - from);
    // No end tag in the source: the text children stand for the content.
    QByteArray raw;
    for (unsigned i = 0; i < element.children.length; ++i) {
        const auto* child = static_cast<const GumboNode*>(element.children.data[i]);
        if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE || child->type == GUMBO_NODE_CDATA)
            raw.append(child->v.text.text);
    }
    return QString::fromUtf8(raw);
}

QList<HtmlElement> HtmlElement::select(const HtmlSelector& selector) const
{
    QList<HtmlElement> found;
    walkElements(*document_, asNode(node_), [&](const GumboNode* node) {
        if (matches(selector, node))
            found.append(HtmlElement(document_, node));
    });
    return found;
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

std::optional<HtmlElement> HtmlElement::parent() const
{
    const GumboNode* up = asNode(node_)->parent;
    if (!up || !isElementNode(up))
        return std::nullopt;
    return HtmlElement(document_, up);
}

HtmlDocument HtmlDocument::parse(const QByteArray& bytes, const QUrl& base, const QString& declaredCharset)
{
    return parseText(HtmlCharset::decode(bytes, declaredCharset), base);
}

HtmlDocument HtmlDocument::parseText(const QString& text, const QUrl& base)
{
    HtmlDocument document;
    document.data_ = std::make_shared<HtmlDocumentData>();
    document.data_->utf8 = text.toUtf8();
    document.data_->base = base;
    document.data_->output = gumbo_parse_with_options(
        &parseOptions(), document.data_->utf8.constData(), size_t(document.data_->utf8.size()));
    if (!document.data_->output || !document.data_->output->root)
        throw HtmlError("The page could not be parsed as HTML.");
    return document;
}

QUrl HtmlDocument::base() const
{
    return data_->base;
}

QList<HtmlElement> HtmlDocument::select(const HtmlSelector& selector) const
{
    const auto root = this->root();
    return root ? root->select(selector) : QList<HtmlElement>();
}

std::optional<HtmlElement> HtmlDocument::first(const QString& selector) const
{
    return firstOf(select(selector));
}

std::optional<HtmlElement> HtmlDocument::root() const
{
    const GumboNode* root = data_->output->root;
    if (!root || data_->removed.contains(root))
        return std::nullopt;
    return HtmlElement(data_.get(), root);
}

std::optional<HtmlElement> HtmlDocument::body() const
{
    const auto root = this->root();
    if (!root)
        return std::nullopt;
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
    for (const HtmlElement& element : elements)
        data_->removed.insert(element.identity());
}

} // namespace quorvel
