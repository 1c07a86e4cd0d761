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
// applied), or a font's specimen of 512 x 360 pixels from the shared font
// render service, on a low-priority pool, keyed by what the picture depends
// on (the preview path; for a font also its specimen), so a change of title
// or colours never loads again. Lives as long as the panel
// that shows the tiles; an identity that fails keeps the kind's drawing.
class ReferenceThumbnailLoader : public QObject {
    Q_OBJECT

public:
    static constexpr int kMaxEdge = 512;
    static constexpr int kFontWidth = 512;
    static constexpr int kFontHeight = 360;
    static constexpr int kFontPriority = -1;

    explicit ReferenceThumbnailLoader(QObject* parent = nullptr);
    ~ReferenceThumbnailLoader() override;

    // What a record's picture is loaded by; none when it has nothing to load
    // (no preview: a font saved without its files stays "Aa").
    static std::optional<QString> identity(const ReferenceRecord& record);

    // The picture once loaded; starts the load the first time it is asked.
    std::optional<QImage> image(const ReferenceRecord& record);
    // Loads started so far (for tests: a picture is loaded once).
    int loadsStarted() const { return loadsStarted_; }
    // Blocks until every started load has landed (for tests).
    void waitForLoads();

    // Decodes a preview file at the thumbnail size; null when unreadable.
    static QImage decode(const QString& path);
    // A font record whose files are read from its preview file's folder.
    static std::optional<FontElementData> fontInput(const ReferenceRecord& record);
    // The specimen of the thumbnail size; null when the font cannot render.
    static QImage renderFont(const FontElementData& font);

Q_SIGNALS:
    void loaded(const QString& identity);

private:
    static QThreadPool& pool();

    QHash<QString, QImage> images_;
    QSet<QString> loading_;
    int loadsStarted_ = 0;
};

} // namespace quorvel
