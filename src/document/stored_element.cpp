/*
 * Converts element records to and from JSON and rebuilds live canvas elements from them. Bytes
 * pass through decode, then StoredElement::fromJson, then StoredKind::fromJson, which settle
 * shape, types and text form and throw on the first problem. The range checks on geometry, colours
 * and pixel sizes wait until canvasElement, which returns nothing instead of throwing, so a record
 * can decode well and still describe no usable element. Writing runs the other way through the two
 * toJson methods, which must use the same keys and positions as the readers. Equality and the list
 * of needed assets work on the record alone and touch no file.
 */
#include "document/stored_element.h"
#include "document/stored_bounds.h"

#include "values/canonical_text.h"
#include "values/canvas_element.h"
#include "document/element_labels.h"
#include "values/stored_decoding_error.h"
#include "platform/stored_json.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <cmath>

namespace quorvel {

namespace {

using Kind = StoredDecodingError::Kind;

// Inclusive upper limit for each side of a stored image: 100000 passes, 100000.5 is refused. Only
// image payloads use it; a video's size is left to CanvasVideoAsset::isValid.
constexpr double kMaxImagePixelSide = 100000;

// The index into this array is the payload position, and the strings are keys in stored data, so
// reordering or renaming them would make existing records unreadable. Seven entries suffice
// because the longest payloads, video and link, end at position 6.
const QString kPosition[] = {
    QStringLiteral("_0"), QStringLiteral("_1"), QStringLiteral("_2"), QStringLiteral("_3"),
    QStringLiteral("_4"), QStringLiteral("_5"), QStringLiteral("_6"),
};

// QJsonObject::insert removes the key when given an Undefined value, so an absent text leaves no
// member behind rather than a null one.
QJsonValue optionalText(const std::optional<QString>& text)
{
    return text ? stored::textValue(*text) : QJsonValue(QJsonValue::Undefined);
}

// Absent text leaves the key out, while a present but empty text is still written. The two cases
// thus stay distinct when the record is read back.
void insertOptional(QJsonObject& object, const QString& key, const std::optional<QString>& text)
{
    if (text)
        object.insert(key, stored::textValue(*text));
}

// Swatch members have real names, unlike the positional keys of the payload around them. There is
// no alpha member; restoredKind supplies full opacity.
QJsonObject swatchToJson(const StoredElement::StoredSwatch& swatch)
{
    QJsonObject object;
    object.insert(QStringLiteral("id"), stored::uuidValue(swatch.id));
    object.insert(QStringLiteral("red"), jsonNumber(swatch.red));
    object.insert(QStringLiteral("green"), jsonNumber(swatch.green));
    object.insert(QStringLiteral("blue"), jsonNumber(swatch.blue));
    return object;
}

// The label "_1" is the position at which a palette payload holds its swatches. Component values
// are taken as read here, and restoredKind later refuses those outside 0 to 1.
StoredElement::StoredSwatch swatchFromJson(const QJsonValue& value)
{
    const QJsonObject object = stored::asObject(value, QStringLiteral("_1"));
    StoredElement::StoredSwatch swatch;
    swatch.id = stored::uuid(object, QStringLiteral("id"));
    swatch.red = stored::number(object, QStringLiteral("red"));
    swatch.green = stored::number(object, QStringLiteral("green"));
    swatch.blue = stored::number(object, QStringLiteral("blue"));
    return swatch;
}

// These overloads are picked by operator== on StoredKind through std::visit, once it knows that
// both sides hold the same alternative. Each one has to cover every member of its payload, or two
// differing records would count as equal.
bool sameKindPayload(const StoredElement::StoredKind::Note& a, const StoredElement::StoredKind::Note& b)
{
    return sameText(a.text, b.text);
}

bool sameKindPayload(const StoredElement::StoredKind::Palette& a, const StoredElement::StoredKind::Palette& b)
{
    // The swatch lists compare element by element, so the same colours in another order, or with
    // other ids, make a different palette.
    return sameText(a.name, b.name) && a.swatches == b.swatches;
}

bool sameKindPayload(const StoredElement::StoredKind::Image& a, const StoredElement::StoredKind::Image& b)
{
    // Pixel sizes compare exactly, with no tolerance, because they are stored values and not
    // results of a calculation here.
    return a.assetID == b.assetID && sameText(a.hash, b.hash) && a.pixelWidth == b.pixelWidth && a.pixelHeight == b.pixelHeight;
}

bool sameKindPayload(const StoredElement::StoredKind::Video& a, const StoredElement::StoredKind::Video& b)
{
    return a.assetID == b.assetID && sameText(a.hash, b.hash) && a.pixelWidth == b.pixelWidth
        && a.pixelHeight == b.pixelHeight && a.duration == b.duration && sameText(a.filename, b.filename)
        && sameText(a.posterHash, b.posterHash);
}

bool sameKindPayload(const StoredElement::StoredKind::Link& a, const StoredElement::StoredKind::Link& b)
{
    return sameText(a.url, b.url) && sameText(a.title, b.title) && sameText(a.subtitle, b.subtitle)
        && sameText(a.siteName, b.siteName) && sameText(a.faviconHash, b.faviconHash)
        && sameText(a.imageHash, b.imageHash) && sameText(a.imageAlt, b.imageAlt);
}

// The font payload is a shared value type with its own equality, so this overload only lets the
// visitor treat it like the other kinds.
bool sameKindPayload(const FontElementData& a, const FontElementData& b)
{
    return a == b;
}

// Uses the same limits as the encoder. A width of 0 or a NaN rotation fails, while x at exactly
// -1000000000 still passes because the limit is inclusive.
bool geometryWithinBounds(const StoredElement& record)
{
    return StoredBounds::geometryWithin(record.x, record.y, record.width, record.height, record.rotation);
}

// Both ends are allowed: 0 and 1 pass, 1.01 and NaN do not.
bool unitComponent(double value)
{
    return std::isfinite(value) && value >= 0 && value <= 1;
}

// The locator is asked only when there is a name, so an absent poster, favicon or preview stays
// absent instead of becoming a URL built from an empty name.
std::optional<QUrl> locate(const StoredElement::AssetLocator& assetURL, const std::optional<QString>& name)
{
    if (!name)
        return std::nullopt;
    return assetURL(*name);
}

// The kind of an element restored from its record, or nothing when the
// payload breaks a bound.
std::optional<CanvasElementKind> restoredKind(const StoredElement& record, const StoredElement::AssetLocator& assetURL)
{
    using StoredKind = StoredElement::StoredKind;
    // The variant holds one alternative at a time, so the order of the tests below does not affect
    // the result. Each branch returns by itself.
    const auto& payload = record.kind.payload;
    if (const auto* font = std::get_if<FontElementData>(&payload)) {
        if (!font->valid())
            return std::nullopt;
        FontElementData data = *font;
        // Font bytes and their folder belong to the running program, not to the record. Both are
        // cleared on the copy, and the folder is then worked out afresh from the locator.
        data.files.clear();
        data.assetDirectory.reset();
        if (!data.faces.isEmpty()) {
            // The locator yields a file, but the font data wants the asset folder above it. For
            // /assets/ab/ab12 the absolute path is /assets/ab, and cleaning /assets/ab/.. gives
            // /assets. This holds only while the locator puts files exactly one sub-folder deep. A
            // font without faces gets no folder.
            const QString facePath = assetURL(data.faces.first().hash).toLocalFile();
            data.assetDirectory = QDir::cleanPath(QFileInfo(facePath).absolutePath() + QStringLiteral("/.."));
        }
        return CanvasElementKind::font(data);
    }
    if (const auto* note = std::get_if<StoredKind::Note>(&payload))
        return CanvasElementKind::note(note->text);
    if (const auto* palette = std::get_if<StoredKind::Palette>(&payload)) {
        // An empty swatch list decodes without complaint and is turned away only here.
        if (palette->swatches.isEmpty())
            return std::nullopt;
        PaletteData data;
        data.name = palette->name;
        for (const StoredElement::StoredSwatch& swatch : palette->swatches) {
            // One component out of range refuses the whole palette; no swatch is clamped or
            // skipped.
            if (!unitComponent(swatch.red) || !unitComponent(swatch.green) || !unitComponent(swatch.blue))
                return std::nullopt;
            data.swatches.append(PaletteSwatch{swatch.id, Color{swatch.red, swatch.green, swatch.blue, 1}});
        }
        return CanvasElementKind::palette(data);
    }
    if (const auto* image = std::get_if<StoredKind::Image>(&payload)) {
        // Zero, negative, infinite and NaN sides are refused before an asset is built from them.
        auto side = [](double value) { return std::isfinite(value) && value > 0 && value <= kMaxImagePixelSide; };
        if (!side(image->pixelWidth) || !side(image->pixelHeight))
            return std::nullopt;
        CanvasImageAsset asset;
        asset.id = image->assetID;
        asset.fileURL = assetURL(image->hash);
        asset.pixelSize = QSizeF(image->pixelWidth, image->pixelHeight);
        // The crop is a member of the record, not of the image payload, which is why this function
        // takes the whole record and not just its kind.
        asset.crop = ImageCrop::effective(record.imageCrop);
        return CanvasElementKind::image(asset);
    }
    if (const auto* video = std::get_if<StoredKind::Video>(&payload)) {
        CanvasVideoAsset asset;
        asset.id = video->assetID;
        asset.fileURL = assetURL(video->hash);
        asset.pixelSize = QSizeF(video->pixelWidth, video->pixelHeight);
        asset.duration = video->duration;
        asset.filename = video->filename;
        asset.posterFileURL = locate(assetURL, video->posterHash);
        // The asset checks itself as a whole, so it must be filled before this call. The URL,
        // size, duration and file name above are unchecked until then.
        if (!asset.isValid())
            return std::nullopt;
        return CanvasElementKind::video(asset);
    }
    if (const auto* link = std::get_if<StoredKind::Link>(&payload)) {
        // The address is written back from the element's QUrl; one that
        // QUrl would rewrite (spaces, control characters, a different
        // escaping) could not be saved as it was read, so it is refused.
        const QUrl url(link->url, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        // The last comparison demands an exact round trip. An address whose scheme is written
        // "HTTP" comes back from QUrl as "http" and is refused, and so is one with a raw accented
        // letter in its path, because the encoded form spells it with percent escapes.
        if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty()
            || url.toString(QUrl::FullyEncoded) != link->url)
            return std::nullopt;
        // forURL gives the starting card, and the assignments after it replace its texts and image
        // locations with the stored ones, so they have to follow this line.
        LinkCardData data = LinkCardData::forURL(url);
        data.title = link->title;
        data.subtitle = link->subtitle;
        data.siteName = link->siteName;
        data.imageAlt = link->imageAlt;
        data.faviconFileURL = locate(assetURL, link->faviconHash);
        data.imageFileURL = locate(assetURL, link->imageHash);
        // The record has no field for the preview state, so a restored card is marked ready and
        // shows what was stored.
        data.state = LinkPreviewState::Ready;
        return CanvasElementKind::link(data);
    }
    // All six alternatives are handled above, so this is reached only if the variant holds no
    // value at all.
    return std::nullopt;
}

} // namespace

// These strings are the keys that toJson writes and fromJson looks for, so changing one cuts off
// every record stored under the old name. A new case needs an entry here and in the list that
// fromJson walks.
QString StoredElement::StoredKind::name(Case which)
{
    switch (which) {
    case Case::Font:
        return QStringLiteral("font");
    case Case::Note:
        return QStringLiteral("note");
    case Case::Palette:
        return QStringLiteral("palette");
    case Case::Image:
        return QStringLiteral("image");
    case Case::Video:
        return QStringLiteral("video");
    case Case::Link:
        return QStringLiteral("link");
    }
    // Reached only for a number outside the enum; the switch has no default, which lets the
    // compiler point out a case that was forgotten.
    return {};
}

// Produces an object with one key, the kind's name, whose value holds the positional members. A
// note with the text "Hi" becomes {"note":{"_0":"Hi"}}.
QJsonObject StoredElement::StoredKind::toJson() const
{
    QJsonObject payloadObject;
    if (const auto* font = std::get_if<FontElementData>(&payload)) {
        payloadObject.insert(kPosition[0], font->toJson());
    } else if (const auto* note = std::get_if<Note>(&payload)) {
        payloadObject.insert(kPosition[0], stored::textValue(note->text));
    } else if (const auto* palette = std::get_if<Palette>(&payload)) {
        payloadObject.insert(kPosition[0], stored::textValue(palette->name));
        QJsonArray swatches;
        for (const StoredSwatch& swatch : palette->swatches)
            swatches.append(swatchToJson(swatch));
        payloadObject.insert(kPosition[1], swatches);
    } else if (const auto* image = std::get_if<Image>(&payload)) {
        payloadObject.insert(kPosition[0], stored::uuidValue(image->assetID));
        payloadObject.insert(kPosition[1], stored::textValue(image->hash));
        payloadObject.insert(kPosition[2], jsonNumber(image->pixelWidth));
        payloadObject.insert(kPosition[3], jsonNumber(image->pixelHeight));
    } else if (const auto* video = std::get_if<Video>(&payload)) {
        payloadObject.insert(kPosition[0], stored::uuidValue(video->assetID));
        payloadObject.insert(kPosition[1], stored::textValue(video->hash));
        payloadObject.insert(kPosition[2], jsonNumber(video->pixelWidth));
        payloadObject.insert(kPosition[3], jsonNumber(video->pixelHeight));
        payloadObject.insert(kPosition[4], jsonNumber(video->duration));
        payloadObject.insert(kPosition[5], stored::textValue(video->filename));
        // A video without a poster simply ends at "_5".
        insertOptional(payloadObject, kPosition[6], video->posterHash);
    } else if (const auto* link = std::get_if<Link>(&payload)) {
        payloadObject.insert(kPosition[0], stored::textValue(link->url));
        payloadObject.insert(kPosition[1], stored::textValue(link->title));
        // An absent optional leaves a gap and does not shift its successors: without a subtitle,
        // "_2" is missing and the site name is still at "_3".
        insertOptional(payloadObject, kPosition[2], link->subtitle);
        payloadObject.insert(kPosition[3], stored::textValue(link->siteName));
        insertOptional(payloadObject, kPosition[4], link->faviconHash);
        insertOptional(payloadObject, kPosition[5], link->imageHash);
        insertOptional(payloadObject, kPosition[6], link->imageAlt);
    }
    QJsonObject object;
    // kindCase casts the variant's index to the enum, so the order of the enum and the order of
    // the variant's alternatives must agree. Index 1 is a Note and Case::Note, hence "note";
    // swapping entries in just one of them would file payloads under the wrong name.
    object.insert(name(kindCase()), payloadObject);
    return object;
}

// Reads the one-key form written by toJson and returns the payload with its free texts in NFC. The
// caller has already told a missing or null kind apart from a malformed one.
StoredElement::StoredKind StoredElement::StoredKind::fromJson(const QJsonValue& value)
{
    const QJsonObject object = stored::asObject(value, QStringLiteral("kind"));
    std::optional<Case> found;
    int matches = 0;
    // Goes through all the names rather than stopping at the first hit, so that ambiguity shows.
    // An empty object gives 0 matches and one holding both "note" and "image" gives 2, and both
    // are rejected. Keys that name no kind are not counted.
    for (Case which : {Case::Font, Case::Note, Case::Palette, Case::Image, Case::Video, Case::Link}) {
        if (object.contains(name(which))) {
            found = which;
            ++matches;
        }
    }
    if (matches != 1)
        throw StoredDecodingError(Kind::TypeMismatch, QStringLiteral("\"kind\": Invalid number of keys found, expected one."));
    const QString caseName = name(*found);
    const QJsonObject p = stored::asObject(object.value(caseName), caseName);
    const QString* k = kPosition;

    StoredKind kind;
    switch (*found) {
    case Case::Font:
        // The whole font description sits as a nested object at position 0, and FontElementData
        // reads it.
        kind.payload = FontElementData::fromJson(stored::object(p, k[0]));
        break;
    case Case::Note:
        kind.payload = Note{nfcText(stored::string(p, k[0]))};
        break;
    case Case::Palette: {
        Palette palette;
        palette.name = nfcText(stored::string(p, k[0]));
        for (const QJsonValue& swatch : stored::array(p, k[1]))
            palette.swatches.append(swatchFromJson(swatch));
        kind.payload = palette;
        break;
    }
    case Case::Image:
        // Braced initialisers are evaluated from left to right, so the members are read in
        // position order, and the values must stay in the order in which Image declares its
        // fields.
        kind.payload = Image{stored::uuid(p, k[0]), stored::assetName(p, k[1]), stored::number(p, k[2]), stored::number(p, k[3])};
        break;
    case Case::Video: {
        Video video;
        video.assetID = stored::uuid(p, k[0]);
        // Hashes are read as asset names and not as free text, because they are later handed to
        // the locator to find files.
        video.hash = stored::assetName(p, k[1]);
        video.pixelWidth = stored::number(p, k[2]);
        video.pixelHeight = stored::number(p, k[3]);
        video.duration = stored::number(p, k[4]);
        video.filename = nfcText(stored::string(p, k[5]));
        video.posterHash = stored::optionalAssetName(p, k[6]);
        kind.payload = video;
        break;
    }
    case Case::Link: {
        Link link;
        link.url = nfcText(stored::string(p, k[0]));
        link.title = nfcText(stored::string(p, k[1]));
        // The optional members use the optional readers, so a missing "_2", "_4", "_5" or "_6" is
        // not an error, while the URL, title and site name are required.
        link.subtitle = nfcText(stored::optionalString(p, k[2]));
        link.siteName = nfcText(stored::string(p, k[3]));
        link.faviconHash = stored::optionalAssetName(p, k[4]);
        link.imageHash = stored::optionalAssetName(p, k[5]);
        link.imageAlt = nfcText(stored::optionalString(p, k[6]));
        kind.payload = link;
        break;
    }
    }
    return kind;
}

bool operator==(const StoredElement::StoredKind& a, const StoredElement::StoredKind& b)
{
    // This test must come first: std::get in the visitor throws std::bad_variant_access if the
    // right side holds another alternative.
    if (a.payload.index() != b.payload.index())
        return false;
    // The type of the left payload selects the sameKindPayload overload. A new alternative without
    // an overload fails to compile instead of comparing wrongly.
    return std::visit(
        [&b](const auto& left) {
            using T = std::decay_t<decltype(left)>;
            return sameKindPayload(left, std::get<T>(b.payload));
        },
        a.payload);
}

QJsonObject StoredElement::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("id"), stored::uuidValue(id));
    object.insert(QStringLiteral("x"), jsonNumber(x));
    object.insert(QStringLiteral("y"), jsonNumber(y));
    object.insert(QStringLiteral("width"), jsonNumber(width));
    object.insert(QStringLiteral("height"), jsonNumber(height));
    object.insert(QStringLiteral("rotation"), jsonNumber(rotation));
    // zIndex is a 64-bit integer and takes QJsonValue's integer constructor, while the double
    // fields go through jsonNumber, which rejects numbers that are not finite.
    object.insert(QStringLiteral("zIndex"), QJsonValue(zIndex));
    object.insert(QStringLiteral("kind"), kind.toJson());
    // From here on the members are optional, and an unset one writes no key, so reading the record
    // back leaves it unset too.
    if (noteStyle)
        object.insert(QStringLiteral("noteStyle"), noteStyle->toJson());
    if (originalFilename)
        object.insert(QStringLiteral("originalFilename"), optionalText(originalFilename));
    if (pasteOrigin)
        object.insert(QStringLiteral("pasteOrigin"), pasteOrigin->toJson());
    if (annotations)
        object.insert(QStringLiteral("annotations"), ElementAnnotation::toJson(*annotations));
    if (capture)
        object.insert(QStringLiteral("capture"), capture->toJson());
    // A list that is set but empty is written as [], which differs from no key at all, and
    // operator== tells the two apart as well.
    if (labels) {
        QJsonArray array;
        for (const QString& label : *labels)
            array.append(stored::textValue(label));
        object.insert(QStringLiteral("labels"), array);
    }
    if (provenance)
        object.insert(QStringLiteral("provenance"), provenance->toJson());
    if (imageCrop)
        object.insert(QStringLiteral("imageCrop"), imageCrop->toJson());
    return object;
}

QByteArray StoredElement::encoded() const
{
    return encodeStoredJson(toJson());
}

// Builds the record member by member, and any failure throws, so a caller gets either a complete
// record or none. It checks neither value ranges nor stray surrogates; canvasElement and decode do
// that.
StoredElement StoredElement::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        throw StoredDecodingError(Kind::TypeMismatch, QStringLiteral("Expected to decode an element object."));
    const QJsonObject object = value.toObject();
    StoredElement record;
    record.id = stored::uuid(object, QStringLiteral("id"));
    // -0 and 0 compare equal but would be written differently, so the sign is dropped on reading
    // to keep equal records byte for byte equal when encoded.
    record.x = unsignedZero(stored::number(object, QStringLiteral("x")));
    record.y = unsignedZero(stored::number(object, QStringLiteral("y")));
    record.width = unsignedZero(stored::number(object, QStringLiteral("width")));
    record.height = unsignedZero(stored::number(object, QStringLiteral("height")));
    record.rotation = unsignedZero(stored::number(object, QStringLiteral("rotation")));
    record.zIndex = stored::integer(object, QStringLiteral("zIndex"));
    // The lookup by iterator separates a missing kind from one that is null, and the two are
    // reported with different error kinds.
    const auto kindMember = object.constFind(QStringLiteral("kind"));
    if (kindMember == object.constEnd())
        throw StoredDecodingError(Kind::KeyNotFound, QStringLiteral("\"kind\": No value associated with key."));
    if (kindMember->isNull())
        throw StoredDecodingError(Kind::ValueNotFound, QStringLiteral("\"kind\": Expected a value but found null instead."));
    record.kind = StoredKind::fromJson(*kindMember);

    if (const auto style = stored::optionalObject(object, QStringLiteral("noteStyle")))
        record.noteStyle = NoteStyle::fromJson(*style);
    record.originalFilename = nfcText(stored::optionalString(object, QStringLiteral("originalFilename")));
    if (const auto origin = stored::optionalObject(object, QStringLiteral("pasteOrigin")))
        record.pasteOrigin = CanvasPasteOrigin::fromJson(*origin);
    if (const auto list = stored::optionalArray(object, QStringLiteral("annotations")))
        record.annotations = ElementAnnotation::listFromJson(*list);
    if (const auto capture = stored::optionalObject(object, QStringLiteral("capture")))
        record.capture = InboxCapture::fromJson(*capture);
    if (const auto list = stored::optionalArray(object, QStringLiteral("labels"))) {
        QStringList labels;
        for (const QJsonValue& label : *list) {
            // A label that is not a string fails the whole record. That is stricter than
            // canvasElement, which merely empties a list of strings that break the label rules.
            if (!label.isString())
                throw StoredDecodingError(Kind::TypeMismatch, QStringLiteral("\"labels\": Expected a string."));
            labels.append(nfcText(label.toString()));
        }
        record.labels = labels;
    }
    if (const auto provenance = stored::optionalObject(object, QStringLiteral("provenance")))
        record.provenance = ElementProvenance::fromJson(*provenance);
    if (const auto crop = stored::optionalObject(object, QStringLiteral("imageCrop")))
        record.imageCrop = ImageCrop::fromJson(*crop);
    return record;
}

StoredElement StoredElement::decode(const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // Text that does not parse is reported as corrupted data, while valid JSON of the wrong shape,
    // such as an array, is a type mismatch below.
    if (error.error != QJsonParseError::NoError)
        throw StoredDecodingError(Kind::DataCorrupted, QStringLiteral("The given data was not valid JSON."));
    if (!document.isObject())
        throw StoredDecodingError(Kind::TypeMismatch, QStringLiteral("Expected to decode an element object."));
    if (holdsLoneSurrogate(document.object()))
        throw StoredDecodingError(Kind::DataCorrupted, QStringLiteral("The given data holds text that is not valid Unicode."));
    return fromJson(document.object());
}

// Runs every refusing check before it builds anything, so the caller never sees a partly filled
// element. The locator supplies the media URLs.
std::optional<CanvasElement> StoredElement::canvasElement(const AssetLocator& assetURL) const
{
    if (!geometryWithinBounds(*this))
        return std::nullopt;
    std::optional<CanvasElementKind> restored = restoredKind(*this, assetURL);
    if (!restored)
        return std::nullopt;
    // Ordinals run from 0 to 63 inclusive, the same range that the encoder enforces.
    if (capture && (!capture->capturedAt.isValid() || capture->ordinal < 0 || capture->ordinal > StoredBounds::kMaxCaptureOrdinal))
        return std::nullopt;
    if (noteStyle && !noteStyle->isValid())
        return std::nullopt;
    // Annotations that were not stored count as an empty list, both for the check and in the
    // element.
    const QList<ElementAnnotation> restoredAnnotations = annotations.value_or(QList<ElementAnnotation>());
    if (!ElementAnnotation::valid(restoredAnnotations))
        return std::nullopt;

    CanvasElement element;
    element.id = id;
    element.position = QPointF(x, y);
    element.size = QSizeF(width, height);
    element.rotation = rotation;
    element.zIndex = zIndex;
    element.kind = std::move(*restored);
    // A live element carries a note style even if its record had none. The encoder writes the
    // style every time, so saving such an element adds a noteStyle member that the original record
    // lacked.
    element.noteStyle = noteStyle.value_or(NoteStyle());
    element.originalFilename = originalFilename;
    element.pasteOrigin = pasteOrigin;
    element.annotations = restoredAnnotations;
    element.capture = capture;
    const QStringList restoredLabels = labels.value_or(QStringList());
    // The labels stand or fall together: if the list is not valid, all of them are dropped and the
    // element is still returned.
    element.labels = ElementLabels::valid(restoredLabels) ? restoredLabels : QStringList();
    // An invalid provenance is left unset and does not cost the user the element.
    if (provenance && provenance->valid())
        element.provenance = provenance;
    return element;
}

// Notes and palettes need no files and give an empty set. Names are content hashes, so a link
// whose favicon and preview have the same bytes lists that file once.
QSet<QString> StoredElement::referencedAssets() const
{
    QSet<QString> names;
    if (const auto* font = std::get_if<FontElementData>(&kind.payload)) {
        names = font->hashes();
    } else if (const auto* image = std::get_if<StoredKind::Image>(&kind.payload)) {
        names.insert(image->hash);
    } else if (const auto* video = std::get_if<StoredKind::Video>(&kind.payload)) {
        names.insert(video->hash);
        if (video->posterHash)
            names.insert(*video->posterHash);
    } else if (const auto* link = std::get_if<StoredKind::Link>(&kind.payload)) {
        if (link->faviconHash)
            names.insert(*link->faviconHash);
        if (link->imageHash)
            names.insert(*link->imageHash);
    }
    return names;
}

// Numbers are compared exactly, so a record holding NaN is unequal even to itself. For labels,
// presence is compared before the texts, since an absent list and an empty one encode differently.
bool operator==(const StoredElement& a, const StoredElement& b)
{
    return a.id == b.id && a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height
        && a.rotation == b.rotation && a.zIndex == b.zIndex && a.kind == b.kind && a.noteStyle == b.noteStyle
        && sameText(a.originalFilename, b.originalFilename) && a.pasteOrigin == b.pasteOrigin
        && a.annotations == b.annotations && a.capture == b.capture
        && (a.labels.has_value() == b.labels.has_value() && (!a.labels || sameTexts(*a.labels, *b.labels)))
        && a.provenance == b.provenance && a.imageCrop == b.imageCrop;
}

} // namespace quorvel
