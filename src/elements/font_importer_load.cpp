/*
 * Gets font bytes from disk or the web and has them turned into a record. The address decides the
 * path: a local file first, then the two font services, then a plain download. The blocking load
 * does the work; the callback form runs it on the background pool and turns exceptions into text.
 */
#include "elements/font_importer.h"

#include "elements/font_fetch.h"
#include "elements/font_import_error.h"
#include "elements/font_service_addresses.h"
#include "platform/process_pools.h"

#include <QFile>
#include <QFileInfo>
#include <QThreadPool>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

namespace {

// Closes the descriptor on scope exit, so the throws in readLocalFile need no cleanup of their
// own; -1 means nothing was opened.
struct LoadDescriptor {
    int fd = -1;
    ~LoadDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

QString loadErrnoText(const QString& path)
{
    return QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

QByteArray FontImporter::readLocalFile(const QString& path)
{
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    LoadDescriptor file;
    file.fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (file.fd < 0)
        throw std::runtime_error(loadErrnoText(path).toStdString());
    // Asks the descriptor, not the path, so size and type belong to the file being read even if
    // the path is replaced meanwhile.
    struct stat status {};
    if (::fstat(file.fd, &status) != 0)
        throw std::runtime_error(loadErrnoText(path).toStdString());
    // Only a regular file has a size worth trusting: a device or a FIFO
    // reports 0 and never ends.
    if (!S_ISREG(status.st_mode) || status.st_size > maxFileBytes)
        throw FontImportError(FontImportError::Kind::TooLarge);
    // The parser's size check would call an empty file too large; say what
    // is wrong with it instead.
    if (status.st_size == 0)
        throw std::runtime_error(QStringLiteral("The file \"%1\" is empty.").arg(QFileInfo(path).fileName()).toStdString());
    QByteArray bytes(qsizetype(status.st_size), Qt::Uninitialized);
    qsizetype filled = 0;
    // One read may return less than asked, so it repeats until the buffer is full. The buffer
    // keeps the size fstat saw: later growth is ignored, and a file that shrinks ends at a zero
    // read. If 600 and then 300 of 1000 bytes arrive, 900 are kept.
    while (filled < bytes.size()) {
        const ssize_t got = ::read(file.fd, bytes.data() + filled, size_t(bytes.size() - filled));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error(loadErrnoText(path).toStdString());
        }
        if (got == 0)
            break;
        filled += got;
    }
    bytes.truncate(filled);
    return bytes;
}

FontElementData FontImporter::load(const QUrl& address, const Stopped& stopped)
{
    if (address.isLocalFile())
        return parse(readLocalFile(address.toLocalFile()), std::nullopt, stopped);
    if (GoogleFontImporter::supports(address))
        return GoogleFontImporter::load(address);
    if (const std::optional<QString> slug = FontshareImporter::slug(address))
        return FontshareImporter::load(*slug, address);
    const HttpResponse response = FontFetch::request(address, maxFileBytes);
    // The encoded address becomes the record's source, which is part of the key that grouped()
    // compares.
    return parse(response.body, address.toString(QUrl::FullyEncoded), stopped);
}

void FontImporter::load(const QUrl& address,
                        std::function<void(std::optional<CanvasImportedContent>, std::optional<QString>)> completion,
                        Stopped stopped)
{
    // Captures by value, as the caller's arguments may be gone when the worker starts.
    ProcessPools::background()->start([address, completion = std::move(completion), stopped = std::move(stopped)] {
        try {
            // Thrown inside the try, so work given up while still queued also reaches completion.
            if (stopped && stopped())
                throw Abandoned();
            completion(CanvasImportedContent::font(load(address, stopped)), std::nullopt);
        } catch (const FontImportError& error) {
            completion(std::nullopt, error.errorDescription());
        } catch (const std::exception& error) {
            completion(std::nullopt, QString::fromUtf8(error.what()));
        }
    });
}

} // namespace quorvel
