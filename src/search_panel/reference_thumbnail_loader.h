#pragma once

#include "search/types/reference_record.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

class QThreadPool;

namespace quorvel {

// Loads the pictures of the find panel's thumbnails: a record's preview
// file decoded at no more than 512 pixels on its longer side (orientation
// applied) on a low-priority pool, keyed by what the picture depends on
// (the preview path; a font's render identity once fonts render), so a
// change of title or colours never loads again. Lives as long as the panel
// that shows the tiles; an identity that fails keeps the kind's drawing.
class ReferenceThumbnailLoader : public QObject {
    Q_OBJECT

public:
    static constexpr int kMaxEdge = 512;

    explicit ReferenceThumbnailLoader(QObject* parent = nullptr);
    ~ReferenceThumbnailLoader() override;

    // What a record's picture is loaded by; none when it has nothing to load
    // (no preview, or a font, drawn as "Aa" until fonts render).
    static std::optional<QString> identity(const ReferenceRecord& record);

    // The picture once loaded; starts the load the first time it is asked.
    std::optional<QImage> image(const ReferenceRecord& record);
    // Loads started so far (for tests: a picture is loaded once).
    int loadsStarted() const { return loadsStarted_; }
    // Blocks until every started load has landed (for tests).
    void waitForLoads();

    // Decodes a preview file at the thumbnail size; null when unreadable.
    static QImage decode(const QString& path);

Q_SIGNALS:
    void loaded(const QString& identity);

private:
    static QThreadPool& pool();

    QHash<QString, QImage> images_;
    QSet<QString> loading_;
    int loadsStarted_ = 0;
};

} // namespace quorvel
