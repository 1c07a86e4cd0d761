#pragma once

#include "colour/output/typography_observation.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <vector>

namespace quorvel {

// A static reader of font declarations in CSS text. Not a CSS parser: it
// splits at single characters while respecting quotes, parentheses, escapes
// and comments, and turns font-family, the font shorthand and @font-face
// rules into observations. Pure; never fails.
class TypographyCSS {
public:
    static constexpr int kMaxObservations = 128;

    static QStringList split(const QString& text, QChar separator);
    static QString resolve(const QString& value, const QHash<QString, QString>& variables);
    static QString unquote(const QString& text);
    static QStringList urls(const QString& text, const QUrl& base);
    static std::vector<TypographyObservation> parse(
        const QString& css, const QUrl& base, const std::optional<QString>& selector = std::nullopt);
};

} // namespace quorvel
