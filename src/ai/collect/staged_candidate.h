#pragma once

#include <QByteArray>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <optional>

namespace quorvel {

// One image or link found on the web for an AI application to choose from:
// made by the candidate extractor, kept for a while by the collect tool's
// staging store, turned into board material when it is added.
struct StagedCandidate {
    enum class Kind { Image, Link };

    QString id; // empty until staged
    Kind kind = Kind::Image;
    std::optional<QString> pageURL;  // canonical
    std::optional<QString> imageURL; // canonical
    std::optional<QByteArray> data;
    QSizeF pixelSize{0, 0}; // 0 × 0 while there is no picture (QSizeF() would be −1 × −1)
    std::optional<QString> alt;
    std::optional<QString> attribution;
    std::optional<QString> title;
    std::optional<QString> subtitle;
    std::optional<QString> siteName;
    std::optional<QByteArray> faviconData;
    std::optional<QString> sha256; // lower-case hex of `data`
    std::optional<QByteArray> thumbnail; // JPEG, longer edge at most 384 px
    std::optional<std::uint64_t> dhash;
    std::optional<QString> note;

    static QString kindName(Kind kind) { return kind == Kind::Image ? QStringLiteral("image") : QStringLiteral("link"); }

    friend bool operator==(const StagedCandidate&, const StagedCandidate&) = default;
};

} // namespace quorvel
