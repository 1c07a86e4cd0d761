#pragma once

#include <QString>
#include <QStringView>
#include <QUuid>
#include <optional>

namespace quorvel {

// UUIDs travel as 36-character upper-case text (8-4-4-4-12 hex digits).
QString uuidText(const QUuid& id);

// Accepts the 36-character form in either case; anything else is refused.
std::optional<QUuid> parseUuid(QStringView text);

QUuid makeUuid();

} // namespace quorvel
