// Label chips and their wrapping layout.
#include "support/test_support.h"

#include "ui/controls/flow_layout.h"
#include "ui/controls/label_chips.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

TEST(FlowLayout, SizesWrapAtTheProposedWidthOr280Points)
{
    struct Case {
        QList<QSizeF> sizes;
        std::optional<double> width;
        QSizeF size;
    };
    const Case cases[] = {
        {{}, 100.0, {0, 0}},
        // Fits on one line: 50 + 4 + 40.
        {{{50, 20}, {40, 20}}, 100.0, {94, 20}},
        // The second wraps: widest line 60, two lines and the gap.
        {{{60, 20}, {50, 18}}, 100.0, {60, 42}},
        // A first item wider than the limit stands alone; the size is capped.
        {{{150, 20}, {30, 20}}, 100.0, {100, 44}},
        // Without a proposal the rows wrap at 280 points.
        {{{200, 20}, {70, 20}}, std::nullopt, {274, 20}},
        {{{200, 20}, {80, 20}}, std::nullopt, {200, 44}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FlowLayout::fittingSize(c.sizes, c.width, 4), c.size);
}

TEST(FlowLayout, PlacesItemsInReadingOrderAndOverflowsAWideOne)
{
    const QList<QSizeF> sizes = {{150, 20}, {30, 10}, {40, 20}, {50, 20}};
    const QList<QPointF> points = FlowLayout::placements(sizes, QRectF(10, 5, 100, 200), 4);
    const QList<QPointF> expected = {{10, 5}, {10, 29}, {44, 29}, {10, 53}};
    EXPECT_EQ(points, expected);
}

TEST(LabelChips, ChipsShowInOrderAndOfferRemovalOnlyWhenAsked)
{
    const QStringList labels = {QStringLiteral("warm"), QStringLiteral("Editorial"), QStringLiteral("grain")};
    LabelChips shown(labels);
    ASSERT_EQ(shown.chips().size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(shown.chips()[i]->label(), labels[i]);
        EXPECT_EQ(shown.chips()[i]->removeButton(), nullptr);
    }

    QStringList removed;
    LabelChips editable(labels, [&removed](const QString& label) { removed.append(label); });
    editable.resize(300, 60);
    editable.show();
    ASSERT_EQ(editable.chips().size(), 3);
    QAbstractButton* remove = editable.chips()[1]->removeButton();
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(remove->accessibleName(), QStringLiteral("Remove label Editorial"));
    QTest::mouseClick(remove, Qt::LeftButton);
    EXPECT_EQ(removed, QStringList{QStringLiteral("Editorial")});

    // A chip with a button is wider by the gap and the button.
    EXPECT_GT(LabelChip::chipSize(QStringLiteral("warm"), true).width(), LabelChip::chipSize(QStringLiteral("warm"), false).width());
}

TEST(LabelChips, ChipsWrapInsideTheGivenWidth)
{
    QStringList labels;
    for (int i = 0; i < 12; ++i)
        labels.append(QStringLiteral("label %1").arg(i));
    LabelChips chips(labels);
    chips.resize(160, chips.layout()->heightForWidth(160));
    chips.show();
    QApplication::processEvents();
    int lines = 0;
    int lastY = -1;
    for (const LabelChip* chip : chips.chips()) {
        EXPECT_LE(chip->geometry().right(), 160);
        if (chip->y() != lastY) {
            ++lines;
            lastY = chip->y();
        }
    }
    EXPECT_GT(lines, 1);
}

// A label of the longest length the rules allow, in a panel narrower than
// its chip: the chip keeps to the line, its text shortened with an
// ellipsis, and its remove button stays on the chip inside the panel.
TEST(LabelChips, ALongLabelShortensToTheLineInsteadOfWideningThePanel)
{
    const QString longest = QStringLiteral("Moodboard for the autumn shoot in old Lisbon 48");
    QWidget panel;
    auto* column = new QVBoxLayout(&panel);
    column->setContentsMargins(12, 12, 12, 12);
    auto* chips = new LabelChips({QStringLiteral("warm"), longest}, [](const QString&) {}, &panel);
    column->addWidget(chips);
    column->addStretch(1);
    ASSERT_GT(LabelChip::chipSize(longest, true).width(), 200);
    EXPECT_LE(panel.minimumSizeHint().width(), 200) << "the chips do not hold the panel wider";
    panel.resize(200, 160);
    panel.show();
    QApplication::processEvents();
    ASSERT_EQ(chips->chips().size(), 2);
    const LabelChip* shortChip = chips->chips()[0];
    const LabelChip* longChip = chips->chips()[1];
    EXPECT_EQ(shortChip->shownText(), QStringLiteral("warm")) << "a chip with room shows its whole label";
    EXPECT_TRUE(shortChip->toolTip().isEmpty());
    EXPECT_LE(chips->geometry().right(), 200 - 12);
    EXPECT_LE(longChip->geometry().right(), chips->width() - 1) << "the long chip stays on its line";
    EXPECT_GE(longChip->width(), longChip->minimumSizeHint().width());
    EXPECT_TRUE(longChip->shownText().endsWith(QStringLiteral("\u2026"))) << longChip->shownText().toStdString();
    EXPECT_EQ(longChip->accessibleName(), longest) << "read whole through accessibility";
    EXPECT_EQ(longChip->toolTip(), longest);
    ASSERT_NE(longChip->removeButton(), nullptr);
    EXPECT_TRUE(longChip->rect().contains(longChip->removeButton()->geometry())) << "the remove button stays on the chip";
    saveTestShot(panel.grab().toImage(), QStringLiteral("labels/long_label_chip.png"));
}

} // namespace
} // namespace quorvel::testing
