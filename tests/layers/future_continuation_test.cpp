// Continuations are attached only to futures the main thread settles.
// Qt 6.4 runs a continuation attached with then() twice when a worker ends
// the future while it is being attached, and a continuation with a context
// tests that context on the worker's thread; so every future a continuation
// is attached to (then, onFailed, onCanceled, the inner future unwrap()
// continues, and each future QtFuture::whenAll or whenAny continues) comes
// straight from settledOnMainThread(), or from a continuation of such a
// future. This reads every source file under src/ and names each place
// where a continuation is attached to anything else, however it is written
// (".then", "->then", ".template then<T>").

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

namespace {

// Comments, string and character literals become blanks (line breaks stay),
// so that what remains is code.
QString codeOnly(const QString& text)
{
    QString out = text;
    const qsizetype n = text.size();
    const auto blank = [&](qsizetype from, qsizetype to) {
        for (qsizetype k = from; k < to && k < n; ++k) {
            if (out[k] != u'\n')
                out[k] = u' ';
        }
    };
    const auto isWord = [](QChar c) { return c.isLetterOrNumber() || c == u'_'; };
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text[i];
        if (text.mid(i, 2) == QStringLiteral("//")) {
            qsizetype end = text.indexOf(u'\n', i);
            end = end < 0 ? n : end;
            blank(i, end);
            i = end;
        } else if (text.mid(i, 2) == QStringLiteral("/*")) {
            qsizetype end = text.indexOf(QStringLiteral("*/"), i + 2);
            end = end < 0 ? n : end + 2;
            blank(i, end);
            i = end;
        } else if (c == u'R' && text.mid(i, 2) == QStringLiteral("R\"")
                   && (i == 0 || !isWord(text[i - 1]) || text.mid(i - 1, 1) == QStringLiteral("u")
                       || text.mid(i - 1, 1) == QStringLiteral("8") || text.mid(i - 1, 1) == QStringLiteral("U")
                       || text.mid(i - 1, 1) == QStringLiteral("L"))) {
            const qsizetype open = text.indexOf(u'(', i);
            const QString closing = u')' + text.mid(i + 2, open - i - 2) + u'"';
            qsizetype end = text.indexOf(closing, open);
            end = end < 0 ? n : end + closing.size();
            blank(i + 1, end);
            i = end;
        } else if (c == u'\'' && i > 0 && text[i - 1].isDigit() && i + 1 < n && isWord(text[i + 1])) {
            ++i; // a digit separator
        } else if (c == u'"' || c == u'\'') {
            qsizetype end = i + 1;
            while (end < n && text[end] != c)
                end += text[end] == u'\\' ? 2 : 1;
            blank(i + 1, end);
            i = end + 1;
        } else {
            ++i;
        }
    }
    return out;
}

class Code {
public:
    explicit Code(QString text) : s_(std::move(text)) {}

    qsizetype skipSpaceBack(qsizetype i) const
    {
        while (i >= 0 && s_[i].isSpace())
            --i;
        return i;
    }

    // The opening bracket that matches the closing one at `i`.
    qsizetype openingOf(qsizetype i) const
    {
        const QChar close = s_[i];
        const QChar open = close == u')' ? u'(' : close == u']' ? u'[' : close == u'}' ? u'{' : u'<';
        int depth = 0;
        for (; i >= 0; --i) {
            if (s_[i] == close)
                ++depth;
            else if (s_[i] == open && --depth == 0)
                return i;
        }
        return -1;
    }

    qsizetype closingOf(qsizetype i) const
    {
        const QChar open = s_[i];
        const QChar close = open == u'(' ? u')' : open == u'[' ? u']' : u'}';
        int depth = 0;
        for (; i < s_.size(); ++i) {
            if (s_[i] == open)
                ++depth;
            else if (s_[i] == close && --depth == 0)
                return i;
        }
        return s_.size();
    }

    // The (possibly qualified) name that ends at `i`, and where it starts.
    std::pair<QString, qsizetype> nameEndingAt(qsizetype i) const
    {
        qsizetype j = i;
        while (j >= 0 && (s_[j].isLetterOrNumber() || s_[j] == u'_' || s_[j] == u':'))
            --j;
        return {s_.mid(j + 1, i - j), j + 1};
    }

    struct Head {
        QString name;      // the call or value the chain starts from
        qsizetype at = 0;  // where it starts
        bool async = false; // the chain passes through a continuation run on a pool thread
    };

    // The start of the continuation chain whose link begins with the dot at `dot`.
    Head headOf(qsizetype dot) const
    {
        qsizetype i = skipSpaceBack(dot - 1);
        while (i >= 0) {
            if (s_[i] != u')') {
                const auto [name, at] = nameEndingAt(i);
                return {QStringLiteral("value ") + name, at, false};
            }
            const qsizetype open = openingOf(i);
            qsizetype k = skipSpaceBack(open - 1);
            if (k >= 0 && s_[k] == u'>')
                k = skipSpaceBack(openingOf(k) - 1);
            const auto [name, at] = nameEndingAt(k);
            const QString base = name.section(QStringLiteral("::"), -1);
            const qsizetype before = memberAccessBefore(at);
            const bool link = before >= 0 && kLinks.contains(base);
            if (!link)
                return {base, at, false};
            if (base == QStringLiteral("then") && s_.mid(open, i - open).contains(QStringLiteral("Launch::Async")))
                return {base, at, true};
            i = skipSpaceBack(before - 1);
        }
        return {};
    }

    // Where `return` statements of the lambda whose body closes at `close`
    // start their expressions (those of lambdas nested in it left out), and
    // where each expression ends.
    QList<std::pair<qsizetype, qsizetype>> returnsOfLambda(qsizetype close) const
    {
        QList<std::pair<qsizetype, qsizetype>> found;
        const qsizetype open = openingOf(close);
        for (qsizetype k = open + 1; k < close; ++k) {
            if (s_[k] == u'{' && opensLambda(k)) {
                k = closingOf(k);
                continue;
            }
            if (!startsWord(k, QStringLiteral("return")))
                continue;
            qsizetype end = k + 6;
            int depth = 0;
            for (; end < close; ++end) {
                const QChar c = s_[end];
                if (c == u'(' || c == u'[' || c == u'{')
                    ++depth;
                else if (c == u')' || c == u']' || c == u'}')
                    --depth;
                else if (c == u';' && depth == 0)
                    break;
            }
            found.append({k + 6, end});
            k = end;
        }
        return found;
    }

    // The head of the expression that ends just before `end`.
    Head headOfExpressionEndingAt(qsizetype end) const
    {
        // Treat the expression's end as if a link followed it.
        return headOf(end);
    }

    const QString& text() const { return s_; }

    int lineOf(qsizetype at) const { return int(s_.left(at).count(u'\n')) + 1; }

    // The first character of the "." or "->" (and a "template" after it)
    // just before the name that starts at `at`, or -1.
    qsizetype memberAccessBefore(qsizetype at) const
    {
        qsizetype before = skipSpaceBack(at - 1);
        if (before >= 7 && startsWord(before - 7, QStringLiteral("template")))
            before = skipSpaceBack(before - 8);
        if (before >= 0 && s_[before] == u'.')
            return before;
        if (before >= 1 && s_[before] == u'>' && s_[before - 1] == u'-')
            return before - 1;
        return -1;
    }

    // The arguments of the call whose opening bracket is at `open`, each as
    // where it starts and ends.
    QList<std::pair<qsizetype, qsizetype>> argumentsOf(qsizetype open) const
    {
        QList<std::pair<qsizetype, qsizetype>> found;
        const qsizetype close = closingOf(open);
        qsizetype start = open + 1;
        int depth = 0;
        for (qsizetype k = open + 1; k <= close && k < s_.size(); ++k) {
            const QChar c = s_[k];
            if (c == u'(' || c == u'[' || c == u'{')
                ++depth;
            else if ((c == u')' || c == u']' || c == u'}') && k < close)
                --depth;
            else if ((c == u',' && depth == 0) || k == close) {
                if (skipSpaceBack(k - 1) >= start)
                    found.append({start, k});
                start = k + 1;
            }
        }
        return found;
    }

private:
    bool startsWord(qsizetype k, const QString& word) const
    {
        const auto isWord = [](QChar c) { return c.isLetterOrNumber() || c == u'_'; };
        return s_.mid(k, word.size()) == word && (k == 0 || !isWord(s_[k - 1]))
            && (k + word.size() >= s_.size() || !isWord(s_[k + word.size()]));
    }

    bool opensLambda(qsizetype brace) const
    {
        static const QRegularExpression tail(QStringLiteral(R"(\)\s*(mutable)?\s*(noexcept)?\s*(->\s*[\w:<>,\s\*&]+)?$)"));
        const qsizetype k = skipSpaceBack(brace - 1);
        if (k >= 0 && s_[k] == u']')
            return true;
        const qsizetype from = std::max<qsizetype>(0, k - 200);
        const QRegularExpressionMatch m = tail.match(s_.mid(from, k + 1 - from));
        if (!m.hasMatch())
            return false;
        const qsizetype parenClose = from + m.capturedStart();
        const qsizetype before = skipSpaceBack(openingOf(parenClose) - 1);
        return before >= 0 && s_[before] == u']';
    }

    static inline const QSet<QString> kLinks = {QStringLiteral("then"), QStringLiteral("onFailed"),
                                                QStringLiteral("onCanceled"), QStringLiteral("unwrap")};
    QString s_;
};

// whenAll and whenAny settle their future in continuations of the futures
// they are given, which are checked one by one.
const QSet<QString> kSettled = {QStringLiteral("settledOnMainThread"), QStringLiteral("whenAll"),
                                QStringLiteral("whenAny")};
// Futures that are ready when made have no worker to race.
const QSet<QString> kReady = {QStringLiteral("settledOnMainThread"), QStringLiteral("makeReadyFuture"),
                              QStringLiteral("makeExceptionalFuture"), QStringLiteral("failedFuture")};

// Each place in `text` where a continuation is attached to a future that
// may not be settled on the main thread, as "line: what".
QStringList unsettledContinuations(const QString& text)
{
    const Code code(codeOnly(text));
    QStringList found;
    QSet<qsizetype> heads;
    static const QRegularExpression link(
        QStringLiteral(R"((?:\.|->)\s*(?:template\s+)?(then|onFailed|onCanceled|unwrap)\s*(?:<[^;(){}]*>)?\s*\()"));
    for (auto it = link.globalMatch(code.text()); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const Code::Head head = code.headOf(m.capturedStart());
        if (head.async) {
            found.append(QStringLiteral("%1: .%2 after a continuation run on a pool thread")
                             .arg(code.lineOf(m.capturedStart()))
                             .arg(m.captured(1)));
        } else if (!kSettled.contains(head.name) && !heads.contains(head.at)) {
            heads.insert(head.at);
            found.append(QStringLiteral("%1: .%2 on %3").arg(code.lineOf(head.at)).arg(m.captured(1), head.name));
        }
    }
    // unwrap() attaches a continuation to the future the continuation before
    // it returns.
    static const QRegularExpression unwrap(QStringLiteral(R"((?:\.|->)\s*(?:template\s+)?unwrap\s*\(\s*\))"));
    for (auto it = unwrap.globalMatch(code.text()); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const qsizetype callClose = code.skipSpaceBack(m.capturedStart() - 1);
        if (callClose < 0 || code.text()[callClose] != u')')
            continue;
        const qsizetype bodyClose = code.skipSpaceBack(callClose - 1);
        if (bodyClose < 0 || code.text()[bodyClose] != u'}')
            continue;
        for (const auto& [from, end] : code.returnsOfLambda(bodyClose)) {
            const Code::Head head = code.headOfExpressionEndingAt(end);
            if (head.async || !kReady.contains(head.name))
                found.append(QStringLiteral("%1: unwrap() continues %2").arg(code.lineOf(from)).arg(head.name));
        }
    }
    // whenAll and whenAny attach a continuation to each future they get.
    static const QRegularExpression when(QStringLiteral(R"(\b(whenAll|whenAny)\s*(?:<[^;(){}]*>)?\s*\()"));
    for (auto it = when.globalMatch(code.text()); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        for (const auto& [from, end] : code.argumentsOf(m.capturedEnd() - 1)) {
            const Code::Head head = code.headOfExpressionEndingAt(end);
            if (head.async || !kReady.contains(head.name))
                found.append(QStringLiteral("%1: %2 continues %3").arg(code.lineOf(from)).arg(m.captured(1), head.name));
        }
    }
    return found;
}

struct Sample {
    const char* name;
    const char* code;
    int unsettled;
};

class ContinuationRule : public testing::TestWithParam<Sample> {};

TEST_P(ContinuationRule, NamesEachContinuationOnAFutureAWorkerMayEnd)
{
    const Sample& sample = GetParam();
    const QStringList found = unsettledContinuations(QString::fromUtf8(sample.code));
    EXPECT_EQ(found.size(), sample.unsettled) << found.join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Samples, ContinuationRule,
    testing::Values(
        Sample {"a store run continued with a context", "store->run(work).then(this, [] {});", 1},
        Sample {"a store run settled first", "settledOnMainThread(store->run(work)).then(this, [] {});", 0},
        Sample {"a stored future", "QFuture<void> f = store->run(work);\nf.then(this, [] {});", 1},
        Sample {"a chain from a settled future",
                "settledOnMainThread(load()).then(this, [] { return 1; }).then(this, [](int) {}).onFailed(this, [] {});", 0},
        Sample {"onFailed and onCanceled count as continuations",
                "open(board).onFailed(this, [] {});\nclose(board).onCanceled(this, [] {});", 2},
        Sample {"a continuation without a context", "runInBackground(work).then([](int v) { return v; });", 1},
        Sample {"a continuation after one on a pool thread",
                "settledOnMainThread(listing).then(QtFuture::Launch::Async, f).then(this, g);", 1},
        Sample {"unwrap of a worker's future",
                "settledOnMainThread(a).then(this, [=] { return store->run(work); }).unwrap();", 1},
        Sample {"unwrap of settled and ready futures",
                "settledOnMainThread(a).then(this, [=] {\n  if (x)\n    return QtFuture::makeReadyFuture();\n"
                "  return settledOnMainThread(store->run(work));\n}).unwrap();",
                0},
        Sample {"returns of a nested lambda are its own",
                "settledOnMainThread(a).then(this, [=] {\n  auto f = [] { return 3; };\n"
                "  return settledOnMainThread(b(f));\n}).unwrap();",
                0},
        Sample {"comments and strings are not code",
                "// store->run(work).then(this, f);\nconst char* t = \"x.then(this, f)\";\nauto r = R\"(y.then(g))\";", 0},
        Sample {"digit separators", "int n = 1'000;\nstore->run(work).then(this, [] {});", 1},
        Sample {"a continuation through a pointer", "QFuture<int>* f = &pending;\nf->then(this, [](int) {});", 1},
        Sample {"a pointer to a worker's future, failure handler", "jobs->current()->onFailed(this, [] {});", 1},
        Sample {"a template then", "store->run(work).template then<int>(this, [] { return 1; });", 1},
        Sample {"a template then in a settled chain",
                "settledOnMainThread(load()).template then<int>(this, g).template then(this, h);", 0},
        Sample {"whenAll of a worker's future",
                "QtFuture::whenAll(store->run(a), settledOnMainThread(b)).then(this, [] {});", 1},
        Sample {"whenAny of two workers' futures", "auto any = QtFuture::whenAny<QFuture<int>>(store->run(a),\n  pool.submit(b));", 2},
        Sample {"whenAll of futures in a range", "QtFuture::whenAll(futures.begin(), futures.end());", 2},
        Sample {"whenAll of settled futures",
                "QtFuture::whenAll(settledOnMainThread(a), settledOnMainThread(b)).then(this, f);", 0}),
    [](const testing::TestParamInfo<Sample>& info) {
        std::string name;
        for (const char* c = info.param.name; *c; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

// The search index refreshes from the thread that asks: there the listing is
// settled on the main thread first when that is the asking thread, and its
// continuation runs on a pool thread.
const QSet<QString> kAllowed = {
    QStringLiteral("search/index/reference_index.cpp: .then on value listing"),
    QStringLiteral("search/index/reference_index_reconcile.cpp: .then on value listing"),
};

TEST(FutureContinuations, EveryContinuationInTheSourcesIsOnAFutureTheMainThreadSettles)
{
    // QUORVEL_TEST_SOURCE_DIR points the check at another tree (an older one, say).
    const QString root = qEnvironmentVariable("QUORVEL_TEST_SOURCE_DIR", QStringLiteral(QUORVEL_SOURCE_ROOT))
        + QStringLiteral("/src");
    ASSERT_TRUE(QFile::exists(root + QStringLiteral("/platform/main_thread.h"))) << root.toStdString();
    QStringList offending;
    int files = 0;
    for (QDirIterator it(root, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                         QDirIterator::Subdirectories);
         it.hasNext();) {
        const QString path = it.next();
        const QString relative = path.mid(root.size() + 1);
        if (relative == QStringLiteral("platform/main_thread.h"))
            continue; // the helper itself
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        ++files;
        for (const QString& place : unsettledContinuations(QString::fromUtf8(file.readAll()))) {
            if (!kAllowed.contains(relative + QStringLiteral(": ") + place.section(QStringLiteral(": "), 1)))
                offending.append(relative + u':' + place);
        }
    }
    EXPECT_GT(files, 100);
    EXPECT_TRUE(offending.isEmpty()) << "continuations on futures a worker may end (wrap the future in "
                                        "settledOnMainThread()):\n"
                                     << offending.join(u'\n').toStdString();
}

} // namespace
