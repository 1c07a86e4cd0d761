// The review card of one AI proposal: its lines, exactly, and a snapshot
// that does not follow the proposal afterwards.
#include "ai/changes/ai_change_records.h"
#include "ui/canvas/ai_proposal_review.h"
#include "support/test_support.h"

#include <QAccessible>
#include <QDir>
#include <QLabel>
#include <QLocale>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <ctime>

namespace quorvel::testing {
namespace {

// Builds one pending proposal with fixed times and checks what the review card and its popover
// make of it: the exact lines, the label format, the accessible texts, and that later edits to the
// proposal do not reach them. The constructor pins the time zone and the default locale for the
// process, so a card's clock times read the same on any machine. Tests change their own copy of
// the proposal first and then build the card or popover, because the content is fixed at
// construction.
class AIProposalReviewTest : public ::testing::Test {
protected:
    AIProposalReviewTest()
    {
        // The C library takes up a changed TZ for certain once tzset() runs. The proposal is
        // stamped in UTC, so a local zone one hour ahead would show 15:05 where the tests expect
        // 14:05.
        qputenv("TZ", "UTC");
        tzset();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom)); // a 24-hour clock
    }
    // The default locale belongs to the process, so later tests in the same binary would inherit
    // the British one if it were not put back to C.
    ~AIProposalReviewTest() override { QLocale::setDefault(QLocale::c()); }

    static AIProposal proposal()
    {
        AIProposal made;
        made.id = AIProposal::makeID();
        made.client = QStringLiteral("Claude");
        made.summary = QStringLiteral("Remove 2 references from \u201CMoodboard\u201D");
        made.createdAt = QDateTime(QDate(2026, 3, 2), QTime(14, 5), Qt::UTC);
        // Expiry is derived from the lifetime constant, while the expected line spells out 14:20.
        // The test therefore also holds the lifetime to 900 seconds: 14:05 plus 15 minutes.
        made.expiresAt = made.createdAt.addSecs(AIProposal::kLifetimeSeconds);
        return made;
    }
};

TEST_F(AIProposalReviewTest, LinesAreExactlyTheProposals)
{
    struct Case {
        const char* name;
        QStringList detail;
        bool inAppOnly;
        std::optional<QString> client;
        QStringList lines;
    };
    const QString requested = QStringLiteral("Requested 14:05 · expires 14:20");
    const QString here = QStringLiteral("You can approve here or in the AI tool.");
    const QString inApp = QStringLiteral("Deleting your content can only be approved here, in Quorvel.");
    const QString summary = QStringLiteral("Remove 2 references from \u201CMoodboard\u201D");
    // The "Affects:" line is left out, not shown empty, when there is no detail, which gives four
    // lines instead of five. A client named "You" is replaced by "AI tool", since its headline
    // would otherwise seem to speak of the user.
    const QList<Case> cases{
        {"no detail: four lines", {}, false, QStringLiteral("Claude"),
         {QStringLiteral("Claude asks to change your content"), summary, requested, here}},
        {"two detail entries", {QStringLiteral("Blue chair"), QStringLiteral("Red lamp")}, false, QStringLiteral("Claude"),
         {QStringLiteral("Claude asks to change your content"), summary, QStringLiteral("Affects: Blue chair, Red lamp"), requested, here}},
        {"destructive, in the app only", {QStringLiteral("Blue chair")}, true, QStringLiteral("Claude"),
         {QStringLiteral("Claude asks to change your content"), summary, QStringLiteral("Affects: Blue chair"), requested, inApp}},
        {"a client calling itself You", {}, false, QStringLiteral("You"),
         {QStringLiteral("AI tool asks to change your content"), summary, requested, here}},
        {"markup in the name stays text", {}, false, QStringLiteral("<b>x</b>"),
         {QStringLiteral("<b>x</b> asks to change your content"), summary, requested, here}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AIProposal made = proposal();
        made.detail = c.detail;
        made.inAppOnly = c.inAppOnly;
        // One column drives both flags, so the rows cover them both off or both on, not one
        // without the other.
        made.destructive = c.inAppOnly;
        made.client = c.client.value_or(QString());
        AIProposalReview card(made);
        EXPECT_EQ(card.lines(), c.lines);
        EXPECT_EQ(card.width(), AIProposalReview::kWidth);
        // QLabel's default format guesses, and would draw "<b>x</b>" as a bold x. Comparing
        // lines() alone would not notice that, so the format of the labels themselves is checked.
        for (const QLabel* label : card.findChildren<QLabel*>())
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
        if (c.inAppOnly) {
            saveTestShot(card.grab().toImage(), QStringLiteral("review/review_card_in_app_only.png"));
        }
    }
}

TEST_F(AIProposalReviewTest, ShowsTheProposalAsItWasWhenOpened)
{
    AIProposal made = proposal();
    AIProposalReviewPopover popover(made, nullptr);
    const QStringList before = popover.review()->lines();
    // These edits come after the popover was built. A card that kept a reference to `made` would
    // now show the new summary and an "Affects: More" line, and report Executed.
    made.summary = QStringLiteral("Something else");
    made.detail = {QStringLiteral("More")};
    made.state = AIProposal::State::Executed;
    EXPECT_EQ(popover.review()->lines(), before);
    EXPECT_EQ(popover.review()->proposal().state, AIProposal::State::Pending);
}

// Assistive technology meets the popover as a dialog named by the card's
// first line and described by the rest, with every line below it as text.
TEST_F(AIProposalReviewTest, ThePopoverIsADialogNamedByItsFirstLine)
{
    AIProposal made = proposal();
    made.detail = {QStringLiteral("Blue chair")};
    QWidget anchor;
    anchor.resize(120, 28);
    anchor.show();
    AIProposalReviewPopover popover(made, &anchor);
    popover.showAt(&anchor);
    const QStringList lines = popover.review()->lines();
    // Five lines are the headline, summary, affected items, times and where to approve. The first
    // is expected as the dialog's name and the other four, joined by line breaks, as its
    // description.
    ASSERT_EQ(lines.size(), 5);

    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&popover);
    ASSERT_TRUE(face);
    EXPECT_EQ(face->role(), QAccessible::Dialog);
    EXPECT_EQ(face->text(QAccessible::Name), QStringLiteral("Claude asks to change your content"));
    EXPECT_EQ(face->text(QAccessible::Description), lines.mid(1).join(u'\n'));
    QStringList texts;
    // A lambda held in auto cannot call itself by name, hence std::function. The walk takes a node
    // before its children, so texts come out in the order of the accessible tree.
    std::function<void(QAccessibleInterface*)> collect = [&](QAccessibleInterface* node) {
        for (int i = 0; i < node->childCount(); ++i) {
            QAccessibleInterface* child = node->child(i);
            // child() may return null for an index within childCount(), and such an entry is
            // skipped.
            if (!child)
                continue;
            if (child->role() == QAccessible::StaticText)
                texts.append(child->text(QAccessible::Name));
            collect(child);
        }
    };
    collect(face);
    // Equality of the whole list also rules out a line exposed twice, out of order, or any extra
    // static text in the popover.
    EXPECT_EQ(texts, lines);
    popover.close();
}

} // namespace
} // namespace quorvel::testing
