#pragma once

#include "metadata/metadata_input.h"
#include "colour/output/metadata_output.h"

#include <QByteArray>
#include <QString>

#include <exception>

namespace quorvel {

// What travels between the application and its processor helper: one
// request line in, one answer line out, each a compact JSON object (which
// holds no raw line break). An answer carries the output or the failure,
// which is thrown again on the application's side with its type and text.
class MetadataHelperProtocol {
public:
    // Longest answer read back: an output's encoded limit with room for its
    // JSON escaping.
    static constexpr qint64 kMaxAnswerBytes = 4 * MetadataOutput::kMaxEncodedBytes;

    struct Request {
        QString processor;
        QString configuration = QStringLiteral("default");
        MetadataInput input;
    };

    static QByteArray encodeRequest(const Request& request);
    // Throws JsonDecodingError for a line that is no request.
    static Request decodeRequest(const QByteArray& line);

    static QByteArray encodeOutput(const MetadataOutput& output);
    static QByteArray encodeFailure(const std::exception_ptr& error);
    // The output of an answer line, or its failure thrown; a line that is no
    // answer throws ExtractionHelperFailed.
    static MetadataOutput decodeAnswer(const QByteArray& line);
    // The same, setting `encoded` to the output's stored form as the helper
    // wrote it when the output was read from those bytes alone (the usual
    // answer), and clearing it otherwise.
    static MetadataOutput decodeAnswer(const QByteArray& line, QByteArray& encoded);
};

} // namespace quorvel
