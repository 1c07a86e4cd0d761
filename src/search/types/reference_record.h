#pragma once

#include "values/element_annotation.h"
#include "values/font_element_data.h"
#include "values/image_crop.h"
#include "colour/output/metadata_color.h"
#include "colour/output/typography_observation.h"
#include "colour/reference_color_descriptor.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QRectF>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

namespace quorvel {

// One labelled text about a reference (a title, note text, recognised text,
// a page description, an annotation), optionally located in the element.
struct SearchEvidence {
    QString label;
    QString text;
    std::optional<std::vector<double>> box = std::nullopt;
    std::optional<double> time = std::nullopt;
    std::optional<QUuid> annotationID = std::nullopt;

    friend bool operator==(const SearchEvidence&, const SearchEvidence&) = default;

    QJsonObject toJson() const; // throws JsonEncodingError
    static SearchEvidence fromJson(const QJsonObject& object); // throws JsonDecodingError
};

// The denormalised, searchable view of one element of one board. Its JSON
// form is the payload of the index's reference rows.
struct ReferenceRecord {
    QUuid boardID;
    QUuid elementID;
    QString title;
    QString kind;
    QString boardTitle;
    std::optional<QUuid> projectID;
    QString projectTitle;
    QString source;
    QString domain;
    QString assetIdentity;
    std::optional<QString> previewPath;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double pixelWidth = 0;
    double pixelHeight = 0;
    std::optional<ImageCrop> crop;
    double duration = 0;
    double rotation = 0;
    double updatedAt = 0; // seconds since 1970
    QList<SearchEvidence> evidence;
    QMap<QString, QString> fields;
    QList<MetadataColor> colors;
    bool pending = false;
    std::optional<QString> evidenceRevision;
    SharedColorDescriptor colorDescriptor;
    std::optional<QString> cachedID;
    std::optional<QString> canvasText;
    std::optional<FontElementData> font;
    std::optional<std::vector<TypographyObservation>> typography;
    std::optional<QList<ElementAnnotation>> annotations;

    static inline const QString kAnnotationBoundary = QStringLiteral("\n quorvelannotationboundary \n");

    // "<BOARD>:<ELEMENT>" in upper-case UUID text, or the cached id.
    QString id() const;
    static QString composeID(const QUuid& boardID, const QUuid& elementID);
    // Evidence texts joined by line feeds.
    QString body() const;
    // The body and each annotation's body, joined by the annotation boundary.
    QString searchBody() const;
    // "key: value" lines of the fields, keys in code-point order.
    QString metadataText() const;
    std::optional<QString> noteText() const;
    // The axis-aligned box around the rotated element.
    QRectF bounds() const;
    QList<SearchEvidence> annotationEvidence() const;
    // A reference of the Waiting Room ("container.kind" is "inbox").
    bool isInWaitingRoom() const;
    // Takes the descriptor's exact colours as `colors` when they are the
    // same colours, as an analysis makes them: the index holds one list for
    // both of every picture.
    void shareColors();

    // Throws JsonEncodingError when a number is not finite.
    QJsonObject toJson() const;
    // The stored bytes: compact, keys sorted at every level.
    QByteArray encoded() const;
    // Throws JsonDecodingError on any violation; there is no partial record.
    static ReferenceRecord fromJson(const QJsonObject& object);
    static ReferenceRecord decode(const QByteArray& bytes);
};

// Whether `inner` lies within `outer`, edges included.
bool rectEncloses(const QRectF& outer, const QRectF& inner);

// One ranked search result.
struct ReferenceHit {
    ReferenceRecord record;
    double score = 0;
    QStringList reasons;
    std::optional<SearchEvidence> match;

    QString id() const { return record.id(); }
};

// One page of results with its totals.
struct ReferencePage {
    QList<ReferenceHit> hits;
    int total = 0;
    int pending = 0;
    QMap<QString, int> kindCounts;
    std::optional<QString> correction;
    bool semanticAvailable = false;
};

} // namespace quorvel
