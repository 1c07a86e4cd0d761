#pragma once

// A real workspace, journal, registry and AI coordinator on one manual clock
// for the AI review screens. The coordinator's writer carries the fixture's
// two board tools: adding notes, and an arrangement that asks for approval
// (`duringApproval` runs inside its approved re-run).
#include "ai/ai_write_fixture.h"
#include "ai/quorvel_mcp_app_coordinator.h"

#include <QDir>
#include <QWidget>

#include <cstdlib>
#include <ctime>

namespace quorvel::testing {

class AIReviewFixture : public AIWriteFixture {
protected:
    AIReviewFixture()
    {
        // Times on screen are local: pin the zone and the locale's clock.
        qputenv("TZ", "UTC");
        tzset();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
        QuorvelMCPAppCoordinator::Options options;
        options.bridgePath = sockets.file(QStringLiteral("b.sock"));
        options.defaults = &defaults;
        options.registry = registry.get();
        options.center = center.get();
        options.clock = clock;
        options.workspaceIndex = [this](const QString&) { return index; };
        coordinator = std::make_unique<QuorvelMCPAppCoordinator>(options);
        coordinator->setWriterSetup([this](QuorvelWriteService& service) {
            service.setHandler(QStringLiteral("quorvel_add_references"),
                               [this](QuorvelWriteService& s, QuorvelWriteService::Call& call) { return addNotes(s, call); });
            service.setHandler(QStringLiteral("quorvel_arrange_board"), [this](QuorvelWriteService& s, QuorvelWriteService::Call& call) {
                if (call.approved && duringApproval)
                    duringApproval();
                return moveFirst(s, call);
            });
        });
        coordinator->configure(workspaceStore.get());
    }

    ~AIReviewFixture() override
    {
        coordinator.reset();
        QLocale::setDefault(QLocale::c());
    }

    // Asks (as the AI tool "Claude", or `client`) to arrange `board`: a
    // pending proposal; returns its id.
    QString propose(const BoardInfo& board, const QString& key, std::optional<QString> client = QStringLiteral("Claude"))
    {
        const QuorvelMCPResponse reply = awaitResult(coordinator->handle(
            request(QStringLiteral("quorvel_arrange_board"), arrangeArguments(key, board), QStringLiteral("1000:42:conn-a"), std::move(client))));
        const QString id = replyText(reply, QStringLiteral("proposal_id"));
        EXPECT_FALSE(id.isEmpty()) << reply.encoded().toStdString();
        return id;
    }

    AIChangeSet savedSet(AIChangeSet::Status status, const QString& title = QStringLiteral("Added references"),
                         const QString& client = QStringLiteral("Claude"))
    {
        AIChangeSet set;
        set.id = makeUuid();
        set.client = client;
        set.owner = QStringLiteral("1000:42:conn-a");
        set.title = title;
        set.createdAt = set.updatedAt = clock->now();
        set.status = status;
        center->store()->save(set);
        center->reload();
        return set;
    }

    // Records the change sets the coordinator is asked to undo or keep.
    void recordChangeOperations()
    {
        coordinator->setChangeOperations(
            [this](QuorvelWriteService&, const QUuid& id, const std::optional<QSet<QUuid>>&, const QuorvelWriteService::Context&) {
                reverted.append(id);
                if (duringRevert)
                    duringRevert();
                return readyFuture(QuorvelMCPAppCoordinator::RevertResult{1, {}});
            },
            [this](QuorvelWriteService&, const QUuid& id, const QuorvelWriteService::Context&) {
                kept.append(id);
                return QtFuture::makeReadyFuture();
            },
            {});
    }

    static void shoot(QWidget* widget, const QString& name)
    {
        QCoreApplication::processEvents(); // lay out what the last change moved
        saveTestShot(widget->grab().toImage(), QStringLiteral("review/") + name);
    }

    TempFolder sockets;
    std::unique_ptr<QuorvelMCPAppCoordinator> coordinator;
    std::function<void()> duringApproval;
    std::function<void()> duringRevert;
    QList<QUuid> reverted;
    QList<QUuid> kept;
};

} // namespace quorvel::testing
