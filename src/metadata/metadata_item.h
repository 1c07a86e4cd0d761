#pragma once

#include "values/element_annotation.h"
#include "values/canvas_paste_origin.h"
#include "metadata/metadata_job_state.h"
#include "metadata/metadata_kind.h"
#include "metadata/metadata_record_output.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

namespace quorvel {

struct StoredElement;

// One metadata job of an element's source, as shown to people.
struct MetadataRecord {
    QString sourceID;
    QString processor;
    QString title;            // the descriptor's title; the processor id when none is registered
    MetadataJobState state = MetadataJobState::Queued; // an unknown stored state reads as Unavailable
    std::optional<QString> error;
    QString signature;        // the job's current signature
    std::optional<QString> resultSignature; // signature the stored result was made under
    MetadataRecordOutput output;            // the stored result, when there is one (loaded on first use)

    // sourceID + ":" + processor; unique within a board.
    QString id() const { return sourceID + u':' + processor; }
    // The output was made for the job's current signature.
    bool isCurrent() const { return output && resultSignature && *resultSignature == signature; }

    friend bool operator==(const MetadataRecord&, const MetadataRecord&) = default;
};

// The metadata of one element: one record per job of its source, in
// ascending order of processor id.
struct MetadataItem {
    QUuid id;
    QString title;
    MetadataKind kind = MetadataKind::Image;
    std::vector<MetadataRecord> records;
    std::optional<CanvasPasteOrigin> pasteOrigin;
    QList<ElementAnnotation> annotations;

    // At least one record failed; retry-waiting, cancelled and unavailable
    // records do not count.
    bool failed() const;

    // The title of an element by its kind: a note's first 80 characters, a
    // palette's name, a font's family, an image's imported file name ("Image"
    // without one), a video's file name, a link card's title.
    static QString titleOf(const StoredElement& element);

    friend bool operator==(const MetadataItem&, const MetadataItem&) = default;
};

// The text boxes an inspector or the search panel outlines on an element are
// MetadataHighlight, held by the open document (document/canvas_document.h).


} // namespace quorvel
