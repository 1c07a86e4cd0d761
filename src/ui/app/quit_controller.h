#pragma once

#include "platform/clock.h"
#include "store/board_session_registry.h"

#include <QFuture>
#include <QObject>

#include <functional>
#include <memory>

namespace quorvel {

// The one way the application ends (menu, Ctrl+Q, SIGTERM, session end):
// every open board is saved first. When a save fails, or the saves make no
// progress for a while (a board on a dead network mount), the user chooses
// between working on and quitting anyway.
class QuitController : public QObject {
    Q_OBJECT

public:
    enum class Answer { KeepWorking, QuitAnyway };
    enum class Outcome {
        Terminate,           // everything saved
        TerminateUnsaved,    // the user quit anyway after a failed save
        TerminateAbandoning, // the user quit anyway while saves still hang: do not wait for them
        Cancelled,           // the user kept working
    };

    static QString alertMessage() { return QStringLiteral("Some boards could not be saved"); }
    static QString alertInformativeText()
    {
        return QStringLiteral("Your latest edits remain in quorvel's recovery storage. "
                              "You can keep working or quit and recover them next time.");
    }
    static QString keepWorkingButton() { return QStringLiteral("Keep Working"); }
    static QString quitAnywayButton() { return QStringLiteral("Quit Anyway"); }

    struct Services {
        std::function<QFuture<SaveAllOutcome>()> saveAll;
        std::function<QFuture<void>()> resumeMetadata;
        // Shows the alert above and blocks until it is answered.
        std::function<Answer()> ask;
        // Marks window sessions as closed by the quit (kept for the next start).
        std::function<void(bool)> setTerminating;
        std::shared_ptr<Clock> clock;
        // How long the saves may go without finishing before the user is asked.
        double stallSeconds = 20.0;
    };

    explicit QuitController(Services services, QObject* parent = nullptr);

    // Starts a quit; a request while one runs is folded into it.
    void requestQuit();
    bool isQuitting() const { return quitting_; }

    // The services of the running application: the shared registry, the
    // window-session store, a modal message box.
    static Services applicationServices(QWidget* alertParent = nullptr);

Q_SIGNALS:
    void finished(QuitController::Outcome outcome);

private:
    void savesFinished(quint64 attempt, QFuture<SaveAllOutcome> saved);
    void savesStalled(quint64 attempt);
    void askAndDecide(bool savesOutstanding);
    void finish(Outcome outcome);

    Services services_;
    bool quitting_ = false;
    bool asking_ = false;
    quint64 attempt_ = 0;
    Clock::TimerId stallTimer_ = 0;
};

} // namespace quorvel
