#include "metadata/metadata_processor_mode.h"

#include "metadata/metadata_helper_protocol.h"
#include "metadata/metadata_processors.h"
#include "colour/output/metadata_error.h"

#include <QCoreApplication>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <malloc.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace quorvel {

namespace {

// Reads up to and including the next line break; false at the end of input.
bool readLine(int fd, QByteArray& buffer, QByteArray& line)
{
    for (;;) {
        const qsizetype end = buffer.indexOf('\n');
        if (end >= 0) {
            line = buffer.left(end);
            buffer.remove(0, end + 1);
            return true;
        }
        char chunk[65536];
        const ssize_t count = ::read(fd, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        buffer.append(chunk, count);
    }
}

bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        written += count;
    }
    return true;
}

QByteArray answer(const QByteArray& line)
{
    try {
        const MetadataHelperProtocol::Request request = MetadataHelperProtocol::decodeRequest(line);
        MetadataProcessorDescriptor wanted;
        wanted.id = request.processor;
        for (const MetadataProcessorDescriptor& known : MetadataProcessors::descriptors()) {
            if (known.id == request.processor)
                wanted = known;
        }
        wanted.configuration = request.configuration;
        // Cancellation is the application's to enforce: it kills this process.
        const MetadataOutput output = MetadataProcessors::processor(wanted)->extract(request.input, {});
        return MetadataHelperProtocol::encodeOutput(output);
    } catch (...) {
        return MetadataHelperProtocol::encodeFailure(std::current_exception());
    }
}

} // namespace

bool MetadataProcessorMode::requested(int argc, char** argv)
{
    return argc > 1 && std::strcmp(argv[1], kArgument) == 0;
}

int MetadataProcessorMode::run(int argc, char** argv)
{
    // Ends with the application even when it cannot close our input (it
    // was killed while we were busy): the thread that started us is one
    // that lives as long. An application gone before this line has closed
    // our input, which ends us as soon as we read it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Each job decodes an image into a few megabytes and frees them again:
    // left to its defaults, the allocator hands such blocks back to the
    // system after every job and faults them in anew for the next, which
    // made a warm helper's palette jobs half again as slow as the same jobs
    // in the application. Up to 64 MB freed stays with the helper instead.
    ::mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    QCoreApplication app(argc, argv);
    return serve(STDIN_FILENO, STDOUT_FILENO);
}

int MetadataProcessorMode::serve(int input, int output)
{
    const int answers = ::dup(output);
    if (answers < 0)
        return 1;
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    QByteArray buffer;
    QByteArray line;
    while (readLine(input, buffer, line)) {
        if (!writeAll(answers, answer(line)))
            return 1;
    }
    ::close(answers);
    return 0;
}

} // namespace quorvel
