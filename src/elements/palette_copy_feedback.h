#pragma once

#include "platform/clock.h"

#include <QObject>

#include <memory>

namespace quorvel {

// The colour inspector's "Copied" check mark: on after a copy, off 1.2 s
// after the copy that turned it on. A second copy while it shows does not
// restart the wait.
class PaletteCopyFeedback final : public QObject {
    Q_OBJECT

public:
    static constexpr double duration = 1.2;

    explicit PaletteCopyFeedback(std::shared_ptr<Clock> clock, QObject* parent = nullptr);
    ~PaletteCopyFeedback() override;

    bool didCopy() const { return didCopy_; }
    void copied();

Q_SIGNALS:
    void changed(bool didCopy);

private:
    std::shared_ptr<Clock> clock_;
    bool didCopy_ = false;
    Clock::TimerId timer_ = 0;
};

} // namespace quorvel
