#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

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

private:
    QList<Chain> alternatives_;
};

class HtmlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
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

// An HTML page parsed by gumbo after its bytes were decoded (HtmlCharset).
class HtmlDocument {
public:
    static HtmlDocument parse(const QByteArray& bytes, const QUrl& base, const QString& declaredCharset = QString());
    static HtmlDocument parseText(const QString& text, const QUrl& base);

    QUrl base() const;
    QList<HtmlElement> select(const HtmlSelector& selector) const;
    QList<HtmlElement> select(const QString& selector) const { return select(HtmlSelector(selector)); }
    std::optional<HtmlElement> first(const QString& selector) const;
    std::optional<HtmlElement> root() const; // the html element
    std::optional<HtmlElement> body() const;
    QString title() const; // the first title element's text, normalised
    // Takes the elements (and everything inside them) out of every later
    // selection and text.
    void remove(const QList<HtmlElement>& elements);

private:
    std::shared_ptr<HtmlDocumentData> data_;
};

} // namespace quorvel
