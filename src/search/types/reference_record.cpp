/*
 * Implements the record that describes one board element to the search: texts and geometry derived
 * from its members, and its stored JSON form. Writing has two routes, toJson() for an object tree
 * and encoded() for bytes written directly, and both must yield the same members. Reading goes
 * from decode() through fromJson(), which checks each member with the helpers at the top and
 * either returns a full record or throws. The derived texts are computed anew on each call, so
 * they follow changes to the members; id() is the exception when a cached id is set.
 */
#include "search/types/reference_record.h"

#include "colour/output/color_descriptor_writer.h"
#include "platform/stored_json.h"
#include "platform/stored_json_writer.h"
#include "platform/uuid_text.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace quorvel {

namespace {

QJsonArray numbers(const std::vector<double>& values)
{
    QJsonArray array;
    for (double value : values)
        array.append(jsonNumber(value));
    return array;
}

// Takes the raw value, so a missing member, which Qt returns as undefined, fails as "not an array"
// too. The number of elements is left to the caller.
std::vector<double> readNumbers(const QJsonValue& value, const QString& name)
{
    if (!value.isArray())
        throw JsonDecodingError(QStringLiteral("\"%1\" is not an array").arg(name).toStdString());
    std::vector<double> result;
    for (const QJsonValue& item : value.toArray()) {
        if (!item.isDouble())
            throw JsonDecodingError(QStringLiteral("\"%1\" holds a value that is no number").arg(name).toStdString());
        result.push_back(item.toDouble());
    }
    return result;
}

// Fails in two steps with different messages: the member must first be a string, then parse as a
// UUID.
QUuid requireUuid(const QJsonObject& object, const QString& name)
{
    const std::optional<QUuid> id = parseUuid(requireString(object, name));
    if (!id)
        throw JsonDecodingError(QStringLiteral("\"%1\" is not a UUID").arg(name).toStdString());
    return *id;
}

// Only absence gives nullopt; a present but malformed id still throws, so damage is not mistaken
// for "not set".
std::optional<QUuid> optionalUuid(const QJsonObject& object, const QString& name)
{
    if (!hasMember(object, name))
        return std::nullopt;
    return requireUuid(object, name);
}

std::optional<QString> optionalString(const QJsonObject& object, const QString& name)
{
    if (!hasMember(object, name))
        return std::nullopt;
    return requireString(object, name);
}

QJsonArray requireArrayOf(const QJsonObject& object, const QString& name)
{
    return requireArray(object, name);
}

// The check is needed because toObject() on any other value quietly returns an empty object, and
// the error would then blame a missing member instead.
QJsonObject objectItem(const QJsonValue& value, const QString& name)
{
    if (!value.isObject())
        throw JsonDecodingError(QStringLiteral("\"%1\" holds a value that is no object").arg(name).toStdString());
    return value.toObject();
}

// Nested value types report their own decoding failures with their own
// error types; a record fails as a whole with one.
template <typename F>
auto nested(const QString& name, F&& read) -> decltype(read())
{
    try {
        return read();
    } catch (const JsonDecodingError&) {
        // Already the right type, so it passes on unchanged. This handler stands before the
        // general one, which would put the member name in front of the message.
        throw;
    } catch (const std::exception& error) {
        // Keeps the original message behind the member's name, as in "crop": followed by what the
        // nested type reported.
        throw JsonDecodingError(QStringLiteral("\"%1\": %2").arg(name, QString::fromUtf8(error.what())).toStdString());
    }
}

} // namespace

// Box, time and annotation id appear only when set. recordWriteEvidence() writes the same members
// to bytes, so a change here belongs there as well.
QJsonObject SearchEvidence::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("label"), label);
    object.insert(QStringLiteral("text"), text);
    if (box)
        object.insert(QStringLiteral("box"), numbers(*box));
    if (time)
        object.insert(QStringLiteral("time"), jsonNumber(*time));
    if (annotationID)
        object.insert(QStringLiteral("annotationID"), uuidText(*annotationID));
    return object;
}

// Label and text must be present, though they may be empty. The readers used here come from this
// code's own helpers and the stored JSON ones, so fromJson() of the record calls it without
// nested().
SearchEvidence SearchEvidence::fromJson(const QJsonObject& object)
{
    SearchEvidence evidence;
    evidence.label = requireString(object, QStringLiteral("label"));
    evidence.text = requireString(object, QStringLiteral("text"));
    if (hasMember(object, QStringLiteral("box")))
        evidence.box = readNumbers(object.value(QStringLiteral("box")), QStringLiteral("box"));
    if (hasMember(object, QStringLiteral("time")))
        evidence.time = requireNumber(object, QStringLiteral("time"));
    evidence.annotationID = optionalUuid(object, QStringLiteral("annotationID"));
    return evidence;
}

// Board first, then element, with a colon between; both go through uuidText() so that the same
// pair gives the same text.
QString ReferenceRecord::composeID(const QUuid& board, const QUuid& element)
{
    return uuidText(board) + QLatin1Char(':') + uuidText(element);
}

// A cached id wins without being compared to the two UUIDs. Code that changes boardID or elementID
// on a record has to update or clear cachedID too, or id() keeps returning the old value.
QString ReferenceRecord::id() const
{
    return cachedID ? *cachedID : composeID(boardID, elementID);
}

// Joins the evidence texts in their stored order, one per line; labels are not included, and a
// record without evidence gives an empty text.
QString ReferenceRecord::body() const
{
    QStringList texts;
    texts.reserve(evidence.size());
    for (const SearchEvidence& item : evidence)
        texts.append(item.text);
    return texts.join(QLatin1Char('\n'));
}

// The body stays the first part even when it is empty, so what precedes the first boundary is
// never an annotation. Two annotations A and B give body, boundary, A, boundary, B; with none, the
// result is body() alone and holds no added boundary.
QString ReferenceRecord::searchBody() const
{
    if (!annotations || annotations->isEmpty())
        return body();
    QStringList parts{body()};
    for (const ElementAnnotation& annotation : *annotations)
        parts.append(annotation.body);
    return parts.join(kAnnotationBoundary);
}

// Gives one "key: value" line per field, in an order that depends on the keys alone, so equal
// fields give equal text.
QString ReferenceRecord::metadataText() const
{
    // QMap orders QString keys by UTF-16 units; code-point order differs only
    // for characters beyond the basic plane against U+E000..U+FFFF.
    QList<QString> keys = fields.keys();
    // For example, U+1F600 is stored as a surrogate pair starting with D83D and would sort before
    // U+FF01 by UTF-16 units; as a code point it sorts after it.
    std::sort(keys.begin(), keys.end(), [](const QString& a, const QString& b) {
        const QList<uint> ca = a.toUcs4();
        const QList<uint> cb = b.toUcs4();
        return std::lexicographical_compare(ca.begin(), ca.end(), cb.begin(), cb.end());
    });
    QStringList lines;
    lines.reserve(keys.size());
    for (const QString& key : keys)
        lines.append(key + QStringLiteral(": ") + fields.value(key));
    return lines.join(QLatin1Char('\n'));
}

// Canvas text has priority for an element of any kind, even when it is set but empty. Otherwise
// only the kind "note" qualifies, and the first evidence labelled "Note" is taken; the kind is
// compared in lower case and the label with a capital.
std::optional<QString> ReferenceRecord::noteText() const
{
    if (canvasText)
        return canvasText;
    if (kind != QLatin1String("note"))
        return std::nullopt;
    for (const SearchEvidence& item : evidence) {
        if (item.label == QLatin1String("Note"))
            return item.text;
    }
    return std::nullopt;
}

// The upright box around the element after turning it about its centre. With x = y = 0, width 100,
// height 50 and 90 degrees, the box is 50 wide and 100 high; the centre stays at (50, 25), so it
// starts at (25, -25).
QRectF ReferenceRecord::bounds() const
{
    const double theta = rotation * M_PI / 180.0;
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    // The absolute values add up how far both sides reach along the axis, whatever the quadrant or
    // the sign of the angle.
    const double boxWidth = std::abs(width * c) + std::abs(height * s);
    const double boxHeight = std::abs(width * s) + std::abs(height * c);
    return QRectF(x + width / 2 - boxWidth / 2, y + height / 2 - boxHeight / 2, boxWidth, boxHeight);
}

// Builds evidence items from the annotations without storing them in evidence, so body() does not
// pick them up. Each item carries the annotation's id and its anchor's time, if it has one; box
// stays unset.
QList<SearchEvidence> ReferenceRecord::annotationEvidence() const
{
    QList<SearchEvidence> result;
    if (!annotations)
        return result;
    for (const ElementAnnotation& annotation : *annotations) {
        SearchEvidence item;
        item.label = QStringLiteral("Annotation");
        item.text = annotation.body;
        item.time = annotation.anchor.time;
        item.annotationID = annotation.id;
        result.append(item);
    }
    return result;
}

// A record without this field yields an empty string from the map and so counts as not waiting.
bool ReferenceRecord::isInWaitingRoom() const
{
    return fields.value(QStringLiteral("container.kind")) == QLatin1String("inbox");
}

// The visible colours do not change, since the assignment happens only when both lists compare
// equal. Its effect is on memory: with an implicitly shared list, as Qt's are, both members then
// refer to one copy.
void ReferenceRecord::shareColors()
{
    if (colorDescriptor && colorDescriptor->exactColors && *colorDescriptor->exactColors == colors)
        colors = *colorDescriptor->exactColors;
}

// Touching edges count as enclosed, and a rectangle without width or height can be enclosed as
// well, which QRectF::contains() would deny. Both rectangles need non-negative sizes for the edges
// to be compared the right way round.
bool rectEncloses(const QRectF& outer, const QRectF& inner)
{
    return inner.left() >= outer.left() && inner.right() <= outer.right() && inner.top() >= outer.top()
        && inner.bottom() <= outer.bottom();
}

// encoded() writes these members directly; a member added here goes there
// too.
QJsonObject ReferenceRecord::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("boardID"), uuidText(boardID));
    o.insert(QStringLiteral("elementID"), uuidText(elementID));
    o.insert(QStringLiteral("title"), title);
    o.insert(QStringLiteral("kind"), kind);
    o.insert(QStringLiteral("boardTitle"), boardTitle);
    // Optional members like this one are left out when unset, and fromJson() reads their absence
    // as unset. Plain members are written even when empty or zero, because reading requires them.
    if (projectID)
        o.insert(QStringLiteral("projectID"), uuidText(*projectID));
    o.insert(QStringLiteral("projectTitle"), projectTitle);
    o.insert(QStringLiteral("source"), source);
    o.insert(QStringLiteral("domain"), domain);
    o.insert(QStringLiteral("assetIdentity"), assetIdentity);
    if (previewPath)
        o.insert(QStringLiteral("previewPath"), *previewPath);
    o.insert(QStringLiteral("x"), jsonNumber(x));
    o.insert(QStringLiteral("y"), jsonNumber(y));
    o.insert(QStringLiteral("width"), jsonNumber(width));
    o.insert(QStringLiteral("height"), jsonNumber(height));
    o.insert(QStringLiteral("pixelWidth"), jsonNumber(pixelWidth));
    o.insert(QStringLiteral("pixelHeight"), jsonNumber(pixelHeight));
    if (crop)
        o.insert(QStringLiteral("crop"), crop->toJson());
    o.insert(QStringLiteral("duration"), jsonNumber(duration));
    o.insert(QStringLiteral("rotation"), jsonNumber(rotation));
    o.insert(QStringLiteral("updatedAt"), jsonNumber(updatedAt));
    // Written even without any evidence: fromJson() needs the array to be there.
    QJsonArray evidenceArray;
    for (const SearchEvidence& item : evidence)
        evidenceArray.append(item.toJson());
    o.insert(QStringLiteral("evidence"), evidenceArray);
    QJsonObject fieldObject;
    for (auto it = fields.begin(); it != fields.end(); ++it)
        fieldObject.insert(it.key(), it.value());
    o.insert(QStringLiteral("fields"), fieldObject);
    QJsonArray colorArray;
    for (const MetadataColor& color : colors)
        colorArray.append(color.toJson());
    o.insert(QStringLiteral("colors"), colorArray);
    o.insert(QStringLiteral("pending"), pending);
    if (evidenceRevision)
        o.insert(QStringLiteral("evidenceRevision"), *evidenceRevision);
    if (colorDescriptor)
        o.insert(QStringLiteral("colorDescriptor"), colorDescriptor->toJson());
    if (cachedID)
        o.insert(QStringLiteral("cachedID"), *cachedID);
    if (canvasText)
        o.insert(QStringLiteral("canvasText"), *canvasText);
    if (font)
        o.insert(QStringLiteral("font"), font->toJson());
    // A set but empty list is written as an empty array and so stays distinct from one that was
    // never set.
    if (typography) {
        QJsonArray array;
        for (const TypographyObservation& item : *typography)
            array.append(item.toJson());
        o.insert(QStringLiteral("typography"), array);
    }
    if (annotations)
        o.insert(QStringLiteral("annotations"), ElementAnnotation::toJson(*annotations));
    return o;
}

namespace {

// Byte counterpart of SearchEvidence::toJson(). The members stand in name order here too, with the
// optional ones between the required ones, so a new member has to be placed by its name and not at
// the end.
void recordWriteEvidence(StoredJsonWriter& w, const SearchEvidence& item)
{
    w.beginObject();
    if (item.annotationID) {
        w.key(QLatin1StringView("annotationID"));
        w.string(uuidText(*item.annotationID));
    }
    if (item.box) {
        w.key(QLatin1StringView("box"));
        w.numbers(*item.box);
    }
    w.key(QLatin1StringView("label"));
    w.string(item.label);
    w.key(QLatin1StringView("text"));
    w.string(item.text);
    if (item.time) {
        w.key(QLatin1StringView("time"));
        w.number(*item.time);
    }
    w.endObject();
}

} // namespace

// The members of toJson(), written straight to bytes in name order: every
// record of a board is encoded when it is indexed. The two must stay in
// step; the record tests compare them over records of every kind.
QByteArray ReferenceRecord::encoded() const
{
    StoredJsonWriter w;
    w.beginObject();
    // For optional members the key and its value share one condition; a key written alone would
    // leave the object malformed.
    if (annotations) {
        w.key(QLatin1StringView("annotations"));
        w.value(ElementAnnotation::toJson(*annotations));
    }
    w.key(QLatin1StringView("assetIdentity"));
    w.string(assetIdentity);
    w.key(QLatin1StringView("boardID"));
    w.string(uuidText(boardID));
    w.key(QLatin1StringView("boardTitle"));
    w.string(boardTitle);
    if (cachedID) {
        w.key(QLatin1StringView("cachedID"));
        w.string(*cachedID);
    }
    if (canvasText) {
        w.key(QLatin1StringView("canvasText"));
        w.string(*canvasText);
    }
    // Precedes "colors" because names are ordered by character code, where the capital D comes
    // before the small s.
    if (colorDescriptor) {
        w.key(QLatin1StringView("colorDescriptor"));
        writeColorDescriptor(w, *colorDescriptor);
    }
    w.key(QLatin1StringView("colors"));
    w.beginArray();
    for (const MetadataColor& color : colors)
        writeMetadataColor(w, color);
    w.endArray();
    if (crop) {
        w.key(QLatin1StringView("crop"));
        w.value(crop->toJson());
    }
    w.key(QLatin1StringView("domain"));
    w.string(domain);
    w.key(QLatin1StringView("duration"));
    w.number(duration);
    w.key(QLatin1StringView("elementID"));
    w.string(uuidText(elementID));
    w.key(QLatin1StringView("evidence"));
    w.beginArray();
    for (const SearchEvidence& item : evidence)
        recordWriteEvidence(w, item);
    w.endArray();
    // Follows "evidence", since a name that is the beginning of another sorts first.
    if (evidenceRevision) {
        w.key(QLatin1StringView("evidenceRevision"));
        w.string(*evidenceRevision);
    }
    w.key(QLatin1StringView("fields"));
    w.beginObject();
    // QMap already walks its keys in UTF-16 order, so this inner object needs none of the sorting
    // metadataText() does.
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        w.key(QStringView(it.key()));
        w.string(it.value());
    }
    w.endObject();
    if (font) {
        w.key(QLatin1StringView("font"));
        w.value(font->toJson());
    }
    w.key(QLatin1StringView("height"));
    w.number(height);
    w.key(QLatin1StringView("kind"));
    w.string(kind);
    w.key(QLatin1StringView("pending"));
    w.boolean(pending);
    w.key(QLatin1StringView("pixelHeight"));
    w.number(pixelHeight);
    w.key(QLatin1StringView("pixelWidth"));
    w.number(pixelWidth);
    if (previewPath) {
        w.key(QLatin1StringView("previewPath"));
        w.string(*previewPath);
    }
    if (projectID) {
        w.key(QLatin1StringView("projectID"));
        w.string(uuidText(*projectID));
    }
    w.key(QLatin1StringView("projectTitle"));
    w.string(projectTitle);
    w.key(QLatin1StringView("rotation"));
    w.number(rotation);
    w.key(QLatin1StringView("source"));
    w.string(source);
    w.key(QLatin1StringView("title"));
    w.string(title);
    if (typography) {
        // The observations have no direct writer here, so they pass through JSON values, as crop,
        // font and annotations do.
        QJsonArray array;
        for (const TypographyObservation& item : *typography)
            array.append(item.toJson());
        w.key(QLatin1StringView("typography"));
        w.value(array);
    }
    w.key(QLatin1StringView("updatedAt"));
    w.number(updatedAt);
    w.key(QLatin1StringView("width"));
    w.number(width);
    w.key(QLatin1StringView("x"));
    w.number(x);
    w.key(QLatin1StringView("y"));
    w.number(y);
    // Closes the outermost object before the bytes are taken, so that they form a complete
    // document.
    w.endObject();
    return w.take();
}

// The first member that fails ends the reading, and no half-filled record reaches the caller.
// Members it does not know are ignored, since nothing here looks for them.
ReferenceRecord ReferenceRecord::fromJson(const QJsonObject& o)
{
    ReferenceRecord r;
    r.boardID = requireUuid(o, QStringLiteral("boardID"));
    r.elementID = requireUuid(o, QStringLiteral("elementID"));
    r.title = requireString(o, QStringLiteral("title"));
    r.kind = requireString(o, QStringLiteral("kind"));
    r.boardTitle = requireString(o, QStringLiteral("boardTitle"));
    r.projectID = optionalUuid(o, QStringLiteral("projectID"));
    r.projectTitle = requireString(o, QStringLiteral("projectTitle"));
    r.source = requireString(o, QStringLiteral("source"));
    r.domain = requireString(o, QStringLiteral("domain"));
    r.assetIdentity = requireString(o, QStringLiteral("assetIdentity"));
    r.previewPath = optionalString(o, QStringLiteral("previewPath"));
    r.x = requireNumber(o, QStringLiteral("x"));
    r.y = requireNumber(o, QStringLiteral("y"));
    r.width = requireNumber(o, QStringLiteral("width"));
    r.height = requireNumber(o, QStringLiteral("height"));
    r.pixelWidth = requireNumber(o, QStringLiteral("pixelWidth"));
    r.pixelHeight = requireNumber(o, QStringLiteral("pixelHeight"));
    // nested() wraps the types that may throw errors of their own, so callers have a single error
    // type to handle.
    if (hasMember(o, QStringLiteral("crop")))
        r.crop = nested(QStringLiteral("crop"), [&] { return ImageCrop::fromJson(requireObject(o, QStringLiteral("crop"))); });
    r.duration = requireNumber(o, QStringLiteral("duration"));
    r.rotation = requireNumber(o, QStringLiteral("rotation"));
    r.updatedAt = requireNumber(o, QStringLiteral("updatedAt"));
    for (const QJsonValue& item : requireArrayOf(o, QStringLiteral("evidence")))
        r.evidence.append(SearchEvidence::fromJson(objectItem(item, QStringLiteral("evidence"))));
    const QJsonObject fieldObject = requireObject(o, QStringLiteral("fields"));
    for (auto it = fieldObject.begin(); it != fieldObject.end(); ++it) {
        // Checked by hand because toString() on a number or object would silently store an empty
        // text.
        if (!it.value().isString())
            throw JsonDecodingError("\"fields\" holds a value that is no text");
        r.fields.insert(it.key(), it.value().toString());
    }
    const QJsonArray colorArray = requireArrayOf(o, QStringLiteral("colors"));
    r.colors.reserve(colorArray.size());
    // objectItem() runs inside the wrapper; its error already has the right type and passes
    // through unchanged.
    for (const QJsonValue& item : colorArray)
        r.colors.push_back(nested(QStringLiteral("colors"), [&] { return MetadataColor::fromJson(objectItem(item, QStringLiteral("colors"))); }));
    r.pending = requireBool(o, QStringLiteral("pending"));
    r.evidenceRevision = optionalString(o, QStringLiteral("evidenceRevision"));
    if (hasMember(o, QStringLiteral("colorDescriptor")))
        r.colorDescriptor = nested(QStringLiteral("colorDescriptor"),
            [&] { return ReferenceColorDescriptor::fromJson(requireObject(o, QStringLiteral("colorDescriptor"))); });
    r.cachedID = optionalString(o, QStringLiteral("cachedID"));
    r.canvasText = optionalString(o, QStringLiteral("canvasText"));
    if (hasMember(o, QStringLiteral("font")))
        r.font = nested(QStringLiteral("font"), [&] { return FontElementData::fromJson(requireObject(o, QStringLiteral("font"))); });
    if (hasMember(o, QStringLiteral("typography"))) {
        // Collected in a local list and moved over only after each item was read. An empty array
        // leaves typography set but empty, matching what toJson() writes.
        std::vector<TypographyObservation> items;
        for (const QJsonValue& item : requireArrayOf(o, QStringLiteral("typography")))
            items.push_back(nested(QStringLiteral("typography"),
                [&] { return TypographyObservation::fromJson(objectItem(item, QStringLiteral("typography"))); }));
        r.typography = std::move(items);
    }
    if (hasMember(o, QStringLiteral("annotations")))
        r.annotations = nested(QStringLiteral("annotations"),
            [&] { return ElementAnnotation::listFromJson(requireArray(o, QStringLiteral("annotations"))); });
    // Has to come after both colors and colorDescriptor are read. The two lists were decoded from
    // separate arrays, so equal ones start out as separate copies.
    r.shareColors();
    return r;
}

// Reverses encoded(): parses the bytes to one object and hands it to fromJson(). Errors from
// either step reach the caller.
ReferenceRecord ReferenceRecord::decode(const QByteArray& bytes)
{
    return fromJson(decodeStoredJsonObject(bytes));
}

} // namespace quorvel
