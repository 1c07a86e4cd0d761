/*
 * Builds elements marked as the AI's and sends tool requests through the write service under a
 * request key. A test puts elements on a board, names them by reference in the arguments, calls a
 * tool, then reads the board again to see the result.
 */
#pragma once

#include "ai/ai_write_fixture.h"
#include "ai/read/read_fixture.h"
#include "platform/uuid_text.h"

namespace quorvel::testing {

// The write service with the AI's editing tools installed, over the real
// workspace of AIWriteFixture.
class EditToolsFixture : public AIWriteFixture {
protected:
    EditToolsFixture() { writer->installAddingTools(); }

    static CanvasElement aiOwned(CanvasElement element)
    {
        element.provenance = ElementProvenance::madeNow(ElementProvenance::Author::AI);
        element.provenance->client = QStringLiteral("Claude");
        return element;
    }

    // The defaults show 960 by 720 pixels at 320 by 240 on the board, a third of the size with the
    // same proportions.
    static CanvasElement aiImage(double x, double y, QSize pixels = QSize(960, 720), QSizeF size = QSizeF(320, 240))
    {
        CanvasElement image = aiOwned(readImage(qRgb(200, 120, 40), x, y, QString(), pixels));
        image.size = size;
        return image;
    }

    QString ref(const CanvasElement& element, const BoardInfo& board) const { return uuidText(board.id) + u':' + uuidText(element.id); }
    QString ref(const CanvasElement& element) const { return ref(element, boardA); }

    QuorvelMCPResponse call(const QString& tool, JsonObject arguments, const QString& key,
                            std::optional<QuorvelWriteService::Context> context = std::nullopt)
    {
        // Replaces a request_key already in the arguments; they are taken by value, so the
        // caller's object stays as it was.
        arguments.insert_or_assign(QStringLiteral("request_key"), key);
        return executed(writer, request(tool, arguments), context ? *context : aiContext());
    }

    CanvasElement on(const CanvasElement& element, const BoardInfo* board = nullptr)
    {
        for (const CanvasElement& e : elementsOf(board ? *board : boardA)) {
            if (e.id == element.id)
                return e;
        }
        // An element no longer on the board gives a default one, so compare the id before trusting
        // other fields.
        return {};
    }

    static JsonArray strings(const QStringList& values)
    {
        JsonArray array;
        for (const QString& value : values)
            array.emplace_back(value);
        return array;
    }
};

} // namespace quorvel::testing
