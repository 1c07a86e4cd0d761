/*
 * Turns the board and reference text a tool call supplies into known boards and ids, and builds
 * the JSON that goes back to the caller. Lookups run over the boards the call's context lists as
 * readable, and failures leave as QuorvelMCPFailure with a code and a message. A handler typically
 * resolves its boards, checks them for writing, records its counts on the call's change set with
 * bump, and ends in finish. The label vocabulary comes from the reference index and is cached
 * against that index's write count. Replies name elements as board id, colon, element id, the same
 * form that is parsed on the way in.
 */
#include "ai/write/quorvel_write_service.h"

#include "ai/changes/ai_change_center.h"
#include "ai/changes/ai_change_store.h"
#include "ai/bridge/quorvel_mcp_failure.h"
#include "platform/clock.h"
#include "platform/notification_hub.h"
#include "platform/uuid_text.h"
#include "search/index/reference_index.h"

#include <QUrl>
#include <QVariantList>

#include <algorithm>

namespace quorvel {

// ---- Resolution of boards and references ----

BoardInfo QuorvelWriteService::board(const std::optional<QString>& value, const Call& call) const
{
    // An absent value and one made only of spaces end in the same INVALID_ARGUMENT failure.
    const QString trimmed = value ? value->trimmed() : QString();
    if (trimmed.isEmpty())
        throw QuorvelMCPFailure(QStringLiteral("INVALID_ARGUMENT"),
                                QStringLiteral("board_id is required. Use quorvel_resolve_reference_context, or \"waiting_room\"."));
    const QString lowered = trimmed.toLower();
    // These words are taken before ids and titles are tried, so an ordinary board titled "Inbox"
    // can be reached only by its id.
    if (lowered == u"waiting_room" || lowered == u"waiting room" || lowered == u"inbox") {
        for (const BoardInfo& board : call.context.readable) {
            if (board.isInbox)
                return board;
        }
        throw QuorvelMCPFailure(QStringLiteral("ACCESS_DENIED"), QStringLiteral("The Waiting Room is hidden from AI tools in Quorvel."));
    }
    // Text that parses as an id is settled here and does not fall through to the titles. Only
    // readable boards are searched, so a hidden board and a missing one get the same answer.
    if (const auto id = parseUuid(trimmed)) {
        for (const BoardInfo& board : call.context.readable) {
            if (board.id == *id)
                return board;
        }
        throw QuorvelMCPFailure(QStringLiteral("BOARD_NOT_FOUND"), QStringLiteral("That board doesn't exist or is hidden from AI tools."));
    }
    // The exact title decides first, so that of "Case" and "case" each is
    // reached by its own spelling; only a title typed in another letter
    // case falls back to matching ignoring case.
    QList<BoardInfo> matches;
    for (const BoardInfo& board : call.context.readable) {
        if (board.title == trimmed)
            matches.append(board);
    }
    if (matches.isEmpty()) {
        for (const BoardInfo& board : call.context.readable) {
            if (board.title.compare(trimmed, Qt::CaseInsensitive) == 0)
                matches.append(board);
        }
    }
    // Exactly one match is required in either pass. With boards "Case" and "CASE", typing "case"
    // finds nothing in the exact pass, two in the second, and ends as ambiguous; two boards both
    // titled "Case" are ambiguous already in the first.
    if (matches.size() == 1)
        return matches.first();
    if (matches.isEmpty())
        throw QuorvelMCPFailure(QStringLiteral("BOARD_NOT_FOUND"), QStringLiteral("No board is named \"") + trimmed
                                    + QStringLiteral("\". Use a board_id from quorvel_resolve_reference_context."));
    throw QuorvelMCPFailure(QStringLiteral("AMBIGUOUS_BOARD"),
                            QStringLiteral("Several boards are named \"") + trimmed + QStringLiteral("\". Pass a board_id."));
}

std::optional<std::pair<QUuid, QUuid>> QuorvelWriteService::parseReference(const QString& text)
{
    // Empty pieces are dropped before counting, so "a::b" splits like "a:b", while a single id or
    // three ids give nullopt. Both halves must parse as ids; whether the board or element exists
    // is left to the caller.
    const QStringList pieces = text.split(u':', Qt::SkipEmptyParts);
    if (pieces.size() != 2)
        return std::nullopt;
    const auto board = parseUuid(pieces[0]);
    const auto element = parseUuid(pieces[1]);
    if (!board || !element)
        return std::nullopt;
    return std::make_pair(*board, *element);
}

// Counts labels without regard to letter case and keeps the first spelling met for each. Records
// labelled "Red, blue" and "red" give counts red 2 and blue 1, with "Red" as the spelling shown if
// that record comes first.
QuorvelWriteService::LabelVocabulary QuorvelWriteService::labelVocabulary(const std::optional<QSet<QUuid>>& boards) const
{
    LabelVocabulary vocabulary;
    if (!index_)
        return vocabulary;
    const quint64 writes = index_->writeCount();
    // The cache holds a single entry, so asking for another board set replaces it. A missing set
    // and an empty set count as different requests.
    if (vocabularyCache_ && vocabularyCache_->writes == writes && vocabularyCache_->boards == boards)
        return vocabularyCache_->vocabulary;
    // One step on the index: the labelled records in reference-id order.
    for (const auto& [key, labels] : index_->labelFields(boards)) {
        for (const QString& piece : labels.split(QStringLiteral(", "))) {
            if (piece.isEmpty())
                continue;
            const QString lowered = piece.toLower();
            if (!vocabulary.spellings.contains(lowered))
                vocabulary.spellings.insert(lowered, piece);
            vocabulary.counts[lowered] += 1;
        }
    }
    // The index may have changed while it was read: the older count keeps
    // the answer from being trusted past that change.
    vocabularyCache_ = VocabularyCache{writes, boards, vocabulary};
    return vocabulary;
}

// Limits the vocabulary to what this call may read. The set is passed even when it is empty, which
// is not the same request as passing no set.
QuorvelWriteService::LabelVocabulary QuorvelWriteService::labelVocabulary(const Call& call) const
{
    QSet<QUuid> readable;
    for (const BoardInfo& board : call.context.readable)
        readable.insert(board.id);
    return labelVocabulary(readable);
}

// Stamps an element with who made it and through which client. The change set id is filled in only
// if the call already has a change set, so one must be open before elements are stamped.
ElementProvenance QuorvelWriteService::provenance(const Call& call, const std::optional<QString>& fetchedFrom,
                                                  const std::optional<QString>& assetURL,
                                                  const std::optional<QString>& attribution) const
{
    ElementProvenance made;
    made.author = call.context.userInitiated ? ElementProvenance::Author::User : ElementProvenance::Author::AI;
    made.client = call.clientName();
    if (call.changeset)
        made.changesetID = call.changeset->id;
    made.createdAt = clock_->now();
    made.fetchedFrom = fetchedFrom;
    made.assetURL = assetURL;
    made.attribution = attribution;
    return made;
}

// ---- Replies and bookkeeping ----

QuorvelMCPResponse QuorvelWriteService::finish(const Call& call, const QString& summary, const std::optional<BoardInfo>& board,
                                               JsonObject payload)
{
    // A status chosen by the handler, such as "nothing_added", is kept; the other keys written
    // below replace entries of the same name.
    if (!payload.count(QStringLiteral("status")))
        payload.insert_or_assign(QStringLiteral("status"), QStringLiteral("ok"));
    payload.insert_or_assign(QStringLiteral("summary"), summary);
    if (call.changeset) {
        const QString id = uuidText(call.changeset->id);
        payload.insert_or_assign(QStringLiteral("changeset_id"), id);
        payload.insert_or_assign(QStringLiteral("undo"), QStringLiteral("Call quorvel_undo_changes with changeset_id ") + id
                                                             + QStringLiteral(", or the user can choose Undo in Quorvel."));
        if (!call.dryRun()) {
            const QString client = call.clientName();
            // The summary continues a sentence that starts with the client's name, hence the
            // lower-case first letter: "Added 3 notes" becomes "added 3 notes" after the name.
            const QString lowered = summary.isEmpty() ? summary : summary.left(1).toLower() + summary.mid(1);
            center_->noteFirstWrite(client, *call.changeset, client + u' ' + lowered,
                                    board ? std::optional<QUuid>(board->id) : std::nullopt);
        }
    }
    if (board) {
        payload.insert_or_assign(QStringLiteral("board_id"), uuidText(board->id));
        payload.insert_or_assign(QStringLiteral("board_title"), board->title);
    }
    if (call.dryRun())
        payload.insert_or_assign(QStringLiteral("dry_run"), true);
    return QuorvelMCPResponse{std::move(payload), {}, false};
}

// Adds to the change set's counters and board list, and does nothing for a call without a change
// set. The work is done on a copy that replaces the call's set only after the save returns, so a
// save that throws leaves the call with its earlier numbers.
void QuorvelWriteService::bump(Call& call, const QMap<QString, qint64>& amounts, const QList<QUuid>& boards)
{
    if (!call.changeset)
        return;
    AIChangeStore* store = center_->store();
    if (!store)
        throw QuorvelMCPFailure(QStringLiteral("APP_UNAVAILABLE"), journalUnavailableMessage());
    AIChangeSet copy = *call.changeset;
    for (auto it = amounts.begin(); it != amounts.end(); ++it) {
        // Zero amounts must not create a key: discardIfEmpty takes an empty counts map as one sign
        // that a set holds nothing.
        if (it.value() > 0)
            copy.counts[it.key()] += it.value();
    }
    for (const QUuid& board : boards) {
        if (!copy.boardIDs.contains(board))
            copy.boardIDs.append(board);
    }
    // Moving this time forward also extends the period in which changesetFor lets a later call
    // join the set.
    copy.updatedAt = clock_->now();
    store->save(copy);
    call.changeset = copy;
}

void QuorvelWriteService::show(const BoardInfo& board, const QList<QUuid>& elements, const Call& call)
{
    // Only a JSON true asks for the board to be shown; a missing value or one of another type is
    // ignored, and a dry run has nothing to show.
    const auto it = call.args.values().find(QStringLiteral("show_in_app"));
    if (it == call.args.values().end() || !it->second.isBool() || !it->second.toBool() || call.dryRun())
        return;
    QVariantList ids;
    for (const QUuid& id : elements)
        ids.append(id);
    NotificationHub::instance().post(QStringLiteral("quorvel.showBoard"),
                                     {{QStringLiteral("board"), board.id}, {QStringLiteral("elements"), ids}});
}

QString QuorvelWriteService::kindName(const CanvasElement& element)
{
    return CanvasElementKind::name(element.kind.kindCase());
}

// Picks a short display title by kind. A kind without a case here, or one whose own text is empty,
// yields an empty title.
QString QuorvelWriteService::referenceTitle(const CanvasElement& element)
{
    QString title;
    const CanvasElementKind& kind = element.kind;
    switch (kind.kindCase()) {
    case CanvasElementKind::Case::Note:
        // The limit counts UTF-16 units, so a character outside the basic plane uses two of the
        // 80.
        title = kind.noteText()->left(80);
        break;
    case CanvasElementKind::Case::Palette:
        title = kind.paletteData()->name;
        break;
    case CanvasElementKind::Case::Font:
        title = kind.fontData()->family;
        break;
    case CanvasElementKind::Case::Image:
        // The original file name wins, then the last path segment of an absolute asset URL, then a
        // fixed word. A URL path ending in "cat.png" gives "cat.png"; one ending in a slash gives
        // an empty title, not the fixed word.
        if (element.originalFilename) {
            title = *element.originalFilename;
        } else if (element.provenance && element.provenance->assetURL && QUrl(*element.provenance->assetURL).isValid()
                   && !QUrl(*element.provenance->assetURL).isRelative()) {
            title = QUrl(*element.provenance->assetURL).fileName();
        } else {
            title = QStringLiteral("Image");
        }
        break;
    case CanvasElementKind::Case::Video:
        title = element.originalFilename.value_or(QStringLiteral("Video"));
        break;
    case CanvasElementKind::Case::Link:
        title = kind.linkData()->title;
        break;
    }
    return title;
}

// Describes one element for a reply. The reference_id is built so that parseReference can split it
// back into the same two ids.
JsonObject QuorvelWriteService::created(const QUuid& board, const CanvasElement& element, const std::optional<QString>& section)
{
    const QString title = referenceTitle(element);
    JsonObject entry{
        {QStringLiteral("reference_id"), uuidText(board) + u':' + uuidText(element.id)},
        {QStringLiteral("kind"), kindName(element)},
        {QStringLiteral("title"), title},
        {QStringLiteral("bounds"), JsonObject{{QStringLiteral("x"), element.position.x()},
                                              {QStringLiteral("y"), element.position.y()},
                                              {QStringLiteral("width"), element.size.width()},
                                              {QStringLiteral("height"), element.size.height()}}}};
    if (section)
        entry.insert_or_assign(QStringLiteral("section"), *section);
    // The labels key is left out, not sent as an empty list, when there are none; section is
    // treated likewise.
    if (!element.labels.isEmpty()) {
        JsonArray labels;
        for (const QString& label : element.labels)
            labels.emplace_back(label);
        entry.insert_or_assign(QStringLiteral("labels"), labels);
    }
    return entry;
}

JsonObject QuorvelWriteService::skip(const QString& item, const QString& code, const QString& reason)
{
    return JsonObject{{QStringLiteral("item"), item}, {QStringLiteral("code"), code}, {QStringLiteral("reason"), reason}};
}

// Resolves each id and checks it for writing, keeping the order and any repeats. The first board
// that fails throws, so callers get either the full list or none of it.
QList<BoardInfo> QuorvelWriteService::writableBoards(const QList<QUuid>& ids, const Call& call) const
{
    QList<BoardInfo> boards;
    boards.reserve(ids.size());
    for (const QUuid& id : ids) {
        const BoardInfo info = board(uuidText(id), call);
        requireWritable(info, call);
        boards.append(info);
    }
    return boards;
}

void QuorvelWriteService::requireWritable(const BoardInfo& board, const Call& call) const
{
    if (call.context.writable.contains(board.id))
        return;
    // An approved proposal may write to a board that is otherwise read only for AI, but only while
    // that board is still among the readable ones.
    if (call.approved) {
        for (const BoardInfo& readable : call.context.readable) {
            if (readable.id == board.id)
                return;
        }
    }
    throw QuorvelMCPFailure(QStringLiteral("BOARD_READ_ONLY_FOR_AI"),
                            QStringLiteral("\u201C") + board.title
                                + QStringLiteral("\u201D is read only for AI tools. The user can change this in Quorvel: "
                                                 "AI > Connect AI Tools > Board access."));
}

// Elements without provenance, made by the user, or since adopted do not count as the AI's own.
bool QuorvelWriteService::isAIOwned(const CanvasElement& element)
{
    return element.provenance && element.provenance->author == ElementProvenance::Author::AI && !element.provenance->adoptedAt;
}

JsonArray QuorvelWriteService::labelsInUse(const QHash<QString, QString>& spellings, const QHash<QString, qint64>& counts)
{
    QList<QPair<QString, qint64>> entries;
    for (auto it = counts.begin(); it != counts.end(); ++it)
        entries.append({it.key(), it.value()});
    // Hash iteration has no fixed order, so ties are broken by the lower-case label to keep
    // replies stable: counts b 2, a 2, c 5 are listed as c, a, b.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    JsonArray list;
    // The list stops after the 80 most used labels, which is why sorting has to come first. A
    // label with no recorded spelling is shown by its lower-case key.
    for (qsizetype i = 0; i < entries.size() && i < 80; ++i) {
        list.emplace_back(JsonObject{{QStringLiteral("label"), spellings.value(entries[i].first, entries[i].first)},
                                     {QStringLiteral("count"), static_cast<int64_t>(entries[i].second)}});
    }
    return list;
}

} // namespace quorvel
