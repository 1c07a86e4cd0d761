/*
 * Turns the HTML of a page into metadata output in two ways. parseGeneral gathers descriptive
 * fields, letting the link preview and meta tags speak first and JSON-LD fill only what they left
 * open. extractText strips page furniture, picks the container with the longest text and keeps its
 * innermost blocks as numbered segments, falling back to plain cutting when no block yields text.
 * text feeds extractText from the copy that savedPage finds among the input's dependency
 * artifacts; without such a copy the output is marked unavailable instead of failing.
 */
#include "metadata/processors/metadata_web.h"

#include "colour/output/metadata_error.h"
#include "media/link_preview_parser.h"
#include "metadata/processors/builtin_metadata_processor.h"
#include "metadata/processors/metadata_segmenter.h"
#include "platform/html/html_document.h"
#include "values/canonical_text.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace quorvel {

namespace {

// Counted in graphemes for one block, whereas kKeptTextBytes below limits the UTF-8 bytes of all
// kept blocks together.
constexpr qsizetype kLongestBlock = 8000;
constexpr qsizetype kKeptTextBytes = 524288;
constexpr int kJsonLdBlocks = 8;
constexpr qsizetype kJsonLdBytes = 65536;
constexpr int kJsonLdObjects = 32;
const QString kUnavailableText = QStringLiteral("Page text unavailable");
const QString kCutNote = QStringLiteral("; first 10,000 blocks");

// The static selector is built on the first call and shared afterwards. extractText removes these
// parts before it measures containers, so a long menu cannot make the wrong container win.
const HtmlSelector& removedParts()
{
    static const HtmlSelector selector(QStringLiteral("script,style,nav,header,footer,aside,form,[hidden],[aria-hidden=true]"));
    return selector;
}

const HtmlSelector& contentContainers()
{
    static const HtmlSelector selector(QStringLiteral("article,main,[role=main]"));
    return selector;
}

const HtmlSelector& textBlocks()
{
    static const HtmlSelector selector(QStringLiteral("h1,h2,h3,h4,p,li,blockquote,pre"));
    return selector;
}

MetadataField pageField(const QString& key, const QString& label, const QString& value)
{
    MetadataField field;
    field.key = key;
    field.label = label;
    field.value = value;
    return field;
}

bool hasField(const MetadataOutput& output, const QString& key)
{
    return std::any_of(output.fields.begin(), output.fields.end(), [&](const MetadataField& f) { return f.key == key; });
}

struct MetaRow {
    const char* key;
    const char* label;
    const char* selector;
    const char* attribute;
};

constexpr MetaRow kMetaRows[] = {
    { "author", "Author", "meta[name=author]", "content" },
    { "published", "Published", "meta[property=article:published_time]", "content" },
    { "modified", "Modified", "meta[property=article:modified_time]", "content" },
    { "language", "Language", "html[lang]", "lang" },
    { "pageType", "Page Type", "meta[property=og:type]", "content" },
    { "themeColor", "Theme Color", "meta[name=theme-color]", "content" },
};

// The meta rows, the canonical link and the JSON-LD blocks, read in one walk.
struct GeneralSelectors {
    // Starts with one selector for each entry of kMetaRows, in the same order, because
    // parseGeneral uses one index for both the row and its matches. limits runs parallel to it.
    QList<HtmlSelector> all;
    QList<qsizetype> limits;
    qsizetype canonical = 0;
    qsizetype jsonLd = 0;
};

const GeneralSelectors& generalSelectors()
{
    static const GeneralSelectors selectors = [] {
        GeneralSelectors made;
        for (const MetaRow& row : kMetaRows) {
            made.all.append(HtmlSelector(QString::fromLatin1(row.selector)));
            made.limits.append(1);
        }
        // The size before the append is the index of the selector about to be added: after six
        // meta rows, canonical becomes 6 and jsonLd becomes 7.
        made.canonical = made.all.size();
        made.all.append(HtmlSelector(QStringLiteral("link[rel=canonical]")));
        made.limits.append(1);
        made.jsonLd = made.all.size();
        made.all.append(HtmlSelector(QStringLiteral("script[type=application/ld+json]")));
        made.limits.append(kJsonLdBlocks);
        return made;
    }();
    return selectors;
}

// Returns the members of a top-level array, or a top-level object followed by the members of its
// @graph. An object whose @graph holds two objects gives three entries, the outer one first. Text
// that does not parse gives an empty list, so a broken block adds nothing and stops nothing.
std::vector<QJsonObject> jsonLdObjects(const QString& text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    std::vector<QJsonObject> objects;
    if (error.error != QJsonParseError::NoError)
        return objects;
    if (document.isArray()) {
        const QJsonArray array = document.array();
        for (const QJsonValue& value : array) {
            if (!value.isObject())
                return {}; // only an array made of objects counts
            objects.push_back(value.toObject());
        }
        return objects;
    }
    if (!document.isObject())
        return objects;
    objects.push_back(document.object());
    const QJsonValue graph = document.object().value(QStringLiteral("@graph"));
    if (graph.isArray()) {
        // Collected apart from objects, so that a @graph with one member of another type is
        // dropped whole while the outer object still counts.
        std::vector<QJsonObject> members;
        for (const QJsonValue& value : graph.toArray()) {
            if (!value.isObject())
                return objects;
            members.push_back(value.toObject());
        }
        objects.insert(objects.end(), members.begin(), members.end());
    }
    return objects;
}

// Adds the fields that the output still lacks. Blocks and the objects in them are read in order,
// and the first string found for a key is kept; a date or language given as an array or object is
// passed over, leaving the key open for a later object.
void readJsonLd(const QList<HtmlElement>& scripts, MetadataOutput& output)
{
    static constexpr struct {
        const char* key;
        const char* label;
        const char* property;
    } kRows[] = {
        { "published", "Published", "datePublished" },
        { "modified", "Modified", "dateModified" },
        { "language", "Language", "inLanguage" },
    };
    for (qsizetype i = 0; i < scripts.size() && i < kJsonLdBlocks; ++i) {
        const QString inner = scripts[i].innerHtml();
        if (utf8Length(inner) > kJsonLdBytes)
            continue;
        const std::vector<QJsonObject> objects = jsonLdObjects(inner);
        for (size_t j = 0; j < objects.size() && j < size_t(kJsonLdObjects); ++j) {
            const QJsonObject& object = objects[j];
            for (const auto& row : kRows) {
                const QString key = QString::fromLatin1(row.key);
                const QJsonValue value = object.value(QString::fromLatin1(row.property));
                if (!hasField(output, key) && value.isString())
                    output.fields.push_back(pageField(key, QString::fromLatin1(row.label),
                        MetadataWeb::fieldText(value.toString(), MetadataWeb::kHeaderCharacters)));
            }
            // Moves on to the next object rather than leaving the loop, since later objects may
            // still supply a date or the language.
            if (hasField(output, QStringLiteral("author")))
                continue;
            const QJsonValue author = object.value(QStringLiteral("author"));
            std::optional<QString> name;
            if (author.isString())
                name = author.toString();
            else if (author.isObject() && author.toObject().value(QStringLiteral("name")).isString())
                name = author.toObject().value(QStringLiteral("name")).toString();
            if (name)
                output.fields.push_back(pageField(QStringLiteral("author"), QStringLiteral("Author"),
                    MetadataWeb::fieldText(*name, MetadataWeb::kHeaderCharacters)));
        }
    }
}

// Marks the elements that hold another text block below them, in one pass
// from the leaves up, so deep nesting stays linear.
QHash<const void*, bool> elementsHoldingBlocks(const HtmlElement& root)
{
    // Depends on the list running from parents to their children: walked backwards, each child's
    // entry is in holds before its parent asks for it. For a div around a ul around an li with
    // plain text, li gets false, ul true because li is a block, and div true through ul.
    const QList<HtmlElement> all = root.select(HtmlSelector(QStringLiteral("*")));
    QHash<const void*, bool> holds;
    for (qsizetype i = all.size(); i-- > 0;) {
        const HtmlElement& element = all[i];
        bool below = false;
        for (const HtmlElement& child : element.children()) {
            const QString tag = child.tagName();
            const bool childIsBlock = tag == QLatin1String("p") || tag == QLatin1String("li")
                || tag == QLatin1String("blockquote") || tag == QLatin1String("pre");
            if (childIsBlock || holds.value(child.identity())) {
                below = true;
                break;
            }
        }
        holds.insert(element.identity(), below);
    }
    return holds;
}

} // namespace

std::vector<MetadataText> MetadataWeb::segments(const QString& text)
{
    return MetadataSegmenter::segments(text);
}

MetadataOutput MetadataWeb::parseGeneral(const QByteArray& html, const QUrl& url, const QString& charset)
{
    return parseGeneral(HtmlDocument::parse(html, url, charset), url);
}

// Title and site are added even when empty; the other fields appear only when the page supplies
// them. The order of steps is the precedence: readJsonLd must come last, because it looks at what
// is already in the output.
MetadataOutput MetadataWeb::parseGeneral(const HtmlDocument& document, const QUrl& url)
{
    const LinkPreviewMetadata preview = LinkPreviewParser::parse(document, url);
    MetadataOutput output;
    output.provenance = QStringLiteral("Publisher Metadata");
    output.fields.push_back(pageField(QStringLiteral("title"), QStringLiteral("Title"), fieldText(preview.title, 2048)));
    output.fields.push_back(pageField(QStringLiteral("site"), QStringLiteral("Site"), fieldText(preview.siteName, 2048)));
    if (preview.subtitle)
        output.fields.push_back(
            pageField(QStringLiteral("description"), QStringLiteral("Description"), fieldText(*preview.subtitle, 4000)));
    if (preview.imageAlt)
        output.fields.push_back(
            pageField(QStringLiteral("imageAlt"), QStringLiteral("Image Description"), fieldText(*preview.imageAlt, 2048)));
    const GeneralSelectors& selectors = generalSelectors();
    const QList<QList<HtmlElement>> found = document.selectEach(selectors.all, selectors.limits);
    for (qsizetype i = 0; i < qsizetype(std::size(kMetaRows)); ++i) {
        const MetaRow& row = kMetaRows[i];
        if (found[i].isEmpty())
            continue;
        const QString value = found[i].constFirst().attribute(QString::fromLatin1(row.attribute)).trimmed();
        // A blank attribute adds no field, which leaves the key free for readJsonLd.
        if (!value.isEmpty())
            output.fields.push_back(pageField(QString::fromLatin1(row.key), QString::fromLatin1(row.label), fieldText(value, 2048)));
    }
    if (!found[selectors.canonical].isEmpty()) {
        const HtmlElement& canonical = found[selectors.canonical].constFirst();
        // A relative href takes its missing parts from the page address: "/a" keeps the page's
        // scheme and host. The checks below then admit just http and https addresses without a
        // user name or password.
        const QUrl resolved = url.resolved(QUrl(canonical.attribute(QStringLiteral("href")).trimmed()));
        const QString scheme = resolved.scheme();
        const QString text = resolved.toString(QUrl::FullyEncoded);
        // An address longer than a stored value may be is dropped, not cut:
        // a cut address would point somewhere else.
        if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) && resolved.userName().isEmpty()
            && resolved.password().isEmpty() && resolved.isValid() && utf8Length(text) <= MetadataOutput::kMaxFieldValueBytes)
            output.fields.push_back(pageField(QStringLiteral("canonicalURL"), QStringLiteral("Canonical URL"), text));
    }
    readJsonLd(found[selectors.jsonLd], output);
    return output;
}

// Returns the bytes and declared charset of the first artifact with the html role. No dependency
// or no such artifact gives nullopt, which callers report as unavailable; a file that is listed
// but cannot be opened throws instead, keeping the two cases apart.
std::optional<std::pair<QByteArray, QString>> MetadataWeb::savedPage(const MetadataInput& input)
{
    if (!input.dependency)
        return std::nullopt;
    for (const MetadataArtifact& artifact : input.dependency->artifacts) {
        if (artifact.role != QLatin1String("html"))
            continue;
        QFile file(BuiltinMetadataProcessor::contentPath(input, artifact.hash.toLower()));
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("The saved page could not be read: " + file.errorString().toStdString());
        return std::make_pair(file.readAll(), charsetOf(artifact.mime));
    }
    return std::nullopt;
}

MetadataOutput MetadataWeb::text(const MetadataInput& input, const CancellationCheck& isCancelled)
{
    const auto page = savedPage(input);
    if (!page) {
        MetadataOutput output;
        output.unavailable = kUnavailableText;
        return output;
    }
    return extractText(page->first, QUrl(input.source.url.value_or(QString())), page->second, isCancelled);
}

MetadataOutput MetadataWeb::extractText(const QByteArray& html, const QUrl& base, const QString& charset,
    const CancellationCheck& isCancelled)
{
    if (html.size() > kPageLimit)
        throw MetadataError::responseTooLarge();
    HtmlDocument document = parsePage(html, base, charset, isCancelled);
    document.remove(document.select(removedParts()));

    std::optional<HtmlElement> root;
    bool fromContainer = false;
    // Starting at -1 lets the first container count even if its text is empty, and the strict
    // comparison keeps the earlier of two equally long ones. A main of 5,000 characters around an
    // article of 3,000 wins with 5,000.
    qsizetype longest = -1;
    for (const HtmlElement& candidate : document.select(contentContainers())) {
        const qsizetype length = graphemeCount(candidate.text());
        if (length > longest) {
            longest = length;
            root = candidate;
            fromContainer = true;
        }
    }
    if (!root)
        root = document.body();

    MetadataOutput output;
    output.provenance = QStringLiteral("Extracted");
    output.coverage = fromContainer ? QStringLiteral("Main content; static HTML only")
                                    : QStringLiteral("Visible body fallback; navigation and scripts removed");
    bool cut = false;
    if (root) {
        const QHash<const void*, bool> holdsBlocks = elementsHoldingBlocks(*root);
        qsizetype keptBytes = 0;
        for (const HtmlElement& block : root->select(textBlocks())) {
            // In an li that wraps a p, both match textBlocks; taking the li as well would store
            // the paragraph twice, so just the inner p is kept.
            if (holdsBlocks.value(block.identity()))
                continue;
            if (output.text.size() >= size_t(MetadataOutput::kMaxTextSegments)) {
                // More blocks than a stored output may hold: the first ones stay.
                cut = true;
                break;
            }
            QString text = block.text().trimmed();
            if (text.isEmpty())
                continue;
            text = graphemePrefix(text, kLongestBlock);
            const qsizetype bytes = utf8Length(text);
            // Ends the loop instead of trying smaller blocks, so nothing is kept from beyond the
            // first block that did not fit. With 520,000 bytes kept, a block of 5,000 would make
            // 525,000 and exceed 524,288.
            if (keptBytes + bytes > kKeptTextBytes)
                break;
            keptBytes += bytes;
            MetadataText segment;
            // Taken before the append, so ordinals run from 0 without gaps even when blocks were
            // skipped.
            segment.ordinal = int(output.text.size());
            segment.text = text;
            output.text.push_back(segment);
        }
    }
    if (cut)
        output.coverage = *output.coverage + kCutNote;
    // A page built from bare div elements has no matching block, so the whole text of the root is
    // cut into segments instead. Without a root the empty string yields no segment and the output
    // becomes unavailable.
    if (output.text.empty()) {
        output.text = segments(root ? root->text() : QString());
        if (output.text.empty())
            output.unavailable = kUnavailableText;
    }
    return output;
}

} // namespace quorvel
