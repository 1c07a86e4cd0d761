#pragma once

#include <QList>
#include <QMimeData>
#include <QString>
#include <memory>

class QClipboard;

namespace quorvel {

// A clipboard that can be read, written in one step and asked whether it
// changed. Linux clipboards have no change count: the system one counts its
// own change signals.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    virtual QString name() const = 0;
    virtual qint64 changeCount() const = 0;
    // What the clipboard holds now (may be null).
    virtual const QMimeData* contents() const = 0;
    // Replaces the contents with `data` in one write.
    virtual bool write(std::unique_ptr<QMimeData> data) = 0;

    // The desktop's clipboard (QClipboard::Clipboard), main thread only.
    static Pasteboard& general();
};

// A clipboard held in memory: tests, and copies handed between windows.
class MemoryPasteboard final : public Pasteboard {
public:
    explicit MemoryPasteboard(QString name = QStringLiteral("memory"));
    QString name() const override { return name_; }
    qint64 changeCount() const override { return changeCount_; }
    const QMimeData* contents() const override { return data_.get(); }
    bool write(std::unique_ptr<QMimeData> data) override;
    // Another program writing: the contents change and the count moves.
    void simulateForeignWrite(std::unique_ptr<QMimeData> data) { write(std::move(data)); }

private:
    QString name_;
    qint64 changeCount_ = 0;
    std::unique_ptr<QMimeData> data_;
};

} // namespace quorvel
