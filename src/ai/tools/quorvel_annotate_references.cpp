// quorvel_annotate_references: adds the AI's anchored notes to references
// on one or more boards; never edits or removes what is there.
#include "ai/tools/quorvel_annotate_references.h"

#include "ai/changes/ai_change_center.h"
#include "ai/bridge/quorvel_mcp_failure.h"
#include "platform/clock.h"
#include "platform/dates.h"
#include "platform/uuid_text.h"
#include "values/palette_data.h"
#include "values/canonical_text.h"

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

// A number of the arguments: an integer, or a finite double.
std::optional<double> annotateNumber(const JsonObject& object, const QString& key)
{
    // A missing key, a value of another type and a non-finite number all give nothing, so the
    // string "0.5" is treated as if the key were absent.
    const auto it = object.find(key);
    if (it == object.end())
        return std::nullopt;
    // Integers are taken as well, so a coordinate may be written 0 or 1 and not just 0.0 or 1.0.
    if (it->second.isInteger())
        return double(it->second.toInteger());
    if (it->second.isDouble() && std::isfinite(it->second.toDouble()))
        return it->second.toDouble();
    return std::nullopt;
}

// The raw object is kept because its fields are read only during the edit. The reference is kept
// as the caller wrote it, so that skip entries name the item in the caller's own terms.
struct PendingNote {
    QUuid element;
    JsonObject object;
    QString reference;
};

const QString kInvalidNote = QStringLiteral("The note or its anchor is invalid, or the item has too many notes.");

} // namespace

// Groups the notes by board, may answer with a proposal, then adds them in one edit and builds the
// reply when the write has ended. Faults in the request throw before anything is written; a
// problem with a single note only skips that note. The service and the call must outlive the
// returned future, as the continuations hold references to them.
QFuture<QuorvelMCPResponse> QuorvelAnnotateReferences::annotate(QuorvelWriteService& service, QuorvelWriteService::Call& call)
{
    const JsonObject& args = call.args.values();
    const auto listIt = args.find(QStringLiteral("annotations"));
    if (listIt == args.end() || !listIt->second.isArray() || listIt->second.toArray().empty())
        throw QuorvelMCPFailure(QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("annotations must list 1\u201350 notes."));
    const JsonArray& entries = listIt->second.toArray();

    // A QHash has no order, so this list keeps the boards in order of first mention. Notes for
    // boards A, B, A give the order A, B, with two notes stored under A.
    QList<QUuid> boardOrder;
    QHash<QUuid, QList<PendingNote>> notes;
    for (const JsonValue& value : entries) {
        if (!value.isObject())
            continue;
        const JsonObject& object = value.toObject();
        const auto refIt = object.find(QStringLiteral("reference_id"));
        const auto parsed = refIt != object.end() && refIt->second.isString() ? QuorvelWriteService::parseReference(refIt->second.toString()) : std::nullopt;
        // Unlike the problems found during the edit, an unreadable reference refuses the whole
        // call, since the note has no board to go to.
        if (!parsed)
            throw QuorvelMCPFailure(QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("Each annotation needs a reference_id."));
        // Must be tested before the append below, because operator[] creates the missing entry and
        // the board would then never be listed.
        if (!notes.contains(parsed->first))
            boardOrder.append(parsed->first);
        notes[parsed->first].append(PendingNote{parsed->second, object, refIt->second.toString()});
    }

    const QList<BoardInfo> boards = service.writableBoards(boardOrder, call);

    // One board that is not a draft is enough to turn the whole call into a proposal; if all are
    // drafts, the notes are written directly.
    if (call.context.level == AIAccessLevel::DraftsOnly
        && std::any_of(boards.begin(), boards.end(), [&](const BoardInfo& b) { return !service.center().draftBoards().contains(b.id); })) {
        const qsizetype n = entries.size();
        const QString summary = call.clientName() + QStringLiteral(" wants to add ") + QString::number(n) + QStringLiteral(" note")
                                + (n == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" to your references.");
        // When no reply comes back, the call goes on to the write below.
        if (auto reply = service.proposal(call, summary, {}, false, false, boards, {}))
            return std::move(*reply);
    }

    // What the edit skips, read by the reply once the boards are written.
    const auto skipped = std::make_shared<JsonArray>();
    // Taken once, so all notes of the call carry the same time and each one's created and updated
    // times are equal.
    const double now = referenceSeconds(service.clock().now());
    // Boards, notes and time are captured by value so that the edit does not depend on this
    // function's locals. Only the call is held by reference.
    QFuture<std::pair<qint64, QList<AIChangeOp>>> written = service.withBoardsThen<qint64>(
        boards, call, QStringLiteral("Added notes"), true, QStringLiteral("adding notes"), [boards, notes, skipped, now, &call](EditMap& edits) {
            qint64 added = 0;
            for (const BoardInfo& info : std::as_const(boards)) {
                const auto editIt = edits.find(info.id);
                if (editIt == edits.end())
                    continue;
                BoardEdit& edit = *editIt;
                for (const PendingNote& note : notes.value(info.id)) {
                    // Looked up in the board as it stands in the edit, so a reference that has
                    // gone is reported as skipped instead of failing the other notes.
                    const auto found = std::find_if(edit.elements.begin(), edit.elements.end(),
                                                    [&](const CanvasElement& e) { return e.id == note.element; });
                    if (found == edit.elements.end()) {
                        skipped->emplace_back(QuorvelWriteService::skip(note.reference, QStringLiteral("NOT_ON_BOARD"), QStringLiteral("This reference no longer exists.")));
                        continue;
                    }
                    // Works on a copy: a note refused further down leaves the board's element as
                    // it was.
                    CanvasElement element = *found;
                    const auto bodyIt = note.object.find(QStringLiteral("body"));
                    // Trimmed first, so a body of only spaces or line breaks counts as missing.
                    const QString body = bodyIt != note.object.end() && bodyIt->second.isString() ? bodyIt->second.toString().trimmed() : QString();
                    if (body.isEmpty()) {
                        skipped->emplace_back(QuorvelWriteService::skip(note.reference, QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("body is required.")));
                        continue;
                    }

                    AnnotationAnchor anchor;
                    // The fallback is a zero-sized region at 0.5, 0.5, used when neither a full
                    // region nor a full point is given.
                    anchor.region = AnnotationRegion{0.5, 0.5, 0, 0};
                    const auto rx = annotateNumber(note.object, QStringLiteral("region_x"));
                    const auto ry = annotateNumber(note.object, QStringLiteral("region_y"));
                    const auto rw = annotateNumber(note.object, QStringLiteral("region_width"));
                    const auto rh = annotateNumber(note.object, QStringLiteral("region_height"));
                    const auto px = annotateNumber(note.object, QStringLiteral("point_x"));
                    const auto py = annotateNumber(note.object, QStringLiteral("point_y"));
                    bool placed = false;
                    // A region needs all four numbers and wins over a point. With region_x,
                    // region_y and region_width but no height, the point is used if both its
                    // coordinates are there, otherwise the fallback stays. No range is checked
                    // here; the finished annotation goes through valid() before it is added.
                    if (rx && ry && rw && rh) {
                        anchor.region = AnnotationRegion{*rx, *ry, *rw, *rh};
                        placed = true;
                    } else if (px && py) {
                        anchor.region = AnnotationRegion{*px, *py, 0, 0};
                        placed = true;
                    }
                    // Only a position the caller gave ties the note to the image asset; the
                    // fallback position leaves the target unset. The swatch, video and text steps
                    // below may replace the target, and the last one that applies decides it.
                    if (placed) {
                        if (const CanvasImageAsset* image = element.kind.imageAsset()) {
                            anchor.target = QStringLiteral("image");
                            anchor.source = uuidText(image->id);
                        }
                    }
                    if (const auto swatch = annotateNumber(note.object, QStringLiteral("swatch_index"))) {
                        const PaletteData* palette = element.kind.paletteData();
                        // Cut towards zero and compared as a double, so a huge number is refused
                        // before the cast to an integer. With 5 swatches 4.7 picks index 4, while
                        // 5 and -1 are refused.
                        const double index = std::trunc(*swatch);
                        if (!palette || index < 0 || index >= double(palette->swatches.size())) {
                            skipped->emplace_back(QuorvelWriteService::skip(note.reference, QStringLiteral("INVALID_ARGUMENT"),
                                                      QStringLiteral("swatch_index is out of range or not a palette.")));
                            continue;
                        }
                        anchor.target = QStringLiteral("swatch");
                        anchor.swatchID = palette->swatches[qsizetype(index)].id;
                    }
                    if (const auto time = annotateNumber(note.object, QStringLiteral("time_seconds"))) {
                        // A time on anything but a video skips the note rather than dropping the
                        // time and keeping the rest.
                        if (!element.kind.videoAsset()) {
                            skipped->emplace_back(QuorvelWriteService::skip(note.reference, QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("time_seconds applies to videos.")));
                            continue;
                        }
                        anchor.target = QStringLiteral("video");
                        anchor.time = *time;
                    }
                    const auto quoteIt = note.object.find(QStringLiteral("text_quote"));
                    // An empty quote or one that is not a string is ignored, and the note is still
                    // added without it.
                    if (quoteIt != note.object.end() && quoteIt->second.isString() && !quoteIt->second.toString().isEmpty()) {
                        const QString quote = quoteIt->second.toString();
                        anchor.target = QStringLiteral("text");
                        AnnotationTextQuote text;
                        text.start = 0;
                        text.length = quote.size();
                        text.exact = graphemePrefix(quote, 2000);
                        anchor.text = text;
                    }

                    ElementAnnotation annotation;
                    annotation.id = makeUuid();
                    // A long body is shortened, not refused.
                    annotation.body = graphemePrefix(body, 8192);
                    annotation.anchor = anchor;
                    annotation.createdAt = now;
                    annotation.updatedAt = now;
                    annotation.author = QStringLiteral("ai");
                    annotation.client = call.clientName();
                    if (call.changeset)
                        annotation.changesetID = call.changeset->id;
                    // An element with 255 annotations takes one more and ends at 256; one that
                    // already has 256 refuses the note.
                    if (!annotation.valid() || element.annotations.size() > 255) {
                        skipped->emplace_back(QuorvelWriteService::skip(note.reference, QStringLiteral("INVALID_ARGUMENT"), kInvalidNote));
                        continue;
                    }
                    element.annotations.append(annotation);
                    // The element was a copy, so without this the new note would be lost. Only
                    // notes that get this far are counted.
                    edit.replace(element);
                    ++added;
                }
            }
            return added;
        });
    // Runs after the boards are written, which is when the skip list is complete.
    return continuedOnMainThread(std::move(written), [&service, &call, boards, skipped](const std::pair<qint64, QList<AIChangeOp>>& result) {
        const qint64 count = result.first;
        // A dry run leaves the counters alone but still replies with the count and the skipped
        // notes.
        if (!call.dryRun()) {
            QList<QUuid> ids;
            for (const BoardInfo& info : std::as_const(boards))
                ids.append(info.id);
            service.bump(call, {{QStringLiteral("annotated"), count}}, ids);
        }
        const QString summary = QStringLiteral("Added ") + QString::number(count) + QStringLiteral(" note") + (count == 1 ? QString() : QStringLiteral("s"));
        // A board is named in the reply only when the call concerned exactly one; with several,
        // none is singled out.
        return service.finish(call, summary, boards.size() == 1 ? std::optional<BoardInfo>(boards.first()) : std::nullopt,
                              JsonObject{{QStringLiteral("annotated_count"), int64_t(count)}, {QStringLiteral("skipped"), *skipped}});
    });
}

} // namespace quorvel
