/*
 * Turns one reference into features that can be compared with those of another, and moves them to
 * and from JSON. analyze() makes an image print of the preview and a vector of the text that
 * analysedText() puts together, after titleCarriesMeaning() has decided whether the title may
 * count. identity() hashes the inputs of that work, so a changed input gives another key. cosine()
 * and appearance() compare finished features and give nothing, rather than zero, when there is no
 * basis for a comparison.
 */
#include "search/signals/reference_features.h"

#include "search/signals/image_print.h"
#include "search/signals/text_vector.h"
#include "platform/sha256.h"
#include "values/canonical_text.h"
#include "platform/stored_json.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>

#include <cmath>

namespace quorvel {

QJsonObject ReferenceFeatures::toJson() const
{
    QJsonObject object;
    if (vector) {
        QJsonArray array;
        for (float value : *vector)
            array.append(jsonNumber(value));
        object.insert(QStringLiteral("vector"), array);
    }
    // Written even when empty, because fromJson() asks for this member without checking that it is
    // there.
    object.insert(QStringLiteral("labels"), QJsonArray::fromStringList(labels));
    // Base64 is plain ASCII, so the trip through Latin-1 loses nothing.
    if (printData)
        object.insert(QStringLiteral("printData"), QString::fromLatin1(printData->toBase64()));
    return object;
}

ReferenceFeatures ReferenceFeatures::fromJson(const QJsonObject& object)
{
    ReferenceFeatures features;
    if (hasMember(object, QStringLiteral("vector"))) {
        std::vector<float> values;
        // A wrong element stops the whole decoding. Skipping it would shorten the vector and shift
        // every later component to another position.
        for (const QJsonValue& value : requireArray(object, QStringLiteral("vector"))) {
            if (!value.isDouble())
                throw JsonDecodingError("\"vector\" holds a value that is no number");
            values.push_back(static_cast<float>(value.toDouble()));
        }
        features.vector = std::move(values);
    }
    for (const QJsonValue& value : requireArray(object, QStringLiteral("labels"))) {
        if (!value.isString())
            throw JsonDecodingError("\"labels\" holds a value that is no text");
        features.labels.append(value.toString());
    }
    if (hasMember(object, QStringLiteral("printData"))) {
        // Without the abort option Qt skips invalid characters and returns altered bytes instead
        // of reporting an error.
        const auto decoded = QByteArray::fromBase64Encoding(requireString(object, QStringLiteral("printData")).toLatin1(),
            QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            throw JsonDecodingError("\"printData\" is not Base64");
        features.printData = *decoded;
    }
    return features;
}

// The two halves are independent: a reference with no preview, or one whose thumbnail cannot be
// made, still gets its text vector. The labels are empty here, so the text comes from title and
// evidence alone. vector() is virtual, so a subclass can change the embedding and keep the rest.
ReferenceFeatures ReferenceIntelligence::analyze(const ReferenceRecord& record)
{
    ReferenceFeatures features;
    if (record.previewPath) {
        if (const std::optional<QImage> thumbnail = ImagePrint::thumbnail(*record.previewPath))
            features.printData = ImagePrint::of(*thumbnail).encoded();
    }
    features.vector = vector(analysedText(record, features.labels));
    return features;
}

bool ReferenceIntelligence::titleCarriesMeaning(const QString& title)
{
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty())
        return false;
    // A file name, whatever its stem: a camera's, an export's or a
    // download's name says nothing about what the picture shows.
    static const QRegularExpression fileName(
        QStringLiteral("\\.(jpe?g|png|gif|heic|heif|webp|tiff?|bmp|avif|jxl|svg|psd|dng|raw|cr[23]|nef|arw|orf|rw2|"
                       "mov|mp4|m4v|avi|mkv|webm|3gp|mts|pdf)$"),
        QRegularExpression::CaseInsensitiveOption);
    if (fileName.match(trimmed).hasMatch())
        return false;
    // The names the application gives when there is nothing better.
    static const QSet<QString> defaults = {QStringLiteral("image"), QStringLiteral("untitled"), QStringLiteral("untitled palette"),
        QStringLiteral("video"), QStringLiteral("photo"), QStringLiteral("picture"), QStringLiteral("screenshot")};
    // Compares the whole title, so "Photo" is refused while "Photo of a lamp" passes.
    if (defaults.contains(trimmed.toLower()))
        return false;
    // Numbered names of cameras, phones and screenshots: a known prefix (or
    // none) followed by nothing but numbers, dates and times.
    static const QRegularExpression numbered(
        QStringLiteral("^(img|dsc[fn]?|dcim|pxl|mvimg|vid|mov|gopr|gh\\d\\d|dji|sam|wp|pano|p|image|photo|picture|scan|"
                       "screenshot|screen ?shot|screen recording|capture|clip|video|untitled)?"
                       "[\\s_\\-]*\\d[\\d\\s_\\-.:()]*(at[\\d\\s_\\-.:()apm]*)?$"),
        QRegularExpression::CaseInsensitiveOption);
    // The pattern must cover the title from start to end. "IMG_2041" is prefix, separator and
    // digits, so it is refused; "Photo 12 kitchen" passes because of its last word. The prefix is
    // optional, so a bare "1984" is refused too.
    return !numbered.match(trimmed).hasMatch();
}

QString ReferenceIntelligence::analysedText(const ReferenceRecord& record, const QStringList& labels)
{
    QStringList texts;
    for (const SearchEvidence& item : record.evidence)
        texts.append(item.text);
    const QString title = titleCarriesMeaning(record.title) ? record.title : QString();
    // The limit applies to the joined texts, so a long first item can leave no room for later
    // ones.
    const QString evidence = graphemePrefix(texts.join(QLatin1Char('\n')), 1600);
    // Nothing meaningful gives no text, hence no vector: two untitled
    // pictures are not alike in meaning.
    if (title.isEmpty() && labels.isEmpty() && evidence.trimmed().isEmpty())
        return {};
    // The separators stay when a part is empty: title "Blue chair" and evidence "oak" give "Blue
    // chair. . oak". TextVector splits at punctuation, so the spare marks add no words.
    return title + QStringLiteral(". ") + labels.join(QStringLiteral(", ")) + QStringLiteral(". ") + evidence;
}

std::optional<std::vector<float>> ReferenceIntelligence::vector(const QString& text)
{
    return TextVector::of(graphemePrefix(text, TextVector::kCharacterLimit));
}

std::optional<double> ReferenceIntelligence::appearance(const QByteArray& a, const QByteArray& b)
{
    const std::optional<ImagePrint> first = ImagePrint::decoded(a);
    const std::optional<ImagePrint> second = ImagePrint::decoded(b);
    if (!first || !second)
        return std::nullopt;
    return ImagePrint::similarity(*first, *second);
}

// The 2,048 characters reach past the 1,600 that analysedText() uses, so evidence that can alter
// the vector also alters the identity. The preview counts by file name only: moving it to another
// folder keeps the identity, and so does replacing its content under the same name.
QString ReferenceIntelligence::identity(const ReferenceRecord& record)
{
    QStringList texts;
    for (const SearchEvidence& item : record.evidence)
        texts.append(item.text);
    const QString evidence = graphemePrefix(texts.join(QLatin1Char('\n')), 2048);
    const QString preview = record.previewPath ? QFileInfo(*record.previewPath).fileName() : QString();
    const QString joined = QStringList{kAnalyserVersion, record.assetIdentity, preview, record.title, evidence}
                               .join(QLatin1Char('|'));
    return QStringLiteral("native-v1:") + sha256Hex(joined.toUtf8());
}

std::optional<double> ReferenceIntelligence::cosine(const std::optional<std::vector<float>>& a,
                                                    const std::optional<std::vector<float>>& b)
{
    // Vectors of different lengths have no matching components, so they are not compared at all.
    if (!a || !b || a->empty() || a->size() != b->size())
        return std::nullopt;
    double dot = 0, na = 0, nb = 0;
    for (size_t i = 0; i < a->size(); ++i) {
        dot += double((*a)[i]) * double((*b)[i]);
        na += double((*a)[i]) * double((*a)[i]);
        nb += double((*b)[i]) * double((*b)[i]);
    }
    // A zero vector has no direction, and dividing by its length would give NaN.
    if (na == 0 || nb == 0)
        return std::nullopt;
    // For (3, 4) and (4, 3) the dot product is 24 and both squared lengths are 25, which gives 24
    // / 25 = 0.96.
    return dot / std::sqrt(na * nb);
}

} // namespace quorvel
