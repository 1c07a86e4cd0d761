#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace quorvel {

class HtmlDocument;
struct HtmlDocumentData;

// A compiled selector: comma-separated alternatives of descendant chains of
// compound parts, each a type name (or "*") with [attr] and [attr=value]
// conditions; values may be quoted or bare (bare values may hold ":", "/",
// "+"). Names compare in lower case, values in ASCII case-insensitively.
class HtmlSelector {
public:
    explicit HtmlSelector(const QString& text); // throws HtmlError on a malformed selector

    struct Condition {
        QString name;
        std::optional<QString> value;
    };
    struct Compound {
        QString tag; // empty: any element
        QList<Condition> conditions;
    };
    using Chain = QList<Compound>;
    const QList<Chain>& alternatives() const { return alternatives_; }

    struct Compiled;
    const Compiled& compiled() const { return *compiled_; }

private:
    QList<Chain> alternatives_;
    std::shared_ptr<const Compiled> compiled_; // the form the matcher walks with
};

class HtmlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A parse given up before its end: cancelled by its caller, over its time
// limit, or holding more memory than allowed.
class HtmlParseAbandoned : public HtmlError {
public:
    enum class Reason { Cancelled, TimedOut, TooLarge };
    explicit HtmlParseAbandoned(Reason reason);
    Reason reason() const { return reason_; }

private:
    Reason reason_;
};

// What one parse may spend. The parser is stopped wherever it is once a
// limit is passed (it is checked as the parser takes memory, which it does
// for every node and token), and everything it held is freed at once.
struct HtmlParseLimits {
    static constexpr qint64 kDefaultMemory = qint64(256) << 20;
    static constexpr std::chrono::seconds kDefaultTime { 10 };

    std::chrono::steady_clock::duration time = kDefaultTime;
    qint64 memory = kDefaultMemory; // bytes the parser may hold at once
    std::function<bool()> isCancelled; // tested now and then while parsing
};

// One element of a parsed document; valid while its document lives.
class HtmlElement {
public:
    QString tagName() const; // lower case
    QString attribute(const QString& name) const; // empty when absent
    bool hasAttribute(const QString& name) const;
    // The text of the element and its descendants, whitespace runs collapsed
    // to one space and trimmed; scripts, styles and removed parts left out.
    QString text() const;
    // The element's source between its tags, as the page wrote it.
    QString innerHtml() const;
    // The matching elements in document order, this element included.
    QList<HtmlElement> select(const HtmlSelector& selector) const;
    QList<QList<HtmlElement>> selectEach(const QList<HtmlSelector>& selectors, const QList<qsizetype>& limits = {}) const;
    QList<HtmlElement> children() const; // element children, removed ones left out
    std::optional<HtmlElement> parent() const;

    bool operator==(const HtmlElement& other) const { return node_ == other.node_; }
    const void* identity() const { return node_; }

private:
    friend class HtmlDocument;
    HtmlElement(const HtmlDocumentData* document, const void* node)
        : document_(document)
        , node_(node)
    {
    }
    const HtmlDocumentData* document_;
    const void* node_;
};

// An HTML page parsed by gumbo after its bytes were decoded (HtmlCharset),
// its nesting bounded first (HtmlNestingLimit). The parsed tree is shared:
// the last few pages parsed are kept, so the readers of one page (its
// snapshot, its text, its typography, its preview) parse it once between
// them. Each document keeps its own base address and removals.
class HtmlDocument {
public:
    static constexpr int kCachedPages = 4;
    static constexpr qint64 kCachedBytes = qint64(64) << 20; // parser memory of the kept pages

    // Throws HtmlParseAbandoned when a limit stops the parse.
    static HtmlDocument parse(const QByteArray& bytes, const QUrl& base, const QString& declaredCharset = QString(),
        const HtmlParseLimits& limits = {});
    static HtmlDocument parseText(const QString& text, const QUrl& base, const HtmlParseLimits& limits = {});

    QUrl base() const;
    // The parser memory the tree holds, in bytes, and the most it held while
    // it was built.
    qint64 memoryHeld() const;
    qint64 peakMemory() const;
    // Whether two documents read the same parsed tree.
    bool sharesTreeWith(const HtmlDocument& other) const;

    QList<HtmlElement> select(const HtmlSelector& selector) const;
    // The matches of every selector, gathered in one walk of the document
    // (which ends once every limited selector has its matches): entry i holds
    // selector i's matches in document order, at most limits[i] of them when
    // that is given and not negative.
    QList<QList<HtmlElement>> selectEach(const QList<HtmlSelector>& selectors, const QList<qsizetype>& limits = {}) const;
    QList<HtmlElement> select(const QString& selector) const { return select(HtmlSelector(selector)); }
    std::optional<HtmlElement> first(const QString& selector) const;
    std::optional<HtmlElement> root() const; // the html element
    std::optional<HtmlElement> body() const;
    QString title() const; // the first title element's text, normalised
    // Takes the elements (and everything inside them) out of this
    // document's later selections and texts; other documents over the same
    // tree are not touched.
    void remove(const QList<HtmlElement>& elements);

private:
    std::shared_ptr<HtmlDocumentData> data_;
};

} // namespace quorvel
