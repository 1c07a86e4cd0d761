/*
 * Checks that searching note text by a byte scan in memory gives the same answers as SQLite's
 * trigram table. NoteTextBuffer::needle turns folded query text into bytes or refuses it, and
 * forEachContaining reports the rows of the notes that hold those bytes. One test runs the folded
 * alphabet through a real trigram table to show that comparing bytes is enough. The tests on
 * ReferenceIndex then compare whole answers under different scan limits, and follow edits through
 * write, reconcile and search, in that order.
 */
#include "search_test_support.h"

#include "search/index/note_text_buffer.h"
#include "search/types/search_text.h"

#include <QChar>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <memory>
#include <set>

using namespace quorvel;
using namespace quorvel::testing;

// What a one-word search looks for in notes, by bytes: only texts the
// trigram table reads as their bytes; fewer than three characters find
// nothing, as in the table.
TEST(NoteScanNeedle, TakesOnlyTextsTheTableReadsAsTheirBytes)
{
    // An empty needle and no needle are different answers: empty means the text is understood but
    // too short to match, while nullopt means that bytes cannot stand in for the table. Length is
    // counted in characters, not in bytes or UTF-16 units: two emoji take 8 bytes and 4 units and
    // are still too short, three take 12 bytes and pass.
    const struct {
        const char* name;
        QString folded;
        std::optional<QByteArray> needle;
    } cases[] = {
        {"a word", QStringLiteral("cafe"), QByteArray("cafe")},
        {"three letters", QStringLiteral("abc"), QByteArray("abc")},
        {"two letters", QStringLiteral("ab"), QByteArray()},
        {"words across a space", QStringLiteral("s wo"), QByteArray("s wo")},
        {"two characters beyond the first plane", QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9F\x98\x80"), QByteArray()},
        {"three characters beyond the first plane", QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"),
            QByteArray("\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80")},
        {"letters with marks kept", QStringLiteral("ørsted"), QStringLiteral("ørsted").toUtf8()},
        {"a zero", QStringLiteral("ab") + QChar(0) + QStringLiteral("c"), std::nullopt},
        {"an upper-case letter", QStringLiteral("abC"), std::nullopt},
        {"an unpaired surrogate", QStringLiteral("abc") + QChar(0xD800), std::nullopt},
        {"a replacement character", QStringLiteral("abc") + QChar(0xFFFD), std::nullopt},
        {"a noncharacter", QStringLiteral("abc") + QChar(0xFFFF), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NoteTextBuffer::needle(c.folded), c.needle);
    }
}

// Every note holding the needle once, in order; a note ends at its first
// zero byte; no match runs from one note into the next.
TEST(NoteScanBuffer, FindsEachNoteHoldingTheNeedleOnce)
{
    // Rows 11 and 12 end in "he" and begin with "re", so a scan that ignored the border between
    // notes would find "here". Row 10 holds its word three times and must be reported once.
    NoteTextBuffer notes;
    notes.append(10, "amber amber amber");
    notes.append(11, "no match he");
    notes.append(12, "re at all");
    // The length is given because a view made from the bare literal would stop at the zero. All 12
    // bytes go in, 6 + 1 + 5, yet "hidden" finds this note and "amber" does not.
    notes.append(13, QByteArrayView("hidden\0amber", 12));
    // Long enough for whole blocks of every width, with the match near the end.
    notes.append(14, QByteArray(100, 'x') + "amber" + QByteArray(3, 'y'));
    notes.append(15, "amber");
    const struct {
        const char* needle;
        std::vector<qint64> rows;
    } cases[] = {
        {"amber", {10, 14, 15}},
        {"here", {}},
        {"hidden", {13}},
        {"xxxamberyyy", {14}},
        {"nothing", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.needle);
        std::vector<qint64> rows;
        notes.forEachContaining(QByteArrayView(c.needle), [&](qint64 rowid) { rows.push_back(rowid); });
        EXPECT_EQ(rows, c.rows);
    }
    EXPECT_EQ(notes.notes(), 6);
}

// The scan compares bytes; the trigram table folds case first. They agree
// when the table's folding leaves every character of folded text as it is:
// checked here for the folding of every assigned character.
TEST(NoteScanFolding, TheTrigramTableReadsEveryFoldedCharacterAsItself)
{
    // Folding can turn one character into several, and many characters into the same one, so the
    // results are collected singly in a set.
    std::set<char32_t> alphabet;
    for (char32_t c = 1; c <= 0x10FFFF; ++c) {
        if ((c >= 0xD800 && c <= 0xDFFF) || QChar::category(c) == QChar::Other_NotAssigned)
            continue;
        for (const char32_t folded : searchNormalized(QString::fromUcs4(&c, 1)).toUcs4())
            alphabet.insert(folded);
    }
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
    // Closes the connection when the test ends. Both statements are finalized before that, because
    // sqlite3_close refuses while a statement is still open.
    const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, sqlite3_close);
    // The instance form of fts5vocab has one row per occurrence of a term, with the rowid it came
    // from. The open transaction spares a separate commit for each of the many inserts.
    ASSERT_EQ(sqlite3_exec(raw, "CREATE VIRTUAL TABLE t USING fts5(text, tokenize='trigram');"
                                "CREATE VIRTUAL TABLE v USING fts5vocab(t, 'instance'); BEGIN;",
                  nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, "INSERT INTO t(rowid,text) VALUES(?,?)", -1, &insert, nullptr), SQLITE_OK);
    std::map<qint64, QByteArray> expected;
    // A character three times over is exactly one trigram, and its code point serves as rowid, so
    // each term read back leads to the character it came from.
    for (const char32_t c : alphabet) {
        // Those the needle refuses never reach a scan.
        const QString text = QString::fromUcs4(&c, 1).repeated(3);
        if (!NoteTextBuffer::needle(text))
            continue;
        const QByteArray bytes = text.toUtf8();
        expected[qint64(c)] = bytes;
        sqlite3_bind_int64(insert, 1, qint64(c));
        sqlite3_bind_text(insert, 2, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    ASSERT_EQ(sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    // Guards against an alphabet or a needle that lets so little through that the comparison
    // proves nothing.
    EXPECT_GT(expected.size(), size_t(100000));

    sqlite3_stmt* terms = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT doc,term FROM v", -1, &terms, nullptr), SQLITE_OK);
    QStringList changed;
    size_t seen = 0;
    while (sqlite3_step(terms) == SQLITE_ROW) {
        ++seen;
        const qint64 doc = sqlite3_column_int64(terms, 0);
        const QByteArray term(reinterpret_cast<const char*>(sqlite3_column_text(terms, 1)), sqlite3_column_bytes(terms, 1));
        // Keeps at most 20 code points, so a broad failure still prints a readable message.
        if (term != expected[doc] && changed.size() < 20)
            changed.append(QStringLiteral("U+%1").arg(doc, 4, 16, QLatin1Char('0')));
    }
    sqlite3_finalize(terms);
    // One term per inserted text; a character that the tokenizer dropped or split would change the
    // count.
    EXPECT_EQ(seen, expected.size());
    EXPECT_TRUE(changed.isEmpty()) << changed.join(QLatin1Char(' ')).toStdString();
}

// A one-word search finds notes by their text in memory unless a board holds
// too much of it; either way the hits, their scores and reasons are those
// the trigram table gives.
TEST(NoteScanInIndex, AnswersAsTheTrigramTableDoes)
{
    SearchWorkspace ws;
    const BoardInfo main = ws.addBoard(QStringLiteral("Main"));
    const BoardInfo side = ws.addBoard(QStringLiteral("Side"));
    // Accents, mixed case, emoji and both spellings of Strasse are spread over the notes. An image
    // and a palette also carry "cafe", so hits from notes are ranked together with hits that are
    // not notes.
    ws.write(main, {
        note(QStringLiteral("Café crème brûlée"), 0, 0, 200, 40),
        image(qRgb(10, 10, 10), 0, 140, QSize(8, 6), QStringLiteral("under the cafe note.png")),
        note(QStringLiteral("MiXeD CaSe Words"), 5000, 0),
        note(QStringLiteral("two words apart"), 10000, 0),
        note(QStringLiteral("ab"), 15000, 0),
        note(QString::fromUtf8("smile \xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80 wide"), 20000, 0),
        note(QStringLiteral("naïve résumé of the STRASSE"), 25000, 0),
        note(QStringLiteral("Straße"), 30000, 0),
        palette(QStringLiteral("cafe tones"), {Color{1, 0, 0, 1}}, 35000, 0),
    });
    ws.write(side, {note(QStringLiteral("another CAFÉ"), 0, 0), note(QStringLiteral("crème"), 5000, 0)});
    ReferenceIndex index(ws.indexPath());
    reconcileWith(index, ws);

    // Prefixes, pieces from inside a word, quoted pieces across a space, texts under three
    // characters, and queries with several words or a filter.
    const QStringList words {QStringLiteral("cafe"), QStringLiteral("CAFÉ"), QStringLiteral("reme"), QStringLiteral("crème"),
        QStringLiteral("\"o wo\""), QStringLiteral("\"s a\""), QStringLiteral("ab"), QStringLiteral("abc"),
        QStringLiteral("ixe"), QStringLiteral("xed"), QStringLiteral("strasse"), QStringLiteral("asse"), QStringLiteral("ume"),
        QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9F\x98\x80"), QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"),
        QStringLiteral("le \xF0\x9F\x98\x80"), QStringLiteral("cafe creme"), QStringLiteral("kind:note cafe"),
        QStringLiteral("nothing")};
    // No set at all means no restriction to certain boards.
    const QList<std::optional<QSet<QUuid>>> boardSets {QSet<QUuid> {main.id}, QSet<QUuid> {side.id},
        QSet<QUuid> {main.id, side.id}, std::nullopt};
    // Equality covers the order of the hits and their exact scores, not just which elements were
    // found.
    struct Answer {
        QSet<QUuid> ids;
        QList<std::pair<QString, double>> hits;
        QStringList reasons;
        bool operator==(const Answer&) const = default;
    };
    const auto answers = [&] {
        QList<Answer> list;
        for (const QString& word : words) {
            for (const std::optional<QSet<QUuid>>& boards : boardSets) {
                ReferenceQuery query;
                query.text = word;
                query.boardIDs = boards;
                query.semantic = false;
                Answer answer;
                answer.ids = index.hitElementIDs(query, 500);
                const ReferencePage page = index.search(query);
                for (const ReferenceHit& hit : page.hits) {
                    answer.hits.append({hit.record.title, hit.score});
                    answer.reasons.append(hit.reasons);
                }
                list.append(answer);
            }
        }
        return list;
    };
    // Taken before any limit is set, as the reference for the runs below.
    const QList<Answer> inMemory = answers();
    // Some words find notes only by their text, so the scan had work.
    EXPECT_FALSE(inMemory.at(int(words.indexOf(QStringLiteral("reme")) * boardSets.size())).ids.isEmpty());
    EXPECT_FALSE(inMemory.at(int(words.indexOf(QStringLiteral("\"o wo\"")) * boardSets.size())).ids.isEmpty());

    // The side board's notes have 12 + 5 = 17 characters, while three of the main board's already
    // have 17 + 16 + 15 = 48, so 40 falls between the two boards. The last entry checks that
    // boards return to memory after being kept out.
    const struct {
        const char* name;
        qsizetype limit;
    } limits[] = {
        {"every board through the table", 0},
        {"the main board through the table, the side board in memory", 40},
        {"every board in memory again", ReferenceIndex::kNoteScanLimit},
    };
    for (const auto& l : limits) {
        SCOPED_TRACE(l.name);
        index.setNoteScanLimit(l.limit);
        const QList<Answer> other = answers();
        ASSERT_EQ(other.size(), inMemory.size());
        for (qsizetype i = 0; i < other.size(); ++i)
            EXPECT_EQ(other.at(i), inMemory.at(i)) << words.at(i / boardSets.size()).toStdString() << " on board set " << i % boardSets.size();
    }
}

// The notes in memory follow every write: an edit, a new note and a removed
// one change the next search, and a reopened index reads them from its file.
TEST(NoteScanInIndex, FollowsEveryWriteOfABoard)
{
    SearchWorkspace ws;
    const BoardInfo board = ws.addBoard(QStringLiteral("Edits"));
    // "kappa" sits inside a longer word, so matching from the start of words would not find it.
    CanvasElement first = note(QStringLiteral("superkappa one"), 0, 0);
    const CanvasElement second = note(QStringLiteral("other words"), 5000, 0);
    ws.write(board, {first, second});
    ReferenceIndex index(ws.indexPath());
    reconcileWith(index, ws);
    const auto found = [&](ReferenceIndex& in, const QString& word) {
        ReferenceQuery query;
        query.text = word;
        query.boardIDs = QSet<QUuid> {board.id};
        return in.hitElementIDs(query, 100);
    };
    EXPECT_EQ(found(index, QStringLiteral("kappa")), QSet<QUuid> {first.id});

    CanvasElement edited = note(QStringLiteral("superlambda"), 0, 0);
    // Keeping the id makes this an edit of the first note rather than a removal and a new note.
    edited.id = first.id;
    const CanvasElement added = note(QStringLiteral("hyperkappa"), 9000, 0);
    ws.write(board, {edited, second, added});
    reconcileWith(index, ws);
    EXPECT_EQ(found(index, QStringLiteral("kappa")), QSet<QUuid> {added.id});
    EXPECT_EQ(found(index, QStringLiteral("lambda")), QSet<QUuid> {first.id});

    // Searched without a reconcile, so its answer has to come from the index file.
    ReferenceIndex reopened(ws.indexPath());
    EXPECT_EQ(found(reopened, QStringLiteral("kappa")), QSet<QUuid> {added.id});

    ws.write(board, {second});
    reconcileWith(index, ws);
    EXPECT_TRUE(found(index, QStringLiteral("kappa")).isEmpty());
}
