#pragma once

#include "store/recovery_prompt.h"

#include <QPointer>
#include <QWidget>

namespace quorvel {

// Asks about a board's unrecovered working-copy edits with a modal message
// box: "Recover" (first, the default) or "Discard".
//
// The box runs a nested event loop, so main-thread work goes on while it is
// up. The registry asks one question at a time; should anything else ask
// while a box is showing, it gets "Recover" at once instead of a second box
// stacked inside the first (Recover keeps the edits, Discard would delete
// them).
class RecoveryAlert : public RecoveryPrompt {
public:
    explicit RecoveryAlert(QWidget* parent = nullptr);

    Choice ask(const QUuid& boardID, const QString& boardTitle) override;

    bool isShowing() const { return showing_; }

private:
    QPointer<QWidget> parent_;
    bool showing_ = false;
};

} // namespace quorvel
