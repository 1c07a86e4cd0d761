#pragma once

#include "search/types/reference_record.h"
#include "ui/search/reference_origin_text.h"

#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QTextEdit;
class QVBoxLayout;

namespace quorvel {

class ReferenceSearchModel;
class ReferenceThumbnail;
class ReferenceThumbnailLoader;

// The preview column of the find panel: the selected result's tile, title,
// kind and board, colour swatches, the matched excerpt with the query's
// words emphasised, the reasons, Reveal and Find Related, the source link
// and the facts. Texts are plain; only emphasis is styled.
class ReferenceResultPreview : public QWidget {
    Q_OBJECT

public:
    using Reveal = std::function<void(const ReferenceHit&)>;

    ReferenceResultPreview(ReferenceSearchModel& model, ReferenceThumbnailLoader& loader, Reveal reveal,
                           QWidget* parent = nullptr);

    // Builds the column for the hit, its excerpt emphasising the words of
    // the model's query.
    void show(const ReferenceHit& hit);
    const std::optional<ReferenceHit>& hit() const { return hit_; }
    // The words the excerpt emphasises; a change restyles the excerpt in
    // place, so typing does not rebuild the column.
    const QStringList& terms() const { return terms_; }
    void setTerms(const QStringList& terms);

    // The web address a source opens, when it is one (http or https with a
    // host, the scheme compared in lower case).
    static std::optional<QUrl> webSource(const QString& source);
    // The excerpt shown and whether it is the match (emphasised).
    static std::pair<QString, bool> excerpt(const ReferenceHit& hit, const BoardTitleLookup& boardTitle = {});

private:
    void clear();
    void emphasise();

    ReferenceSearchModel& model_;
    ReferenceThumbnailLoader& loader_;
    Reveal reveal_;
    std::optional<ReferenceHit> hit_;
    QVBoxLayout* column_ = nullptr;
    ReferenceThumbnail* thumbnail_ = nullptr;
    QWidget* body_ = nullptr;
    QTextEdit* excerpt_ = nullptr;
    QString excerptText_;
    bool excerptMatched_ = false;
    QStringList terms_;
};

} // namespace quorvel
