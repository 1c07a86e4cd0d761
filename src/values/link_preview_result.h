#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace quorvel {

// A fetched link preview; a link card takes all six fields when it arrives.
struct LinkPreviewResult {
    QString title;
    std::optional<QString> subtitle;
    QString siteName;
    std::optional<QByteArray> faviconData;
    std::optional<QByteArray> imageData;
    std::optional<QString> imageAlt;

    friend bool operator==(const LinkPreviewResult& a, const LinkPreviewResult& b) = default;
};

} // namespace quorvel
