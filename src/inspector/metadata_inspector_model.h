#pragma once

#include "metadata/metadata_item.h"

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quorvel {

class BoardStore;

// The metadata items of every element of one board, and the user's metadata
// actions on that board. Lives on the main thread; every database step runs
// on the board store's executor. The owner picks the board (load) and says
// whether any view reads the items now (setWanted); views filter with
// selectedItems(), so a change of selection alone never reads the board.
class MetadataInspectorModel : public QObject {
    Q_OBJECT

public:
    // The open board's store (flushing pending canvas commits first), or
    // null when the board is not open.
    using StoreLookup = std::function<std::shared_ptr<BoardStore>(const QUuid&)>;

    // Reaches boards through the shared registry of open boards.
    explicit MetadataInspectorModel(QObject* parent = nullptr);
    explicit MetadataInspectorModel(StoreLookup lookup, QObject* parent = nullptr);
    ~MetadataInspectorModel() override;

    const std::vector<MetadataItem>& items() const { return items_; }
    const std::optional<QString>& error() const { return error_; }
    // Hosts may show their own failures here.
    void setError(const std::optional<QString>& error);
    bool busy() const { return busy_; }
    quint64 generation() const { return generation_; }
    const std::optional<QUuid>& boardID() const { return boardID_; }

    // Shows the items of the board (none: no board). Overlapping loads are
    // allowed; only the latest publishes. The future ends when this load
    // has published or been dropped.
    QFuture<void> load(const std::optional<QUuid>& board);

    // Whether any view reads the items now (true at first). While none
    // does, a load of the current board only marks the items stale, and the
    // next setWanted(true) reads what changed since the last read: a board
    // under analysis announces new results several times a second. A load
    // of another board always reads at once.
    void setWanted(bool wanted);
    bool wanted() const { return wanted_; }

    // One metadata action ("refresh", "retry", "resume", "cancel") on the
    // elements' jobs of the current board, then a reload. Dropped while
    // another runs or without an open board. The future ends with it.
    QFuture<void> action(const QSet<QUuid>& elementIDs, const std::optional<QString>& processor, const QString& action,
                         const std::optional<QString>& configuration = std::nullopt);

    // The items of the ids, in ascending order of their id text; ids without
    // an item are left out.
    std::vector<MetadataItem> selectedItems(const QSet<QUuid>& ids) const;
    // Replaces the items outright (hosts that hold items of their own).
    void setItems(std::vector<MetadataItem> items);
    const MetadataItem* item(const QUuid& id) const;

Q_SIGNALS:
    void itemsChanged();
    void errorChanged();
    void busyChanged();
    // Any of the three.
    void changed();

private:
    void loadThen(const std::optional<QUuid>& board, std::function<void()> finished);
    void setBusy(bool busy);
    // Brings the items of `elements` in line with `fresh` (their new items;
    // an element without one has none any more), in id order.
    void mergeItems(const QSet<QUuid>& elements, std::vector<MetadataItem> fresh);

    StoreLookup lookup_;
    std::vector<MetadataItem> items_;
    QHash<QUuid, qsizetype> itemsByID_;
    std::optional<QString> error_;
    bool busy_ = false;
    quint64 generation_ = 0;
    std::optional<QUuid> boardID_;
    // The store and its change serial the items were last read at: a later
    // load of the same store reads only what changed since.
    std::weak_ptr<BoardStore> loadedStore_;
    std::optional<quint64> loadedSerial_;
    bool wanted_ = true;
    // A load of the current board was skipped while no view read the items.
    bool behind_ = false;
};

} // namespace quorvel
