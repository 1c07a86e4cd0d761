/*
 * Cleans evidence text in two steps: element addresses are deleted first, then each board id is
 * swapped for a title from the lookup the caller passes in. Text with neither form comes back
 * merely trimmed. boardTitles builds such a lookup over the search model, which it holds by
 * reference, so the lookup must not outlive the model.
 */
#include "ui/search/reference_origin_text.h"

#include "search_panel/reference_search_model.h"

#include <QRegularExpression>

namespace quorvel {

namespace {

const QString kUuidPattern = QStringLiteral("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}");

} // namespace

QString readableEvidenceText(const QString& text, const BoardTitleLookup& boardTitle)
{
    static const QRegularExpression item(QStringLiteral("\\n?Source item: quorvel-element:\\{?") + kUuidPattern
                                         + QStringLiteral("\\}?"));
    static const QRegularExpression board(QStringLiteral("Source board: \\{?(") + kUuidPattern + QStringLiteral(")\\}?"));
    QString readable = text;
    readable.remove(item);
    QString named;
    qsizetype from = 0;
    // The offset from marks the end of the last match, so text between matches is copied unchanged
    // and the tail follows after the loop; inserted titles are not scanned again.
    for (QRegularExpressionMatchIterator it = board.globalMatch(readable); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        named += QStringView(readable).mid(from, match.capturedStart() - from);
        const std::optional<QString> title = boardTitle ? boardTitle(QUuid(match.captured(1))) : std::nullopt;
        named += title && !title->isEmpty() ? QStringLiteral("Source board: ") + *title
                                            : QStringLiteral("Copied from a Quorvel board");
        from = match.capturedEnd();
    }
    named += QStringView(readable).mid(from);
    return named.trimmed();
}

BoardTitleLookup boardTitles(const ReferenceSearchModel& model)
{
    return [&model](const QUuid& id) -> std::optional<QString> {
        for (const BoardInfo& board : model.boards()) {
            if (board.id == id)
                return board.title;
        }
        return std::nullopt;
    };
}

} // namespace quorvel
