#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>

class QWidget;

namespace quorvel {

// Keeps a window's first frame back until release() (or until `cap` has
// passed): the window system's expose that would paint it waits, so a frame
// that would show the window half ready (a board still loading, its pictures
// still decoding, every widget drawn again for the activation that follows
// at once) goes out as one frame of the window ready. Made before the window
// is first exposed; a window exposed already is not held.
class FirstFrameHold : public QObject {
public:
    FirstFrameHold(QWidget* window, std::chrono::milliseconds cap);

    // Lets the frame go out; what the held expose asked for is painted now.
    void release();
    bool held() const { return !released_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> window_;
    bool released_ = false;
    bool exposeHeld_ = false;
};

} // namespace quorvel
