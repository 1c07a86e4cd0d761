#pragma once

#include "ai/write/quorvel_write_service.h"

#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

namespace quorvel {

// The Waiting Room listing tool: the unfiled items newest first, a page at
// a time, each with its text, palette, labels, an optional thumbnail and up
// to three destination suggestions scored from related-reference search
// and the likeness of its text to the destination boards' section headings.
class QuorvelWaitingRoomListing {
public:
    QuorvelWaitingRoomListing() = delete;

    static constexpr int kDefaultLimit = 24;
    static constexpr int kDefaultImages = 12;
    static constexpr int kDefaultImageEdge = 384;
    static constexpr int kEnrichmentBatch = 24;
    static constexpr int kRelatedLimit = 24;
    static constexpr double kKeepScore = 0.15;
    static constexpr double kHeadingSignal = 0.45;
    static constexpr int kSuggestions = 3;

    // One candidate destination of one item.
    struct Group {
        QUuid board;
        std::optional<QString> section;
        std::optional<QString> heading;
        std::vector<double> scores;
        QSet<QString> signalNames;
        double headingSimilarity = 0;
    };

    static QFuture<QuorvelMCPResponse> listWaitingRoom(QuorvelWriteService& service, QuorvelWriteService::Call& call);

    // min(1, 0.6 × best + 0.4 × mean of the best three + max(0, heading
    // similarity − 0.3)).
    static double score(const Group& group);
    // The signals one related-search reason adds.
    static QSet<QString> signalsOf(const QString& reason);
    // Cosine of two vectors; none when they differ in length, are empty or
    // either has no length.
    static std::optional<double> similarity(const std::vector<float>& a, const std::vector<float>& b);
};

} // namespace quorvel
