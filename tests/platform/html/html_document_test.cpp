/*
 * Checks how pages are parsed into element trees when they are hostile, oversized, shared between
 * readers or oddly encoded. Bytes go through HtmlDocument::parse(), and the tests then measure the
 * resulting tree with depthOf(), compare text and attributes, or expect HtmlParseAbandoned when a
 * time, memory or cancellation limit is hit. Some tests call HtmlNestingLimit directly to see that
 * ordinary markup passes unchanged. Parse results are remembered by page content across calls, so
 * tests that depend on a fresh parse need bytes of their own.
 */
#include "platform/html/html_charset.h"
#include "platform/html/html_document.h"
#include "platform/html/html_nesting_limit.h"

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
    // The prefix before the first repeated tag is 27 bytes long, and a later test cuts it off by
    // that number. `tag` may carry attributes, since it is simply put between angle brackets.
    return "<!doctype html><html><body>" + ("<" + tag + ">").repeated(depth) + inner;
}

// The virtual memory the process holds now, in bytes.
rlim_t addressSpaceInUse()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    // Without a readable statm the answer is 0, which makes the limit computed from it just the
    // headroom.
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    // The first field of statm is the total program size in pages. At 4,096 bytes a page, 50,000
    // pages are 204,800,000 bytes.
    return rlim_t(statm.readAll().split(' ').value(0).toULongLong()) * rlim_t(sysconf(_SC_PAGESIZE));
}

// Runs `work` in a child process whose address space may grow by at most
// `headroom` bytes; true when it finished and answered success.
template <typename Work>
bool succeedsWithin(rlim_t headroom, Work&& work)
{
    // Measured before the fork because the child starts with a copy of this address space; a limit
    // below what is already mapped would make its next allocation fail.
    const rlim_t limit = addressSpaceInUse() + headroom;
    // The limit is set in a child so that it never binds the test process: an unprivileged process
    // cannot raise a hard limit again once it is lowered.
    const pid_t child = fork();
    if (child == 0) {
        const rlimit bound { limit, limit };
        setrlimit(RLIMIT_AS, &bound);
        try {
            // _exit() skips exit handlers and does not flush stdio buffers copied from the parent,
            // so the child prints no test output twice. Code 0 is success, 3 a wrong answer and 2
            // an exception, such as a failed allocation.
            _exit(work() ? 0 : 3);
        } catch (...) {
            _exit(2);
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal has not exited in this sense, so a crash counts as failure too.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(HtmlHostilePageTest, NestedInlineTagsParseInBoundedMemory)
{
    // Every unclosed formatting tag is a parse error; a parser that kept each
    // error with a copy of the open-element stack would need gigabytes here.
    const QByteArray page = nested("i", 20000, "deep text");
    // 256 shifted left by 20 is 268,435,456 bytes, the growth allowed on top of what was in use.
    // The body text is checked as well, so that dropping the content would not pass as saving
    // memory.
    EXPECT_TRUE(succeedsWithin(rlim_t(256) << 20, [&] {
        const HtmlDocument document = HtmlDocument::parse(page, kBase);
        const auto body = document.body();
        return body && body->text() == QStringLiteral("deep text");
    }));
}

// How many elements deep the tree goes below `element`, itself counted.
int depthOf(const HtmlElement& element)
{
    // Walks with a stack of its own instead of recursion, so a very deep tree cannot overflow the
    // call stack of the test that measures it. For html holding body holding p the answer is 3.
    int deepest = 0;
    std::vector<std::pair<HtmlElement, int>> stack { { element, 1 } };
    while (!stack.empty()) {
        // Taken as a copy: pop_back() destroys the entry, and a reference to it would dangle.
        const auto [at, depth] = stack.back();
        stack.pop_back();
        deepest = std::max(deepest, depth);
        for (const HtmlElement& child : at.children())
            stack.push_back({ child, depth + 1 });
    }
    return deepest;
}

// Past the limit, further elements are no longer nested, but their content is kept. The bounds
// leave room for the elements around the nesting: 300 div inside html and body are 302 deep,
// within 300 to 304. Siblings must not count as nesting: a new li closes the one before, so 800 of
// them are still only html, body, ul and li, 4 deep. The slash in <div/> is ignored in HTML, so
// those do nest, while it does close a path inside SVG.
TEST(HtmlHostilePageTest, DeepNestingIsClosedIntoTheDeepestKeptElement)
{
    const int limit = HtmlNestingLimit::kMaxDepth;
    const struct {
        const char* name;
        QByteArray page;
        int atLeast; // ordinary nesting stays whole
        int atMost;
    } cases[] = {
        { "3,000 nested div", nested("div", 3000, "deep text"), limit, limit + 4 },
        { "3,000 nested i", nested("i", 3000, "deep text"), limit, limit + 4 },
        { "3,000 nested span with attributes", nested("span class='a>b'", 3000, "deep text"), limit, limit + 4 },
        { "3,000 div written as <div/>", QByteArray("<body>") + QByteArray("<div/>").repeated(3000) + "deep text", limit,
            limit + 4 },
        { "300 nested div", nested("div", 300, "deep text"), 300, 304 },
        { "800 list items in one list", "<body><ul>" + QByteArray("<li>x").repeated(800) + "</ul><p>deep text</p>", 3, 6 },
        { "SVG of 800 closed paths", "<body><svg>" + QByteArray("<path d='M0'/>").repeated(800) + "</svg><div>deep text</div>",
            3, 6 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HtmlDocument document = HtmlDocument::parse(c.page, kBase);
        const auto root = document.root();
        ASSERT_TRUE(root);
        const int depth = depthOf(*root);
        EXPECT_GE(depth, c.atLeast);
        EXPECT_LE(depth, c.atMost);
        // The text follows all the tags, so finding it at the end of the body shows that nothing
        // after the limit was lost.
        EXPECT_TRUE(document.body()->text().endsWith(QStringLiteral("deep text")));
    }
}

TEST(HtmlHostilePageTest, MarkupInsideRawTextIsNotCounted)
{
    // Tags inside a script, a comment or a quoted attribute open nothing.
    const QByteArray inner = QByteArray("<div>").repeated(1000);
    // mid(27) drops the doctype, html and body start tags that nested() puts in front, leaving 400
    // open div and the text to go on inside this body.
    const QByteArray page = "<body><script>var s = '" + inner + "';</script><!-- " + inner + " --><a title='" + inner
        + "'>x</a>" + nested("div", 400, "deep text").mid(27);
    const HtmlDocument document = HtmlDocument::parse(page, kBase);
    // The script, the comment and the attribute hold 1,000 div tags each. Counting them would put
    // 3,000 false levels ahead of the 400 real ones, which would then be cut short.
    EXPECT_GE(depthOf(*document.root()), 400);
    // The raw text and the attribute must also come through unaltered, with no tags removed from
    // them.
    EXPECT_EQ(document.first(QStringLiteral("script"))->innerHtml(), QString::fromUtf8("var s = '" + inner + "';"));
    EXPECT_EQ(document.first(QStringLiteral("a"))->attribute(QStringLiteral("title")), QString::fromUtf8(inner));
}

// Markup the parser reads otherwise than a plain scan would: a comment that
// ends early, content that is markup although its element is raw text
// elsewhere, script text that does not end at the first end tag, a select
// that ignores raw-text tags, end tags the parser does not act on and
// formatting elements it opens again. A scan that read any of these
// otherwise would let the nesting below it pass unbounded.
TEST(HtmlHostilePageTest, MarkupReadAsTheParserReadsItCannotHideNesting)
{
    const int limit = HtmlNestingLimit::kMaxDepth;
    // Two million bytes of start tags, so a single case in which the scan loses its place gives a
    // tree far beyond the limit.
    const QByteArray divs = QByteArray("<div>").repeated(400000);
    const struct {
        const char* name;
        QByteArray body;
    } cases[] = {
        { "abrupt empty comment", "<!-->" + divs },
        { "abrupt comment of one dash", "<!--->" + divs },
        { "comment closed by --!>", "<!-- a --!>" + divs },
        { "noscript", "<noscript>" + divs },
        { "SVG title", "<svg><title>" + divs },
        { "SVG style", "<svg><style>" + divs },
        { "SVG script", "<svg><script>" + divs },
        { "SVG textarea", "<svg><textarea>" + divs },
        { "MathML style", "<math><style>" + divs },
        { "MathML xmp", "<math><xmp>" + divs },
        { "SVG plaintext", "<svg><plaintext>" + divs },
        { "MathML iframe inside a text point", "<math><mi><svg><iframe>" + divs },
        { "SVG noembed and noframes", "<svg><noembed><noframes>" + divs },
        { "CDATA in SVG", "<svg><![CDATA[ > <!-- ]]></svg>" + divs + "-->" },
        { "script escapes", "<script><!--<script></script>--><!--</script>" + divs + "-->" },
        { "raw text ignored in a select", "<select><style></select>" + divs + "</style>" },
        { "annotation-xml read as HTML", "<math><annotation-xml encoding='Text/HTML'><style><!--</style>" + divs + "-->" },
        { "quoted '>' in an attribute of a raw-text tag", "<title a='>'>x</title>" + divs },
        { "span end tags behind divs", ("<span>" + QByteArray("<div>").repeated(200) + "</span>").repeated(2000) },
        { "formatting reopened after its block closed",
            "<div>" + [] {
                // Each b gets its own id because the parser reopens at most three identical
                // formatting elements. With 200 different ones, all are opened again at the x
                // after </div>, and the 2,000 div that follow nest below them.
                QByteArray made;
                for (int i = 0; i < 200; ++i)
                    made += "<b id=" + QByteArray::number(i) + ">";
                return made;
            }() + "</div>x" + QByteArray("<div>").repeated(2000) },
        { "SVG closed behind a broken-out span", QByteArray("<svg><span></svg>").repeated(100000) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The title in the head is checked afterwards, to show that limiting the body leaves what
        // came before it intact.
        const QByteArray page = "<!doctype html><html><head><title>Deep page</title></head><body>" + c.body + "deep text";
        try {
            const HtmlDocument document = HtmlDocument::parse(page, kBase);
            EXPECT_EQ(document.title(), QStringLiteral("Deep page"));
            const auto root = document.root();
            ASSERT_TRUE(root);
            // A little more slack than in the plain cases, for elements the parser adds or reopens
            // by itself.
            EXPECT_LE(depthOf(*root), limit + 8);
        } catch (const HtmlParseAbandoned& abandoned) {
            // An abandoned parse is recorded as a failure of its case, and the remaining cases
            // still run.
            ADD_FAILURE() << abandoned.what();
        }
    }
}

TEST(HtmlHostilePageTest, ReadsTheMarkupOfOrdinaryPagesWhole)
{
    // What the scan now reads as the parser does keeps ordinary pages as the
    // parser builds them.
    const QByteArray page = "<!doctype html><html><head><title>T</title><noscript><style>p{}</style></noscript>"
                            "<script>if (a<b) document.write('<!--<script>x</script>-->');</script></head><body>"
                            "<!-- a -- b --!><div id=one><svg><title>t</title><style>s</style><path/></svg>"
                            "<math><mi>x</mi></math><select><option>1<style>c</style></select>"
                            "<b>bold <div>block</b> after</div><form><div>in form</form></div><p id=two>end</p>";
    const HtmlDocument document = HtmlDocument::parse(page, kBase);
    EXPECT_EQ(HtmlNestingLimit::limited(page, 4), page); // nothing is 4 deep to the parser
    EXPECT_TRUE(document.first(QStringLiteral("div[id=one]")));
    EXPECT_TRUE(document.first(QStringLiteral("p[id=two]")));
    // This paragraph comes after the unclosed, misnested and foreign markup, so its exact text
    // shows that the parser was back in ordinary content by then.
    EXPECT_EQ(document.first(QStringLiteral("p[id=two]"))->text(), QStringLiteral("end"));
    // Links and bold text left open in many blocks: the parser reopens at
    // most three alike and one link, so they do not add up.
    QByteArray links = "<body>";
    QByteArray bold = "<body>";
    // The two class names alternate, so with three alike at most there are never more than six b
    // to reopen, however many of the 800 blocks are read.
    for (int i = 0; i < 800; ++i) {
        links += "<div><a href=/" + QByteArray::number(i) + ">link</div>";
        bold += "<div><b class=c" + QByteArray::number(i % 2) + ">bold</div>";
    }
    // Getting the same bytes back means the limiter found no start tag to hold back.
    EXPECT_EQ(HtmlNestingLimit::limited(links), links);
    EXPECT_EQ(HtmlNestingLimit::limited(bold), bold);
}

// A parse given up over its time or memory is remembered with the page: the
// next reader allowed no more gets the same answer without parsing again,
// one allowed more parses it.
TEST(HtmlSharedParseTest, APageWhoseParseWasGivenUpIsNotParsedAgain)
{
    QByteArray page = "<body>";
    // The class differs from the one in the other large page below, so a result remembered for
    // that page cannot answer here. The markup is about 380,000 bytes, less than the 1,048,576
    // allowed below, so it is the parse and not the input size that breaks the limit.
    for (int i = 0; i < 20000; ++i)
        page += "<p class=y>word</p>";
    // Counts how often the parser asks whether it was cancelled, which tells a real parse from a
    // remembered answer.
    int looks = 0;
    HtmlParseLimits tight;
    tight.memory = 1 << 20;
    tight.isCancelled = [&] {
        ++looks;
        return false;
    };
    // Turns the outcome into a value: the reason when the parse was given up, nothing when it ran
    // to its end.
    const auto reasonOf = [&](const HtmlParseLimits& limits) -> std::optional<HtmlParseAbandoned::Reason> {
        try {
            (void)HtmlDocument::parse(page, kBase, QString(), limits);
            return std::nullopt;
        } catch (const HtmlParseAbandoned& abandoned) {
            return abandoned.reason();
        }
    };
    EXPECT_EQ(reasonOf(tight), HtmlParseAbandoned::Reason::TooLarge);
    EXPECT_GT(looks, 0);
    looks = 0;
    EXPECT_EQ(reasonOf(tight), HtmlParseAbandoned::Reason::TooLarge);
    EXPECT_EQ(looks, 0); // not parsed again
    // Keeps the default memory limit, which is larger than the tight one, so the remembered
    // refusal does not apply and the page is parsed.
    HtmlParseLimits roomy;
    roomy.isCancelled = tight.isCancelled;
    EXPECT_EQ(reasonOf(roomy), std::nullopt);
    EXPECT_GT(looks, 0);
    // A cancelled parse is not remembered.
    const QByteArray other = page + "<p>other</p>";
    // A different page is needed here, as the first one has by now been parsed successfully.
    HtmlParseLimits cancelled;
    cancelled.isCancelled = [] { return true; };
    EXPECT_THROW((void)HtmlDocument::parse(other, kBase, QString(), cancelled), HtmlParseAbandoned);
    // The same bytes now parse under default limits; a remembered cancellation would have thrown
    // again.
    EXPECT_NO_THROW((void)HtmlDocument::parse(other, kBase));
    EXPECT_STREQ(HtmlParseAbandoned(HtmlParseAbandoned::Reason::TimedOut).what(), "The page took too long to read.");
}

TEST(HtmlHostilePageTest, ParseStopsAtItsLimits)
{
    QByteArray page = "<body>";
    for (int i = 0; i < 20000; ++i)
        page += "<p class=x>word</p>";
    // Starts from the default limits and applies one change, so each case can be stopped only by
    // the limit it names.
    const auto limited = [](auto change) {
        HtmlParseLimits limits;
        change(limits);
        return limits;
    };
    const struct {
        const char* name;
        HtmlParseLimits limits;
        HtmlParseAbandoned::Reason reason;
    } cases[] = {
        { "cancelled", limited([](HtmlParseLimits& l) { l.isCancelled = [] { return true; }; }),
            HtmlParseAbandoned::Reason::Cancelled },
        { "over its time", limited([](HtmlParseLimits& l) { l.time = std::chrono::steady_clock::duration::zero(); }),
            HtmlParseAbandoned::Reason::TimedOut },
        { "over its memory", limited([](HtmlParseLimits& l) { l.memory = 1 << 20; }), HtmlParseAbandoned::Reason::TooLarge },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            (void)HtmlDocument::parseText(QString::fromUtf8(page), kBase, c.limits);
            // Reached only when no exception was thrown, which would otherwise let the case pass
            // unnoticed.
            ADD_FAILURE() << "the parse ran to its end";
        } catch (const HtmlParseAbandoned& abandoned) {
            EXPECT_EQ(abandoned.reason(), c.reason);
        }
    }
    // Within its limits the same page parses, and says what it held.
    const HtmlDocument document = HtmlDocument::parseText(QString::fromUtf8(page), kBase);
    EXPECT_EQ(document.select(QStringLiteral("p")).size(), 20000);
    EXPECT_GT(document.memoryHeld(), 0);
    // The peak includes what was needed only while parsing, so it can never be below what the
    // finished document still holds.
    EXPECT_GE(document.peakMemory(), document.memoryHeld());
}

// Readers of the same bytes in the same charset get one tree, while the base address and any
// removals belong to each reader.
TEST(HtmlSharedParseTest, ThePagesReadersShareOneTree)
{
    const QByteArray page = "<html><body><p>One</p><p hidden>Two</p></body></html>";
    const HtmlDocument first = HtmlDocument::parse(page, kBase);
    // Built from the raw pointer and size, the array has a buffer of its own, so the match has to
    // come from the content and not from shared storage.
    HtmlDocument second = HtmlDocument::parse(QByteArray(page.constData(), page.size()), QUrl(QStringLiteral("https://b.example/")));
    EXPECT_TRUE(first.sharesTreeWith(second));
    EXPECT_EQ(second.base(), QUrl(QStringLiteral("https://b.example/")));
    // One reader's removals stay its own.
    second.remove(second.select(QStringLiteral("[hidden]")));
    EXPECT_EQ(second.body()->text(), QStringLiteral("One"));
    EXPECT_EQ(first.body()->text(), QStringLiteral("One Two"));
    // Other bytes, or the same bytes read in another charset, are another page.
    EXPECT_FALSE(first.sharesTreeWith(HtmlDocument::parse(page + " ", kBase)));
    EXPECT_FALSE(first.sharesTreeWith(HtmlDocument::parse(page, kBase, QStringLiteral("windows-1252"))));
}

// Runs twelve selectors in one call and holds each result against a separate select() for the same
// selector, both in full and cut to the first match. The results come back in the order of the
// selectors, which the index checks at the end rely on.
TEST(HtmlSelectorTest, OneWalkFindsWhatEachSelectorFinds)
{
    QByteArray page = "<html lang=en><head><title>T</title><meta property='og:title' content=A>"
                      "<meta name=description content=' D '><link rel='icon' href=/i.png><link rel=stylesheet href=/s.css>"
                      "</head><body><article><p class=x>1</p><div><p>2</p><span style='font-family:X'>3</span></div></article>"
                      "<custom-tag data-x=Y>4</custom-tag><main role=main><p>5</p></main></body></html>";
    const HtmlDocument document = HtmlDocument::parse(page, kBase);
    const QStringList texts = { QStringLiteral("meta[property=og:title]"), QStringLiteral("meta[name=description]"),
        QStringLiteral("link[rel]"), QStringLiteral("p"), QStringLiteral("article p"), QStringLiteral("div p, main p"),
        QStringLiteral("[style]"), QStringLiteral("custom-tag[data-x=y]"), QStringLiteral("*"), QStringLiteral("html[lang]"),
        QStringLiteral("meta[name=DESCRIPTION]"), QStringLiteral("nothing") };
    QList<HtmlSelector> selectors;
    for (const QString& text : texts)
        selectors.append(HtmlSelector(text));
    const QList<QList<HtmlElement>> all = document.selectEach(selectors);
    // The second list gives the most matches wanted for each selector, here 1 for every one.
    const QList<QList<HtmlElement>> firsts = document.selectEach(selectors, QList<qsizetype>(selectors.size(), 1));
    for (qsizetype i = 0; i < selectors.size(); ++i) {
        SCOPED_TRACE(texts[i].toStdString());
        const QList<HtmlElement> alone = document.select(selectors[i]);
        EXPECT_EQ(all[i], alone);
        // mid(0, 1) of an empty list is empty, so this also holds for the selector that matches
        // nothing.
        EXPECT_EQ(firsts[i], alone.mid(0, 1));
    }
    // Index 3 is `p`, with three matches, and index 4 is `article p`, which leaves out the
    // paragraph in main.
    EXPECT_EQ(all[3].size(), 3);
    EXPECT_EQ(all[4].size(), 2);
    // The page has data-x=Y and the selector asks for y, so this attribute value is matched
    // without regard to case.
    EXPECT_EQ(all[7].size(), 1);
    EXPECT_TRUE(all[11].isEmpty());
}

// An encoding label counts only if the web's own list has it, whatever else the decoding library
// could read. A label outside the list is ignored, and the page is read as if it had not been
// given.
TEST(HtmlCharsetTest, OnlyTheWebsEncodingLabelsAreHonoured)
{
    // Plain ASCII, which must stay literal text. Read as UTF-7, its plus sequences would turn into
    // tags.
    const QByteArray utf7Body = "<body>+ADw-script+AD4-alert(1)+ADw-/script+AD4-</body>";
    const struct {
        const char* name;
        QByteArray bytes;
        // The charset named by the response; left empty where only the page's own meta tag speaks.
        QString declared;
        QString text; // of the body
        bool script;
    } cases[] = {
        { "UTF-7 named by a meta tag", "<meta charset=utf-7>" + utf7Body, {}, QStringLiteral("+ADw-script+AD4-alert(1)+ADw-/script+AD4-"),
            false },
        { "UTF-7 named by the response", utf7Body, QStringLiteral("UTF-7"),
            QStringLiteral("+ADw-script+AD4-alert(1)+ADw-/script+AD4-"), false },
        { "a hiding encoding reads as one replacement character", "<body>x</body>", QStringLiteral("iso-2022-kr"),
            QString(QChar(QChar::ReplacementCharacter)), false },
        { "latin1 is windows-1252", "<body>\x80</body>", QStringLiteral("latin1"), QString(QChar(0x20AC)), false },
        { "x-user-defined in a meta tag is windows-1252", "<meta charset=x-user-defined><body>\x80</body>", {},
            QString(QChar(0x20AC)), false },
        { "UTF-32 is no web label", "<body>caf\xc3\xa9</body>", QStringLiteral("utf-32"), QStringLiteral("caf\u00e9"), false },
        { "a web label ICU also knows", "<body>\xe8</body>", QStringLiteral("csisolatinhebrew"), QString(QChar(0x05D8)), false },
        { "GBK reads as gb18030", "<body>\xc4\xe3</body>", QStringLiteral("gbk"), QString(QChar(0x4F60)), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Byte 0x80 shows which table was used: windows-1252 maps it to U+20AC, while true ISO
        // 8859-1 would give the control character U+0080. Likewise the bytes C3 A9 under the
        // ignored label utf-32 become U+00E9, as UTF-8 reads them.
        const HtmlDocument document = HtmlDocument::parse(c.bytes, kBase, c.declared);
        const auto body = document.body();
        ASSERT_TRUE(body);
        EXPECT_EQ(body->text(), c.text);
        EXPECT_EQ(document.first(QStringLiteral("script")).has_value(), c.script);
    }
    // Labels are matched after trimming spaces and ignoring case, and the result is the encoding's
    // name, not the label given.
    EXPECT_EQ(HtmlCharset::encodingForLabel(QStringLiteral(" Latin1 ")), QStringLiteral("windows-1252"));
    // An unknown label gives an empty string, not an error.
    EXPECT_EQ(HtmlCharset::encodingForLabel(QStringLiteral("utf-7")), QString());
}

} // namespace
} // namespace quorvel
