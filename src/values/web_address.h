#pragma once

#include <QString>
#include <QUrl>
#include <optional>

namespace quorvel {

// The one test of a web address in the system: trimmed, no line break
// inside, parses, scheme http or https (any case), non-empty host. The
// parsed address is returned unchanged.
std::optional<QUrl> validWebURL(const QString& text);

} // namespace quorvel
