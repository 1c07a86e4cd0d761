#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QString>
#include <QUuid>
#include <optional>

namespace quorvel {

// One JSON value carried as it was read: string, number (always a double),
// bool, object, array or null. Numbers are held as doubles so an integer
// beyond 2^53 reads back as the nearest double.
using AnnotationJSON = QJsonValue;

// Point or rectangle in a unit square; width and height both 0 is a point.
struct AnnotationRegion {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool valid() const;
    bool isPoint() const { return width == 0 && height == 0; }

    QJsonObject toJson() const;                                 // throws JsonEncodingError
    static AnnotationRegion fromJson(const QJsonObject& object); // throws StoredDecodingError

    friend bool operator==(const AnnotationRegion& a, const AnnotationRegion& b) = default;
};

// A range of a text in UTF-16 units.
struct AnnotationTextRange {
    qsizetype location = 0;
    qsizetype length = 0;

    friend bool operator==(const AnnotationTextRange& a, const AnnotationTextRange& b) = default;
};

// A quoted passage of a note's text; start and length in UTF-16 units.
struct AnnotationTextQuote {
    qint64 start = 0;
    qint64 length = 0;
    QString exact;
    QString prefix;
    QString suffix;

    bool valid() const;

    // The quote of `range` (which must lie within the text), widened to whole
    // composed characters, with up to 32 characters of context on each side.
    static AnnotationTextQuote make(const QString& text, AnnotationTextRange range);
    // Where the passage lies in `text`: at its stored position when passage
    // and context still stand there, else at the one place that fits. Texts
    // compare under canonical equivalence.
    std::optional<AnnotationTextRange> resolve(const QString& text) const;

    QJsonObject toJson() const;
    static AnnotationTextQuote fromJson(const QJsonObject& object);

    friend bool operator==(const AnnotationTextQuote& a, const AnnotationTextQuote& b);
};
size_t qHash(const AnnotationTextQuote& quote, size_t seed = 0);

// Where an annotation points inside its element. Keys of the stored anchor
// outside the eight known ones travel unchanged in `extra`.
struct AnnotationAnchor {
    qint64 version = 1;
    QString target = QStringLiteral("surface");
    AnnotationRegion region;
    std::optional<QString> source;
    std::optional<QString> part;
    std::optional<AnnotationTextQuote> text;
    std::optional<double> time;
    std::optional<QUuid> swatchID;
    QJsonObject extra;

    static const QSet<QString>& known();

    bool valid() const;
    QString label() const;

    QJsonObject toJson() const;                                 // throws JsonEncodingError
    static AnnotationAnchor fromJson(const QJsonObject& object); // throws StoredDecodingError

    friend bool operator==(const AnnotationAnchor& a, const AnnotationAnchor& b);
};

} // namespace quorvel
