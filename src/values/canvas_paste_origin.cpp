/*
 * Finds out where a clipboard item came from, presents that as rows or text, and converts it to
 * and from JSON. capture() prefers the private JSON record and gathers fields from the general
 * formats only when there is no usable record. Both paths end in bounded(), which limits the texts
 * and drops a web address that is not accepted. fields() supplies the rows for both text forms.
 * toJson() and fromJson() must agree on their keys, since privateRecord() reads what
 * pasteboardData() writes.
 */
#include "values/canvas_paste_origin.h"

#include "values/canonical_text.h"
#include "values/stored_decoding_error.h"
#include "values/web_address.h"
#include "platform/uuid_text.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QMimeData>
#include <QStringList>

namespace quorvel {

namespace {

constexpr qsizetype kMaxFieldCharacters = 4096;
const QString kNoSource = QStringLiteral("Clipboard — source not provided");
const QString kElementAddressPrefix = QStringLiteral("quorvel-element:");

// Cut to the first 4096 characters, then trimmed; empty becomes absent.
std::optional<QString> boundedText(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    // The limit counts grapheme clusters, not bytes or UTF-16 units. The cut comes before the
    // trim, so leading white space uses up part of it: 10 spaces and 5000 letters leave 4086
    // letters.
    const QString cut = graphemeCount(*text) > kMaxFieldCharacters ? graphemePrefix(*text, kMaxFieldCharacters) : *text;
    const QString trimmed = cut.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

std::optional<QString> acceptedWebAddress(const QString& text)
{
    const std::optional<QUrl> url = validWebURL(text);
    if (!url)
        return std::nullopt;
    // The result is the parsed URL written out fully encoded, so its spelling may differ from the
    // text passed in.
    return url->toString(QUrl::FullyEncoded);
}

CanvasPasteOrigin bounded(CanvasPasteOrigin origin)
{
    origin.application = boundedText(origin.application);
    origin.sourceFile = boundedText(origin.sourceFile);
    origin.title = boundedText(origin.title);
    origin.sourceURL = boundedText(origin.sourceURL);
    // A private record brings its address straight from JSON, so the check has to happen here as
    // well as in capture(). An address that fails becomes absent and the other fields stay.
    if (origin.sourceURL)
        origin.sourceURL = acceptedWebAddress(*origin.sourceURL);
    return origin;
}

std::optional<QString> formatText(const QMimeData& item, const QString& format)
{
    if (!item.hasFormat(format))
        return std::nullopt;
    return QString::fromUtf8(item.data(format));
}

// Each way to fail gives no record, whether the format is absent, too large, malformed or not a
// JSON object, and capture() then falls back to the general formats.
std::optional<CanvasPasteOrigin> privateRecord(const QMimeData& item)
{
    if (!item.hasFormat(CanvasPasteOrigin::pasteboardType))
        return std::nullopt;
    const QByteArray data = item.data(CanvasPasteOrigin::pasteboardType);
    // The size is tested before parsing, so an oversized record costs no JSON work. Exactly 16384
    // bytes still pass.
    if (data.size() > CanvasPasteOrigin::kMaxPasteboardBytes)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    try {
        return CanvasPasteOrigin::fromJson(document.object());
    } catch (const JsonDecodingError&) {
        return std::nullopt;
    }
}

// The item's web-address string: the URL format, else the first address of
// the URI list that is not a file.
std::optional<QString> urlTypeString(const QMimeData& item)
{
    // A format that is present counts even when its data is empty, because an optional holding an
    // empty string tests true. The URI list is then not consulted.
    if (auto text = formatText(item, CanvasPasteOrigin::urlType))
        return text;
    for (const QUrl& url : item.urls()) {
        if (!url.isLocalFile())
            return url.toString(QUrl::FullyEncoded);
    }
    return std::nullopt;
}

std::optional<QString> fileURLString(const QMimeData& item)
{
    if (auto text = formatText(item, CanvasPasteOrigin::fileURLType))
        return text;
    for (const QUrl& url : item.urls()) {
        if (url.isLocalFile())
            return url.toString(QUrl::FullyEncoded);
    }
    return std::nullopt;
}

} // namespace

CanvasPasteOrigin CanvasPasteOrigin::capture(const QMimeData& item)
{
    // A usable record ends the reading, and its missing fields are not filled from the other
    // formats. Only this path can set boardID and elementID.
    if (std::optional<CanvasPasteOrigin> record = privateRecord(item))
        return bounded(*record);

    CanvasPasteOrigin origin;
    std::optional<QString> address = urlTypeString(item);
    // Plain text is tried only when the item offers no address of its own. Text that validWebURL()
    // turns down leaves sourceURL absent.
    if (!address && item.hasText())
        address = item.text();
    if (address)
        origin.sourceURL = acceptedWebAddress(*address);

    if (const std::optional<QString> file = fileURLString(item)) {
        const QUrl url(*file);
        if (url.isValid() && url.isLocalFile())
            origin.sourceFile = url.toLocalFile();
    }
    origin.application = formatText(item, sourceApplicationType);
    origin.title = formatText(item, urlNameType);
    return bounded(origin);
}

// Rows come in this fixed order and absent fields give none, so an empty origin gives an empty
// list. displayText() picks out the board and element rows by key, so a renamed key must change
// there too.
QList<MetadataField> CanvasPasteOrigin::fields() const
{
    QList<MetadataField> rows;
    auto add = [&rows](const QString& key, const QString& label, const QString& value) {
        rows.append(MetadataField{key, label, value, std::nullopt, false});
    };
    if (application)
        add(QStringLiteral("paste.application"), QStringLiteral("App"), *application);
    if (title)
        add(QStringLiteral("paste.title"), QStringLiteral("Source title"), *title);
    if (sourceURL)
        add(QStringLiteral("paste.url"), QStringLiteral("Source URL"), *sourceURL);
    if (sourceFile)
        add(QStringLiteral("paste.file"), QStringLiteral("Source file"), *sourceFile);
    if (boardID)
        add(QStringLiteral("paste.board"), QStringLiteral("Source board"), uuidText(*boardID));
    if (elementID)
        add(QStringLiteral("paste.element"), QStringLiteral("Source item"), kElementAddressPrefix + uuidText(*elementID));
    return rows;
}

QString CanvasPasteOrigin::displayText() const
{
    QStringList lines;
    for (const MetadataField& row : fields()) {
        if (row.key == u"paste.board" || row.key == u"paste.element")
            continue;
        lines.append(row.label + QStringLiteral(": ") + row.value);
    }
    // The raw ids are skipped above and a plain sentence stands in for the board. An origin with
    // only an elementID yields no lines here and reads as having no source, although isEmpty() is
    // false and context() shows the item.
    if (boardID)
        lines.append(QStringLiteral("Copied from a Quorvel board"));
    if (lines.isEmpty())
        return kNoSource;
    return lines.join(QLatin1Char('\n'));
}

QString CanvasPasteOrigin::context() const
{
    const QList<MetadataField> rows = fields();
    if (rows.isEmpty())
        return kNoSource;
    QStringList lines;
    for (const MetadataField& row : rows)
        lines.append(row.label + QStringLiteral(": ") + row.value);
    return lines.join(QLatin1Char('\n'));
}

bool CanvasPasteOrigin::isEmpty() const
{
    return !application && !sourceURL && !sourceFile && !title && !boardID && !elementID;
}

QJsonObject CanvasPasteOrigin::toJson() const
{
    QJsonObject object;
    if (application)
        object.insert(QStringLiteral("application"), stored::textValue(*application));
    if (sourceURL)
        object.insert(QStringLiteral("sourceURL"), stored::textValue(*sourceURL));
    if (sourceFile)
        object.insert(QStringLiteral("sourceFile"), stored::textValue(*sourceFile));
    if (title)
        object.insert(QStringLiteral("title"), stored::textValue(*title));
    if (boardID)
        object.insert(QStringLiteral("boardID"), stored::uuidValue(*boardID));
    if (elementID)
        object.insert(QStringLiteral("elementID"), stored::uuidValue(*elementID));
    return object;
}

// Texts are normalised to NFC but neither cut nor trimmed, as only capture() applies bounded(). A
// value read here can be longer than a captured one.
CanvasPasteOrigin CanvasPasteOrigin::fromJson(const QJsonObject& object)
{
    CanvasPasteOrigin origin;
    origin.application = nfcText(stored::optionalString(object, QStringLiteral("application")));
    origin.sourceURL = nfcText(stored::optionalString(object, QStringLiteral("sourceURL")));
    origin.sourceFile = nfcText(stored::optionalString(object, QStringLiteral("sourceFile")));
    origin.title = nfcText(stored::optionalString(object, QStringLiteral("title")));
    origin.boardID = stored::optionalUuid(object, QStringLiteral("boardID"));
    origin.elementID = stored::optionalUuid(object, QStringLiteral("elementID"));
    return origin;
}

// The compact form leaves out indentation, which would count towards the byte limit in
// privateRecord().
QByteArray CanvasPasteOrigin::pasteboardData() const
{
    return QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
}

bool operator==(const CanvasPasteOrigin& a, const CanvasPasteOrigin& b)
{
    return sameText(a.application, b.application) && sameText(a.sourceURL, b.sourceURL)
        && sameText(a.sourceFile, b.sourceFile) && sameText(a.title, b.title) && a.boardID == b.boardID
        && a.elementID == b.elementID;
}

} // namespace quorvel
