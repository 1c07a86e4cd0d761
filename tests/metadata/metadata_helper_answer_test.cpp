// A helper's answer line read back in the application: the usual answer is
// read in one pass from its bytes, and every line, usual or not, gives the
// output (or the failure) that reading it as a whole JSON document gives.
#include "metadata/metadata_helper_protocol.h"
#include "metadata/metadata_output_reader.h"
#include "metadata_test_support.h"

#include "colour/output/extraction_cancelled.h"
#include "colour/output/extraction_failures.h"
#include "colour/output/metadata_error.h"
#include "platform/stored_json.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <optional>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// What an answer line comes to: its output, or the kind of its failure.
struct Answer {
    std::optional<MetadataOutput> output;
    QString failure;
    friend bool operator==(const Answer&, const Answer&) = default;
};

void PrintTo(const Answer& answer, std::ostream* out)
{
    *out << (answer.output ? "an output" : "failure " + answer.failure.toStdString());
}

QString failureOf(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ExtractionHelperFailed&) {
        return QStringLiteral("helper failed");
    } catch (const MetadataError& metadata) {
        return QStringLiteral("metadata %1").arg(static_cast<int>(metadata.kind()));
    } catch (const ExtractionCancelled&) {
        return QStringLiteral("cancelled");
    } catch (const std::exception& other) {
        return QStringLiteral("other: ") + QString::fromUtf8(other.what());
    }
}

Answer decoded(const QByteArray& line)
{
    try {
        return {MetadataHelperProtocol::decodeAnswer(line), {}};
    } catch (...) {
        return {std::nullopt, failureOf(std::current_exception())};
    }
}

// The line read as one JSON document: its "output" member as an output,
// and a line that is no JSON object a failed helper.
Answer readWhole(const QByteArray& line)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line.trimmed(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {std::nullopt, failureOf(std::make_exception_ptr(ExtractionHelperFailed()))};
    const QJsonValue output = document.object().value(QLatin1String("output"));
    if (!output.isObject())
        return decoded(line); // a failure: its own reading is not at stake here
    try {
        return {MetadataOutput::fromJson(output.toObject()), {}};
    } catch (const std::exception&) {
        return {std::nullopt, failureOf(std::make_exception_ptr(MetadataError::invalidOutput()))};
    }
}

} // namespace

TEST(MetadataHelperAnswers, EveryLineGivesWhatReadingItWholeGives)
{
    const QByteArray usual = MetadataHelperProtocol::encodeOutput(fullMetadataOutput());
    const QByteArray empty = MetadataHelperProtocol::encodeOutput(MetadataOutput {});
    const auto replaced = [](QByteArray line, const char* from, const char* to) { return line.replace(from, to); };
    const QByteArray body = usual.trimmed().mid(10).chopped(1); // the output's own object
    struct Case {
        const char* name;
        QByteArray line;
    };
    const Case cases[] = {
        {"the usual answer", usual},
        {"an output with nothing", empty},
        {"without its line break", usual.trimmed()},
        {"with spaces and a carriage return", "  " + usual.trimmed() + " \r\n"},
        {"an escaped character", replaced(usual, "Harbour", "Harbo\\u0075r")},
        {"a member the output does not know", replaced(usual, "\"provenance\":", "\"later\":1,\"provenance\":")},
        {"an output missing a member", replaced(usual, "\"provenance\":\"Extracted\",", "")},
        {"a second output after the first", "{\"output\":" + body + ",\"output\":" + empty.trimmed().mid(10).chopped(1) + "}\n"},
        {"another member after the output", "{\"output\":" + body + ",\"note\":1}\n"},
        {"a brace too many", usual.trimmed() + "}\n"},
        {"a brace too few", usual.trimmed().chopped(1) + "\n"},
        {"an output that is no object", "{\"output\":[1,2]}\n"},
        {"a failure", MetadataHelperProtocol::encodeFailure(std::make_exception_ptr(MetadataError::unsupported()))},
        {"not JSON", "{\"output\":{\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decoded(c.line), readWhole(c.line));
    }
    // The usual answer's output is one the one-pass reading takes whole.
    EXPECT_TRUE(MetadataOutputReader().readLight(body));
    ASSERT_TRUE(decoded(usual).output);
    EXPECT_EQ(*decoded(usual).output, fullMetadataOutput());
}

// Requests and answers are written member by member: each line is the one
// the stored JSON form of a document of the same request or output gives, and a request reads
// back as it was sent.
TEST(MetadataHelperAnswers, LinesAreTheirJsonDocuments)
{
    const auto documentOf = [](const MetadataHelperProtocol::Request& request) {
        QJsonObject object;
        object.insert(QLatin1String("processor"), request.processor);
        object.insert(QLatin1String("configuration"), request.configuration);
        object.insert(QLatin1String("source"), request.input.source.toJson());
        object.insert(QLatin1String("assetDirectory"), request.input.assetDirectory);
        if (request.input.dependency)
            object.insert(QLatin1String("dependency"), request.input.dependency->toJson());
        return encodeStoredJson(object) + '\n';
    };
    MetadataHelperProtocol::Request plain;
    plain.processor = QStringLiteral("image.ocr");
    plain.input.source.id = QStringLiteral("6F1C2E34-0B7A-4C55-9E0B-1D2C3B4A5968");
    plain.input.source.kind = MetadataKind::Image;
    plain.input.source.assetHash = QStringLiteral("ab12cd34");
    plain.input.source.generation = 7;
    plain.input.assetDirectory = QStringLiteral("/tmp/Board \"A\"/Assets\\ é 漢 😀");
    MetadataHelperProtocol::Request cropped = plain;
    cropped.configuration = QStringLiteral("de-DE");
    cropped.input.source.crop = ImageCrop{0.125, 0.25, 0.5, 0.375};
    cropped.input.source.generation = 9007199254740993;
    MetadataHelperProtocol::Request link;
    link.processor = QStringLiteral("link.palette");
    link.input.source.id = QStringLiteral("id");
    link.input.source.kind = MetadataKind::Link;
    link.input.source.url = QStringLiteral("https://example.com/a?b=\"c\"&d=\n");
    link.input.source.text = QStringLiteral("tab\there \x01 and a lone \xd800 half");
    link.input.dependency = fullMetadataOutput();
    for (const MetadataHelperProtocol::Request& request : {plain, cropped, link}) {
        SCOPED_TRACE(request.processor.toStdString() + " " + request.configuration.toStdString());
        const QByteArray line = MetadataHelperProtocol::encodeRequest(request);
        EXPECT_EQ(line, documentOf(request));
        const MetadataHelperProtocol::Request read = MetadataHelperProtocol::decodeRequest(line);
        EXPECT_EQ(read.processor, request.processor);
        EXPECT_EQ(read.configuration, request.configuration);
        EXPECT_EQ(read.input.assetDirectory, request.input.assetDirectory);
        EXPECT_EQ(read.input.source.encode(), request.input.source.encode());
        EXPECT_EQ(read.input.dependency, request.input.dependency);
    }

    MetadataOutput words;
    for (int ordinal = 0; ordinal < 50; ++ordinal)
        words.text.push_back({ordinal, QStringLiteral("wörd \"%1\"\n").arg(ordinal), std::vector<double>{0.1 * ordinal, 1e-7, 0.5, 3}, 0.9, std::nullopt});
    for (const MetadataOutput& output : {MetadataOutput {}, fullMetadataOutput(), words}) {
        QJsonObject answer;
        answer.insert(QLatin1String("output"), output.toJson());
        EXPECT_EQ(MetadataHelperProtocol::encodeOutput(output), encodeStoredJson(answer) + '\n');
        EXPECT_EQ(MetadataHelperProtocol::decodeAnswer(MetadataHelperProtocol::encodeOutput(output)), output);
    }
}

// The usual answer hands on its output's stored form as the helper wrote
// it, which the checks before storing measure instead of writing the output
// again: every answer still gives the output or failure it gave, the form
// handed on is the one the output's own encoder writes, and an output past
// a limit is refused as when it was written again.
TEST(MetadataHelperAnswers, TheUsualAnswerHandsOnTheFormItCarries)
{
    const QByteArray usual = MetadataHelperProtocol::encodeOutput(fullMetadataOutput());
    const auto replaced = [](QByteArray line, const char* from, const char* to) { return line.replace(from, to); };
    const struct {
        const char* name;
        QByteArray line;
        bool handsOn;
    } cases[] = {
        {"the usual answer", usual, true},
        {"an output with nothing", MetadataHelperProtocol::encodeOutput(MetadataOutput {}), true},
        {"with spaces and a carriage return", "  " + usual.trimmed() + " \r\n", true},
        {"an escaped character", replaced(usual, "Harbour", "Harbo\\u0075r"), false},
        {"a member the output does not know", replaced(usual, "\"provenance\":", "\"later\":1,\"provenance\":"), false},
        {"another member after the output", "{\"output\":" + usual.trimmed().mid(10).chopped(1) + ",\"note\":1}\n", false},
        {"a failure", MetadataHelperProtocol::encodeFailure(std::make_exception_ptr(MetadataError::unsupported())), false},
        {"not JSON", "{\"output\":{\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray encoded = "left from before";
        Answer answer;
        try {
            answer.output = MetadataHelperProtocol::decodeAnswer(c.line, encoded);
        } catch (...) {
            answer.failure = failureOf(std::current_exception());
        }
        EXPECT_EQ(answer, decoded(c.line));
        EXPECT_EQ(!encoded.isEmpty(), c.handsOn);
        if (answer.output) {
            // Stored as handed on or as written again: the same bytes.
            EXPECT_EQ(answer.output->validatedEncoding(encoded), answer.output->validatedEncoding());
            EXPECT_EQ(answer.output->validatedEncoding(encoded), answer.output->encoded());
        }
    }

    // Outputs past each kind of limit, answered as a helper answers them:
    // refused as invalid whether their form is handed on or written again.
    const auto withWords = [](int words, qsizetype textBytes) {
        MetadataOutput output;
        for (int ordinal = 0; ordinal < words; ++ordinal)
            output.text.push_back({ordinal, QString(textBytes, u'w'), std::nullopt, std::nullopt, std::nullopt});
        return output;
    };
    MetadataOutput tooManyFields;
    for (int index = 0; index <= MetadataOutput::kMaxFields; ++index)
        tooManyFields.fields.push_back({QStringLiteral("k%1").arg(index), QStringLiteral("K"), QStringLiteral("v"), std::nullopt, false});
    MetadataOutput badColour;
    badColour.colors.push_back({QStringLiteral("#d8c7ae"), 0.5, {1, 2, 3}});
    MetadataOutput repeatedOrdinal = withWords(2, 4);
    repeatedOrdinal.text[1].ordinal = 0;
    const struct {
        const char* name;
        MetadataOutput output;
    } refused[] = {
        {"too many fields", tooManyFields},
        {"too many text segments", withWords(MetadataOutput::kMaxTextSegments + 1, 1)},
        {"a text too long", withWords(1, MetadataOutput::kMaxTextBytes + 1)},
        {"a lower-case colour", badColour},
        {"a repeated ordinal", repeatedOrdinal},
        {"a form past the size limit", withWords(200, MetadataOutput::kMaxTextBytes - 8)},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        QByteArray encoded;
        const MetadataOutput output = MetadataHelperProtocol::decodeAnswer(MetadataHelperProtocol::encodeOutput(c.output), encoded);
        ASSERT_FALSE(encoded.isEmpty());
        EXPECT_THROW(output.validatedEncoding(encoded), MetadataError);
        EXPECT_THROW(output.validatedEncoding(), MetadataError);
    }
    // A form past the size limit only for its spacing is judged by the
    // output's own encoding, as when it was written again.
    const MetadataOutput nearLimit = withWords(127, MetadataOutput::kMaxTextBytes);
    const QByteArray body = nearLimit.encoded();
    ASSERT_LE(body.size(), MetadataOutput::kMaxEncodedBytes);
    const QByteArray spaced = body + QByteArray(MetadataOutput::kMaxEncodedBytes, ' ');
    QByteArray encoded;
    const MetadataOutput read = MetadataHelperProtocol::decodeAnswer("{\"output\":" + spaced + "}\n", encoded);
    EXPECT_EQ(encoded, spaced);
    EXPECT_EQ(read.validatedEncoding(encoded), body);
}
