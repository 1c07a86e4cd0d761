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

// Holds the metadata items of one board's elements and runs metadata actions
// on that board. Used from the main thread; all database work is queued on
// the board store's executor. The owner chooses the board with load() and
// tells the model with setWanted() whether any view currently reads the
// items. Views pick their rows with selectedItems(), so selecting elements
// does not touch the database.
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

    // Reads the items of the board (nullopt clears them). Loads may overlap;
    // only the newest one replaces the items. The future finishes once this
    // load has replaced them or been superseded.
    QFuture<void> load(const std::optional<QUuid>& board);

    // Whether some view currently reads the items (true initially). While
    // false, load() of the current board just flags the items as out of
    // date; the next setWanted(true) then fetches the changes since the last
    // read. This avoids a database read for every change notification while
    // a board is being analysed. load() of a different board always reads.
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
    // Set when load() of the current board was skipped because nothing was reading the items.
    bool behind_ = false;
};

} // namespace quorvel
