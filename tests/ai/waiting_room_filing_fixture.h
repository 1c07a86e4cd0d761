/*
 * Prepares a workspace in which Waiting Room items can be filed onto boards, and offers helpers to
 * make the calls and read back their effects. The constructor replaces the base fixture's
 * workspace store and writer with ones that use a temporary trash folder. A test then fills the
 * Waiting Room, which stores the pictures and tells the index about them, builds assignments from
 * their references and passes them to file. The reply's change set id leads to the recorded
 * operations, while the boards themselves can be looked up by title.
 */
#pragma once

#include "ai/edit_tools_fixture.h"
#include "ai/quorvel_mcp_app_coordinator.h"
#include "ai/tools/quorvel_waiting_room_filing.h"
#include "store/board_store.h"

#include <QDir>
#include <QFileInfo>

namespace quorvel::testing {

// The editing tools' workspace with a Trash folder that takes deleted
// boards, Waiting Room items made of real images, and the index's records
// of them.
class WaitingRoomFilingFixture : public EditToolsFixture {
protected:
    WaitingRoomFilingFixture()
    {
        // The writer goes before the store and is made again after it, so that the new writer is
        // built once the new store is in place.
        writer.reset();
        workspaceStore.reset();
        WorkspaceServices services;
        services.sessions = std::make_shared<RegistryBoardSessions>(*registry);
        services.defaults = &defaults;
        // The folder keeps its name inside the trash, and a failed rename is handed back as false.
        // The hook captures this fixture, so it may run only while the trash member is alive.
        services.moveToTrash = [this](const QString& path) {
            return QDir().rename(path, trash.file(QFileInfo(path).fileName()));
        };
        workspaceStore = WorkspaceStore::openFolder(workspace.path(), services);
        writer = makeWriter();
        writer->installAddingTools();
        inbox = *workspaceStore->inbox();
    }

    // `count` images of distinct colours, put into the Waiting Room and known
    // to the index.
    QList<CanvasElement> fillWaitingRoom(int count)
    {
        QList<CanvasElement> items;
        // Eight pictures to a row, 200 apart across and 160 down: i = 9 lands at (200, 160) with
        // the colour (37, 182, 77).
        for (int i = 0; i < count; ++i)
            items.append(imageElement(qRgb(10 + i * 3, 200 - i * 2, (i * 37) % 256), (i % 8) * 200.0, (i / 8) * 160.0, i + 1));
        putElements(inbox, items);
        QList<ReferenceRecord> records;
        // The records are made from the same elements that were stored, so the index and the board
        // agree on ids, positions and sizes.
        for (const CanvasElement& item : std::as_const(items)) {
            ReferenceRecord record;
            record.boardID = inbox.id;
            record.elementID = item.id;
            record.kind = QStringLiteral("image");
            record.title = QStringLiteral("image");
            record.x = item.position.x();
            record.y = item.position.y();
            record.width = item.size.width();
            record.height = item.size.height();
            records.append(record);
        }
        index->replace(inbox.id, records);
        return items;
    }

    QString inboxRef(const CanvasElement& element) const { return uuidText(inbox.id) + u':' + uuidText(element.id); }

    // An absent option leaves its key out and does not send an empty value. Board and new title
    // are independent, so a test can pass both or neither.
    static JsonObject assignment(const QString& ref, const std::optional<QString>& board, const std::optional<QString>& newBoard,
                                 const std::optional<QString>& section = std::nullopt, const QStringList& labels = {})
    {
        JsonObject object{{QStringLiteral("reference_id"), ref}};
        if (board)
            object.insert_or_assign(QStringLiteral("board_id"), *board);
        if (newBoard)
            object.insert_or_assign(QStringLiteral("new_board_title"), *newBoard);
        if (section)
            object.insert_or_assign(QStringLiteral("section"), *section);
        if (!labels.isEmpty())
            object.insert_or_assign(QStringLiteral("labels"), strings(labels));
        return object;
    }

    QuorvelMCPResponse file(const QString& mode, JsonArray assignments, const QString& key,
                            std::optional<QuorvelWriteService::Context> context = std::nullopt)
    {
        return call(QStringLiteral("quorvel_file_waiting_room"),
                    JsonObject{{QStringLiteral("mode"), mode}, {QStringLiteral("assignments"), std::move(assignments)}}, key, context);
    }

    // The title must match exactly; the first match wins, and no match gives nullopt.
    std::optional<BoardInfo> boardTitled(const QString& title) const
    {
        for (const BoardInfo& board : workspaceStore->referenceContainers()) {
            if (board.title == title)
                return board;
        }
        return std::nullopt;
    }

    // A reply without a readable changeset_id, such as a refusal, gives an empty list and no
    // failure, so check the reply's status first.
    QList<AIChangeOp> opsOf(const QuorvelMCPResponse& reply)
    {
        const auto id = parseUuid(replyText(reply, QStringLiteral("changeset_id")));
        return id ? center->store()->ops(*id) : QList<AIChangeOp>{};
    }

    static QStringList summaries(const QList<AIChangeOp>& ops)
    {
        QStringList texts;
        for (const AIChangeOp& op : ops)
            texts.append(op.summary);
        return texts;
    }

    // A set, so boards can be compared without regard to element order.
    QSet<QUuid> idsOn(const BoardInfo& board)
    {
        QSet<QUuid> ids;
        for (const CanvasElement& element : elementsOf(board))
            ids.insert(element.id);
        return ids;
    }

    TempFolder trash;
    BoardInfo inbox;
};

} // namespace quorvel::testing
