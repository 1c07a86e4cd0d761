#include "search/signals/reference_features.h"

#include "search/signals/image_print.h"
#include "search/signals/text_vector.h"
#include "platform/sha256.h"
#include "values/canonical_text.h"
#include "platform/stored_json.h"

#include <QFileInfo>
#include <QJsonArray>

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
    object.insert(QStringLiteral("labels"), QJsonArray::fromStringList(labels));
    if (printData)
        object.insert(QStringLiteral("printData"), QString::fromLatin1(printData->toBase64()));
    return object;
}

ReferenceFeatures ReferenceFeatures::fromJson(const QJsonObject& object)
{
    ReferenceFeatures features;
    if (hasMember(object, QStringLiteral("vector"))) {
        std::vector<float> values;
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
        const auto decoded = QByteArray::fromBase64Encoding(requireString(object, QStringLiteral("printData")).toLatin1(),
            QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            throw JsonDecodingError("\"printData\" is not Base64");
        features.printData = *decoded;
    }
    return features;
}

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

QString ReferenceIntelligence::analysedText(const ReferenceRecord& record, const QStringList& labels)
{
    QStringList texts;
    for (const SearchEvidence& item : record.evidence)
        texts.append(item.text);
    return record.title + QStringLiteral(". ") + labels.join(QStringLiteral(", ")) + QStringLiteral(". ")
        + graphemePrefix(texts.join(QLatin1Char('\n')), 1600);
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
    if (!a || !b || a->empty() || a->size() != b->size())
        return std::nullopt;
    double dot = 0, na = 0, nb = 0;
    for (size_t i = 0; i < a->size(); ++i) {
        dot += double((*a)[i]) * double((*b)[i]);
        na += double((*a)[i]) * double((*a)[i]);
        nb += double((*b)[i]) * double((*b)[i]);
    }
    if (na == 0 || nb == 0)
        return std::nullopt;
    return dot / std::sqrt(na * nb);
}

} // namespace quorvel
