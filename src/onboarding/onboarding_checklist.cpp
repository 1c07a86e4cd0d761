/*
 * Holds the fixed list of getting-started steps and counts the finished ones. No progress is kept
 * here: the caller passes in the recorded event texts, which must be the strings toString() gives
 * for the events.
 */
#include "onboarding/onboarding_checklist.h"

namespace quorvel::OnboardingChecklist {

const QList<Item>& items()
{
    static const QList<Item> list {
        {OnboardingEvent::NoteAdded, QStringLiteral("Add a note"), QStringLiteral("Click Note in the toolbar, or paste text.")},
        {OnboardingEvent::ImageAdded, QStringLiteral("Add an image"), QStringLiteral("Drop a file, or paste one with Ctrl+V.")},
        {OnboardingEvent::AnnotationCreated, QStringLiteral("Add an annotation"), QStringLiteral("Press A, then click an element.")},
        {OnboardingEvent::SearchOpened, QStringLiteral("Search your references"), QStringLiteral("Press Ctrl+F. Try a color word.")},
        {OnboardingEvent::InboxOpened, QStringLiteral("Open the Waiting Room"), QStringLiteral("Collect now, file into boards later.")},
        {OnboardingEvent::AIOpened, QStringLiteral("See AI access"), QStringLiteral("Optional and off until you enable it.")},
    };
    return list;
}

int completed(const QSet<QString>& used)
{
    int done = 0;
    for (const Item& item : items()) {
        // Counting runs over the items, so recorded events without a step add nothing: "noteAdded"
        // and "elementAdded" together give 1.
        if (used.contains(item.id()))
            ++done;
    }
    return done;
}

} // namespace quorvel::OnboardingChecklist
