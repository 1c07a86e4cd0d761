// quorvel_undo_changes: an AI application undoes one of its own change
// sets, or chosen ops of it, with the same engine as the user's Undo.
#include "ai/tools/quorvel_undo_changes.h"

#include "ai/changes/ai_change_center.h"
#include "ai/changes/ai_change_owner.h"
#include "ai/changes/ai_change_store.h"
#include "ai/bridge/quorvel_mcp_failure.h"
#include "platform/uuid_text.h"

namespace quorvel {

QFuture<QuorvelMCPResponse> QuorvelUndoChanges::undo(QuorvelWriteService& service, Call& call)
{
    const std::optional<QString> text = call.args.string(QStringLiteral("changeset_id"));
    const std::optional<QUuid> id = text ? parseUuid(*text) : std::nullopt;
    if (!id)
        throw QuorvelMCPFailure(QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("changeset_id is required."));

    QStringList given;
    if (const auto it = call.args.values().find(QStringLiteral("op_ids")); it != call.args.values().end() && it->second.isArray()) {
        for (const JsonValue& item : it->second.toArray()) {
            if (item.isString())
                given.append(item.toString());
        }
    }
    QSet<QUuid> ops;
    for (const QString& item : given) {
        if (const auto op = parseUuid(item))
            ops.insert(*op);
    }
    // A list that names no op must not widen into the whole set.
    if (!given.isEmpty() && ops.isEmpty())
        throw QuorvelMCPFailure(QStringLiteral("INVALID_ARGUMENT"),
                                QStringLiteral("op_ids holds no op id. Pass op ids from quorvel_get_changes, or leave op_ids out to "
                                               "undo the whole change set."));

    // An AI application undoes only what it did itself (or, once that
    // connection ended, what the same client did for the same user) and
    // the user has not kept; other sets are not even admitted to exist.
    AIChangeStore* store = service.center().store();
    if (!store)
        throw QuorvelMCPFailure(QStringLiteral("APP_UNAVAILABLE"), QuorvelWriteService::journalUnavailableMessage());
    const std::optional<AIChangeSet> set = store->changeset(*id);
    if (!set || set->status == AIChangeSet::Status::Kept
        || !AIChangeOwner::mayUndo(*set, call.request.connectionID, call.clientName()))
        throw QuorvelMCPFailure(QStringLiteral("CHANGESET_NOT_FOUND"), QStringLiteral("Unknown change set."));

    const bool chosen = !ops.isEmpty();
    return continuedOnMainThread(service.revertThen(*id, chosen ? std::optional<QSet<QUuid>>(ops) : std::nullopt, call.context),
                                 [chosen](const QuorvelWriteService::Reverted& result) { return reply(result, chosen); });
}

QuorvelMCPResponse QuorvelUndoChanges::reply(const QuorvelWriteService::Reverted& result, bool chosen)
{
    JsonArray skipped;
    for (const QString& reason : result.skipped)
        skipped.emplace_back(reason);
    QString message;
    if (!result.skipped.isEmpty())
        message = QStringLiteral("Items the user changed afterwards were kept as they are.");
    else if (chosen)
        message = QStringLiteral("Undid the chosen steps; the rest of the change set is unchanged.");
    else
        message = QStringLiteral("Everything in this change set was undone.");
    JsonObject payload{
        {QStringLiteral("status"), result.skipped.isEmpty() ? QStringLiteral("ok") : QStringLiteral("partial")},
        {QStringLiteral("summary"), QStringLiteral("Undid ") + QString::number(result.restored) + QStringLiteral(" change")
                                        + (result.restored == 1 ? QString() : QStringLiteral("s"))},
        {QStringLiteral("restored_count"), int64_t(result.restored)},
        {QStringLiteral("skipped"), skipped},
        {QStringLiteral("message"), message},
    };
    return QuorvelMCPResponse{std::move(payload), {}, false};
}

} // namespace quorvel
