#pragma once

#include "values/canvas_image_asset.h"
#include "media/cancel_flag.h"

#include <QByteArray>
#include <QUuid>
#include <memory>
#include <mutex>
#include <optional>

namespace quorvel {

class CanvasGIFBudget;

// Bytes reserved for one loaded animation; given back when the last holder
// lets go.
class CanvasGIFLease {
public:
    CanvasGIFLease(CanvasGIFBudget& budget, qint64 cost) : budget_(budget), cost_(cost) {}
    ~CanvasGIFLease();
    CanvasGIFLease(const CanvasGIFLease&) = delete;
    CanvasGIFLease& operator=(const CanvasGIFLease&) = delete;
    qint64 cost() const { return cost_; }

private:
    CanvasGIFBudget& budget_;
    qint64 cost_;
};

// Caps the memory of animations loaded for playback at once at 128 MiB.
class CanvasGIFBudget {
public:
    static constexpr qint64 kByteLimit = 134217728;

    explicit CanvasGIFBudget(qint64 byteLimit = kByteLimit) : byteLimit_(byteLimit) {}
    static CanvasGIFBudget& shared();

    // A lease for `cost` bytes, or nothing when it does not fit (a cost
    // below 1 never fits). Any thread.
    std::shared_ptr<CanvasGIFLease> reserve(qint64 cost);
    qint64 bytes() const;
    qint64 byteLimit() const { return byteLimit_; }

private:
    friend class CanvasGIFLease;
    void giveBack(qint64 cost);

    const qint64 byteLimit_;
    mutable std::mutex mutex_;
    qint64 bytes_ = 0;
};

// An animation loaded for playback: its encoded bytes, played frame by frame
// (QMovie) only while its tile is visible, and the lease that covers it.
struct CanvasGIFPlayback {
    QByteArray data;
    std::shared_ptr<CanvasGIFLease> lease;

    // Reserves `cost` first (no bytes are read when it does not fit), then
    // reads the asset and checks that it decodes. Blocking; call holding a
    // decode-gate slot, off the main thread.
    static std::optional<CanvasGIFPlayback> load(const CanvasImageAsset& asset, qint64 cost,
                                                 const std::shared_ptr<CancelFlag>& cancel = nullptr,
                                                 CanvasGIFBudget& budget = CanvasGIFBudget::shared());
};

// Every input of a tile's decision to play; any change restarts its
// playback work.
struct CanvasGIFPlaybackPolicy {
    QUuid assetID;
    bool visible = false;
    bool mediaVisible = false;
    bool paused = false;
    bool reduceMotion = false;
    qint64 animationCost = 0;
    int playAttempt = 0;

    bool allowsPlaying() const { return visible && mediaVisible && !paused && !reduceMotion && animationCost >= 1; }
    friend bool operator==(const CanvasGIFPlaybackPolicy& a, const CanvasGIFPlaybackPolicy& b) = default;
};

} // namespace quorvel
