/*
 * Tests how related searches choose and explain their hits, and how they share the index with
 * other work. The first test feeds titles straight to the word splitter. The fixture then writes
 * one board of three elements, where the picture's name shares two words with one note and none
 * with the other. One test swaps the notes' words between two related searches, and the last parks
 * a related search inside an appearance comparison while a text search runs on another thread.
 */
#include "search_test_support.h"


#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <mutex>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// Gives every reference a feature print and holds every appearance
// comparison until released, so a test can stop a related search halfway.
class HeldIntelligence : public ReferenceIntelligence {
public:
    ReferenceFeatures analyze(const ReferenceRecord&) override
    {
        ReferenceFeatures features;
        features.printData = QByteArray("print");
        return features;
    }

    std::optional<double> appearance(const QByteArray&, const QByteArray&) override
    {
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        // Waiting gives up the mutex, so the test thread can still get into awaitEntered and
        // release. Nothing resets released_, so comparisons after the release return at once.
        changed_.wait(lock, [this] { return released_; });
        return 0.5;
    }

    void awaitEntered()
    {
        std::unique_lock lock(mutex_);
        // The predicate also covers a comparison that began before this call. There is no timeout:
        // without any comparison this blocks for good.
        changed_.wait(lock, [this] { return entered_; });
    }

    void release()
    {
        const std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    // Both directions wait on this one variable with different predicates, hence notify_all: a
    // single wake-up could reach the wrong waiter.
    std::condition_variable changed_;
    bool entered_ = false;
    bool released_ = false;
};

QStringList reasonsFor(const QList<ReferenceHit>& hits, const QString& id)
{
    for (const ReferenceHit& hit : hits) {
        if (hit.id() == id)
            return hit.reasons;
    }
    // A reference that is not among the hits looks the same as a hit without reasons, so a
    // negative check passes for either.
    return {};
}

} // namespace

TEST(ContentWords, AreFoldedLongNonStopWordsOfTitleAndEvidence)
{
    struct Case {
        const char* name;
        QString title;
        QSet<QString> expected;
    };
    // The last case needs surrogate pairs kept together: its first word is four letters but eight
    // UTF-16 units.
    const Case cases[] = {
        {"split at punctuation and spaces", QStringLiteral("Harbour-lights, at dusk!"),
            {QStringLiteral("harbour"), QStringLiteral("lights"), QStringLiteral("dusk")}},
        {"folded case and diacritics", QStringLiteral("Crème BRÛLÉE"), {QStringLiteral("creme"), QStringLiteral("brulee")}},
        {"digits are word characters", QStringLiteral("Model 2024x build42"), {QStringLiteral("model"), QStringLiteral("2024x"), QStringLiteral("build42")}},
        {"short and stop words dropped", QStringLiteral("an image of the reference study"), {}},
        {"letters beyond the basic plane", QStringLiteral("𝒜𝒷𝒸𝒹 test"), {QStringLiteral("𝒜𝒷𝒸𝒹"), QStringLiteral("test")}},
    };
    for (const Case& test : cases) {
        ReferenceRecord record;
        record.title = test.title;
        EXPECT_EQ(ReferenceIndex::contentWords(record), test.expected) << test.name;
    }
    ReferenceRecord many;
    // Zero padding gives word000 to word199, 200 distinct words, so a result of 128 comes from the
    // limit and not from duplicates.
    for (int i = 0; i < 200; ++i)
        many.title += QStringLiteral(" word%1").arg(i, 3, 10, QLatin1Char('0'));
    EXPECT_EQ(ReferenceIndex::contentWords(many).size(), 128) << "the first 128 words count";
}

class Relating : public ::testing::Test {
protected:
    // Must stay declared before the board, whose initializer already calls it.
    SearchWorkspace ws;
    BoardInfo board = ws.addBoard(QStringLiteral("Harbour"));
    CanvasElement seed = image(qRgb(20, 60, 200), 0, 0, QSize(8, 6), QStringLiteral("lighthouse harbour.png"));
    CanvasElement sharing = note(QStringLiteral("lighthouse harbour at night"), 4000, 4000);
    CanvasElement unrelated = note(QStringLiteral("pancake recipe"), 8000, 8000);

    void SetUp() override { ws.write(board, {seed, sharing, unrelated}, true); }

    QString id(const CanvasElement& element) const { return ReferenceRecord::composeID(board.id, element.id); }
};

TEST_F(Relating, SharedContentFollowsAReferenceRewrittenAfterAnEarlierSearch)
{
    ReferenceIndex index(ws.indexPath());
    reconcileWith(index, ws);
    const QList<ReferenceHit> before = index.related(id(seed), RelationshipMode::All, std::nullopt, 10);
    EXPECT_TRUE(reasonsFor(before, id(sharing)).contains(QStringLiteral("Shared content")));
    EXPECT_FALSE(reasonsFor(before, id(unrelated)).contains(QStringLiteral("Shared content")));

    // The two notes swap their words: the words the first search kept for
    // them must not outlive the rewrite.
    CanvasElement nowUnrelated = sharing;
    // The copy keeps its element id, so id(sharing) still names this note after the swap and the
    // expectations below trade places.
    nowUnrelated.kind = CanvasElementKind::note(QStringLiteral("pancake recipe"));
    CanvasElement nowSharing = unrelated;
    nowSharing.kind = CanvasElementKind::note(QStringLiteral("the harbour lighthouse"));
    ws.stores.value(board.id)->commit({seed, nowUnrelated, nowSharing}, ++ws.serial, QUuid::createUuid());
    index.refresh();
    const QList<ReferenceHit> after = index.related(id(seed), RelationshipMode::All, std::nullopt, 10);
    EXPECT_FALSE(reasonsFor(after, id(sharing)).contains(QStringLiteral("Shared content")));
    EXPECT_TRUE(reasonsFor(after, id(unrelated)).contains(QStringLiteral("Shared content")));
    // One hit means that neither the seed itself nor the pancake note comes back in this mode.
    EXPECT_EQ(index.related(id(seed), RelationshipMode::Content, std::nullopt, 10).size(), 1);
}

TEST_F(Relating, ASearchOverEveryReferenceLeavesTheIndexFreeForOthers)
{
    auto intelligence = std::make_shared<HeldIntelligence>();
    ReferenceIndex index(ws.indexPath(), intelligence);
    reconcileWith(index, ws);
    QStringList ids = {id(seed), id(sharing), id(unrelated)};
    // Stops here if the prints are not in place, before the unbounded wait below.
    ASSERT_EQ(index.enrich(ids), 3);

    // Mode All compares every reference's appearance; the comparison is
    // held, so the related search is under way until the end of the test.
    auto related = std::async(std::launch::async, [&] { return index.related(id(seed), RelationshipMode::All, std::nullopt, 10); });
    intelligence->awaitEntered();
    auto searched = std::async(std::launch::async, [&] {
        ReferenceQuery query;
        query.text = QStringLiteral("pancake");
        return index.search(query).total;
    });
    // The outcome is only stored until the release. Failing here would leave the test with the
    // comparison still held, and the destructor of a future from std::async blocks until its task
    // ends.
    const bool answered = searched.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    intelligence->release();
    ASSERT_TRUE(answered) << "the search waited for the related search";
    EXPECT_EQ(searched.get(), 1);
    // The held comparison's 0.5 is enough to earn this reason, even for a note, since every
    // reference got the same print.
    EXPECT_TRUE(reasonsFor(related.get(), id(sharing)).contains(QStringLiteral("Similar appearance")));
}
