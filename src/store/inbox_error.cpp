/*
 * Gives each failure case one fixed text for the user. The constructor hands that text to
 * std::runtime_error and keeps the case, so what() and message() say the same.
 */
#include "store/inbox_error.h"

namespace quorvel {

InboxError::InboxError(Case which)
    : std::runtime_error(message(which).toStdString())
    , case_(which)
{
}

QString InboxError::message(Case which)
{
    switch (which) {
    case Case::Unavailable:
        return QStringLiteral("The Waiting Room is unavailable. Restore its package or try reopening Quorvel.");
    case Case::Busy:
        return QStringLiteral("A reference operation is still running. Try again when it finishes.");
    case Case::Empty:
        return QStringLiteral("There is no supported content to save.");
    case Case::Conflict:
        return QStringLiteral("These references changed. Your originals have been kept; review them before trying again.");
    case Case::MissingDestination:
        return QStringLiteral("The destination board is unavailable. Your originals are still in the Waiting Room.");
    case Case::OversizedNote:
        return QStringLiteral("Notes must be at most 64 KiB of text.");
    }
    // Reached only by a value outside the enumerators. Leaving out a default label lets the
    // compiler warn when a new case has no text.
    return {};
}

} // namespace quorvel
