#pragma once

#include "values/canvas_element.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>

namespace quorvel {

// What the Waiting Room screen filters and orders its items by.
struct InboxFilter {
    // Empty for every kind, else one kind word ("note", "palette", ...).
    QString kind;
    bool oldestFirst = false;
    bool onlySuggestions = false;
    // Exactly as typed: a text of spaces is a search too.
    QString search;
    // The ids the last completed search matched; none while no search applies
    // or none has completed yet.
    std::optional<QSet<QUuid>> searchIDs;

    // Anything the user set narrows the list (the order does not).
    bool narrows() const { return !search.isEmpty() || !kind.isEmpty() || onlySuggestions; }
};

// The screen's item texts and its one list, computed afresh on every use.
class InboxItems {
public:
    InboxItems() = delete;

    // The kind filter's words in menu order.
    static const QStringList& kindMenuWords();
    // The element's kind as one lower-case word.
    static QString kindWord(const CanvasElement& element);
    // The title shown in the card's tooltip and accessibility label.
    static QString title(const CanvasElement& element);
    // Where the item came from: a host name or the kind, capitalised.
    static QString source(const CanvasElement& element);
    static QString capitalised(const QString& word);

    // The items that pass the kind, search and suggestion tests, newest
    // capture first (items of one capture by stacking order, top first);
    // items without a capture stamp count as captured at the earliest time.
    // `oldestFirst` reverses both keys.
    static QList<CanvasElement> visible(const QList<CanvasElement>& items, const InboxFilter& filter,
        const std::function<bool(const QUuid&)>& hasSuggestion = {});
    static QList<QUuid> ids(const QList<CanvasElement>& elements);
};

} // namespace quorvel
