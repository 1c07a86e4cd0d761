/*
 * Drives QuitController through complete quits using injected services in place of the real store,
 * alert and window state. Each quit goes from requestQuit to saveAll, then to ask if the save
 * reports failures or outlasts stallSeconds, and ends with one finished signal. Time comes from a
 * ManualClock, so the stall is reached by advancing it, while future results are delivered by
 * processing Qt events. The service lambdas capture locals by reference, so those locals are
 * declared before the controller that calls them.
 */
#include "ui/app/quit_controller.h"
#include "support/test_support.h"

#include <QPromise>

#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

using Answer = QuitController::Answer;
using Outcome = QuitController::Outcome;

struct QuitCase {
    const char* name;
    enum Store { Saves, Fails, Hangs } store;
    std::optional<Answer> answer; // the alert's answer, when it is asked
    Outcome expected;
    bool asked;
};

TEST(QuitController, SavesFirstAndAsksWhenASaveFailsOrHangs)
{
    const QuitCase cases[] = {
        {"every board saved", QuitCase::Saves, std::nullopt, Outcome::Terminate, false},
        {"failed save, keep working", QuitCase::Fails, Answer::KeepWorking, Outcome::Cancelled, true},
        {"failed save, quit anyway", QuitCase::Fails, Answer::QuitAnyway, Outcome::TerminateUnsaved, true},
        {"hanging save, keep working", QuitCase::Hangs, Answer::KeepWorking, Outcome::Cancelled, true},
        {"hanging save, quit anyway", QuitCase::Hangs, Answer::QuitAnyway, Outcome::TerminateAbandoning, true},
    };
    for (const QuitCase& item : cases) {
        SCOPED_TRACE(item.name);
        auto clock = std::make_shared<ManualClock>();
        // The test holds the promise, so each case decides when the save ends, or leaves it open
        // to imitate a hang.
        QPromise<SaveAllOutcome> saving;
        bool terminating = false;
        int resumed = 0;
        int asked = 0;
        QuitController::Services services;
        services.clock = clock;
        services.stallSeconds = 20;
        services.saveAll = [&] {
            saving.start();
            return saving.future();
        };
        services.resumeMetadata = [&] {
            ++resumed;
            return QtFuture::makeReadyFuture();
        };
        services.setTerminating = [&](bool on) { terminating = on; };
        services.ask = [&] {
            ++asked;
            // The saved case has no answer; if the alert were wrongly shown there, the fallback
            // lets the run finish and the asked count reports it.
            return item.answer.value_or(Answer::KeepWorking);
        };
        QuitController controller(services);
        std::optional<Outcome> outcome;
        QObject::connect(&controller, &QuitController::finished, [&](Outcome o) { outcome = o; });

        controller.requestQuit();
        // The flag must already be set when requestQuit returns, before any save result has
        // arrived.
        EXPECT_TRUE(terminating) << "window sessions survive the quit";
        controller.requestQuit(); // a second request joins the first
        if (item.store == QuitCase::Saves) {
            saving.addResult(SaveAllOutcome {});
            saving.finish();
        } else if (item.store == QuitCase::Fails) {
            saving.addResult(SaveAllOutcome {{{QUuid::createUuid(), QStringLiteral("disk full")}}});
            saving.finish();
        } else {
            // The limit is 20 seconds: 19.9 stays under it, and the further 0.2 makes 20.1 and
            // ends the wait.
            clock->advance(19.9);
            QCoreApplication::processEvents();
            EXPECT_FALSE(outcome) << "no alert before the bounded wait ends";
            clock->advance(0.2);
        }
        processEventsUntil([&] { return outcome.has_value(); });
        ASSERT_TRUE(outcome);
        EXPECT_EQ(*outcome, item.expected);
        EXPECT_EQ(asked, item.asked ? 1 : 0);
        const bool cancelled = item.expected == Outcome::Cancelled;
        // Only a cancelled quit lowers the flag again; both ways of quitting without a full save
        // leave it raised.
        EXPECT_EQ(terminating, !cancelled);
        EXPECT_EQ(resumed, cancelled ? 1 : 0) << "Keep Working restarts metadata work";
        EXPECT_EQ(controller.isQuitting(), !cancelled);

        if (item.store == QuitCase::Hangs) {
            // The hanging save-all ends late: the quit it belonged to is over.
            outcome.reset();
            saving.addResult(SaveAllOutcome {});
            saving.finish();
            QCoreApplication::processEvents();
            EXPECT_FALSE(outcome);
        }
    }
}

TEST(QuitController, AfterKeepWorkingTheNextQuitStartsAfresh)
{
    auto clock = std::make_shared<ManualClock>();
    int saves = 0;
    QuitController::Services services;
    services.clock = clock;
    services.saveAll = [&] {
        ++saves;
        SaveAllOutcome result;
        // Only the first save fails. The alert always answers Keep Working, so the second quit can
        // reach Terminate only through a clean save.
        if (saves == 1)
            result.failures.append({QUuid::createUuid(), QStringLiteral("offline")});
        return QtFuture::makeReadyFuture(result);
    };
    services.resumeMetadata = [] { return QtFuture::makeReadyFuture(); };
    services.ask = [] { return Answer::KeepWorking; };
    QuitController controller(services);
    QList<Outcome> outcomes;
    QObject::connect(&controller, &QuitController::finished, [&](Outcome o) { outcomes.append(o); });
    controller.requestQuit();
    processEventsUntil([&] { return outcomes.size() == 1; });
    controller.requestQuit();
    processEventsUntil([&] { return outcomes.size() == 2; });
    EXPECT_EQ(outcomes, (QList<Outcome> {Outcome::Cancelled, Outcome::Terminate}));
    EXPECT_EQ(saves, 2);
    // The clock never moves here, so a stall timer left by either quit would still be counted.
    EXPECT_EQ(clock->pendingTimers(), 0u);
}

} // namespace
} // namespace quorvel::testing
