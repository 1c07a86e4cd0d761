#pragma once

#include "colour/output/metadata_artifact.h"
#include "colour/output/metadata_color.h"
#include "values/metadata_field.h"
#include "colour/output/metadata_text.h"
#include "colour/output/typography_observation.h"
#include "values/font_element_data.h"
#include "colour/reference_color_descriptor.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <vector>

namespace quorvel {

// One processor's result for one source (schema version 1). Every output
// passes validated() before it is stored, so the stored format's limits
// are enforced in one place.
struct MetadataOutput {
    static constexpr int kMaxFields = 256;
    static constexpr int kMaxTextSegments = 10000;
    static constexpr int kMaxColors = 16;
    static constexpr int kMaxArtifacts = 8;
    static constexpr int kMaxTypographyObservations = 128;
    static constexpr int kMaxFieldKeyCharacters = 128;
    static constexpr int kMaxFieldValueBytes = 16384;
    static constexpr int kMaxTextBytes = 32768;
    static constexpr int64_t kMaxArtifactBytes = 8388608;
    static constexpr int kMaxEncodedBytes = 4194304;

    int schemaVersion = 1;
    std::vector<MetadataField> fields;
    std::vector<MetadataText> text;
    std::vector<MetadataColor> colors;
    std::optional<std::vector<TypographyObservation>> typography;
    std::optional<FontElementData> font;
    std::optional<ReferenceColorDescriptor> colorDescriptor;
    std::vector<MetadataArtifact> artifacts;
    QString provenance = QStringLiteral("Extracted");
    std::optional<QString> coverage;
    std::optional<QString> unavailable;
    QDateTime extractedAt = QDateTime::currentDateTimeUtc();

    friend bool operator==(const MetadataOutput&, const MetadataOutput&) = default;

    // The output unchanged when it keeps every limit; throws
    // MetadataError::invalidOutput() otherwise (JsonEncodingError when the
    // encoder itself fails).
    MetadataOutput validated() const;
    // The same checks, answering with the stored form they measured: an
    // outcome checked this way is stored without being encoded again.
    QByteArray validatedEncoding() const;
    // The same checks for an output read from its stored form `made` (an
    // answer of a processor helper, whose own encoder wrote it): that form
    // is measured and handed on instead of being written again. An empty
    // one, or one past the size limit, is written here as above.
    QByteArray validatedEncoding(QByteArray made) const;

    // The stored form: "extractedAt" as seconds since 2001-01-01 UTC.
    QJsonObject toJson() const;
    QByteArray encoded() const;
    // Throws JsonDecodingError on a missing key or a wrong type.
    static MetadataOutput fromJson(const QJsonObject& object);
    static MetadataOutput decode(const QByteArray& bytes);
};

} // namespace quorvel
