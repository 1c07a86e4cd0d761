#pragma once

#include <QString>

#include <optional>

namespace quorvel {

// The name under which an AI client is shown to the user. A client names
// itself, so a missing name, or one the user could mistake for themselves or
// for the app ("You", "Quorvel", "AI tool" in any case and spacing), reads as
// the generic "AI tool".
QString aiClientDisplayName(const std::optional<QString>& name);

} // namespace quorvel
