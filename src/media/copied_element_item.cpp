/*
 * Writes a canvas element as one compact JSON record for the clipboard and rebuilds an element
 * from such a record. Encoding first adds the fields of the element's kind, then the values common
 * to all kinds; decoding checks size and syntax, builds the kind, then fills in the common values.
 * Damage to content a card cannot do without refuses the whole record, while a bad optional value
 * is dropped or replaced and the card survives. The helpers come in pairs, one writing and one
 * reading, so a key changed in one must change in the other.
 */
#include "media/copied_element_item.h"

#include "document/element_labels.h"
#include "values/import_limits.h"
#include "platform/uuid_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

namespace quorvel {

namespace {

using Case = CanvasElementKind::Case;

QString copiedBase64(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

// Strict decoding: one character outside the base64 alphabet gives nothing instead of being
// skipped. What that means is up to the caller: a link loses that picture, a font is refused.
std::optional<QByteArray> copiedFromBase64(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(value.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

// Accepts only file addresses, so a record cannot put a web address where the card expects a local
// picture file.
std::optional<QUrl> copiedFileURL(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    const QUrl url(value.toString());
    if (!url.isLocalFile())
        return std::nullopt;
    return url;
}

// Optional values are left out when unset, which lets the reader tell "no subtitle" from an empty
// one.
QJsonObject copiedLinkJson(const LinkCardData& link)
{
    QJsonObject o;
    o.insert(QStringLiteral("url"), link.url.toString(QUrl::FullyEncoded));
    o.insert(QStringLiteral("title"), link.title);
    if (link.subtitle)
        o.insert(QStringLiteral("subtitle"), *link.subtitle);
    o.insert(QStringLiteral("siteName"), link.siteName);
    if (link.imageAlt)
        o.insert(QStringLiteral("imageAlt"), *link.imageAlt);
    if (link.faviconData)
        o.insert(QStringLiteral("favicon"), copiedBase64(*link.faviconData));
    if (link.imageData)
        o.insert(QStringLiteral("image"), copiedBase64(*link.imageData));
    if (link.faviconFileURL)
        o.insert(QStringLiteral("faviconFile"), link.faviconFileURL->toString(QUrl::FullyEncoded));
    if (link.imageFileURL)
        o.insert(QStringLiteral("imageFile"), link.imageFileURL->toString(QUrl::FullyEncoded));
    return o;
}

std::optional<LinkCardData> copiedLinkFromJson(const QJsonObject& o)
{
    // Without a scheme, as in "example.com/page", the address is relative and the link is refused.
    const QUrl url(o.value(QStringLiteral("url")).toString(), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return std::nullopt;
    // forURL supplies the starting values; a title or site name that is missing or not a string
    // keeps what it set.
    LinkCardData link = LinkCardData::forURL(url);
    link.title = o.value(QStringLiteral("title")).toString(link.title);
    if (o.value(QStringLiteral("subtitle")).isString())
        link.subtitle = o.value(QStringLiteral("subtitle")).toString();
    link.siteName = o.value(QStringLiteral("siteName")).toString(link.siteName);
    if (o.value(QStringLiteral("imageAlt")).isString())
        link.imageAlt = o.value(QStringLiteral("imageAlt")).toString();
    // Pictures that fail to decode become unset and do not cost the card its address and title.
    link.faviconData = copiedFromBase64(o.value(QStringLiteral("favicon")));
    link.imageData = copiedFromBase64(o.value(QStringLiteral("image")));
    link.faviconFileURL = copiedFileURL(o.value(QStringLiteral("faviconFile")));
    link.imageFileURL = copiedFileURL(o.value(QStringLiteral("imageFile")));
    // A copied card shows the preview it had; nothing is fetched again.
    link.state = LinkPreviewState::Ready;
    return link;
}

// Adds to the font's own JSON the two things a paste needs beyond it: the asset directory and the
// bytes of each font file, under the same keys as in font.files.
QJsonObject copiedFontJson(const FontElementData& font)
{
    QJsonObject o = font.toJson();
    if (font.assetDirectory)
        o.insert(QStringLiteral("assetDirectory"), *font.assetDirectory);
    QJsonObject files;
    for (auto it = font.files.cbegin(); it != font.files.cend(); ++it)
        files.insert(it.key(), copiedBase64(it.value()));
    o.insert(QStringLiteral("files"), files);
    return o;
}

std::optional<FontElementData> copiedFontFromJson(const QJsonObject& o)
{
    FontElementData font = FontElementData::fromJson(o);
    if (o.value(QStringLiteral("assetDirectory")).isString())
        font.assetDirectory = o.value(QStringLiteral("assetDirectory")).toString();
    const QJsonObject files = o.value(QStringLiteral("files")).toObject();
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        const auto bytes = copiedFromBase64(it.value());
        // One unreadable file refuses the whole font, so a family never pastes with some of its
        // files silently gone.
        if (!bytes)
            return std::nullopt;
        font.files.insert(it.key(), *bytes);
    }
    // Checked last, because the files and the directory must be in place before the font is judged
    // as a whole.
    if (!font.valid())
        return std::nullopt;
    return font;
}

// Only red, green and blue are written; the reader sets the fourth component of every color to 1.
QJsonObject copiedPaletteJson(const PaletteData& palette)
{
    QJsonArray swatches;
    for (const PaletteSwatch& swatch : palette.swatches) {
        swatches.append(QJsonObject{
            {QStringLiteral("id"), uuidText(swatch.id)},
            {QStringLiteral("red"), swatch.color.red},
            {QStringLiteral("green"), swatch.color.green},
            {QStringLiteral("blue"), swatch.color.blue},
        });
    }
    return QJsonObject{{QStringLiteral("name"), palette.name}, {QStringLiteral("swatches"), swatches}};
}

std::optional<PaletteData> copiedPaletteFromJson(const QJsonObject& o)
{
    const QJsonArray swatches = o.value(QStringLiteral("swatches")).toArray();
    // The count is tested before any swatch is built, so an oversized list is turned away without
    // work.
    if (swatches.isEmpty() || swatches.size() > ImportLimits::kMaxHexPaletteColors)
        return std::nullopt;
    PaletteData palette;
    palette.name = o.value(QStringLiteral("name")).toString();
    for (const QJsonValue& value : swatches) {
        const QJsonObject s = value.toObject();
        const auto id = parseUuid(s.value(QStringLiteral("id")).toString());
        PaletteSwatch swatch;
        // An unreadable id is replaced by a new one, since the color is still good without it.
        swatch.id = id ? *id : QUuid::createUuid();
        swatch.color = Color{s.value(QStringLiteral("red")).toDouble(), s.value(QStringLiteral("green")).toDouble(),
                             s.value(QStringLiteral("blue")).toDouble(), 1};
        if (!std::isfinite(swatch.color.red) || !std::isfinite(swatch.color.green) || !std::isfinite(swatch.color.blue))
            return std::nullopt;
        palette.swatches.append(swatch);
    }
    return palette;
}

// A file name as a card keeps it: a non-empty string of at most 4096
// characters without a path separator or NUL.
std::optional<QString> boundedName(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    const QString name = value.toString();
    if (name.isEmpty() || name.size() > 4096 || name.contains(u'/') || name.contains(QChar(0)))
        return std::nullopt;
    return name;
}

std::optional<ImageCrop> copiedCrop(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    ImageCrop crop;
    // A missing or non-numeric side reads as -1, which keeps it distinct from a real 0 such as the
    // left edge; ImageCrop::effective then decides whether a crop remains.
    crop.x = o.value(QStringLiteral("x")).toDouble(-1);
    crop.y = o.value(QStringLiteral("y")).toDouble(-1);
    crop.width = o.value(QStringLiteral("width")).toDouble(-1);
    crop.height = o.value(QStringLiteral("height")).toDouble(-1);
    return ImageCrop::effective(crop);
}

// The copied card's own origin; an origin that does not decode is left out.
std::optional<CanvasPasteOrigin> copiedOrigin(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    try {
        return CanvasPasteOrigin::fromJson(value.toObject());
    } catch (const std::exception&) {
        // The card pastes without its earlier source.
        return std::nullopt;
    }
}

} // namespace

// Gives nothing when a value cannot be written or the finished record is too large. The bytes of
// an image or a video are not part of the record; only the crop or the file name is.
std::optional<QByteArray> CopiedElementItem::encode(const CanvasElement& element)
{
    QJsonObject o;
    switch (element.kind.kindCase()) {
    case Case::Image:
        if (const std::optional<ImageCrop> crop = ImageCrop::effective(element.kind.imageAsset()->crop))
            o.insert(QStringLiteral("crop"), QJsonObject{{QStringLiteral("x"), crop->x}, {QStringLiteral("y"), crop->y},
                                                         {QStringLiteral("width"), crop->width}, {QStringLiteral("height"), crop->height}});
        break;
    case Case::Note: o.insert(QStringLiteral("text"), *element.kind.noteText()); break;
    case Case::Palette: o.insert(QStringLiteral("palette"), copiedPaletteJson(*element.kind.paletteData())); break;
    // The font is written further down inside the try block, where an exception ends in "no
    // record" instead of leaving this method.
    case Case::Font: break;
    case Case::Link: o.insert(QStringLiteral("link"), copiedLinkJson(*element.kind.linkData())); break;
    case Case::Video: o.insert(QStringLiteral("filename"), element.kind.videoAsset()->filename); break;
    }
    try {
        if (element.originalFilename)
            o.insert(QStringLiteral("originalFilename"), *element.originalFilename);
        if (element.pasteOrigin)
            o.insert(QStringLiteral("pasteOrigin"), element.pasteOrigin->toJson());
        if (const FontElementData* font = element.kind.fontData())
            o.insert(QStringLiteral("font"), copiedFontJson(*font));
        // decode() compares against the same name() results, so writer and reader agree on the
        // spelling of each kind.
        o.insert(QStringLiteral("kind"), CanvasElementKind::name(element.kind.kindCase()));
        o.insert(QStringLiteral("width"), element.size.width());
        o.insert(QStringLiteral("height"), element.size.height());
        o.insert(QStringLiteral("rotation"), element.rotation);
        o.insert(QStringLiteral("noteStyle"), element.noteStyle.toJson());
        o.insert(QStringLiteral("labels"), QJsonArray::fromStringList(element.labels));
        o.insert(QStringLiteral("annotations"), ElementAnnotation::toJson(element.annotations));
    } catch (const std::exception&) {
        // A card whose values cannot be written still copies its plain text.
        return std::nullopt;
    }
    QByteArray bytes = QJsonDocument(o).toJson(QJsonDocument::Compact);
    // Measured after base64, which turns 3 bytes into 4 characters: about 72 MiB of font files
    // already fill the 96 MiB limit. decode() applies the same limit, so no record written here is
    // too large to read back.
    if (bytes.size() > kMaxBytes)
        return std::nullopt;
    return bytes;
}

// Rebuilds the card in order: limits, JSON, kind, common values. The record's fields include no id
// or position, so the element keeps the ones it was constructed with.
std::optional<CanvasElement> CopiedElementItem::decode(const QByteArray& bytes)
{
    // The size is tested before parsing, so an oversized record costs no parsing time or memory.
    if (bytes.isEmpty() || bytes.size() > kMaxBytes)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // Valid JSON with an array at the top is refused too, since all fields are looked up by name
    // in an object.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject o = document.object();
    const QString kind = o.value(QStringLiteral("kind")).toString();
    try {
        CanvasElement element;
        if (kind == CanvasElementKind::name(Case::Note)) {
            const QString text = o.value(QStringLiteral("text")).toString();
            // The limit counts UTF-8 bytes, not characters: "é" takes two. Trimming serves only
            // the blank test; the note keeps its outer spaces and line breaks.
            if (text.trimmed().isEmpty() || text.toUtf8().size() > ImportLimits::kMaxNoteBytes)
                return std::nullopt;
            element.kind = CanvasElementKind::note(text);
        } else if (kind == CanvasElementKind::name(Case::Palette)) {
            const auto palette = copiedPaletteFromJson(o.value(QStringLiteral("palette")).toObject());
            if (!palette)
                return std::nullopt;
            element.kind = CanvasElementKind::palette(*palette);
        } else if (kind == CanvasElementKind::name(Case::Font)) {
            const auto font = copiedFontFromJson(o.value(QStringLiteral("font")).toObject());
            if (!font)
                return std::nullopt;
            element.kind = CanvasElementKind::font(*font);
        } else if (kind == CanvasElementKind::name(Case::Link)) {
            const auto link = copiedLinkFromJson(o.value(QStringLiteral("link")).toObject());
            if (!link)
                return std::nullopt;
            element.kind = CanvasElementKind::link(*link);
        } else if (kind == CanvasElementKind::name(Case::Video)) {
            // The video itself comes from the item's file; the record keeps
            // the card's own values and its name.
            CanvasVideoAsset video;
            // A name that breaks the bounds leaves the filename empty and does not refuse the
            // card.
            video.filename = boundedName(o.value(QStringLiteral("filename"))).value_or(QString());
            element.kind = CanvasElementKind::video(video);
        } else if (kind == CanvasElementKind::name(Case::Image)) {
            // The picture comes from the item's image bytes; the record keeps
            // the crop that was on it.
            CanvasImageAsset image;
            image.crop = copiedCrop(o.value(QStringLiteral("crop")));
            element.kind = CanvasElementKind::image(image);
        } else {
            // Also reached when "kind" is missing or not a string, as it then reads as an empty
            // name.
            return std::nullopt;
        }
        element.size = QSizeF(o.value(QStringLiteral("width")).toDouble(), o.value(QStringLiteral("height")).toDouble());
        element.rotation = o.value(QStringLiteral("rotation")).toDouble();
        // A rotation that is not finite falls back to upright, so it cannot spread into later
        // geometry.
        if (!std::isfinite(element.rotation))
            element.rotation = 0;
        if (o.value(QStringLiteral("noteStyle")).isObject())
            element.noteStyle = NoteStyle::fromJson(o.value(QStringLiteral("noteStyle")).toObject());
        QStringList labels;
        // An entry that is not a string becomes an empty label here; the check below then accepts
        // or drops the list as a whole.
        for (const QJsonValue& label : o.value(QStringLiteral("labels")).toArray())
            labels.append(label.toString());
        if (ElementLabels::valid(labels))
            element.labels = labels;
        QList<ElementAnnotation> annotations = ElementAnnotation::listFromJson(o.value(QStringLiteral("annotations")).toArray());
        // A list that decodes but breaks the rules is dropped and the card stays; an exception
        // while decoding it refuses the whole record.
        if (ElementAnnotation::valid(annotations))
            element.annotations = annotations;
        element.originalFilename = boundedName(o.value(QStringLiteral("originalFilename")));
        // copiedOrigin catches its own exceptions, so a damaged origin never reaches the handler
        // below and the card is kept.
        element.pasteOrigin = copiedOrigin(o.value(QStringLiteral("pasteOrigin")));
        return element;
    } catch (const std::exception&) {
        // Damaged records paste from the item's standard formats instead.
        return std::nullopt;
    }
}

// Starts from the origin of the copy and lets the card's earlier source win field by field. If the
// card knows only its sourceURL, that address replaces the copy's, while application, sourceFile
// and title stay as the copy had them.
CanvasPasteOrigin CopiedElementItem::pastedOrigin(const CanvasPasteOrigin& copy, const CanvasElement& copied)
{
    CanvasPasteOrigin origin = copy;
    if (!copied.pasteOrigin)
        return origin;
    const CanvasPasteOrigin& own = *copied.pasteOrigin;
    // Pointers to members let one loop body serve all four fields; they must share one type, or
    // the list does not compile. Fields not listed here, such as those naming the board, always
    // come from the copy.
    for (auto field : {&CanvasPasteOrigin::application, &CanvasPasteOrigin::sourceURL, &CanvasPasteOrigin::sourceFile,
                       &CanvasPasteOrigin::title}) {
        if (own.*field)
            origin.*field = own.*field;
    }
    return origin;
}

// An absent format and a refused record give the same empty result, so a caller needs one fallback
// for both.
std::optional<CanvasElement> CopiedElementItem::read(const QMimeData& item)
{
    if (!item.hasFormat(type))
        return std::nullopt;
    return decode(item.data(type));
}

} // namespace quorvel
