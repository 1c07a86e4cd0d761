#pragma once

#include "values/canvas_element.h"
#include "workspace/board_info.h"

#include <QByteArray>
#include <QList>
#include <QMimeData>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>
#include <variant>

namespace quorvel {

class InboxModel;

// The payload of Waiting Room items dragged out of the Waiting Room screen:
// which Waiting Room they belong to and which items they are, never their
// content. Only this application's own drags carry it to a board row.
struct InboxDrag {
    static constexpr const char* kType = "com.quorvel.inbox-references";
    static constexpr int kMaximumItems = 64;
    static constexpr qsizetype kMaximumBytes = 16384;
    static inline const QString kTooManyMessage = QStringLiteral("Move or copy up to 64 references at a time.");
    static inline const QString kForeignMessage = QStringLiteral("These references belong to another library.");

    QUuid inboxID;
    QList<QUuid> itemIDs;

    friend bool operator==(const InboxDrag&, const InboxDrag&) = default;

    // One compact JSON object with "inboxID" and "itemIDs" (upper-case UUIDs).
    QByteArray encode() const;
    // Both members required, others ignored, every id a UUID; nothing for
    // data that is longer than the limit, does not decode or names more than
    // 64 items.
    static std::optional<InboxDrag> decode(const QByteArray& data);

    // What a drag out of the grid carries: the selected items of `items`
    // (in document order) that are among `dragged`. Too many items is the
    // message to show; no Waiting Room board means no data and no message.
    using Outgoing = std::variant<std::monostate, std::unique_ptr<QMimeData>, QString>;
    static Outgoing outgoing(const std::optional<BoardInfo>& inbox, const QList<CanvasElement>& items,
        const QList<QUuid>& dragged);

    // A board row's drop: true when the drop is taken. Only a drag started in
    // this process (`fromThisProcess`) can be taken: another program could
    // otherwise name items of this Waiting Room. The filing is queued on the
    // next turn of the main thread; a payload of another Waiting Room sets
    // the model's error instead.
    static bool receive(const QMimeData& data, bool fromThisProcess, InboxModel& model, const BoardInfo& destination);
};

} // namespace quorvel
