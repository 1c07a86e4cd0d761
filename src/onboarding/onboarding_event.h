#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace quorvel {

// The features whose first use onboarding tracks. The stored raw values are
// the names in lower camel case ("elementAdded", ...).
enum class OnboardingEvent {
    ElementAdded,
    NoteAdded,
    ImageAdded,
    ElementSelected,
    AnnotationCreated,
    SearchOpened,
    InboxOpened,
    AIOpened,
    MetadataOpened,
};

QString toString(OnboardingEvent event);
// Any text that is not one of the nine raw values makes no event.
std::optional<OnboardingEvent> onboardingEventFromString(const QString& text);
// Every event, in declaration order.
const QList<OnboardingEvent>& allOnboardingEvents();

// The three ways the welcome offers to start, in this order.
enum class WelcomePath { BlankBoard, Sample, Inbox };

// The controls a tip can point at; raw values "metadata", "annotate",
// "search", "inbox".
enum class TipAnchor { Metadata, Annotate, Search, Inbox };

QString toString(TipAnchor anchor);

// The window state a tip's eligibility is judged on.
struct TipContext {
    int elementCount = 0;
    int selectionCount = 0;
    // The window is busy with something a tip must not interrupt.
    bool blocked = false;
    bool sidebarVisible = false;

    friend bool operator==(const TipContext&, const TipContext&) = default;
};

// One tip; `id` is what the retired set stores.
struct TipDefinition {
    QString id;
    QString title;
    QString body;
    TipAnchor anchor;
    OnboardingEvent retiredBy;
    std::function<bool(const TipContext&)> eligible;
};

namespace TipCatalog {
// The four tips in the order they are offered: the first one that is neither
// retired nor ineligible wins.
const QList<TipDefinition>& all();
// The tip with that id, or nothing.
const TipDefinition* find(const QString& id);
} // namespace TipCatalog

} // namespace quorvel
