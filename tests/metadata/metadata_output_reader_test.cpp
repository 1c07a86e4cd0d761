/*
 * Runs a table of JSON payloads through MetadataOutput::decode and MetadataOutputReader and
 * compares what comes out. A payload starts as an output built in memory and is changed either as
 * a JSON object before it is written, or as text afterwards for forms a QJsonObject cannot hold,
 * such as a repeated member. Each result, value or exception, is folded into a ReaderOutcome so
 * that failures compare like outputs. The full decoding sets the expectation, so the table only
 * states whether one pass is enough.
 */
#include "metadata/metadata_output_reader.h"
#include "metadata_test_support.h"

#include "platform/dates.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <functional>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

MetadataOutput readerEmptyOutput()
{
    MetadataOutput output;
    output.extractedAt = dateFromReferenceSeconds(1000);
    return output;
}

// The edit runs between toJson and serialising, so an edited payload is still well-formed JSON.
// The compact form matters to the text replacements in the table, which look for pieces such as
// "ordinal":1 with no space after the colon.
QByteArray readerPayload(const MetadataOutput& output, const std::function<void(QJsonObject&)>& edit = {})
{
    QJsonObject object = output.toJson();
    if (edit)
        edit(object);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// An edit of the colour descriptor's stored form: the first region row, or
// the first point's coordinates, one number shorter or longer.
std::function<void(QJsonObject&)> resizeDescriptorArray(const char* member, int change)
{
    // Captures by copy because the returned function runs after this call has ended. Only the
    // pointer of member is copied, so it has to outlive the function, as a string literal does.
    return [=](QJsonObject& output) {
        QJsonObject descriptor = output.value(QStringLiteral("colorDescriptor")).toObject();
        QJsonArray items = descriptor.value(QLatin1String(member)).toArray();
        const bool regions = QLatin1String(member) == QLatin1String("regions");
        QJsonObject point = items.at(0).toObject();
        // A region row is itself the array of numbers, while a signature point is an object that
        // keeps them under "z".
        QJsonArray numbers = regions ? items.at(0).toArray() : point.value(QStringLiteral("z")).toArray();
        change < 0 ? numbers.removeLast() : numbers.append(0.25);
        if (regions) {
            // Qt's JSON containers hand out copies, so the changed numbers are put back level by
            // level: item, list, descriptor, output. With one step left out the payload would stay
            // unedited.
            items.replace(0, numbers);
        } else {
            point.insert(QStringLiteral("z"), numbers);
            items.replace(0, point);
        }
        descriptor.insert(QLatin1String(member), items);
        output.insert(QStringLiteral("colorDescriptor"), descriptor);
    };
}

struct ReaderOutcome {
    std::optional<MetadataOutput> output;
    bool failed = false;
};

ReaderOutcome readerOutcome(const std::function<MetadataOutput()>& read)
{
    ReaderOutcome outcome;
    // Type and message of the exception are not compared. The output stays empty on failure, so
    // two failures also have equal outputs.
    try {
        outcome.output = read();
    } catch (const std::exception&) {
        outcome.failed = true;
    }
    return outcome;
}

} // namespace

// Every payload gives the same output, or fails as well, through the reader
// as through the full decoding; the common ones are read in one pass, the
// rest are handed to the full decoding. One reader serves the whole table,
// as it does for a board's items.
TEST(MetadataOutputReading, MatchesTheFullDecodingForEveryPayload)
{
    // Replaces each occurrence in a copy. If the searched text were absent, the payload would stay
    // the full one, which is read in one pass, and the row's false would fail the test.
    const auto replaceText = [](const char* from, const char* to) {
        return [=](const QByteArray& payload) { return QByteArray(payload).replace(from, to); };
    };
    struct Case {
        const char* name;
        QByteArray payload;
        bool light; // read in one pass
    };
    const QByteArray full = readerPayload(fullMetadataOutput());
    // A false in the last column says that one pass declines the payload, not that decoding fails.
    // The NUL row gives its length of 9, because a QByteArray made from the bare literal would end
    // at the NUL.
    const Case cases[] = {
        {"every common member", full, true},
        {"nothing extracted", readerPayload(readerEmptyOutput()), true},
        {"null optional members", readerPayload(readerEmptyOutput(), [](QJsonObject& o) {
             o.insert(QStringLiteral("coverage"), QJsonValue::Null);
             o.insert(QStringLiteral("font"), QJsonValue::Null);
         }), true},
        {"integer written as a decimal", replaceText("\"ordinal\":1", "\"ordinal\":1.0")(full), false},
        {"escaped character code", replaceText("second line", "second \\u0041line")(full), false},
        {"lone surrogate escape", replaceText("second line", "second \\ud800line")(full), false},
        {"repeated member", replaceText("\"provenance\":", "\"provenance\":\"x\",\"provenance\":")(full), false},
        {"repeated member inside a field", replaceText("\"key\":\"width\"", "\"key\":\"width\",\"key\":\"w\"")(full), false},
        {"unknown member", readerPayload(readerEmptyOutput(), [](QJsonObject& o) { o.insert(QStringLiteral("later"), 1); }), false},
        {"colour descriptor with an unknown member", replaceText("\"histogram\":", "\"later\":1,\"histogram\":")(full), false},
        {"colour descriptor with a short region row", readerPayload(fullMetadataOutput(), resizeDescriptorArray("regions", -1)), true},
        {"colour descriptor with a long region row", readerPayload(fullMetadataOutput(), resizeDescriptorArray("regions", 1)), true},
        {"colour descriptor with a short point", readerPayload(fullMetadataOutput(), resizeDescriptorArray("signature", -1)), true},
        {"colour descriptor with a long point", readerPayload(fullMetadataOutput(), resizeDescriptorArray("signature", 1)), true},
        {"typography", readerPayload(readerEmptyOutput(), [](QJsonObject& o) { o.insert(QStringLiteral("typography"), QJsonArray {}); }), false},
        {"text of another type", replaceText("\"text\":\"second line\"", "\"text\":7")(full), false},
        {"missing required member", readerPayload(readerEmptyOutput(), [](QJsonObject& o) { o.remove(QStringLiteral("provenance")); }), false},
        {"null required member", readerPayload(readerEmptyOutput(), [](QJsonObject& o) { o.insert(QStringLiteral("fields"), QJsonValue::Null); }), false},
        {"ordinal beyond an int", replaceText("\"ordinal\":1", "\"ordinal\":4294967296")(full), false},
        {"number beyond 64 bits", replaceText("\"bytes\":2048", "\"bytes\":184467440737095516160")(full), false},
        {"not an object", QByteArray("[1,2]"), false},
        {"not JSON", QByteArray("{\"fields\":"), false},
        {"NUL byte", QByteArray("{\"a\":\"\0\"}", 9), false},
    };
    MetadataOutputReader reader;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReaderOutcome expected = readerOutcome([&] { return MetadataOutput::decode(c.payload); });
        const ReaderOutcome actual = readerOutcome([&] { return reader.read(c.payload); });
        EXPECT_EQ(actual.failed, expected.failed);
        EXPECT_EQ(actual.output, expected.output);
        // Checked apart from read, whose answer is the same whichever way it took. Without this a
        // reader that handed everything to the full decoding would pass.
        EXPECT_EQ(reader.readLight(c.payload).has_value(), c.light);
        // A region row or a point of another length is read, and is no valid descriptor.
        if (QByteArray(c.name).startsWith("colour descriptor with a ") && actual.output) {
            ASSERT_TRUE(actual.output->colorDescriptor);
            EXPECT_FALSE(actual.output->colorDescriptor->valid());
        }
    }
    // The full output really is read in one pass, member for member.
    ASSERT_TRUE(fullMetadataOutput().colorDescriptor);
    // Compared with the output built in memory, so a member that both decodings dropped would show
    // here.
    EXPECT_EQ(reader.readLight(full), fullMetadataOutput());
}
