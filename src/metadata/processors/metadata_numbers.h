#pragma once

#include <QString>

namespace quorvel {

// Locale-independent number texts of the processors' fields.
// The shortest text that reads back as the same double ("0.004", "250").
QString shortestNumber(double value);
// The same, always with a digit after the point ("16.0", "44100.0").
QString shortestDecimal(double value);

} // namespace quorvel
