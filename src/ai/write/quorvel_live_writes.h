#pragma once

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QUuid>

namespace quorvel {

// The boards an AI edit is writing right now, for the canvas's live chip.
// Each mark carries the token of the transaction that set it, so a
// transaction's delayed clean-up removes its own mark and never a later
// transaction's on the same board. Main thread only.
class QuorvelLiveWrites : public QObject {
    Q_OBJECT

public:
    struct LiveWrite {
        QString client;
        QString summary;
        QDateTime started;
        quint64 token = 0;
        bool operator==(const LiveWrite&) const = default;
    };

    using QObject::QObject;

    const QHash<QUuid, LiveWrite>& marks() const { return marks_; }
    quint64 newToken() { return ++lastToken_; }
    void set(const QUuid& board, const LiveWrite& write);
    // Removes the board's mark only when it is still the one with `token`.
    void clear(const QUuid& board, quint64 token);

Q_SIGNALS:
    void changed();

private:
    QHash<QUuid, LiveWrite> marks_;
    quint64 lastToken_ = 0;
};

} // namespace quorvel
