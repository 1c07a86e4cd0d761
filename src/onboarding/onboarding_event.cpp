/*
 * Maps onboarding events to and from their stored text and holds the catalogue of tips. One table
 * drives both directions of the event mapping and the list of events, so the three cannot drift
 * apart. Each tip ties its texts to an anchor, to the event that retires it and to a test of the
 * window state.
 */
#include "onboarding/onboarding_event.h"

#include <array>
#include <utility>

namespace quorvel {

namespace {

// The size must grow with the entries: too many fail to compile, but too few leave trailing pairs
// with a null name. The strings are saved in the settings, so renaming one loses what was recorded
// under it.
const std::array<std::pair<OnboardingEvent, const char*>, 9> kEventNames {{
    {OnboardingEvent::ElementAdded, "elementAdded"},
    {OnboardingEvent::NoteAdded, "noteAdded"},
    {OnboardingEvent::ImageAdded, "imageAdded"},
    {OnboardingEvent::ElementSelected, "elementSelected"},
    {OnboardingEvent::AnnotationCreated, "annotationCreated"},
    {OnboardingEvent::SearchOpened, "searchOpened"},
    {OnboardingEvent::InboxOpened, "inboxOpened"},
    {OnboardingEvent::AIOpened, "aiOpened"},
    {OnboardingEvent::MetadataOpened, "metadataOpened"},
}};

} // namespace

QString toString(OnboardingEvent event)
{
    for (const auto& [candidate, name] : kEventNames) {
        if (candidate == event)
            return QString::fromLatin1(name);
    }
    return {};
}

std::optional<OnboardingEvent> onboardingEventFromString(const QString& text)
{
    // The match is exact and case-sensitive, so "NoteAdded" and an empty text both give no event.
    for (const auto& [event, name] : kEventNames) {
        if (text == QLatin1String(name))
            return event;
    }
    return std::nullopt;
}

const QList<OnboardingEvent>& allOnboardingEvents()
{
    // The lambda runs once, on the first call, and C++ makes that initialisation thread-safe.
    static const QList<OnboardingEvent> events = [] {
        QList<OnboardingEvent> list;
        for (const auto& entry : kEventNames)
            list.append(entry.first);
        return list;
    }();
    return events;
}

QString toString(TipAnchor anchor)
{
    switch (anchor) {
    case TipAnchor::Metadata:
        return QStringLiteral("metadata");
    case TipAnchor::Annotate:
        return QStringLiteral("annotate");
    case TipAnchor::Search:
        return QStringLiteral("search");
    case TipAnchor::Inbox:
        return QStringLiteral("inbox");
    }
    return {};
}

namespace TipCatalog {

// The element thresholds rise from tip to tip. With nothing selected, two elements make only
// "annotate" eligible, a third adds "search", and a fourth adds "inbox" if the sidebar is visible.
const QList<TipDefinition>& all()
{
    // Key names are the ones the menus show (Ctrl+I toggles metadata, Ctrl+F
    // searches the open board); a test holds them to the menu table.
    static const QList<TipDefinition> tips {
        {QStringLiteral("metadata"), QStringLiteral("Everything gets metadata"),
         QStringLiteral("Colors, text in images and source are extracted automatically. Press Ctrl+I for details."),
         TipAnchor::Metadata, OnboardingEvent::MetadataOpened,
         [](const TipContext& c) { return c.selectionCount > 0 && c.elementCount > 0; }},
        {QStringLiteral("annotate"), QStringLiteral("Add an annotation to anything"),
         QStringLiteral("Press A, then click an element to leave a note that moves with it."), TipAnchor::Annotate,
         OnboardingEvent::AnnotationCreated, [](const TipContext& c) { return c.elementCount > 1; }},
        {QStringLiteral("search"), QStringLiteral("Find by color, text or source"),
         QStringLiteral("Ctrl+F searches this board. Try “warm red” or color:#D8C7AE."), TipAnchor::Search,
         OnboardingEvent::SearchOpened, [](const TipContext& c) { return c.elementCount > 2; }},
        {QStringLiteral("inbox"), QStringLiteral("Save now, sort later"),
         QStringLiteral("Drop links, images and text on the tray icon to collect them in the Waiting Room."),
         TipAnchor::Inbox, OnboardingEvent::InboxOpened,
         [](const TipContext& c) { return c.elementCount > 3 && c.sidebarVisible; }},
    };
    return tips;
}

// The pointer leads into the static list of all(), so it stays valid while the program runs and
// the caller must not delete it.
const TipDefinition* find(const QString& id)
{
    for (const TipDefinition& tip : all()) {
        if (tip.id == id)
            return &tip;
    }
    return nullptr;
}

} // namespace TipCatalog

} // namespace quorvel
