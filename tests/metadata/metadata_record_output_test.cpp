/*
 * Checks an optional metadata output that can be backed by a stored JSON payload and decoded only
 * once something needs its contents. Most tests serialise a sample output into an in-memory store,
 * then wrap that store's callback, with a source and a processor, in a record output. Where the
 * number of loads matters, the callback's shared counter shows whether comparing or reading
 * reached the store. Payloads must be inserted before the callback is made, because it keeps its
 * own copy of the map.
 */
#include "metadata/metadata_record_output.h"

#include "platform/dates.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace quorvel;

namespace {

// The same text gives an equal output on each call, so a test can rebuild the expected value
// instead of keeping the one it stored.
MetadataOutput recordOutputSample(const QString& text)
{
    MetadataOutput output;
    output.text.push_back(MetadataText {0, text, std::vector<double> {0.1, 0.2, 0.5, 0.05}, 0.93, std::nullopt});
    output.fields.push_back(MetadataField {QStringLiteral("width"), QStringLiteral("Width"), QStringLiteral("480"), 480.0, false});
    // The quarter second has an exact binary form, so the date can be compared for equality after
    // a trip through JSON.
    output.extractedAt = dateFromReferenceSeconds(789000000.25);
    return output;
}

// A store of payloads by "source:processor" that counts its loads.
struct CountingStore {
    QHash<QString, QByteArray> payloads;
    // Shared, so that the callback and the test see one number, and atomic because several threads
    // may reach the callback at once.
    std::shared_ptr<std::atomic<int>> loads = std::make_shared<std::atomic<int>>(0);

    std::shared_ptr<const MetadataResultLoad> load() const
    {
        // The map is captured by value: a payload inserted after this call is not seen by the
        // callback returned here. The counter is captured as a pointer and stays common to all
        // callbacks of this store.
        return std::make_shared<const MetadataResultLoad>(
            [payloads = payloads, loads = loads](const QString& source, const QString& processor) -> std::optional<QByteArray> {
                // Counted before the lookup, so a load that finds nothing counts too.
                ++*loads;
                // Source "image:a" and processor "image.ocr" look up "image:a:image.ocr", the form
                // the tests use when they insert.
                const auto found = payloads.constFind(source + u':' + processor);
                if (found == payloads.constEnd())
                    return std::nullopt;
                return *found;
            });
    }
};

QByteArray recordOutputPayload(const MetadataOutput& output)
{
    return QJsonDocument(output.toJson()).toJson(QJsonDocument::Compact);
}

} // namespace

// A stored output is loaded on first use, once, by whichever thread asks
// first; every copy shares that reading.
TEST(MetadataRecordOutputs, LoadOnceOnFirstUseSharedByEveryCopyAndThread)
{
    CountingStore store;
    store.payloads.insert(QStringLiteral("image:a:image.ocr"), recordOutputPayload(recordOutputSample(QStringLiteral("harbour"))));
    const MetadataRecordOutput stored = MetadataRecordOutput::stored(store.load(), QStringLiteral("image:a"), QStringLiteral("image.ocr"));
    // A stored output has a value before its payload is looked up, so this must not cause a load;
    // the next two checks confirm it.
    ASSERT_TRUE(stored.has_value());
    EXPECT_FALSE(stored.isRead());
    EXPECT_EQ(*store.loads, 0);
    // Sized in advance so that each thread writes its own slot and the vector never reallocates
    // under them.
    std::vector<const MetadataOutput*> seen(8, nullptr);
    std::vector<std::thread> threads;
    // Each thread owns a separate copy of the record, and the index is captured by value because
    // the loop goes on changing it.
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i, copy = stored] { seen[i] = &copy.value(); });
    for (std::thread& thread : threads)
        thread.join();
    // Addresses are compared, not contents: eight separate decodings would be equal but would lie
    // at different addresses. The copies are gone by now, so the output has to be kept alive by
    // the reading they share with the original.
    for (const MetadataOutput* output : seen)
        EXPECT_EQ(output, &stored.value());
    EXPECT_EQ(*store.loads, 1);
    EXPECT_TRUE(stored.isRead());
    EXPECT_EQ(stored.value(), recordOutputSample(QStringLiteral("harbour")));
    EXPECT_EQ(stored.toOptional(), std::optional(recordOutputSample(QStringLiteral("harbour"))));
}

// Copies of one unread stored output are equal without loading it; other
// outputs compare by what they hold.
TEST(MetadataRecordOutputs, EqualityLoadsOnlyWhenItMust)
{
    CountingStore store;
    store.payloads.insert(QStringLiteral("s:p"), recordOutputPayload(recordOutputSample(QStringLiteral("one"))));
    store.payloads.insert(QStringLiteral("t:p"), recordOutputPayload(recordOutputSample(QStringLiteral("one"))));
    store.payloads.insert(QStringLiteral("u:p"), recordOutputPayload(recordOutputSample(QStringLiteral("two"))));
    const auto load = store.load();
    const MetadataRecordOutput s = MetadataRecordOutput::stored(load, QStringLiteral("s"), QStringLiteral("p"));
    // The right side is built separately, not copied from s: the same callback, source and
    // processor are enough for equality.
    EXPECT_EQ(s, MetadataRecordOutput::stored(load, QStringLiteral("s"), QStringLiteral("p")));
    // Must come before the comparisons below, which need the payloads and so raise the count.
    EXPECT_EQ(*store.loads, 0);
    EXPECT_EQ(s, MetadataRecordOutput::stored(load, QStringLiteral("t"), QStringLiteral("p"))) << "same output, other source";
    EXPECT_NE(s, MetadataRecordOutput::stored(load, QStringLiteral("u"), QStringLiteral("p")));
    EXPECT_EQ(s, MetadataRecordOutput(recordOutputSample(QStringLiteral("one"))));
    // An output that is present never equals an absent one, whatever it holds.
    EXPECT_NE(s, MetadataRecordOutput());
    EXPECT_EQ(MetadataRecordOutput(std::optional<MetadataOutput>()), MetadataRecordOutput());
    EXPECT_FALSE(MetadataRecordOutput(std::nullopt).has_value());
    EXPECT_THROW(MetadataRecordOutput().value(), std::bad_optional_access);
}

// Changing a record's output changes that record alone.
TEST(MetadataRecordOutputs, AnEditLeavesTheOtherCopiesAlone)
{
    CountingStore store;
    store.payloads.insert(QStringLiteral("s:p"), recordOutputPayload(recordOutputSample(QStringLiteral("one"))));
    const MetadataRecordOutput stored = MetadataRecordOutput::stored(store.load(), QStringLiteral("s"), QStringLiteral("p"));
    MetadataRecordOutput edited = stored;
    edited.edit().text.clear();
    EXPECT_TRUE(edited->text.empty());
    EXPECT_EQ(stored.value(), recordOutputSample(QStringLiteral("one")));
    // Both began with the same source and processor, so equality by origin alone would wrongly
    // match them after the edit.
    EXPECT_NE(edited, stored);
    MetadataRecordOutput none;
    // Editing does not create an output where there is none; it throws as reading does.
    EXPECT_THROW(none.edit(), std::bad_optional_access);
}

// What the store gives decodes as the full decoding does; a result gone
// reads empty, one that does not decode reads as unavailable, and a load
// that fails (its database closed) reads empty.
TEST(MetadataRecordOutputs, WhatALoadFindsReadsAsTheFullDecoding)
{
    CountingStore store;
    const QByteArray full = recordOutputPayload(recordOutputSample(QStringLiteral("full")));
    store.payloads.insert(QStringLiteral("s:full"), full);
    // This is valid JSON, so it is the decoding of the output that has to reject it.
    store.payloads.insert(QStringLiteral("s:bad"), QByteArray("{\"fields\":[]}"));
    const auto load = store.load();
    EXPECT_EQ(MetadataRecordOutput::stored(load, QStringLiteral("s"), QStringLiteral("full")).value(), MetadataOutput::decode(full));
    const MetadataOutput gone = MetadataRecordOutput::stored(load, QStringLiteral("s"), QStringLiteral("gone")).value();
    EXPECT_TRUE(gone.text.empty() && gone.fields.empty() && !gone.unavailable);
    const MetadataOutput bad = MetadataRecordOutput::stored(load, QStringLiteral("s"), QStringLiteral("bad")).value();
    ASSERT_TRUE(bad.unavailable.has_value());
    // Only the prefix is fixed here; what follows depends on the decoding error.
    EXPECT_TRUE(bad.unavailable->startsWith(QStringLiteral("The stored result cannot be read: ")));
    EXPECT_TRUE(bad.text.empty() && bad.fields.empty());
    // The exception must stay inside the reading: the caller gets an empty output, without the
    // unavailable note a bad payload gets.
    const auto failing = std::make_shared<const MetadataResultLoad>(
        [](const QString&, const QString&) -> std::optional<QByteArray> { throw std::runtime_error("closed"); });
    const MetadataOutput closed = MetadataRecordOutput::stored(failing, QStringLiteral("s"), QStringLiteral("full")).value();
    EXPECT_TRUE(closed.text.empty() && !closed.unavailable);
}
