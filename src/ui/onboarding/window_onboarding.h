#pragma once

#include "onboarding/onboarding_event.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <memory>
#include <optional>

namespace quorvel {

class CanvasDocument;
class Clock;
class GettingStartedCard;
class OnboardingState;
class TipHost;
class TipPresenter;
class WelcomeView;
class WorkspaceWindow;

// What a workspace window does for a newcomer: offers the welcome on a first
// launch with an empty library, carries out the chosen start (a blank first
// board, the sample board, the Waiting Room) and fills and frames the sample
// board once it is open.
class WindowOnboarding : public QObject {
    Q_OBJECT

public:
    static constexpr double kWelcomeDelay = 0.7;
    static constexpr double kTestNotesDelay = 2.5;

    WindowOnboarding(WorkspaceWindow& window, OnboardingState& state, std::shared_ptr<Clock> clock);

    OnboardingState& state() const { return state_; }
    // The environment the scripted choice and test notes are read from (the
    // process's by default).
    void setScriptEnvironment(QHash<QString, QString> environment) { script_ = std::move(environment); }

    // Asks, 0.7 s from now, whether this launch offers the welcome.
    void presentWelcomeIfFirstLaunch();
    // The Help menu's replay: shows the welcome without asking.
    void showWelcome();
    bool welcomeShowing() const;
    WelcomeView* welcome() const;
    void dismissWelcome();
    void chooseWelcomePath(WelcomePath path);

    // Makes "Sample Board" in the "Welcome" project, opens and fills it.
    void installSampleBoard();
    std::optional<QUuid> pendingSample() const { return pendingSample_; }
    const QList<QUuid>& sampleElements() const { return sampleElements_; }

    // Whether no project holds a board and the Waiting Room is empty.
    bool libraryIsEmpty() const;

    // The getting-started card at the foot of the sidebar.
    GettingStartedCard* checklist() const { return checklist_; }
    // What the checklist's AI row does: announce that the connect window is
    // wanted; every window records the AI feature as used.
    static void requestAIConnect();

    // The window's one tip presenter and the host that shows its tip.
    TipPresenter* tips() const { return tips_; }
    TipHost* tipHost() const { return tipHost_; }
    // The window state a tip is judged on.
    TipContext tipContext() const;

private:
    void welcomeCheck();
    void createFirstBoard();
    void addTestNotes(const QUuid& boardID);
    void populatePendingSample();
    void frameSample(int triesLeft);
    // Records first uses from what the window shows.
    void windowChanged();
    void noteElementCount();
    // Re-evaluates tips whenever what they are judged on changes.
    void followTipTrigger();

    WorkspaceWindow& window_;
    OnboardingState& state_;
    std::shared_ptr<Clock> clock_;
    QPointer<WelcomeView> welcome_;
    std::optional<QUuid> pendingSample_;
    QList<QUuid> sampleElements_;
    QHash<QString, QString> script_;
    GettingStartedCard* checklist_ = nullptr;
    bool inspectorWasVisible_ = false;
    bool inboxWasShown_ = false;
    QPointer<CanvasDocument> watched_;
    std::optional<QUuid> countedBoard_;
    QList<QUuid> countedElements_;
    bool populating_ = false;
    TipPresenter* tips_ = nullptr;
    TipHost* tipHost_ = nullptr;
    struct TipTrigger {
        int elements = 0;
        int selected = 0;
        std::optional<QUuid> board;
        bool welcome = false;
        bool search = false;
        bool inspector = false;
        friend bool operator==(const TipTrigger&, const TipTrigger&) = default;
    };
    std::optional<TipTrigger> trigger_;
};

} // namespace quorvel
