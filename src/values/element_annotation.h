#pragma once

#include "values/annotation_anchor.h"

#include <QDateTime>
#include <QJsonArray>
#include <QList>

namespace quorvel {

// A note anchored inside an element. Times are seconds since 2001-01-01
// 00:00:00 UTC, held as doubles so that a stored time reads back exactly,
// fraction included (see referenceSeconds in platform/dates.h).
struct ElementAnnotation {
    QUuid id;
    QString body;
    AnnotationAnchor anchor;
    double createdAt = 0;
    double updatedAt = 0;
    // Who wrote it: "ai" with the writing client and change set for notes
    // an AI tool wrote. Stored under optional keys of the same names.
    std::optional<QString> author;
    std::optional<QString> client;
    std::optional<QUuid> changesetID;

    bool valid() const;
    // The list rule of one element: at most 256, distinct ids, each valid.
    static bool valid(const QList<ElementAnnotation>& annotations);

    // "anchor", "body", "createdAtReferenceTime", "id", "updatedAtReferenceTime",
    // and "author", "client", "changesetID" when present.
    QJsonObject toJson() const;                                   // throws JsonEncodingError
    static ElementAnnotation fromJson(const QJsonObject& object); // throws StoredDecodingError
    static QJsonArray toJson(const QList<ElementAnnotation>& annotations);
    static QList<ElementAnnotation> listFromJson(const QJsonArray& array);

    // Carries the text anchors of a note's annotations across one edit of
    // its text; anchors that cannot be carried are marked "unresolved".
    // Defined in element_annotation_rebase.cpp.
    static QList<ElementAnnotation> rebased(const QList<ElementAnnotation>& annotations, const QString& oldText,
                                            const QString& newText);

    friend bool operator==(const ElementAnnotation& a, const ElementAnnotation& b);
};

} // namespace quorvel
