/*
 * Stands in for a real player so that a test decides when a seek is answered. A seek moves the
 * reported position at once but only stores its completion, which the test runs later through
 * completeSeek or completeSeekAt. Changes of the playing state go through setPlaying, which emits
 * the signal. The state is public, so tests can both read it and set it.
 */
#pragma once

#include "playback/video_player.h"

#include <cmath>
#include <vector>

namespace quorvel::testing {

// A player whose seeks wait until the test completes them; it records
// what it was asked.
class FakeVideoPlayer final : public VideoPlayer {
public:
    // The completion is empty when the caller passed none, and again once it has been run.
    struct Seek {
        double target;
        bool exact;
        SeekCompletion completion;
    };

    void load(const QUrl& url) override
    {
        loadedURL = url;
        loaded = true;
    }
    void unload() override
    {
        loaded = false;
        setPlaying(false);
    }
    bool hasMedia() const override { return loaded; }
    void play() override
    {
        ++plays;
        setPlaying(true);
    }
    void pause() override { setPlaying(false); }
    bool isPlaying() const override { return playing; }
    void seek(double seconds, bool exact, SeekCompletion completion) override
    {
        seeks.push_back({seconds, exact, std::move(completion)});
        now = seconds;
    }
    double position() const override { return now; }
    bool isMuted() const override { return muted; }
    void setMuted(bool value) override { muted = value; }
    float volume() const override { return level; }
    void setVolume(float value) override { level = value; }

    // Completes the newest seek that asked for a completion.
    void completeSeek(bool finished)
    {
        for (auto it = seeks.rbegin(); it != seeks.rend(); ++it) {
            if (it->completion) {
                // The completion is moved out and cleared before it is called. It may ask for
                // another seek, which can grow the vector and invalidate the iterator, and it must
                // not run a second time.
                auto done = std::move(it->completion);
                it->completion = nullptr;
                done(finished);
                return;
            }
        }
    }
    void completeSeekAt(std::size_t index, bool finished)
    {
        // An index out of range throws. An entry without a completion is passed over quietly.
        auto done = std::move(seeks.at(index).completion);
        seeks.at(index).completion = nullptr;
        if (done)
            done(finished);
    }
    void setPlaying(bool value)
    {
        // Setting the same state again emits nothing, so listeners hear real changes only.
        if (playing == value)
            return;
        playing = value;
        Q_EMIT playingChanged(value);
    }
    void fail() { Q_EMIT failed(QStringLiteral("broken")); }

    QUrl loadedURL;
    // Starts as loaded, so a controller can be tested without a call to load().
    bool loaded = true;
    bool playing = false;
    double now = 0;
    bool muted = false;
    float level = 1.0f;
    // Counts each call of play(), also while already playing.
    int plays = 0;
    std::vector<Seek> seeks;
};

} // namespace quorvel::testing
