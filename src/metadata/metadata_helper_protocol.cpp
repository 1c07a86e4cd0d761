/*
 * Both directions of the exchange with a helper are turned into single JSON lines and read back
 * here. encodeRequest() and decodeRequest() mirror each other, as do encodeOutput() or
 * encodeFailure() and decodeAnswer(), so a member name or failure type changed in one must change
 * in the other. An answer holds an "output" or a "failure" object. decodeAnswer() first tries a
 * quick reading of the bytes, then a full JSON parse, and rethrows a failure as an exception.
 */
#include "metadata/metadata_helper_protocol.h"

#include "metadata/metadata_output_reader.h"

#include "colour/output/extraction_cancelled.h"
#include "colour/output/extraction_failures.h"
#include "colour/output/metadata_error.h"
#include "platform/stored_json.h"
#include "platform/stored_json_writer.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace quorvel {

namespace {

// The newline ends the message: MetadataHelperProcess::exchange() collects bytes until it finds
// the first one.
QByteArray line(const QJsonObject& object)
{
    return encodeStoredJson(object) + '\n';
}

// Malformed text and valid JSON that is no object, such as an array, end in the same exception.
// decodeRequest() lets it pass to its caller, while decodeAnswer() turns it into
// ExtractionHelperFailed.
QJsonObject objectOf(const QByteArray& line)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line.trimmed(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw JsonDecodingError("the line is no JSON object");
    return document.object();
}

// Undoes the MetadataError branch of encodeFailure(). The kind travels as the enumerator's
// integer, so both ends must number the kinds alike.
MetadataError metadataErrorOf(const QJsonObject& failure)
{
    const int status = failure.value(QLatin1String("status")).toInt();
    switch (static_cast<MetadataError::Kind>(failure.value(QLatin1String("kind")).toInt(-1))) {
    case MetadataError::Kind::Http: return MetadataError::http(status);
    case MetadataError::Kind::RetryAfter: {
        // An unknown delay travels as an absent member.
        const QJsonValue delay = failure.value(QLatin1String("retryDelay"));
        return MetadataError::retryAfter(status, delay.isDouble() ? delay.toDouble() : std::nan(""));
    }
    case MetadataError::Kind::InvalidOutput: return MetadataError::invalidOutput();
    case MetadataError::Kind::Unsupported: return MetadataError::unsupported();
    case MetadataError::Kind::ResponseTooLarge: return MetadataError::responseTooLarge();
    case MetadataError::Kind::InvalidURL: return MetadataError::invalidURL();
    case MetadataError::Kind::TooSlowToRead: return MetadataError::tooSlowToRead();
    }
    // Reached when the number matches none of the kinds above.
    throw ExtractionHelperFailed();
}

// Written member by member in the order a JSON object keeps its members, so
// the line is the one a QJsonDocument of the same request gives, without
// building that document for every job.
void writeSource(StoredJsonWriter& w, const MetadataSource& source)
{
    w.beginObject();
    // Optional members that are unset are left out rather than written as null.
    if (source.assetHash) {
        w.key(QLatin1StringView("assetHash"));
        w.string(*source.assetHash);
    }
    if (source.crop) {
        w.key(QLatin1StringView("crop"));
        w.value(source.crop->toJson());
    }
    w.key(QLatin1StringView("generation"));
    // A double holds whole numbers exactly only up to 2^53.
    w.number(static_cast<double>(source.generation));
    w.key(QLatin1StringView("id"));
    w.string(source.id);
    w.key(QLatin1StringView("kind"));
    w.string(toString(source.kind));
    if (source.text) {
        w.key(QLatin1StringView("text"));
        w.string(*source.text);
    }
    if (source.url) {
        w.key(QLatin1StringView("url"));
        w.string(*source.url);
    }
    w.endObject();
}

} // namespace

// The keys stand in sorted order, as in writeSource(). A new member has to go in at its sorted
// place: "mode", say, would belong between "dependency" and "processor".
QByteArray MetadataHelperProtocol::encodeRequest(const Request& request)
{
    StoredJsonWriter w;
    w.beginObject();
    w.key(QLatin1StringView("assetDirectory"));
    w.string(request.input.assetDirectory);
    w.key(QLatin1StringView("configuration"));
    w.string(request.configuration);
    if (request.input.dependency) {
        // The dependency's stored form, as its own encoder writes it.
        w.key(QLatin1StringView("dependency"));
        w.encoded(request.input.dependency->encoded());
    }
    w.key(QLatin1StringView("processor"));
    w.string(request.processor);
    w.key(QLatin1StringView("source"));
    writeSource(w, request.input.source);
    w.endObject();
    QByteArray line = w.take();
    line += '\n';
    return line;
}

// Checks the types of the four required members before using them, since toString() on a missing
// or wrongly typed value quietly gives an empty string. Members it does not know are ignored.
MetadataHelperProtocol::Request MetadataHelperProtocol::decodeRequest(const QByteArray& text)
{
    const QJsonObject object = objectOf(text);
    const QJsonValue processor = object.value(QLatin1String("processor"));
    const QJsonValue configuration = object.value(QLatin1String("configuration"));
    const QJsonValue source = object.value(QLatin1String("source"));
    const QJsonValue assetDirectory = object.value(QLatin1String("assetDirectory"));
    if (!processor.isString() || !configuration.isString() || !source.isObject() || !assetDirectory.isString())
        throw JsonDecodingError("the request lacks a processor, configuration, source or asset folder");
    Request request;
    request.processor = processor.toString();
    request.configuration = configuration.toString();
    request.input.source = MetadataSource::fromJson(source.toObject());
    request.input.assetDirectory = assetDirectory.toString();
    // An absent member reads as an undefined value, which is no object, so the dependency stays
    // unset.
    const QJsonValue dependency = object.value(QLatin1String("dependency"));
    if (dependency.isObject())
        request.input.dependency = MetadataOutput::fromJson(dependency.toObject());
    return request;
}

QByteArray MetadataHelperProtocol::encodeOutput(const MetadataOutput& output)
{
    // The output's own encoder writes the same bytes as a JSON document of
    // it would, at a fraction of the cost.
    const QByteArray encoded = output.encoded();
    QByteArray answer;
    // The 12 is the wrapping: 10 bytes for {"output": and 2 for the closing brace and newline.
    answer.reserve(encoded.size() + 12);
    // Must stay byte for byte the outputPrefix of decodeAnswer(); with even one added space,
    // answers would miss the quick reading.
    answer += "{\"output\":";
    answer += encoded;
    answer += "}\n";
    return answer;
}

// Rethrows the exception to learn its type. Handlers are tried from top to bottom, so the general
// ones have to stay last. The pointer must not be null, as rethrowing a null one is undefined.
QByteArray MetadataHelperProtocol::encodeFailure(const std::exception_ptr& error)
{
    QJsonObject failure;
    try {
        std::rethrow_exception(error);
    } catch (const MetadataError& metadata) {
        failure.insert(QLatin1String("type"), QStringLiteral("metadata"));
        failure.insert(QLatin1String("kind"), static_cast<int>(metadata.kind()));
        failure.insert(QLatin1String("status"), metadata.status());
        // JSON has no NaN or infinity. Either is left out here and comes back as NaN.
        if (std::isfinite(metadata.retryDelay()))
            failure.insert(QLatin1String("retryDelay"), metadata.retryDelay());
    } catch (const ExtractionCancelled&) {
        failure.insert(QLatin1String("type"), QStringLiteral("cancelled"));
    } catch (const MetadataTransportError& transport) {
        failure.insert(QLatin1String("type"), QStringLiteral("transport"));
        failure.insert(QLatin1String("message"), QString::fromUtf8(transport.what()));
    } catch (const std::exception& other) {
        failure.insert(QLatin1String("type"), QStringLiteral("other"));
        failure.insert(QLatin1String("message"), QString::fromUtf8(other.what()));
    } catch (...) {
        failure.insert(QLatin1String("type"), QStringLiteral("other"));
        failure.insert(QLatin1String("message"), QStringLiteral("The extraction failed."));
    }
    QJsonObject object;
    object.insert(QLatin1String("failure"), failure);
    return line(object);
}

MetadataOutput MetadataHelperProtocol::decodeAnswer(const QByteArray& text)
{
    QByteArray encoded;
    return decodeAnswer(text, encoded);
}

MetadataOutput MetadataHelperProtocol::decodeAnswer(const QByteArray& text, QByteArray& encoded)
{
    // Cleared first, so that a caller's earlier bytes do not survive the full reading or an
    // exception.
    encoded.clear();
    // The usual answer, an output and nothing beside it, is read in one pass
    // from its bytes without building a JSON document; whatever that reading
    // leaves (an escaped character, a member it does not know, a line that
    // is no JSON) is judged by the full reading below.
    static constexpr QByteArrayView outputPrefix = "{\"output\":";
    const QByteArrayView line = QByteArrayView(text).trimmed();
    if (line.startsWith(outputPrefix) && line.endsWith('}')) {
        // One reader per thread is kept between answers, so extractions on different threads do
        // not share its state.
        thread_local MetadataOutputReader reader;
        // Cuts off the prefix and the last brace: {"output":{}} has 13 bytes, and 13 - 10 - 1
        // leaves the 2 of {}. The prefix ends in a colon and the line in a brace, so the line has
        // at least 11 bytes and the length cannot be negative.
        const QByteArrayView body = line.sliced(outputPrefix.size(), line.size() - outputPrefix.size() - 1);
        if (std::optional<MetadataOutput> output = reader.readLight(body)) {
            // The body is only a view into the answer's bytes, so the caller gets a copy of its
            // own.
            encoded = body.toByteArray();
            return std::move(*output);
        }
    }
    QJsonObject object;
    try {
        object = objectOf(text);
    } catch (const JsonDecodingError&) {
        throw ExtractionHelperFailed();
    }
    const QJsonValue output = object.value(QLatin1String("output"));
    if (output.isObject()) {
        try {
            return MetadataOutput::fromJson(output.toObject());
        } catch (const JsonDecodingError&) {
            // The line itself was sound JSON here, so the error blames the output, not the helper.
            throw MetadataError::invalidOutput();
        }
    }
    // Without a failure object this is empty, and so is the type: no branch below matches and the
    // last throw is reached.
    const QJsonObject failure = object.value(QLatin1String("failure")).toObject();
    const QString type = failure.value(QLatin1String("type")).toString();
    const std::string message = failure.value(QLatin1String("message")).toString().toStdString();
    if (type == QLatin1String("metadata"))
        throw metadataErrorOf(failure);
    if (type == QLatin1String("cancelled"))
        throw ExtractionCancelled();
    if (type == QLatin1String("transport"))
        throw MetadataTransportError(message);
    // Only the text of such an exception survives the trip; its original type does not.
    if (type == QLatin1String("other"))
        throw std::runtime_error(message);
    throw ExtractionHelperFailed();
}

} // namespace quorvel
