/*
 * Supplies the shared setup for tests of the board-reading tools. A test builds records in memory,
 * puts them in the index with fill(), and then sends a tool request through call() under a chosen
 * context and connection. Filling has to come before the call, since the replies are built from
 * what the index holds.
 */
#pragma once

#include "ai/tools/quorvel_board_reading_tools.h"
#include "ai_write_fixture.h"
#include "platform/uuid_text.h"

#include <QDir>

namespace quorvel::testing {

// The write service with the board-reading tools installed, over the
// fixture's workspace (Alpha, Beta and the Waiting Room), whose index is
// filled with records made by the test.
class BoardReadingFixture : public AIWriteFixture {
protected:
    BoardReadingFixture()
    {
        QuorvelBoardReadingTools::install(*writer);
        // Dereferenced without a check, so the base fixture must already have created the inbox.
        // The copy is taken once and does not follow later changes.
        waitingRoom = *workspaceStore->inbox();
    }

    static ReferenceRecord record(const BoardInfo& board, const QString& kind, const QString& title, double x, double y,
                                  double width = 100, double height = 100)
    {
        ReferenceRecord made;
        made.boardID = board.id;
        made.elementID = QUuid::createUuid();
        made.kind = kind;
        made.title = title;
        made.boardTitle = board.title;
        made.x = x;
        made.y = y;
        made.width = width;
        made.height = height;
        made.updatedAt = 1'700'000'000;
        // For a note, the title also serves as its canvas text and as its search evidence; other
        // kinds get neither.
        if (kind == u"note") {
            made.canvasText = title;
            made.evidence = {SearchEvidence{QStringLiteral("Note"), title}};
        }
        return made;
    }

    // Works on its own copy. Labels are one comma-separated string: "Red, Warm" is reported as two
    // labels.
    static ReferenceRecord labelled(ReferenceRecord made, const QString& labels)
    {
        made.fields.insert(QStringLiteral("quorvel.labels"), labels);
        return made;
    }

    void fill(const BoardInfo& board, const QList<ReferenceRecord>& records) { index->replace(board.id, records); }

    // A context in which `hidden` boards are not readable.
    QuorvelWriteService::Context contextWithout(const QSet<QUuid>& hidden) const
    {
        QuorvelWriteService::Context context = aiContext();
        context.readable.removeIf([&](const BoardInfo& board) { return hidden.contains(board.id); });
        // A hidden board is taken out of the writable set too, so the context never allows writing
        // to a board it cannot read.
        for (const QUuid& id : hidden)
            context.writable.remove(id);
        return context;
    }

    QuorvelMCPResponse call(const QString& tool, JsonObject arguments, const QuorvelWriteService::Context& context,
                            const QString& connection = QStringLiteral("1000:42:conn-a"))
    {
        return executed(writer, request(tool, std::move(arguments), connection), context);
    }
    QuorvelMCPResponse call(const QString& tool, JsonObject arguments = {})
    {
        return call(tool, std::move(arguments), aiContext());
    }

    // A missing key yields a shared default value instead of failing. Otherwise the reference
    // points into the reply, so the reply must be kept in a variable for as long as the result is
    // used.
    static const JsonValue& at(const QuorvelMCPResponse& reply, const QString& key)
    {
        static const JsonValue none;
        const auto it = reply.payload.find(key);
        return it == reply.payload.end() ? none : it->second;
    }

    BoardInfo waitingRoom;
};

} // namespace quorvel::testing
