#pragma once

#include <QImage>
#include <QSize>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

namespace quorvel {

// The few things a video tile and its controller ask of a media player.
// Times are seconds; a position the player does not know is NaN. Every
// signal is delivered on the main thread.
class VideoPlayer : public QObject {
    Q_OBJECT
public:
    using SeekCompletion = std::function<void(bool finished)>;

    using QObject::QObject;

    virtual void load(const QUrl& url) = 0;
    // Drops the media: the player holds no file and plays nothing after it.
    virtual void unload() = 0;
    virtual bool hasMedia() const = 0;

    virtual void play() = 0;
    virtual void pause() = 0;
    // Whether the player is playing or waiting to play (not paused).
    virtual bool isPlaying() const = 0;

    // Seeks to `seconds`; `exact` asks for the very frame rather than a
    // nearby one. `completion`, when given, runs once on the main thread:
    // true when the player reached the target, false when a later seek
    // superseded it or it never arrived.
    virtual void seek(double seconds, bool exact, SeekCompletion completion) = 0;
    virtual double position() const = 0;

    virtual bool isMuted() const = 0;
    virtual void setMuted(bool muted) = 0;
    virtual float volume() const = 0;
    virtual void setVolume(float volume) = 0;

    // The newest decoded picture (null before the first one), converted
    // straight to `fit` pixels when given (its aspect kept by the caller).
    virtual QImage currentFrame(const QSize& fit = {}) const
    {
        Q_UNUSED(fit);
        return {};
    }
    // The newest picture's size in pixels (empty before the first one).
    virtual QSize frameSize() const { return {}; }

Q_SIGNALS:
    void playingChanged(bool playing);
    void positionChanged(double seconds);
    // The media cannot be played (unreadable file, unknown codec, decoding
    // stopped); `message` is for the log.
    void failed(const QString& message);
    void frameChanged();
};

} // namespace quorvel
