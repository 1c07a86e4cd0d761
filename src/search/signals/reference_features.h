#pragma once

#include "search/types/reference_record.h"

#include <QByteArray>
#include <QJsonObject>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace quorvel {

// The visual and semantic features of one reference, stored under its
// feature identity.
struct ReferenceFeatures {
    std::optional<std::vector<float>> vector; // sentence embedding
    QStringList labels;                       // image classification labels
    std::optional<QByteArray> printData;      // archived image feature print

    QJsonObject toJson() const; // "vector" and "printData" (Base64) left out when absent
    static ReferenceFeatures fromJson(const QJsonObject& object); // throws JsonDecodingError
};

// Computes features for the index from the reference alone: an image print
// of its preview (ImagePrint) and a meaning vector of its text
// (TextVector). No classifier runs, so labels stay empty. Holds no state;
// analysing decodes a file and may take a while, so the index calls it off
// its own executor.
class ReferenceIntelligence {
public:
    // Names what the analyser computes; features made by another version
    // are never compared with these (the identity changes with it).
    static inline const QString kAnalyserVersion = QStringLiteral("qip1+ngram256s34+t2");

    virtual ~ReferenceIntelligence() = default;

    virtual ReferenceFeatures analyze(const ReferenceRecord& record);
    virtual std::optional<std::vector<float>> vector(const QString& text);

    // The text analyse() embeds: title, ". ", labels joined with ", ", ". ",
    // the first 1,600 characters of the evidence texts. A title that carries
    // no meaning is left out; with nothing else, the text is empty.
    static QString analysedText(const ReferenceRecord& record, const QStringList& labels);
    // False for file names, the application's default titles and the
    // numbered names of cameras, phones and screenshots.
    static bool titleCarriesMeaning(const QString& title);

    // "native-v1:" + SHA-256 of the analyser's version, asset identity,
    // preview file name, title and the first 2,048 characters of the
    // evidence texts, joined with "|".
    static QString identity(const ReferenceRecord& record);
    static std::optional<double> cosine(const std::optional<std::vector<float>>& a,
                                        const std::optional<std::vector<float>>& b);
    // Similarity (0…1) of two encoded image prints; none when either is
    // not one.
    virtual std::optional<double> appearance(const QByteArray& a, const QByteArray& b);
};

} // namespace quorvel
