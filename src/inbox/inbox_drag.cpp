/*
 * Carries item ids from a drag to a board row as a small JSON payload. The sending side keeps the
 * dragged ids that are among the given items and writes the payload; the receiving side decodes it
 * strictly and queues a move on the model. The item limit is applied at both ends, the byte limit
 * when decoding.
 */
#include "inbox/inbox_drag.h"

#include "inbox/inbox_model.h"
#include "platform/uuid_text.h"
#include "workspace/workspace_store.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSet>

namespace quorvel {

QByteArray InboxDrag::encode() const
{
    QJsonArray items;
    for (const QUuid& id : itemIDs)
        items.append(uuidText(id));
    QJsonObject object;
    object.insert(QStringLiteral("inboxID"), uuidText(inboxID));
    object.insert(QStringLiteral("itemIDs"), items);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<InboxDrag> InboxDrag::decode(const QByteArray& data)
{
    // The size is checked before parsing, so an oversized payload costs no parsing work.
    if (data.size() > kMaximumBytes)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue inbox = object.value(QStringLiteral("inboxID"));
    const QJsonValue items = object.value(QStringLiteral("itemIDs"));
    if (!inbox.isString() || !items.isArray())
        return std::nullopt;
    InboxDrag drag;
    const std::optional<QUuid> inboxID = parseUuid(inbox.toString());
    if (!inboxID)
        return std::nullopt;
    drag.inboxID = *inboxID;
    const QJsonArray list = items.toArray();
    if (list.size() > kMaximumItems)
        return std::nullopt;
    // One bad entry rejects the whole payload: two good ids and a number give nothing, not the two
    // ids.
    for (const QJsonValue& entry : list) {
        const std::optional<QUuid> id = entry.isString() ? parseUuid(entry.toString()) : std::nullopt;
        if (!id)
            return std::nullopt;
        drag.itemIDs.append(*id);
    }
    return drag;
}

InboxDrag::Outgoing InboxDrag::outgoing(const std::optional<BoardInfo>& inbox, const QList<CanvasElement>& items,
    const QList<QUuid>& dragged)
{
    // The limit counts the ids as passed in, before any are matched against the items: 65 ids give
    // the message even if only 10 of them are found.
    if (dragged.size() > kMaximumItems)
        return kTooManyMessage;
    if (!inbox)
        return std::monostate {};
    const QSet<QUuid> wanted(dragged.begin(), dragged.end());
    InboxDrag drag;
    drag.inboxID = inbox->id;
    // Walking the items rather than the dragged ids gives document order and drops ids with no
    // item. If none match, the payload is still made, with an empty list.
    for (const CanvasElement& item : items) {
        if (wanted.contains(item.id))
            drag.itemIDs.append(item.id);
    }
    auto data = std::make_unique<QMimeData>();
    data->setData(QString::fromLatin1(kType), drag.encode());
    return data;
}

bool InboxDrag::receive(const QMimeData& data, bool fromThisProcess, InboxModel& model, const BoardInfo& destination)
{
    const QString type = QString::fromLatin1(kType);
    if (!data.hasFormat(type))
        return false;
    if (!fromThisProcess)
        return false;
    const std::optional<InboxDrag> drag = decode(data.data(type));
    if (!drag)
        return true; // taken, and dropped without a word
    // The queued call runs after this function has returned, so it owns copies of the payload and
    // destination, and a pointer that turns null if the model is destroyed.
    QPointer<InboxModel> target(&model);
    QMetaObject::invokeMethod(
        &model,
        [target, drag = *drag, destination] {
            if (!target)
                return;
            WorkspaceStore* workspace = target->workspace();
            const std::optional<BoardInfo> inbox = workspace ? workspace->inbox() : std::nullopt;
            // The comparison uses the Waiting Room present when the call runs, which may differ
            // from the one at the time of the drop.
            if (!inbox || inbox->id != drag.inboxID) {
                target->setError(kForeignMessage);
                return;
            }
            const QSet<QUuid> ids(drag.itemIDs.begin(), drag.itemIDs.end());
            target->file(ids, destination, false);
        },
        Qt::QueuedConnection);
    return true;
}

} // namespace quorvel
