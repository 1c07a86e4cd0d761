#pragma once

#include "store/inbox_error.h"

#include <QString>

namespace quorvel::testing {

// The messages the Waiting Room's operations refuse with.
inline const QString kBusy = InboxError::message(InboxError::Case::Busy);
inline const QString kEmpty = InboxError::message(InboxError::Case::Empty);
inline const QString kConflict = InboxError::message(InboxError::Case::Conflict);

} // namespace quorvel::testing
