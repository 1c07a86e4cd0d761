#pragma once

#include <QJsonArray>
#include <QJsonObject>

#include <span>
#include <vector>

namespace quorvel::metadata_json {

// Shared member coding of the metadata records: arrays of numbers.
QJsonArray numberArray(std::span<const double> values);
// Throw JsonDecodingError unless the member is an array of numbers.
std::vector<double> requireNumberArray(const QJsonObject& object, const QString& name);
std::vector<double> requireNumberArray(const QJsonValue& value, const QString& name);

} // namespace quorvel::metadata_json
