// No AI request path waits with the event loop running. A nested event loop
// (QEventLoop::exec, processEvents, or a helper that spins one) re-enters
// everything else on the main thread while it waits: another connection's
// request cannot finish before it, and a slow peer stalls them all. AI work
// continues when the work it waits for ends instead. This reads every file
// under src/ai/ and names each place that still waits so; the list below is
// what is left, each with why it may stay, and it may only shrink.

#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The text with comments blanked, line breaks kept.
QString withoutComments(const QString& text)
{
    static const QRegularExpression comments(QStringLiteral(R"(//[^\n]*|/\*[\s\S]*?\*/)"));
    QString out = text;
    QRegularExpressionMatchIterator it = comments.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        for (qsizetype i = match.capturedStart(); i < match.capturedEnd(); ++i) {
            if (out[i] != u'\n')
                out[i] = u' ';
        }
    }
    return out;
}

// Places that wait with events: an event loop of their own, a turn of the
// main loop, or the helpers that run one. And places that block their
// thread on work another thread ends: a future waited for or read before
// it has ended, or a thread joined. A future named `settled` is the one a
// continuation was handed once it had ended; reading it waits for nothing.
QStringList waitsIn(const QString& text)
{
    static const QRegularExpression withEvents(QStringLiteral(R"(\b(QEventLoop|processEvents|aiAwait|waitAtMost|exec)\s*[(<:])"));
    static const QRegularExpression onFuture(QStringLiteral(R"((\bsettled\)?\s*)?(?:\.|->)\s*(waitForFinished|result)\s*\(\s*\))"));
    static const QRegularExpression onThread(QStringLiteral(R"(\b(?:QThread::wait|\w*[Tt]hread\w*(?:\(\))?\s*(?:\.|->)\s*wait)\s*\()"));
    const QString code = withoutComments(text);
    QList<std::pair<qsizetype, QString>> found;
    for (QRegularExpressionMatchIterator it = withEvents.globalMatch(code); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        found.append({match.capturedStart(), match.captured(1)});
    }
    for (QRegularExpressionMatchIterator it = onFuture.globalMatch(code); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        if (!match.hasCaptured(1))
            found.append({match.capturedStart(2), match.captured(2)});
    }
    for (QRegularExpressionMatchIterator it = onThread.globalMatch(code); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        found.append({match.capturedStart(), QStringLiteral("QThread::wait")});
    }
    std::sort(found.begin(), found.end());
    QStringList places;
    for (const auto& [at, kind] : found) {
        const qsizetype line = code.left(at).count(u'\n') + 1;
        places.append(QStringLiteral("%1 at line %2").arg(kind).arg(line));
    }
    return places;
}

// What is left, per file. No request path waits with events any more: the
// one event loop below is the headless test host's own main loop. The rest
// block a thread other than the main one on work another thread ends, where
// a synchronous answer is what that thread is for.
const QHash<QString, int> kLeft = {
    // The headless test host's own main loop, not one nested in a request;
    // and its bridge threads, which wait for the host's thread.
    {QStringLiteral("bridge/quorvel_entry.cpp"), 1},
    {QStringLiteral("bridge/quorvel_mcp_test_host.cpp"), 7},
    // A read answered on the bridge's thread that asked.
    {QStringLiteral("bridge/quorvel_reference_service_seam.h"), 2},
    // A font's specimen waits for the font renderer (on its own pool) on the
    // thread that draws the preview: a background pool thread when drawn
    // through QuorvelMCPPreview::make, as the Waiting Room listing and the
    // read service do; the main thread never draws one.
    {QStringLiteral("bridge/quorvel_mcp_preview.cpp"), 1},
    // A read is answered synchronously off the main thread (on the bridge's
    // thread that asked, or on the background pool for a caller in the
    // application), which waits there, lending its pool a thread, for the
    // preview drawn on the background pool.
    {QStringLiteral("read/quorvel_reference_service_evidence.cpp"), 1},
};

TEST(AIRequestWaits, NoAIFileWaitsWithEventsBeyondWhatIsLeft)
{
    const QString root = qEnvironmentVariable("QUORVEL_TEST_SOURCE_DIR", QStringLiteral(QUORVEL_SOURCE_ROOT)) + QStringLiteral("/src/ai");
    ASSERT_TRUE(QFile::exists(root + QStringLiteral("/changes/ai_support.h"))) << root.toStdString();
    QStringList grown;
    QStringList shrunk;
    QHash<QString, int> seen;
    for (QDirIterator it(root, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        const QString relative = path.mid(root.size() + 1);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        const QStringList places = waitsIn(QString::fromUtf8(file.readAll()));
        seen.insert(relative, int(places.size()));
        if (places.size() > kLeft.value(relative))
            grown.append(relative + QStringLiteral(": ") + places.join(QStringLiteral(", ")));
    }
    for (auto it = kLeft.cbegin(); it != kLeft.cend(); ++it) {
        if (seen.value(it.key()) < it.value())
            shrunk.append(QStringLiteral("%1: %2 left, not %3").arg(it.key()).arg(seen.value(it.key())).arg(it.value()));
    }
    EXPECT_TRUE(grown.isEmpty()) << "waits with the event loop running (continue when the work ends instead):\n"
                                 << grown.join(u'\n').toStdString();
    EXPECT_TRUE(shrunk.isEmpty()) << "fewer waits than listed; lower the list:\n" << shrunk.join(u'\n').toStdString();
}

TEST(AIRequestWaits, TheCheckFindsEveryKindOfWait)
{
    const QString code = QStringLiteral("QEventLoop loop;\nloop.exec();\nQCoreApplication::processEvents();\n// aiAwait(x)\n"
                                        "auto v = aiAwait(f);\nwaitAtMost(f, 1);\n/* QEventLoop */ int exec_count = 0;\n"
                                        "stores.waitForFinished();\nQFuture<void>(settled).waitForFinished();\n"
                                        "const auto r = service->configure(c).result();\nconst auto s = settled.result();\n"
                                        "workerThread->wait();\nQThread::currentThread()->wait(100);\nfinished.wait(guard);\n"
                                        "int result = 0; // f.result()\n");
    EXPECT_EQ(waitsIn(code), (QStringList{QStringLiteral("exec at line 2"), QStringLiteral("processEvents at line 3"),
                                          QStringLiteral("aiAwait at line 5"), QStringLiteral("waitAtMost at line 6"),
                                          QStringLiteral("waitForFinished at line 8"), QStringLiteral("result at line 10"),
                                          QStringLiteral("QThread::wait at line 12"), QStringLiteral("QThread::wait at line 13")}));
}

} // namespace
