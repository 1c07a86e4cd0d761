#pragma once

#include "onboarding/onboarding_event.h"

#include <QWidget>

#include <functional>

namespace quorvel {

class ImmediateButton;

// The first-launch chooser: a dimmed overlay over the whole window with one
// card that offers a blank board, a sample board or the Waiting Room, or to
// skip. It decides nothing: the window acts on the choice.
class WelcomeView : public QWidget {
    Q_OBJECT

public:
    using Path = WelcomePath;

    static constexpr double kCardWidth = 600;
    static constexpr double kBackdropOpacity = 0.32;
    static const QString& title();

    // Laid over `host`, filling it; the callbacks run on the press.
    WelcomeView(QWidget* host, std::function<void(Path)> onChoose, std::function<void()> onSkip);

    // The card, and the start cards in order: blank board, sample, Waiting Room.
    QWidget* card() const { return card_; }
    ImmediateButton* pathCard(Path path) const;
    ImmediateButton* skipButton() const { return skip_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ImmediateButton* makePathCard(const QString& symbol, const QString& title, const QString& detail, const QString& id, Path path);
    void placeCard();

    std::function<void(Path)> onChoose_;
    std::function<void()> onSkip_;
    QWidget* card_ = nullptr;
    QList<ImmediateButton*> paths_;
    ImmediateButton* skip_ = nullptr;
    bool pressedOnBackdrop_ = false;
};

} // namespace quorvel
