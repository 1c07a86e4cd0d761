#include "canvas_view_fixture.h"

#include "document/board_collaborators.h"
#include "values/link_preview_result.h"
#include "platform/app_paths.h"
#include "platform/user_defaults.h"
#include "ui/canvas/link_card_painter.h"

#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// Stands in for the board session registry: remembers the Retry requests.
class RetryRecorder final : public DocumentCommitter {
public:
    void commit(CanvasDocument&) override { }
    void retryLinkPreview(const QUuid& boardID, const QUuid& elementID) override { retries.append({ boardID, elementID }); }
    QList<std::pair<QUuid, QUuid>> retries;
};

} // namespace

TEST(CanvasLinks, RetryOnABoardRunsTheBoardsPageFetchAgain)
{
    ScopedDataHome home;
    UserDefaults defaults(applicationDataPath(QStringLiteral("Settings.conf")));
    auto clock = std::make_shared<ManualClock>();
    RetryRecorder registry;
    const QUrl url(QStringLiteral("https://example.com/story"));
    CanvasElement card(QPointF(0, 0), QSizeF(240, 160), 0, CanvasElementKind::link(LinkCardData::forURL(url)));
    const QUuid id = card.id;
    CanvasDocument document({ card }, BoardCollaborators { &registry, nullptr, &defaults, clock });
    const QUuid boardID = QUuid::createUuid();
    document.attach(boardID);
    document.updateLink(id, url, std::nullopt, true);

    InfiniteCanvasView::Options options;
    options.clock = clock;
    InfiniteCanvasView view(&document, options);
    view.resize(800, 600);
    view.show();
    QApplication::processEvents();
    view.grab();
    const auto rect = view.cardViewRect(id);
    ASSERT_TRUE(rect);
    const LinkCardLayout layout = LinkCardLayout::make(*document.elements().front().kind.linkData(), rect->size(), document.camera().zoom);
    ASSERT_TRUE(layout.retryButton);
    QTest::mouseClick(&view, Qt::LeftButton, {}, (rect->topLeft() + layout.retryButton->center()).toPoint());
    QApplication::processEvents();

    ASSERT_EQ(registry.retries.size(), 1);
    EXPECT_EQ(registry.retries.front(), std::make_pair(boardID, id));
    EXPECT_EQ(document.elements().front().kind.linkData()->state, LinkPreviewState::Loading);
}
