#pragma once

#include <QObject>

class QWidget;

namespace quorvel {

// Keeps a child widget covering its parent's whole area as the parent
// resizes; it goes with the child.
class ParentFill : public QObject {
public:
    explicit ParentFill(QWidget* child);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* child_;
};

} // namespace quorvel
