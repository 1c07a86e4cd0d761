#pragma once

#include <QByteArrayView>

#include <simdjson.h>

#include <cstring>
#include <vector>

namespace quorvel {

// A simdjson parser for many small payloads read one after another: each is
// copied into one padded buffer kept between parses, instead of a fresh
// padded allocation per parse. The parsed document lives until the next
// parse.
class PaddedJsonParser {
public:
    simdjson::error_code parse(QByteArrayView payload, simdjson::dom::element& root)
    {
        const size_t size = size_t(payload.size());
        if (padded_.size() < size + simdjson::SIMDJSON_PADDING)
            padded_.resize(size + simdjson::SIMDJSON_PADDING);
        std::memcpy(padded_.data(), payload.data(), size);
        std::memset(padded_.data() + size, 0, simdjson::SIMDJSON_PADDING);
        return dom_.parse(padded_.data(), size, false).get(root);
    }

private:
    simdjson::dom::parser dom_;
    std::vector<char> padded_;
};

} // namespace quorvel
