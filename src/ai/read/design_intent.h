#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

namespace quorvel {

// The keywords of a free-text design request.
class DesignIntent {
public:
    DesignIntent() = delete;

    // Lower-cased runs of letters, numbers, "#" and "-" of at least three
    // user-perceived characters, stop words and repeats dropped, in order of
    // first appearance; a limit below 1 sets no bound.
    static QStringList keywords(const QString& text, int limit);
    static const QSet<QString>& stopwords();
};

} // namespace quorvel
