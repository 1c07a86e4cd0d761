#pragma once

#include "onboarding/onboarding_event.h"

#include <QList>
#include <QSet>
#include <QString>

namespace quorvel {

// The six first steps of the getting-started checklist; a step is done once
// its event has been recorded, wherever that happened.
namespace OnboardingChecklist {

struct Item {
    OnboardingEvent event;
    QString title;
    QString hint;

    QString id() const { return toString(event); }
};

// In display order.
const QList<Item>& items();
// How many items have their event's raw value in `used`.
int completed(const QSet<QString>& used);

} // namespace OnboardingChecklist

} // namespace quorvel
