#pragma once

#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace quorvel {

class ReferenceSearchModel;

// The title a board is known by, when the workspace has it.
using BoardTitleLookup = std::function<std::optional<QString>(const QUuid&)>;

// Evidence text as a person reads it: the clipboard origin of a card copied
// on another board names that board by its title rather than its id, and
// the element address meant for AI tools is left out. A board the
// workspace does not know reads as "Copied from a Quorvel board".
QString readableEvidenceText(const QString& text, const BoardTitleLookup& boardTitle);
// The titles of the boards the search knows, as they are now.
BoardTitleLookup boardTitles(const ReferenceSearchModel& model);

} // namespace quorvel
