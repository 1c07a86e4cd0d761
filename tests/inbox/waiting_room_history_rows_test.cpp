// The Waiting Room's own undo history holds the items a removal took out:
// their rows stay in its saves while a step can bring them back, and go with
// the first save after the history lets them go.
#include "inbox/inbox_model_test_fixture.h"

#include "platform/uuid_text.h"
#include "store/damaged_package.h"

namespace quorvel::testing {
namespace {

using WaitingRoomHistoryRows = InboxModelFixture;

TEST_F(WaitingRoomHistoryRows, ARemovedItemsRowStaysWhileItsStepCanBringItBack)
{
    awaitResult(model->load());
    const QUuid removed = inboxElements[0].id;
    const auto rowsOf = [&](const QString& where) {
        return scalarOf(databaseOf(inbox.url), QStringLiteral("SELECT COUNT(*) FROM elements WHERE id='%1' AND %2").arg(uuidText(removed), where));
    };
    model->remove({removed});
    settleModel();
    registry->store(inbox.id)->saveNow();
    EXPECT_EQ(rowsOf(QStringLiteral("deleted_at IS NOT NULL")), 1) << "its undo step is there";

    model->undo();
    settleModel();
    registry->store(inbox.id)->saveNow();
    EXPECT_EQ(rowsOf(QStringLiteral("deleted_at IS NULL")), 1);
}

} // namespace
} // namespace quorvel::testing
