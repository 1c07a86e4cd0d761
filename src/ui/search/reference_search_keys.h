#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace quorvel {

// The find panel's keyboard, working even while the query field is being
// edited: an application event filter that acts only on key presses inside
// the panel's own window, with neither Ctrl, Alt nor Super held. Down and Up
// move the focused result, Return opens it (the field never sees it, so a
// reveal never runs twice), and Space toggles the large preview unless a
// text field has the keyboard focus. Every other key passes on. It stops
// with the panel.
class ReferenceSearchKeys : public QObject {
    Q_OBJECT

public:
    struct Actions {
        std::function<void(int)> move;
        std::function<void()> preview;
        std::function<void()> activate;
    };

    ReferenceSearchKeys(QWidget* panel, Actions actions);
    ~ReferenceSearchKeys() override;

    void setActions(Actions actions) { actions_ = std::move(actions); }

    // Whether a key press reaching `receiver` is the panel's, and acts on it.
    bool handle(QObject* receiver, int key, Qt::KeyboardModifiers modifiers);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> panel_;
    Actions actions_;
};

} // namespace quorvel
