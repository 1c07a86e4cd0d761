#include "platform/html/html_document.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvel {
namespace {

const QUrl kBase(QStringLiteral("https://example.com/page.html"));

// A page of `depth` start tags around `inner`, none of them closed.
QByteArray nested(const QByteArray& tag, int depth, const QByteArray& inner)
{
    return "<!doctype html><html><body>" + ("<" + tag + ">").repeated(depth) + inner;
}

// The virtual memory the process holds now, in bytes.
rlim_t addressSpaceInUse()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    return rlim_t(statm.readAll().split(' ').value(0).toULongLong()) * rlim_t(sysconf(_SC_PAGESIZE));
}

// Runs `work` in a child process whose address space may grow by at most
// `headroom` bytes; true when it finished and answered success.
template <typename Work>
bool succeedsWithin(rlim_t headroom, Work&& work)
{
    const rlim_t limit = addressSpaceInUse() + headroom;
    const pid_t child = fork();
    if (child == 0) {
        const rlimit bound { limit, limit };
        setrlimit(RLIMIT_AS, &bound);
        try {
            _exit(work() ? 0 : 3);
        } catch (...) {
            _exit(2);
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(HtmlHostilePageTest, NestedInlineTagsParseInBoundedMemory)
{
    // Every unclosed formatting tag is a parse error; a parser that kept each
    // error with a copy of the open-element stack would need gigabytes here.
    const QByteArray page = nested("i", 20000, "deep text");
    EXPECT_TRUE(succeedsWithin(rlim_t(256) << 20, [&] {
        const HtmlDocument document = HtmlDocument::parse(page, kBase);
        const auto body = document.body();
        return body && body->text() == QStringLiteral("deep text");
    }));
}

} // namespace
} // namespace quorvel
