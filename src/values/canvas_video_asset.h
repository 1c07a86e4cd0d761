#pragma once

#include <QByteArray>
#include <QSizeF>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <memory>
#include <optional>

namespace quorvel {

// Owns a temporary folder; the last holder's release removes it with its
// contents (a failure to remove is ignored).
class CanvasVideoFileLease {
public:
    explicit CanvasVideoFileLease(QString directory);
    ~CanvasVideoFileLease();
    CanvasVideoFileLease(const CanvasVideoFileLease&) = delete;
    CanvasVideoFileLease& operator=(const CanvasVideoFileLease&) = delete;

    const QString& directory() const { return directory_; }

private:
    QString directory_;
};

struct CanvasVideoAsset {
    QUuid id;
    QUrl fileURL;
    QSizeF pixelSize;  // display size, track rotation applied
    double duration = 0; // seconds
    QString filename;
    std::optional<QByteArray> posterData;
    std::optional<QUrl> posterFileURL;
    std::shared_ptr<CanvasVideoFileLease> temporaryLease;

    bool isValid() const;
    // "m:ss" below an hour, "h:mm:ss" from an hour.
    QString durationLabel() const;

    // Only the id takes part.
    friend bool operator==(const CanvasVideoAsset& a, const CanvasVideoAsset& b) { return a.id == b.id; }
};

} // namespace quorvel
