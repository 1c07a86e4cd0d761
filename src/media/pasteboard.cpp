/*
 * Puts the desktop clipboard and an in-memory one behind one interface. The desktop's change count
 * follows the clipboard's signal, while the in-memory count is raised by write() itself.
 */
#include "media/pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QObject>

namespace quorvel {

namespace {

class SystemPasteboard final : public Pasteboard {
public:
    SystemPasteboard()
    {
        // Counting begins here, so changes before the first general() call are not included.
        // Capturing `this` relies on general() never deleting the object.
        QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, QGuiApplication::instance(), [this] { ++changeCount_; });
    }
    QString name() const override { return QStringLiteral("general"); }
    qint64 changeCount() const override { return changeCount_; }
    const QMimeData* contents() const override { return QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard); }
    bool write(std::unique_ptr<QMimeData> data) override
    {
        // The clipboard takes ownership, hence release().
        QGuiApplication::clipboard()->setMimeData(data.release(), QClipboard::Clipboard);
        return true;
    }

private:
    qint64 changeCount_ = 0;
};

} // namespace

Pasteboard& Pasteboard::general()
{
    static SystemPasteboard* pasteboard = new SystemPasteboard;
    return *pasteboard;
}

MemoryPasteboard::MemoryPasteboard(QString name)
    : name_(std::move(name))
{
}

bool MemoryPasteboard::write(std::unique_ptr<QMimeData> data)
{
    data_ = std::move(data);
    ++changeCount_;
    return true;
}

} // namespace quorvel
