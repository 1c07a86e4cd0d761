// No AI request path waits with the event loop running. A nested event loop
// (QEventLoop::exec, processEvents, or a helper that spins one) re-enters
// everything else on the main thread while it waits: another connection's
// request cannot finish before it, and a slow peer stalls them all. AI work
// continues when the work it waits for ends instead. This reads every file
// under src/ai/ and names each place that still waits so; the list below is
// what is left to move onto continuations, and it may only shrink.

#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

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
// main loop, or the helpers that run one.
QStringList waitsIn(const QString& text)
{
    static const QRegularExpression wait(QStringLiteral(R"(\b(QEventLoop|processEvents|aiAwait|waitAtMost|exec)\s*[(<:])"));
    QStringList places;
    const QString code = withoutComments(text);
    QRegularExpressionMatchIterator it = wait.globalMatch(code);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const qsizetype line = code.left(match.capturedStart()).count(u'\n') + 1;
        places.append(QStringLiteral("%1 at line %2").arg(match.captured(1)).arg(line));
    }
    return places;
}

// What is left, per file: proposals and filing, still written as straight
// code over the board stores, the edit transaction's and the op settling's
// waiting forms they call, and the application's own actions (the read
// service's refresh). Requests from the bridge go through none of the
// coordinator's.
const QHash<QString, int> kLeft = {
    // The headless test host's own main loop, not one nested in a request.
    {QStringLiteral("bridge/quorvel_entry.cpp"), 1},
    {QStringLiteral("changes/ai_support.h"), 3},
    {QStringLiteral("quorvel_mcp_app_coordinator.cpp"), 1},
    {QStringLiteral("quorvel_mcp_user_actions.cpp"), 1},
    {QStringLiteral("tools/quorvel_waiting_room_filing.cpp"), 4},
    {QStringLiteral("write/quorvel_change_revert.cpp"), 1},
    {QStringLiteral("write/quorvel_write_proposals.cpp"), 2},
    {QStringLiteral("write/quorvel_write_service.cpp"), 1},
    {QStringLiteral("write/quorvel_write_transaction.cpp"), 1},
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
                                        "auto v = aiAwait(f);\nwaitAtMost(f, 1);\n/* QEventLoop */ int exec_count = 0;\n");
    EXPECT_EQ(waitsIn(code), (QStringList{QStringLiteral("exec at line 2"), QStringLiteral("processEvents at line 3"),
                                          QStringLiteral("aiAwait at line 5"), QStringLiteral("waitAtMost at line 6")}));
}

} // namespace
