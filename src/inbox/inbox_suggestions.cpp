/*
 * Supplies one shared source that answers no for every item, built on the first call to none().
 */
#include "inbox/inbox_suggestions.h"

namespace quorvel {

namespace {

class InboxSuggestionsNone final : public InboxSuggestions {
public:
    bool hasOpenSuggestion(const QUuid&) const override { return false; }
};

} // namespace

const InboxSuggestions& InboxSuggestions::none()
{
    static const InboxSuggestionsNone source;
    return source;
}

} // namespace quorvel
