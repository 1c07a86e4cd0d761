#pragma once

#include <QHash>
#include <QList>
#include <QUuid>

#include <memory>

namespace quorvel {

class CanvasDocument;

// The documents a window showed recently, so switching back among a few
// boards needs no reopening (the registry holds documents only weakly).
class WindowBoardCache {
public:
    static constexpr int kCapacity = 4;

    std::shared_ptr<CanvasDocument> document(const QUuid& boardID) const { return documents_.value(boardID); }
    // Most recently shown last; the least recently shown is dropped beyond
    // the capacity.
    void remember(const std::shared_ptr<CanvasDocument>& document, const QUuid& boardID);
    void remove(const QUuid& boardID);
    const QList<QUuid>& order() const { return order_; }

private:
    QHash<QUuid, std::shared_ptr<CanvasDocument>> documents_;
    QList<QUuid> order_;
};

} // namespace quorvel
