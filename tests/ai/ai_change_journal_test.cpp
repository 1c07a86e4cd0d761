// The AI change records, their journal and the change center.
#include "ai/changes/ai_change_center.h"
#include "ai/changes/ai_change_store.h"
#include "platform/clock.h"
#include "platform/database.h"
#include "platform/dates.h"
#include "platform/sha256.h"
#include "platform/stored_json.h"
#include "platform/user_defaults.h"
#include "platform/uuid_text.h"
#include "support/test_support.h"
#include "values/canonical_text.h"
#include "values/stored_decoding_error.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

// Checks how AI changes are recorded and kept: the records' text and JSON forms, the store that
// holds them in a database per workspace key, and the center that reads the store and answers what
// is pending, suggested or still a draft. Records are saved to the store first, and the center
// takes them up on reload(). Old records are pruned when a store is opened. Times are given
// relative to this one fixed moment, so ages and expiry come out the same on each run.
const QDateTime kJournalNow = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);

// Makes a complete change set whose creation and update times are both the given one. Tests choose
// that time to place a set by age or to order it among others.
AIChangeSet journalSet(const QDateTime& updated)
{
    AIChangeSet set;
    set.id = makeUuid();
    set.client = QStringLiteral("Claude");
    set.owner = QStringLiteral("1:2:3");
    set.title = QStringLiteral("Added references");
    set.createdAt = updated;
    set.updatedAt = updated;
    set.boardIDs = {makeUuid()};
    set.counts = {{QStringLiteral("added"), 3}};
    return set;
}

// Makes a proposal that expires 900 seconds after the given time. Passing a creation time in the
// past therefore sets how much of the window is left.
AIProposal journalProposal(const QDateTime& created)
{
    AIProposal proposal;
    proposal.id = AIProposal::makeID();
    proposal.owner = QStringLiteral("1:2:3");
    proposal.client = QStringLiteral("Claude");
    proposal.tool = QStringLiteral("quorvel_arrange_board");
    proposal.arguments = R"({"board_id":"x"})";
    proposal.payloadHash = QString(64, u'a');
    proposal.fingerprints = {{QStringLiteral("A:B"), QString(64, u'c')}};
    proposal.summary = QStringLiteral("Move");
    proposal.createdAt = created;
    proposal.expiresAt = created.addSecs(900);
    return proposal;
}

// Covers the two short texts shown to the user, with the cases where a part is missing, zero or
// empty.
TEST(AIChangeRecords, CountSummaryAndDestinationText)
{
    struct CountCase {
        QMap<QString, qint64> counts;
        QString text;
    };
    // New boards come last and have a singular and a plural form. A count of zero and a name that
    // isn't known add nothing, so the text can be empty although counts has entries.
    const QList<CountCase> counts{{{{"added", 3}, {"boards", 1}}, QStringLiteral("3 added \u00B7 1 new board")},
                                  {{{"boards", 2}, {"arranged", 5}}, QStringLiteral("5 arranged \u00B7 2 new boards")},
                                  {{}, QString()},
                                  {{{"added", 0}}, QString()},
                                  {{{"elsewhere", 4}}, QString()}};
    for (const CountCase& c : counts) {
        AIChangeSet set;
        set.counts = c.counts;
        EXPECT_EQ(set.countSummary(), c.text);
    }
    struct DestinationCase {
        std::optional<QString> newTitle;
        std::optional<QString> section;
        QString text;
    };
    // A new board's title takes the place of the existing board's title. What counts is whether
    // the optional is set, not whether it has text: two empty strings still give the quotes and
    // the slash.
    const QList<DestinationCase> destinations{{std::nullopt, std::nullopt, QStringLiteral("Moodboard")},
                                              {std::nullopt, QStringLiteral("Hero"), QStringLiteral("Moodboard / Hero")},
                                              {QStringLiteral("Spring"), QStringLiteral("Hero"), QStringLiteral("New board \u201CSpring\u201D / Hero")},
                                              {QString(), QString(), QStringLiteral("New board \u201C\u201D / ")}};
    for (const DestinationCase& c : destinations) {
        AISuggestion suggestion;
        suggestion.boardTitle = QStringLiteral("Moodboard");
        suggestion.newBoardTitle = c.newTitle;
        suggestion.section = c.section;
        EXPECT_EQ(suggestion.destinationText(), c.text);
    }
}

TEST(AIChangeRecords, RoundTripsKeepEveryFieldAtWholeSeconds)
{
    // At 750 ms, rounding to the nearest second would give the next one. The record must come back
    // at kJournalNow, so the fraction is cut off.
    const QDateTime fractional = kJournalNow.addMSecs(750);
    AIChangeSet set = journalSet(fractional);
    set.skippedOnUndo = {QStringLiteral("kept a note")};
    const AIChangeSet readSet = AIChangeSet::fromJson(decodeStoredJsonObject(encodeStoredJson(set.toJson())));
    AIChangeSet expected = set;
    expected.createdAt = expected.updatedAt = kJournalNow;
    EXPECT_EQ(readSet, expected);

    AIProposal proposal = journalProposal(kJournalNow);
    proposal.result = QByteArray(R"({"status":"ok"})");
    const AIProposal readProposal = AIProposal::fromJson(decodeStoredJsonObject(encodeStoredJson(proposal.toJson())));
    // Equality of proposals doesn't look at every field, as ProposalIdentityAndEquality shows for
    // summary and expiresAt. Some fields are therefore compared one by one below.
    EXPECT_EQ(readProposal, proposal);
    EXPECT_EQ(readProposal.fingerprints, proposal.fingerprints);
    EXPECT_EQ(readProposal.arguments, proposal.arguments);
    EXPECT_EQ(readProposal.expiresAt, proposal.expiresAt);

    AISuggestion suggestion;
    suggestion.elementID = makeUuid();
    suggestion.inboxID = makeUuid();
    suggestion.boardTitle = QStringLiteral("B");
    suggestion.section = QStringLiteral("S");
    suggestion.createdAt = kJournalNow;
    EXPECT_EQ(AISuggestion::fromJson(suggestion.toJson()), suggestion);

    const AIDraftBoard draft{makeUuid(), std::nullopt, QStringLiteral("Claude"), false};
    const QJsonObject draftJson = draft.toJson();
    EXPECT_FALSE(draftJson.contains(QStringLiteral("changesetID"))) << "absent optionals are left out";
    EXPECT_EQ(AIDraftBoard::fromJson(draftJson).boardID, draft.boardID);
}

// Starts from a valid record and changes one thing per case, except for the first, which leaves
// out three optionals at once. Required fields must be present with the right type, while an
// unknown key is ignored.
TEST(AIChangeRecords, DecodingIsStrict)
{
    const QJsonObject proposal = journalProposal(kJournalNow).toJson();
    const QJsonObject set = journalSet(kJournalNow).toJson();
    struct Case {
        const char* name;
        QJsonObject object;
        bool proposalRecord;
        bool reads;
    };
    // Takes the object by value, so the shared starting record stays intact for the cases that
    // follow.
    const auto without = [](QJsonObject object, const char* key) {
        object.remove(QLatin1String(key));
        return object;
    };
    const auto with = [](QJsonObject object, const char* key, const QJsonValue& value) {
        object.insert(QLatin1String(key), value);
        return object;
    };
    // A missing optional is accepted, but null for the state is not. Status names are
    // case-sensitive, and a count of 1.5 is refused rather than rounded.
    const QList<Case> cases{
        {"proposal without optionals", without(without(without(proposal, "changesetID"), "result"), "reason"), true, true},
        {"proposal without expiresAt", without(proposal, "expiresAt"), true, false},
        {"proposal with null state", with(proposal, "state", QJsonValue::Null), true, false},
        {"set status in other case", with(set, "status", QStringLiteral("Open")), false, false},
        {"set status unknown", with(set, "status", QStringLiteral("closed")), false, false},
        {"set count not an integer", with(set, "counts", QJsonObject{{"added", 1.5}}), false, false},
        {"set with an unknown key", with(set, "extra", 1), false, true},
    };
    for (const Case& c : cases) {
        bool reads = true;
        try {
            // The decoded record is thrown away; the case is only about whether decoding throws.
            // An exception of another type isn't caught here and fails the test.
            if (c.proposalRecord)
                AIProposal::fromJson(c.object);
            else
                AIChangeSet::fromJson(c.object);
        } catch (const JsonDecodingError&) {
            reads = false;
        }
        EXPECT_EQ(reads, c.reads) << c.name;
    }
}

TEST(AIChangeRecords, ProposalIdentityAndEquality)
{
    const AIProposal proposal = journalProposal(kJournalNow);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^prp_[0-9a-f]{20}$")).match(proposal.id).hasMatch());
    AIProposal edited = proposal;
    // Summary and expiry can differ while the proposals still compare equal, but a different state
    // makes them unequal. Code that looks for changes by comparing proposals won't notice an
    // edited summary.
    edited.summary = QStringLiteral("Other");
    edited.expiresAt = edited.expiresAt.addSecs(5);
    EXPECT_EQ(edited, proposal);
    edited.state = AIProposal::State::Declined;
    EXPECT_FALSE(edited == proposal);
}

// Gives each test its own data home and an empty folder. The key is the base name of the
// workspace's database file and asset folder.
class AIChangeJournal : public ::testing::Test {
protected:
    ScopedDataHome dataHome;
    TempFolder root;
    QString key = QString(64, u'e');
};

TEST_F(AIChangeJournal, StorageFolderAndFiles)
{
    {
        // Without a root the store goes to the data home, which here is the scoped one. It creates
        // the folder, readable by its owner alone, along with the database and the asset folder.
        AIChangeStore store(key, std::nullopt, kJournalNow);
        const QString folder = dataHome.path() + QStringLiteral("/Quorvel/AI");
        EXPECT_EQ(fileMode(folder), 0700);
        EXPECT_TRUE(QFileInfo(folder + u'/' + key + QStringLiteral(".sqlite")).isFile());
        EXPECT_TRUE(QFileInfo(folder + u'/' + key + QStringLiteral("-assets")).isDir());
    }
    // The root set here replaces the default, and a root passed by the caller goes before both.
    AIChangeStore::setStorageRoot(root.file(QStringLiteral("shared")));
    EXPECT_EQ(AIChangeStore::resolvedRoot(std::nullopt), root.file(QStringLiteral("shared")));
    EXPECT_EQ(AIChangeStore::resolvedRoot(root.file(QStringLiteral("given"))), root.file(QStringLiteral("given")));
    // The setting is static and would outlive this test, so it is put back for those that run
    // later in the same process.
    AIChangeStore::setStorageRoot(std::nullopt);
}

// Fills a journal beyond its limits, closes it and opens it again, because the pruning takes place
// on opening.
TEST_F(AIChangeJournal, OpeningPrunesOldAndExcessRecords)
{
    QList<AIChangeSet> sets;
    {
        AIChangeStore store(key, root.path(), kJournalNow);
        for (int i = 0; i < 250; ++i) {
            // The sets are one minute apart, so the oldest of the 250 is little more than four
            // hours old. They are too young to go by age, which leaves the limit on their number
            // as the reason for the loss.
            sets.append(journalSet(kJournalNow.addSecs(-i * 60)));
            store.save(sets.last());
            AIChangeOp op;
            op.id = makeUuid();
            op.changesetID = sets.last().id;
            op.boardID = makeUuid();
            // The ops are dated now, so those missing later went with their change set and not
            // because of their own age.
            op.createdAt = kJournalNow;
            store.save(op);
        }
        AIChangeSet stale = journalSet(kJournalNow.addDays(-31));
        store.save(stale);
        // The two receipts lie on either side of the age limit: eight days is too old, six days is
        // kept.
        store.saveReceipt(QStringLiteral("old"), QStringLiteral("h"), QuorvelMCPResponse{}, kJournalNow.addDays(-8));
        store.saveReceipt(QStringLiteral("recent"), QStringLiteral("h"), QuorvelMCPResponse{}, kJournalNow.addDays(-6));
        store.save(journalProposal(kJournalNow.addDays(-8)));
        AISuggestion suggestion;
        suggestion.elementID = makeUuid();
        // At 90 days the suggestion is older than anything else here and still survives the
        // reopening.
        suggestion.createdAt = kJournalNow.addDays(-90);
        store.save(suggestion);
    }
    AIChangeStore reopened(key, root.path(), kJournalNow);
    // Asking for 1000 shows that the 200 comes from the pruning and not from the query's own
    // limit.
    EXPECT_EQ(reopened.recentChangesets(1000).size(), 200);
    // sets[0] is the newest, so index 199 is the two hundredth and last one kept, and index 200 is
    // the first to go.
    EXPECT_TRUE(reopened.changeset(sets[199].id));
    EXPECT_FALSE(reopened.changeset(sets[200].id));
    EXPECT_TRUE(reopened.ops(sets[200].id).isEmpty());
    EXPECT_EQ(reopened.ops(sets[0].id).size(), 1);
    EXPECT_FALSE(reopened.receipt(QStringLiteral("old")));
    EXPECT_TRUE(reopened.receipt(QStringLiteral("recent")));
    EXPECT_TRUE(reopened.proposals().isEmpty());
    EXPECT_EQ(reopened.suggestions().size(), 1);
}

// Shows how a damaged row is met on different paths: reading a change set by id throws, a list
// leaves it out, and a receipt counts as absent.
TEST_F(AIChangeJournal, UnreadableRowsFailSingleReadsAndDropFromLists)
{
    AIChangeStore store(key, root.path(), kJournalNow);
    const AIChangeSet good = journalSet(kJournalNow);
    store.save(good);
    // Five seconds newer than the good one, so it would be part of the short list if its row could
    // still be read.
    AIChangeSet bad = journalSet(kJournalNow.addSecs(5));
    store.save(bad);
    store.saveReceipt(QStringLiteral("k"), QStringLiteral("h"), QuorvelMCPResponse{}, kJournalNow);
    {
        auto raw = DatabaseQueue::open(store.databasePath());
        raw->write([&](Database& db) {
            // "{}" is valid JSON but lacks the required fields, and "[1]" isn't an object. Both
            // are refused while decoding, not by the database.
            db.execute(QStringLiteral("UPDATE changesets SET payload=? WHERE id=?"), {QByteArray("{}"), uuidText(bad.id)});
            db.execute(QStringLiteral("UPDATE requests SET response=? WHERE key='k'"), {QByteArray("[1]")});
        });
        raw->close();
    }
    EXPECT_THROW(store.changeset(bad.id), JsonDecodingError);
    EXPECT_EQ(store.recentChangesets(10), QList<AIChangeSet>{good});
    EXPECT_FALSE(store.receipt(QStringLiteral("k")));
    store.deleteChangeset(good.id);
    EXPECT_FALSE(store.changeset(good.id));
}

// Assets are stored under a folder named by the first two characters of their hash. An asset that
// isn't there is passed over, whereas one that is there but can't be copied throws.
TEST_F(AIChangeJournal, PreservedAssetsAreCopiedOnceAndACopyThatFailsIsReported)
{
    AIChangeStore store(key, root.path(), kJournalNow);
    TempFolder assets;
    const QByteArray bytes("image bytes");
    const QString hash = sha256Hex(bytes);
    const QString other = sha256Hex("other bytes");
    writeFileBytes(assets.file(hash.left(2) + u'/' + hash), bytes);
    writeFileBytes(assets.file(other.left(2) + u'/' + other), "other bytes");
    QDir().mkpath(assets.file(QStringLiteral("..")));

    // Only the first entry is both well formed and present. The second has no file, the third is a
    // path and not a hash, and the fourth is the first in upper case.
    store.preserveAssets({hash, QString(64, u'9'), QStringLiteral("../../etc/passwd"), hash.toUpper()}, assets.path());
    const QString cached = store.assetCache() + u'/' + hash.left(2) + u'/' + hash;
    EXPECT_EQ(readFileBytes(cached), bytes);
    EXPECT_EQ(QDir(store.assetCache()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1) << "only the valid, present asset";

    // Different bytes are put in place of the cached file, so a second copy would be noticed by
    // the content.
    writeFileBytes(cached, "already cached");
    store.preserveAssets({hash}, assets.path());
    EXPECT_EQ(readFileBytes(cached), QByteArray("already cached")) << "a cached file is never replaced";

    writeFileBytes(store.assetCache() + u'/' + other.left(2), "a file where the folder goes");
    // The source file exists, so the failure can only come from the destination, where the folder
    // can't be made.
    EXPECT_THROW(store.preserveAssets({other}, assets.path()), AIAssetCacheError);
}

class AIChangeCenterTest : public ::testing::Test {
protected:
    // Opens a workspace journal in the temporary folder, so a test can use center.store() right
    // away. The clock is a manual one and moves only when a test advances it.
    AIChangeCenterTest()
        : defaults(root.file(QStringLiteral("Settings.conf")))
        , clock(std::make_shared<ManualClock>(kJournalNow))
        , center(clock, &defaults)
    {
        center.configure(QString(64, u'1'), QStringLiteral("W"), root.path());
    }

    // The order of these members matters, since they are constructed from top to bottom: defaults
    // needs a path inside root, and center takes both the clock and the address of defaults.
    TempFolder root;
    UserDefaults defaults;
    std::shared_ptr<ManualClock> clock;
    AIChangeCenter center;
};

// The first proposal expires exactly now, as 900 seconds have passed, and that already counts as
// over. The second has one second left.
TEST_F(AIChangeCenterTest, ReloadExpiresProposalsWhoseWindowHasPassed)
{
    AIProposal now = journalProposal(kJournalNow.addSecs(-900));
    AIProposal later = journalProposal(kJournalNow.addSecs(-899));
    center.store()->save(now);
    center.store()->save(later);
    center.reload();
    EXPECT_EQ(center.store()->proposal(now.id)->state, AIProposal::State::Expired);
    EXPECT_EQ(center.pendingProposals().size(), 1);
    // One second on, the second proposal has reached its limit too. pendingProposals() checks the
    // clock itself, so it doesn't offer the proposal although the stored state hasn't been updated
    // by a reload.
    clock->advance(1);
    EXPECT_TRUE(center.pendingProposals().isEmpty()) << "even before the next reload";
}

TEST_F(AIChangeCenterTest, FirstWriteNoticeOncePerClientAndWorkspace)
{
    const AIChangeSet set = journalSet(kJournalNow);
    struct Step {
        const char* name;
        QString client;
        bool shows;
    };
    const QList<Step> steps{{"first write", QStringLiteral("Claude"), true},
                            {"second write", QStringLiteral("Claude"), false},
                            {"another client", QStringLiteral("Codex/CLI\\beta"), true},
                            {"that client again", QStringLiteral("Codex/CLI\\beta"), false}};
    for (const Step& step : steps) {
        // Cleared before each step, or the notice from the step before would pass for a new one.
        center.setNotice(std::nullopt);
        center.noteFirstWrite(step.client, set, step.client + QStringLiteral(" added"), std::nullopt);
        EXPECT_EQ(center.notice().has_value(), step.shows) << step.name;
    }
    // The client's name becomes part of a settings key, so slash, backslash and percent are
    // percent-encoded. Escaping the percent sign as well keeps "a/b" and "a%2Fb" apart.
    EXPECT_EQ(AIChangeCenter::firstWriteKey(QStringLiteral("k"), QStringLiteral("a/b\\c%")),
              QStringLiteral("quorvel.ai.firstWrite.k.a%2Fb%5Cc%25"));
    // The workspace key is part of the settings key too, so a client that is already known counts
    // as new under another one.
    center.configure(QString(64, u'2'), QStringLiteral("Other"), root.path());
    center.noteFirstWrite(QStringLiteral("Claude"), set, QStringLiteral("x"), std::nullopt);
    EXPECT_TRUE(center.notice()) << "a new workspace shows the notice again";
}

// Follows a suggestion until it is dismissed and a draft board until the user edits it, with a
// reload to see what was stored.
TEST_F(AIChangeCenterTest, SuggestionsAndDraftBoards)
{
    AISuggestion suggestion;
    suggestion.elementID = makeUuid();
    suggestion.inboxID = makeUuid();
    suggestion.createdAt = kJournalNow;
    center.store()->save(suggestion);
    const AIDraftBoard draft{makeUuid(), std::nullopt, QStringLiteral("Claude"), false};
    center.store()->save(draft);
    center.reload();
    EXPECT_TRUE(center.suggestion(suggestion.elementID));
    EXPECT_TRUE(center.draftBoards().contains(draft.boardID));

    center.dismissSuggestion(suggestion.elementID);
    EXPECT_FALSE(center.suggestion(suggestion.elementID));
    center.reload();
    // Dismissing keeps the record. suggestion() no longer gives it out, but suggestions() still
    // has it with its new state, even after a reload.
    EXPECT_EQ(center.suggestions().value(suggestion.elementID).state, AISuggestion::State::Dismissed);

    // An edit on an unrelated board leaves the draft alone. An edit on the draft board itself ends
    // its draft status for good, as the reload confirms.
    center.userEdited(makeUuid());
    EXPECT_TRUE(center.draftBoards().contains(draft.boardID));
    center.userEdited(draft.boardID);
    center.reload();
    EXPECT_FALSE(center.draftBoards().contains(draft.boardID));
}

// A plain file stands where the storage folder should go, so the journal can't be opened. The
// center then has a null store and empty lists, and the message set earlier remains. Callers have
// to check store() before using it.
TEST_F(AIChangeCenterTest, WithoutAJournalEverythingIsEmpty)
{
    center.setMessage(QStringLiteral("kept"));
    writeFileBytes(root.file(QStringLiteral("blocker")), "x");
    center.configure(QString(64, u'3'), QString(), root.file(QStringLiteral("blocker")));
    EXPECT_EQ(center.store(), nullptr);
    EXPECT_TRUE(center.changesets().isEmpty());
    EXPECT_TRUE(center.proposals().isEmpty());
    EXPECT_EQ(center.message(), QStringLiteral("kept"));
}

} // namespace
} // namespace quorvel::testing

namespace quorvel::testing {
namespace {

// Every text an op carries (its summary, a note, a link title, a label, an
// annotation's body and quote) in one op of one change set.
AIChangeOp journalOpHolding(const QString& text, const QUuid& changeset)
{
    // The note carries the text in four places: its content, its label, and the body and the quote
    // of its annotation. Trouble in one of these paths can then be told from the others.
    StoredElement note;
    note.id = makeUuid();
    note.width = note.height = 100;
    note.kind = StoredElement::StoredKind{StoredElement::StoredKind::Note{text}};
    note.labels = QStringList{text};
    ElementAnnotation annotation;
    annotation.id = makeUuid();
    annotation.body = text;
    annotation.anchor.target = QStringLiteral("text");
    // The quote spans the whole text from 0 to its length, counted in UTF-16 units as QString
    // does, so a character such as an emoji counts as two.
    annotation.anchor.text = AnnotationTextQuote{0, text.size(), text, QString(), QString()};
    annotation.author = QStringLiteral("ai");
    note.annotations = QList<ElementAnnotation>{annotation};
    StoredElement link;
    link.id = makeUuid();
    link.width = link.height = 100;
    link.kind = StoredElement::StoredKind{StoredElement::StoredKind::Link{QStringLiteral("https://example.com/"), text, std::nullopt,
                                                                          QStringLiteral("example.com"), std::nullopt, std::nullopt,
                                                                          std::nullopt}};
    AIChangeOp op;
    op.id = makeUuid();
    op.changesetID = changeset;
    op.tool = QStringLiteral("quorvel_annotate_references");
    op.boardID = makeUuid();
    op.summary = text;
    // The link is in both lists and the note only in the later one. The test below relies on this
    // order when it takes the note from after[0] and the link from before[0].
    op.before = {link};
    op.after = {note, link};
    op.createdAt = kJournalNow;
    return op;
}

// Writes one op per text and reads it back. Whole characters must survive, and a surrogate without
// its partner must come back as the replacement character instead of making the row unreadable.
TEST_F(AIChangeJournal, EveryOpItWritesReadsBackWithItsTexts)
{
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");                                   // U+1F600
    const QString family = QString::fromUtf8("\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");        // woman, ZWJ, girl
    // The two UTF-16 halves of U+1F600. Alone, neither is a character, and neither can be written
    // as valid UTF-8.
    const QChar high(0xD83D);
    const QChar low(0xDE00);
    const QChar replacement(QChar::ReplacementCharacter);
    struct Case {
        const char* name;
        QString text;
        QString reads; // what the journal gives back
    };
    // Stray halves are replaced one for one. In "halves around a pair" the four units are high,
    // high, low, low: the middle two form the emoji and stay, and the outer two are replaced. In
    // the wrong order nothing pairs up, so two replacements remain.
    const QList<Case> cases{
        {"astral character", u'a' + smile + u'b', u'a' + smile + u'b'},
        {"joined emoji", family + family, family + family},
        {"combining marks", QString::fromUtf8("e\xCC\x81\xCC\xA3x"), QString::fromUtf8("e\xCC\x81\xCC\xA3x")},
        {"lone high surrogate", QString(u'a') + high + u'b', QString(u'a') + replacement + u'b'},
        {"lone low surrogate at the end", QString(u'a') + low, QString(u'a') + replacement},
        {"halves around a pair", QString(high) + smile + low, QString(replacement) + smile + replacement},
        {"halves in the wrong order", QString(low) + high, QString(replacement) + replacement},
    };
    AIChangeStore store(key, root.path(), kJournalNow);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new change set for each text, so that journalOps() returns just this op although the
        // store is shared by the cases.
        const AIChangeSet set = journalSet(kJournalNow);
        store.save(set);
        const AIChangeOp written = journalOpHolding(c.text, set.id);
        store.save(written);

        const AIChangeStore::JournalOps read = store.journalOps(set.id);
        EXPECT_TRUE(read.unreadable.isEmpty());
        ASSERT_EQ(read.ops.size(), 1);
        const AIChangeOp& op = read.ops.first();
        EXPECT_EQ(op.id, written.id);
        // Element texts are kept in NFC, so they compare under canonical
        // equivalence.
        EXPECT_EQ(op.summary, c.reads);
        ASSERT_EQ(op.after.size(), 2);
        const StoredElement& note = op.after[0];
        // In the case with combining marks, e, acute and dot below are reordered by NFC and become
        // ẹ followed by the acute. A plain comparison would fail here, while the summary above is
        // kept as written and is compared exactly.
        EXPECT_TRUE(sameText(std::get<StoredElement::StoredKind::Note>(note.kind.payload).text, c.reads));
        ASSERT_TRUE(note.labels && note.labels->size() == 1);
        EXPECT_TRUE(sameText(note.labels->first(), c.reads));
        ASSERT_TRUE(note.annotations && note.annotations->size() == 1);
        EXPECT_TRUE(sameText(note.annotations->first().body, c.reads));
        EXPECT_TRUE(sameText(note.annotations->first().anchor.text->exact, c.reads));
        EXPECT_TRUE(sameText(std::get<StoredElement::StoredKind::Link>(op.before[0].kind.payload).title, c.reads));
    }
}

// Unlike recentChangesets(), which leaves out damaged rows without a word, journalOps() returns
// their ids beside the readable ops, so a caller can tell that the history has a gap.
TEST_F(AIChangeJournal, AnOpRowThatNoLongerReadsIsNamedNotDropped)
{
    AIChangeStore store(key, root.path(), kJournalNow);
    const AIChangeSet set = journalSet(kJournalNow);
    store.save(set);
    const AIChangeOp first = journalOpHolding(QStringLiteral("first"), set.id);
    AIChangeOp second = journalOpHolding(QStringLiteral("second"), set.id);
    second.createdAt = kJournalNow.addSecs(1);
    store.save(first);
    store.save(second);
    {
        auto raw = DatabaseQueue::open(store.databasePath());
        raw->write([&](Database& db) {
            // The JSON is cut off after the key, so the payload can't be parsed and can't supply
            // an id. The id that is reported has to come from the row's own column.
            db.execute(QStringLiteral("UPDATE ops SET payload=? WHERE id=?"), {QByteArray("{\"id\":"), uuidText(first.id)});
        });
        raw->close();
    }
    const AIChangeStore::JournalOps read = store.journalOps(set.id);
    ASSERT_EQ(read.ops.size(), 1);
    EXPECT_EQ(read.ops.first().id, second.id);
    EXPECT_EQ(read.unreadable, QStringList{uuidText(first.id)});
}

} // namespace
} // namespace quorvel::testing
