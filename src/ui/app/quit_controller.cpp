/*
 * Takes a quit from the request to one outcome. Saving every board races a stall timer: a complete
 * save ends the quit at once, while a failed save or a stall asks the user. Callbacks carry the
 * number of their attempt, and raising that number makes late ones harmless.
 */
#include "ui/app/quit_controller.h"

#include "platform/logging.h"
#include "platform/main_thread.h"
#include "workspace/workspace_session_store.h"

#include <QMessageBox>
#include <QPushButton>

namespace quorvel {

QuitController::QuitController(Services services, QObject* parent)
    : QObject(parent)
    , services_(std::move(services))
{
    if (!services_.clock)
        services_.clock = Clock::system();
}

void QuitController::requestQuit()
{
    // Stays set once a quit has been decided; only Keep Working clears it and allows another
    // request.
    if (quitting_)
        return;
    quitting_ = true;
    // If this quit takes 7, Keep Working moves the number to 8 and the next quit takes 9, so a
    // save-all of quit 7 that ends later no longer matches.
    const quint64 attempt = ++attempt_;
    if (services_.setTerminating)
        services_.setTerminating(true);
    stallTimer_ = services_.clock->schedule(services_.stallSeconds, this, [this, attempt] { savesStalled(attempt); });
    settledOnMainThread(services_.saveAll()).then(this, [this, attempt](QFuture<SaveAllOutcome> saved) { savesFinished(attempt, saved); });
}

void QuitController::savesFinished(quint64 attempt, QFuture<SaveAllOutcome> saved)
{
    // A save-all that finishes after the user already answered the stall
    // alert belongs to a quit that is over.
    if (attempt != attempt_ || !quitting_ || asking_)
        return;
    services_.clock->cancel(stallTimer_);
    bool allSaved = false;
    try {
        // result() rethrows what the save-all failed with; that counts as not saved and leads to
        // the question.
        allSaved = saved.result().allSaved();
    } catch (const std::exception& error) {
        qCWarning(lcWorkspace) << "Saving every board at quit failed:" << error.what();
    }
    if (allSaved) {
        finish(Outcome::Terminate);
        return;
    }
    askAndDecide(false);
}

void QuitController::savesStalled(quint64 attempt)
{
    if (attempt != attempt_ || !quitting_ || asking_)
        return;
    qCWarning(lcWorkspace) << "Saving every board at quit made no progress for" << services_.stallSeconds << "seconds";
    askAndDecide(true);
}

void QuitController::askAndDecide(bool savesOutstanding)
{
    // The alert may run its own event loop, so the save result or the stall timer can arrive while
    // it is open; both then turn away and the answer decides.
    asking_ = true;
    const Answer answer = services_.ask ? services_.ask() : Answer::QuitAnyway;
    asking_ = false;
    if (answer == Answer::QuitAnyway) {
        // Tells saves still unfinished when the question came up from saves that ended without
        // saving everything.
        finish(savesOutstanding ? Outcome::TerminateAbandoning : Outcome::TerminateUnsaved);
        return;
    }
    // Keep Working: the next quit starts afresh; a hanging save-all of this
    // one is ignored when it ends.
    ++attempt_;
    if (services_.setTerminating)
        services_.setTerminating(false);
    quitting_ = false;
    if (services_.resumeMetadata)
        services_.resumeMetadata();
    // Sent after the state is reset, so a slot may request the next quit at once.
    Q_EMIT finished(Outcome::Cancelled);
}

void QuitController::finish(Outcome outcome)
{
    services_.clock->cancel(stallTimer_);
    // Whatever still arrives for this quit comes after its decision.
    ++attempt_;
    Q_EMIT finished(outcome);
}

QuitController::Services QuitController::applicationServices(QWidget* alertParent)
{
    Services services;
    services.saveAll = [] { return BoardSessionRegistry::shared().saveAll(); };
    services.resumeMetadata = [] { return BoardSessionRegistry::shared().resumeMetadata(); };
    services.setTerminating = [](bool terminating) { WorkspaceSessionStore::shared().isTerminating = terminating; };
    // The pointer is captured as it is: alertParent must outlive these services.
    services.ask = [alertParent] {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Quorvel"), alertMessage(), QMessageBox::NoButton, alertParent);
        box.setInformativeText(alertInformativeText());
        QPushButton* keep = box.addButton(keepWorkingButton(), QMessageBox::AcceptRole);
        box.addButton(quitAnywayButton(), QMessageBox::DestructiveRole);
        box.setDefaultButton(keep);
        box.setObjectName(QStringLiteral("quit.alert"));
        box.exec();
        // A box that ends without a clicked button counts as Keep Working.
        return box.clickedButton() == keep || box.clickedButton() == nullptr ? Answer::KeepWorking : Answer::QuitAnyway;
    };
    return services;
}

} // namespace quorvel
