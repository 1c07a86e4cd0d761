#pragma once

#include <QUuid>

namespace quorvel {

// Where the Waiting Room screen learns which items carry an open AI filing
// suggestion. No AI filing suggestions are made yet: the one source reports
// none, so the suggestion chip and the accept-all button never show.
class InboxSuggestions {
public:
    virtual ~InboxSuggestions() = default;
    virtual bool hasOpenSuggestion(const QUuid& elementID) const = 0;

    // The source that reports no suggestion for any item.
    static const InboxSuggestions& none();
};

} // namespace quorvel
