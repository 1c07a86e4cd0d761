#pragma once

#include "search/types/reference_record.h"
#include "search_panel/reference_search_highlight.h"
#include "ui/search/reference_origin_text.h"

#include <QAbstractListModel>
#include <QFont>
#include <QStyledItemDelegate>

#include <functional>
#include <optional>
#include <utility>

namespace quorvel {

class ReferenceSearchModel;
class ReferenceThumbnailLoader;

// The hits of the find panel's model as rows of a list view (one per hit,
// in the model's order), kept in step with the model.
class ReferenceResultList : public QAbstractListModel {
    Q_OBJECT

public:
    explicit ReferenceResultList(ReferenceSearchModel& model, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // Takes the model's hits; rows are rebuilt only when the ids changed.
    void sync();
    const ReferenceHit* hit(int row) const;
    int rowOf(const QString& id) const;

private:
    ReferenceSearchModel& model_;
    QList<ReferenceHit> hits_;
};

// Paints one result: in the grid a 120-point tile above the text, in the
// list a 64-point tile beside it; the focused result on the selection
// colour. The text block: title (or the kind capitalised), the path, the
// matched snippet with the query's words emphasised, and two reasons.
// Titles and snippets are drawn as plain text.
class ReferenceResultDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    ReferenceResultDelegate(ReferenceSearchModel& model, ReferenceResultList& list, ReferenceThumbnailLoader& loader,
                            QObject* parent = nullptr);

    void setGrid(bool grid) { grid_ = grid; }
    void setCellWidth(double width) { cellWidth_ = width; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The texts of a result's block, as drawn.
    static QString titleText(const ReferenceRecord& record);
    static QString pathText(const ReferenceRecord& record);
    static QString snippetText(const ReferenceHit& hit, const BoardTitleLookup& boardTitle = {});
    static QString reasonsText(const ReferenceHit& hit);
    static QString accessibleText(const ReferenceRecord& record);

    // Draws plain `text` into `rect` in at most `lines` lines with the
    // ranges emphasised (bold 12 px, accent); returns the height used.
    static double drawText(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font,
                           const QColor& colour, int lines, const QList<ReferenceSearchHighlight::Range>& emphasised = {});

    static constexpr double kGridTile = 120;
    static constexpr double kListTile = 64;
    static constexpr double kGridMinimumWidth = 170;

private:
    double blockHeight(bool snippet) const;
    void paintBlock(QPainter& painter, const QRectF& rect, const ReferenceHit& hit) const;
    // The words the snippets emphasise, read once per query text.
    const QStringList& emphasisedTerms() const;

    ReferenceSearchModel& model_;
    ReferenceResultList& list_;
    ReferenceThumbnailLoader& loader_;
    bool grid_ = false;
    double cellWidth_ = 200;
    // Heights of the text block without and with a snippet: the fonts are
    // fixed, and a list lays out every row by them.
    mutable std::optional<std::pair<double, double>> blockHeights_;
    mutable std::optional<QString> termsText_;
    mutable QStringList terms_;
};

} // namespace quorvel
