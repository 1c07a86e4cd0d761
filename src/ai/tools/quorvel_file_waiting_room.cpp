// quorvel_file_waiting_room: suggests destinations for Waiting Room items
// (shown on their cards for the user to accept) or files them now.
#include "ai/tools/quorvel_file_waiting_room.h"

#include "ai/tools/quorvel_waiting_room_filing.h"

#include "ai/changes/ai_change_center.h"
#include "ai/changes/ai_change_store.h"
#include "ai/bridge/quorvel_mcp_failure.h"
#include "document/element_labels.h"
#include "platform/clock.h"
#include "platform/uuid_text.h"
#include "values/canonical_text.h"

namespace quorvel {

namespace {

// An assignment that passed the checks. The reason sits beside the filing and not in it, because
// only a suggestion stores it; applying passes on the filing alone.
struct CheckedAssignment {
    QuorvelWriteService::FilingAssignment filing;
    QString reason;
};

// A missing key and a value that is not a string look the same to the caller: no value. An empty
// string does come back, as an empty string.
std::optional<QString> filingString(const JsonObject& object, const QString& key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->second.isString())
        return std::nullopt;
    return it->second.toString();
}

// Gives the plural ending for every count but one, so zero reads "0 items".
QString filingPlural(qint64 count)
{
    return count == 1 ? QString() : QStringLiteral("s");
}

} // namespace

// A bad list or mode refuses the whole call, while a bad single assignment goes to skipped and the
// others continue. Nothing is saved or moved until the list has been walked to its end. Suggesting
// then writes journal records, and applying hands the assignments to applyFiling.
QFuture<QuorvelMCPResponse> QuorvelFileWaitingRoom::file(QuorvelWriteService& service, Call& call)
{
    // The Waiting Room is looked for among the readable boards only, so one that is hidden from
    // the call is simply not found and leads to the refusal below.
    std::optional<BoardInfo> inbox;
    for (const BoardInfo& board : call.context.readable) {
        if (board.isInbox) {
            inbox = board;
            break;
        }
    }
    if (!inbox)
        throw QuorvelMCPFailure(QStringLiteral("ACCESS_DENIED"), QStringLiteral("The Waiting Room is hidden from AI tools in Quorvel."));

    const JsonObject& args = call.args.values();
    const auto list = args.find(QStringLiteral("assignments"));
    // A missing list, a value that is not an array and an empty array all get the same refusal.
    if (list == args.end() || !list->second.isArray() || list->second.toArray().empty())
        throw QuorvelMCPFailure(QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("assignments must list 1\u201364 items."));

    // Without a mode, or with one that is not a string, the call only suggests, which leaves the
    // items where they are. Any other unknown text is refused.
    QString mode = QStringLiteral("suggest");
    if (const auto it = args.find(QStringLiteral("mode")); it != args.end() && it->second.isString())
        mode = it->second.toString();
    if (mode != u"suggest" && mode != u"apply")
        throw QuorvelMCPFailure(QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("mode must be \"suggest\" or \"apply\"."));

    // Collected once, so that each assignment below needs just a lookup to tell whether its item
    // is still in the Waiting Room.
    QSet<QUuid> inWaitingRoom;
    for (const ReferenceRecord& record : service.boardRecords(*inbox))
        inWaitingRoom.insert(record.elementID);
    const QHash<QString, QString> vocabulary = service.labelVocabulary(call).spellings;

    JsonArray skipped;
    QList<CheckedAssignment> checked;
    for (const JsonValue& value : list->second.toArray()) {
        if (!value.isObject())
            continue;
        const JsonObject& object = value.toObject();
        const auto ref = filingString(object, QStringLiteral("reference_id"));
        // The question mark names an item in skipped when the assignment has no usable
        // reference_id.
        const QString item = ref.value_or(QStringLiteral("?"));
        const auto parsed = ref ? QuorvelWriteService::parseReference(*ref) : std::nullopt;
        // The order of the tests matters: parsed is read only once it is known to hold a value.
        // Its first half must be the Waiting Room's id and its second an element in it, so a valid
        // reference to another board is skipped here.
        if (!parsed || parsed->first != inbox->id || !inWaitingRoom.contains(parsed->second)) {
            skipped.emplace_back(QuorvelWriteService::skip(item, QStringLiteral("NOT_IN_WAITING_ROOM"), QStringLiteral("Not a Waiting Room item.")));
            continue;
        }
        std::optional<BoardInfo> destination;
        if (const auto boardID = filingString(object, QStringLiteral("board_id"))) {
            // The failure is caught for each assignment, so an unknown or hidden board costs only
            // this item. Its own code and message are passed on in skipped.
            try {
                destination = service.board(*boardID, call);
            } catch (const QuorvelMCPFailure& failure) {
                skipped.emplace_back(QuorvelWriteService::skip(item, failure.code, failure.message));
                continue;
            }
            if (destination->isInbox) {
                skipped.emplace_back(QuorvelWriteService::skip(item, QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("Choose a board, not the Waiting Room.")));
                continue;
            }
        }
        std::optional<QString> newBoard;
        // A new title is considered only when no board_id was given. A board_id that fails has
        // already left the loop, so it never falls back to creating a board.
        if (!destination) {
            const auto title = filingString(object, QStringLiteral("new_board_title"));
            // A title made up only of blanks and control characters cleans to nothing and counts
            // as not given.
            const QString cleaned = title ? QuorvelWriteService::withoutControlCharacters(*title).trimmed() : QString();
            if (!cleaned.isEmpty())
                newBoard = QuorvelWaitingRoomFiling::cappedTitle(cleaned);
        }
        // Past this check exactly one of destination and newBoard is set, which the suggestion and
        // the filing below rely on.
        if (!destination && !newBoard) {
            skipped.emplace_back(QuorvelWriteService::skip(item, QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("Give board_id or new_board_title.")));
            continue;
        }
        QStringList labels;
        if (const auto it = object.find(QStringLiteral("labels")); it != object.end() && it->second.isArray()) {
            // Entries that are not strings are left out without skipping the assignment.
            for (const JsonValue& label : it->second.toArray()) {
                if (label.isString())
                    labels.append(label.toString());
            }
        }
        CheckedAssignment assignment;
        assignment.filing.element = parsed->second;
        assignment.filing.ref = *ref;
        assignment.filing.board = destination;
        assignment.filing.newBoard = newBoard;
        assignment.filing.section = filingString(object, QStringLiteral("section"));
        // The first argument is empty because the labels the item already has play no part here;
        // only those of this assignment go in, together with the known spellings.
        assignment.filing.labels = ElementLabels::merge({}, labels, vocabulary);
        assignment.reason = filingString(object, QStringLiteral("reason")).value_or(QString());
        // Caps the reason at 280, since it comes from the caller at any length.
        assignment.reason = graphemePrefix(assignment.reason, 280);
        checked.append(assignment);
    }
    // Counts the accepted assignments only. Of five entries with two skipped, the summaries speak
    // of three. It may be zero, and the call still goes on to a reply.
    const qint64 n = checked.size();

    if (mode == u"suggest") {
        // Answers before the journal is asked for, so nothing is saved and no counter moves.
        if (call.dryRun())
            return readyFuture(QuorvelMCPResponse{JsonObject{{QStringLiteral("status"), QStringLiteral("ok")},
                                                             {QStringLiteral("dry_run"), true},
                                                             {QStringLiteral("summary"), QStringLiteral("Would suggest destinations for ")
                                                                                             + QString::number(n) + QStringLiteral(" items.")}},
                                                  {},
                                                  false});
        // Checked before the first save, so that a missing journal refuses the call with no
        // suggestion stored.
        AIChangeStore* store = service.center().store();
        if (!store)
            throw QuorvelMCPFailure(QStringLiteral("APP_UNAVAILABLE"), QuorvelWriteService::journalUnavailableMessage());
        for (const CheckedAssignment& assignment : std::as_const(checked)) {
            AISuggestion suggestion;
            suggestion.elementID = assignment.filing.element;
            suggestion.inboxID = inbox->id;
            // An existing board is stored with its id and its present title; for a new board both
            // stay unset and newBoardTitle is filled instead.
            if (assignment.filing.board) {
                suggestion.boardID = assignment.filing.board->id;
                suggestion.boardTitle = assignment.filing.board->title;
            }
            suggestion.newBoardTitle = assignment.filing.newBoard;
            suggestion.section = assignment.filing.section;
            suggestion.labels = assignment.filing.labels;
            suggestion.reason = assignment.reason;
            suggestion.client = call.clientName();
            if (call.changeset)
                suggestion.changesetID = call.changeset->id;
            suggestion.state = AISuggestion::State::Open;
            suggestion.createdAt = service.clock().now();
            store->save(suggestion);
        }
        // Only the Waiting Room is named as touched, since a suggestion changes nothing on its
        // destination.
        service.bump(call, {{QStringLiteral("suggested"), n}}, {inbox->id});
        const QString summary = QStringLiteral("Suggested where ") + QString::number(n) + QStringLiteral(" Waiting Room item")
                                + filingPlural(n) + QStringLiteral(" belong");
        return readyFuture(service.finish(
            call, summary, *inbox,
            JsonObject{{QStringLiteral("suggested_count"), static_cast<int64_t>(n)},
                       {QStringLiteral("skipped"), skipped},
                       {QStringLiteral("message"),
                        QStringLiteral("The user sees these as suggestions on each Waiting Room card and accepts them in Quorvel.")}}));
    }

    // With drafts-only access the filing is first offered as a proposal. If that gives a reply,
    // the call ends with it; otherwise it goes on to the checks below.
    if (call.context.level == AIAccessLevel::DraftsOnly) {
        // A set, so an item that is listed twice is named to the proposal once.
        QSet<QUuid> touched;
        for (const CheckedAssignment& assignment : std::as_const(checked))
            touched.insert(assignment.filing.element);
        const QString summary = call.clientName() + QStringLiteral(" wants to file ") + QString::number(n)
                                + QStringLiteral(" Waiting Room item") + filingPlural(n) + u'.';
        if (auto reply = service.proposal(call, summary, {}, false, false, {*inbox}, {{inbox->id, touched}}))
            return std::move(*reply);
    }
    // Every destination is checked before any filing starts, so one read-only board refuses the
    // whole call and does not leave it half done. An assignment with a new board has no id to
    // check yet.
    for (const CheckedAssignment& assignment : std::as_const(checked)) {
        if (assignment.filing.board && !call.context.writable.contains(assignment.filing.board->id))
            throw QuorvelMCPFailure(QStringLiteral("BOARD_READ_ONLY_FOR_AI"),
                                    QStringLiteral("\u201C") + assignment.filing.board->title
                                        + QStringLiteral("\u201D is read only for AI tools."));
    }
    // Placed after the check for read-only boards, so a dry run reports that refusal as well.
    if (call.dryRun())
        return readyFuture(QuorvelMCPResponse{JsonObject{{QStringLiteral("status"), QStringLiteral("ok")},
                                                         {QStringLiteral("dry_run"), true},
                                                         {QStringLiteral("summary"),
                                                          QStringLiteral("Would file ") + QString::number(n) + QStringLiteral(" items.")}},
                                              {},
                                              false});
    QList<QuorvelWriteService::FilingAssignment> assignments;
    for (const CheckedAssignment& assignment : std::as_const(checked))
        assignments.append(assignment.filing);
    // The items skipped so far go along, so that the filing step knows of them too.
    return service.applyFiling(call, *inbox, assignments, skipped);
}

} // namespace quorvel
