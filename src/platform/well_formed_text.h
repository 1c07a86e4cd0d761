#pragma once

#include <QJsonValue>
#include <QString>

namespace quorvel {

// The text with every unpaired UTF-16 surrogate replaced by U+FFFD, the one
// form of it that UTF-8 (and so every stored record) can carry.
QString wellFormedText(const QString& text);
// The same for every text (member name or value) anywhere inside.
QJsonValue wellFormedJson(const QJsonValue& value);

} // namespace quorvel
