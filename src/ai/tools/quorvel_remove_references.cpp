// quorvel_remove_references: deletes references and single annotations;
// anything of the user's waits for the user's approval in the application.
#include "ai/tools/quorvel_remove_references.h"

#include "ai/bridge/quorvel_mcp_failure.h"
#include "platform/uuid_text.h"

namespace quorvel {

namespace {

// A missing key, a value that is not an array and an empty array all give an empty list, and
// entries that are not strings are dropped. The caller can therefore treat "nothing usable" as one
// case.
QStringList removeStrings(const JsonObject& args, const QString& key)
{
    QStringList values;
    const auto it = args.find(key);
    if (it == args.end() || !it->second.isArray())
        return values;
    for (const JsonValue& value : it->second.toArray()) {
        if (value.isString())
            values.append(value.toString());
    }
    return values;
}

// The decision and the edit, once the boards were read under a short lease.
QFuture<QuorvelMCPResponse> removeRead(QuorvelWriteService& service, QuorvelWriteService::Call& call, const QList<BoardInfo>& boards,
                                       const QHash<QUuid, QList<QUuid>>& references,
                                       const QHash<QUuid, QList<std::pair<QUuid, QUuid>>>& annotations,
                                       const QList<QList<CanvasElement>>& read)
{
    using EditMap = QuorvelWriteService::EditMap;
    using BoardEdit = QuorvelWriteService::BoardEdit;
    // The approval decision rests on a short reading of the boards; the
    // ownership it saw is checked again inside the transaction.
    QHash<QUuid, QHash<QUuid, bool>> ownedAtDecision;
    // Keyed by the annotation id alone, without board or element. An annotation not found in the
    // reading gets no entry, which the later check uses to pass over it.
    QHash<QUuid, bool> annotationOwnedAtDecision;
    // The elements that hold something of the user's, by board. It can be smaller than userCount:
    // two of the user's annotations on one element count as two, but add one id.
    QHash<QUuid, QSet<QUuid>> users;
    qint64 userCount = 0;
    // What the person would lose, named as they know it.
    QStringList affected;
    // Whitespace is collapsed before the test, so a title of blanks only falls back to the kind of
    // element. Longer titles are cut to 60 characters.
    const auto named = [](const CanvasElement& element) {
        const QString title = QuorvelWriteService::referenceTitle(element).simplified();
        return title.isEmpty() ? QuorvelWriteService::kindName(element) : title.left(60);
    };
    // The readings come in the order of the boards, so one index serves both; value() gives an
    // empty list should one be absent.
    for (qsizetype b = 0; b < boards.size(); ++b) {
        const BoardInfo& info = boards[b];
        QHash<QUuid, CanvasElement> current;
        for (const CanvasElement& element : read.value(b)) {
            // If an id occurs twice, the first element with it counts.
            if (!current.contains(element.id))
                current.insert(element.id, element);
        }
        for (const QUuid& id : references.value(info.id)) {
            const auto found = current.constFind(id);
            // Only elements that were found get an entry. One that is already gone is no cause for
            // approval or conflict, and the edit reports it as skipped.
            if (found != current.constEnd())
                ownedAtDecision[info.id].insert(id, QuorvelWriteService::isAIOwned(*found));
            if (found != current.constEnd() && !QuorvelWriteService::isAIOwned(*found)) {
                users[info.id].insert(id);
                ++userCount;
                affected.append(named(*found));
            }
        }
        for (const auto& [element, annotation] : annotations.value(info.id)) {
            const auto found = current.constFind(element);
            if (found == current.constEnd())
                continue;
            for (const ElementAnnotation& note : found->annotations) {
                // What decides is the author of the annotation, not the owner of the element. A
                // user's note on an AI-made element needs approval, while an AI note on the user's
                // element does not.
                if (note.id == annotation)
                    annotationOwnedAtDecision.insert(annotation, note.author == QStringLiteral("ai"));
                if (note.id == annotation && note.author != QStringLiteral("ai")) {
                    users[info.id].insert(element);
                    ++userCount;
                    affected.append(QStringLiteral("an annotation on ") + named(*found));
                    break;
                }
            }
        }
    }
    // One item of the user's is enough to put the whole call up for approval, its AI-owned items
    // included. Two references and one annotation read "wants to delete 3 items of yours". Without
    // a reply from the proposal, the edit below goes ahead.
    if (userCount > 0) {
        const QString summary = call.clientName() + QStringLiteral(" wants to delete ") + QString::number(userCount) + QStringLiteral(" item")
                                + (userCount == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" of yours.");
        if (auto reply = service.proposal(call, summary, affected, true, true, boards, users))
            return std::move(*reply);
    }

    // What the edit skips, read by the reply once the boards are written.
    const auto skipped = std::make_shared<JsonArray>();
    // The edit runs after this function may have returned, so it holds its own copies of the
    // lists; only skipped is shared with the reply.
    QFuture<std::pair<qint64, QList<AIChangeOp>>> written = service.withBoardsThen<qint64>(
        boards, call, QStringLiteral("Removed references"), true, QStringLiteral("removing references"),
        [boards, references, annotations, ownedAtDecision, annotationOwnedAtDecision, skipped](EditMap& edits) {
            qint64 removed = 0;
            // The user may have adopted an item or a note since the decision above.
            const auto conflict = [] {
                // Builds the failure without throwing it; the two checks below throw it
                // themselves.
                return QuorvelMCPFailure(QStringLiteral("REVISION_CONFLICT"),
                                         QStringLiteral("The board changed while this request ran. Read the board again and retry."));
            };
            // The first pass only compares and the second removes. A conflict on the last board is
            // thus found before an element has been taken off the first.
            for (const BoardInfo& info : std::as_const(boards)) {
                const auto editIt = edits.find(info.id);
                if (editIt == edits.end())
                    continue;
                const QHash<QUuid, CanvasElement> now = editIt->dictionary();
                const QHash<QUuid, bool> seen = ownedAtDecision.value(info.id);
                for (auto it = seen.cbegin(); it != seen.cend(); ++it) {
                    const auto found = now.constFind(it.key());
                    // A change of owner in either direction is a conflict, because the decision
                    // rested on the old one. An element that has vanished since is none.
                    if (found != now.constEnd() && QuorvelWriteService::isAIOwned(*found) != it.value())
                        throw conflict();
                }
                for (const auto& [elementID, annotation] : annotations.value(info.id)) {
                    const auto found = now.constFind(elementID);
                    // An annotation is compared only if its element is still there and the earlier
                    // reading saw it.
                    if (found == now.constEnd() || !annotationOwnedAtDecision.contains(annotation))
                        continue;
                    for (const ElementAnnotation& note : found->annotations) {
                        // Both sides are reduced to "written by AI or not", so a change from one
                        // other author to another does not count.
                        if (note.id == annotation && (note.author == QStringLiteral("ai")) != annotationOwnedAtDecision.value(annotation))
                            throw conflict();
                    }
                }
            }
            for (const BoardInfo& info : std::as_const(boards)) {
                const auto editIt = edits.find(info.id);
                if (editIt == edits.end())
                    continue;
                BoardEdit& edit = *editIt;
                // Taken before the removal, so that the lookup below tells ids that were already
                // gone from those this edit deletes.
                const QHash<QUuid, CanvasElement> table = edit.dictionary();
                const QList<QUuid> named = references.value(info.id);
                for (const QUuid& id : named) {
                    if (!table.contains(id))
                        skipped->emplace_back(QuorvelWriteService::skip(uuidText(info.id) + u':' + uuidText(id), QStringLiteral("NOT_ON_BOARD"), QStringLiteral("Already gone.")));
                }
                // removeIf returns how many elements went, so ids that matched nothing add nothing
                // to the count.
                const QSet<QUuid> gone(named.begin(), named.end());
                removed += edit.elements.removeIf([&](const CanvasElement& element) { return gone.contains(element.id); });
                for (const auto& [elementID, annotation] : annotations.value(info.id)) {
                    const auto found = std::find_if(edit.elements.begin(), edit.elements.end(),
                                                    [&](const CanvasElement& e) { return e.id == elementID; });
                    // The references were removed first. If an element went with them, its
                    // annotations went too, and they are neither counted nor reported: asking for
                    // an element and a note on it gives a count of one.
                    if (found == edit.elements.end())
                        continue;
                    // The change is made on a copy, and edit.replace puts it back only if an
                    // annotation was really removed.
                    CanvasElement element = *found;
                    // Only a real removal counts; an id that matched nothing is reported.
                    if (element.annotations.removeIf([&](const ElementAnnotation& note) { return note.id == annotation; }) == 0) {
                        // The id is put together in the form annotation_ids use,
                        // board:element/annotation, so the caller can match it with its request.
                        skipped->emplace_back(QuorvelWriteService::skip(uuidText(info.id) + u':' + uuidText(elementID) + u'/' + uuidText(annotation),
                                                  QStringLiteral("NOT_ON_BOARD"), QStringLiteral("Already gone.")));
                        continue;
                    }
                    edit.replace(element);
                    ++removed;
                }
            }
            // Becomes the first half of the result pair, from which the reply takes its count.
            return removed;
        });
    return continuedOnMainThread(std::move(written), [&service, &call, boards, skipped](const std::pair<qint64, QList<AIChangeOp>>& result) {
        const qint64 count = result.first;
        // A dry run comes through here too, with its count and skipped list, but must not raise
        // the counter for removals.
        if (!call.dryRun()) {
            QList<QUuid> ids;
            for (const BoardInfo& info : std::as_const(boards))
                ids.append(info.id);
            service.bump(call, {{QStringLiteral("removed"), count}}, ids);
        }
        const QString summary = QStringLiteral("Removed ") + QString::number(count) + QStringLiteral(" item") + (count == 1 ? QString() : QStringLiteral("s"));
        // The reply is tied to a board only when the call touched a single one; with several, none
        // is singled out.
        return service.finish(call, summary, boards.size() == 1 ? std::optional<BoardInfo>(boards.first()) : std::nullopt,
                              JsonObject{{QStringLiteral("removed_count"), int64_t(count)}, {QStringLiteral("skipped"), *skipped}});
    });
}

} // namespace

// Sorts the ids by board, settles which boards may be written, reads them and leaves the rest to
// removeRead. Malformed ids are thrown from here before any board is read. service and call are
// held by reference and must outlive the returned future.
QFuture<QuorvelMCPResponse> QuorvelRemoveReferences::remove(QuorvelWriteService& service, QuorvelWriteService::Call& call)
{
    const JsonObject& args = call.args.values();
    const QStringList referenceIDs = removeStrings(args, QStringLiteral("reference_ids"));
    const QStringList annotationIDs = removeStrings(args, QStringLiteral("annotation_ids"));
    if (referenceIDs.isEmpty() && annotationIDs.isEmpty())
        throw QuorvelMCPFailure(QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("Pass reference_ids and/or annotation_ids."));

    // Keeps the boards in the order they are first mentioned, which the hashes below cannot do.
    // Approval text, edit and reply all follow this order.
    QList<QUuid> boardOrder;
    QHash<QUuid, QList<QUuid>> references;
    QHash<QUuid, QList<std::pair<QUuid, QUuid>>> annotations;
    const auto noteBoard = [&](const QUuid& id) {
        if (!boardOrder.contains(id))
            boardOrder.append(id);
    };
    // An id that cannot be parsed refuses the whole call, unlike an id that is well formed but no
    // longer on its board, which is only skipped.
    for (const QString& text : referenceIDs) {
        const auto parsed = QuorvelWriteService::parseReference(text);
        if (!parsed)
            throw QuorvelMCPFailure(QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("Unknown reference_id ") + text + u'.');
        noteBoard(parsed->first);
        // A repeated reference is kept once; otherwise one that is gone would be reported as
        // skipped several times.
        if (!references[parsed->first].contains(parsed->second))
            references[parsed->first].append(parsed->second);
    }
    for (const QString& text : annotationIDs) {
        // Splitting at the slash must give exactly two pieces, the reference and the annotation.
        // Empty pieces are dropped, so a slash at the end does no harm.
        const QStringList pieces = text.split(u'/', Qt::SkipEmptyParts);
        // Each step yields no value if the one before failed, so the single test of annotation
        // covers a wrong number of pieces, a bad reference and a bad UUID.
        const auto parsed = pieces.size() == 2 ? QuorvelWriteService::parseReference(pieces[0]) : std::nullopt;
        const auto annotation = parsed ? parseUuid(pieces[1]) : std::nullopt;
        if (!annotation)
            throw QuorvelMCPFailure(QStringLiteral("INVALID_ARGUMENT"),
                                    QStringLiteral("annotation_ids look like <reference_id>/<annotation uuid>, as quorvel_get_board returns them."));
        noteBoard(parsed->first);
        annotations[parsed->first].append({parsed->second, *annotation});
    }

    // Comes before the reading, so the elements are fetched only for boards that passed this step.
    const QList<BoardInfo> boards = service.writableBoards(boardOrder, call);

    // The hashes are captured by value, since the locals of this function are gone when the
    // reading arrives.
    return continuedOnMainThread(service.leasedElementsThen(boards),
                                 [&service, &call, boards, references, annotations](const QList<QList<CanvasElement>>& read) {
                                     return removeRead(service, call, boards, references, annotations, read);
                                 });
}

} // namespace quorvel
