/*
 * Covers the palette card: how its swatches and footer share the space, which swatch is hovered or
 * inspected, and how edits are grouped into undo steps. The layout tests are plain arithmetic on a
 * card size, a zoom and a swatch count. The session tests run a PaletteEditSession against
 * PaletteBoardStub, which owns the palette; the session reads it through one callback and sends
 * new values back through another, between a start and an end. Time moves only when a test
 * advances the ManualClock, so the waits that close a session or hide the check mark are exact.
 */
#include "elements/palette_card_layout.h"
#include "elements/palette_copy_feedback.h"
#include "elements/palette_edit_session.h"

#include <gtest/gtest.h>

#include <memory>

namespace quorvel {
namespace {

TEST(PaletteCardLayout, FooterRowAndWidthsFollowTheCard)
{
    struct Case { QSizeF size; double zoom; int count; double footer; double row; double uniform; };
    // The footer takes 28 percent of the height, up to 42 times the zoom: 100 gives 28, while 400
    // would give 112 and is cut to 42, or to 21 at zoom 0.5. The row gets the rest, and the
    // uniform width is the card width divided by the count.
    const Case cases[] = {
        { { 200, 100 }, 1, 4, 28, 72, 50 },
        { { 200, 400 }, 1, 4, 42, 358, 50 },
        { { 200, 400 }, 0.5, 2, 21, 379, 100 },
        { { 300, 10 }, 1, 0, 2.8, 7.2, 300 }, // no swatches: U = W, no division by zero
    };
    for (const Case& c : cases) {
        const PaletteCardLayout l { c.size, c.zoom, c.count };
        EXPECT_DOUBLE_EQ(l.footerHeight(), c.footer) << c.size.height();
        EXPECT_DOUBLE_EQ(l.rowHeight(), c.row);
        EXPECT_DOUBLE_EQ(l.uniformWidth(), c.uniform);
    }
}

TEST(PaletteCardLayout, TheHoveredSwatchGrowsAndTheRowKeepsItsWidth)
{
    // The hovered swatch weighs 1.22 and the other three weigh 1 each, 4.22 in total. With 422 to
    // share, it gets 122 and the others 100, so the row still adds up to the card width.
    const double W = 422;
    const PaletteCardLayout four { { W, 200 }, 1, 4 };
    const QList<double> hovered = four.swatchWidths(1, false);
    ASSERT_EQ(hovered.size(), 4);
    EXPECT_DOUBLE_EQ(hovered[1], 1.22 * W / 4.22);
    for (int i : { 0, 2, 3 })
        EXPECT_DOUBLE_EQ(hovered[i], W / 4.22);
    EXPECT_NEAR(hovered[0] + hovered[1] + hovered[2] + hovered[3], W, 1e-9);

    struct Case { int count; std::optional<int> hovered; bool keeps; };
    // Widths stay even when nothing is hovered, when positions are to be kept, when a lone swatch
    // has no neighbour to take room from, and when the index lies past the end.
    const Case uniform[] = { { 4, std::nullopt, false }, { 4, 1, true }, { 1, 0, false }, { 4, 7, false } };
    for (const Case& c : uniform) {
        const PaletteCardLayout l { { W, 200 }, 1, c.count };
        for (double w : l.swatchWidths(c.hovered, c.keeps))
            EXPECT_DOUBLE_EQ(w, W / c.count);
    }
}

TEST(PaletteCardLayout, HoverIndexNamesOnlyCurrentSwatches)
{
    PaletteData palette = PaletteData::make(QStringLiteral("P"), { Color { 1, 0, 0 }, Color { 0, 1, 0 } });
    PaletteSwatchInteraction interaction;
    interaction.hoveredID = palette.swatches[1].id;
    EXPECT_EQ(paletteHoveredIndex(palette, interaction, false), 1);
    EXPECT_EQ(paletteHoveredIndex(palette, interaction, true), std::nullopt) << "kept positions ignore the hover";
    // An id that is no longer in the palette yields no index, so a stale hover cannot widen
    // another swatch.
    interaction.hoveredID = QUuid::createUuid();
    EXPECT_EQ(paletteHoveredIndex(palette, interaction, false), std::nullopt);
}

TEST(PaletteCardLayout, HexLabelNeedsRoomBothWays)
{
    struct Case { double swatchWidth; double height; double zoom; bool shows; };
    // The label needs 64 times the zoom in both the swatch width and the row height. A card of 88
    // has a footer of 24.64, which leaves a row of 63.36, too low even though the swatch is 100
    // wide.
    const Case cases[] = {
        { 64, 64 + 42, 1, true }, { 63.9, 200, 1, false }, { 100, 88, 1, false }, // a row of 63.36
        { 32, 32 + 21, 0.5, true }, { 31, 200, 0.5, false },
    };
    for (const Case& c : cases) {
        const PaletteCardLayout l { { 400, c.height }, c.zoom, 2 };
        EXPECT_EQ(l.showsHexLabel(c.swatchWidth), c.shows) << c.swatchWidth << " x " << c.height;
    }
}

TEST(PaletteCardLayout, LabelInkContrastsWithTheSwatch)
{
    const Color black78 { 0, 0, 0, 0.78 };
    const Color white92 { 1, 1, 1, 0.92 };
    // sRGB v whose linear value puts luminance exactly at 0.179.
    const double atThreshold = 1.055 * std::pow(0.179, 1 / 2.4) - 0.055;
    struct Case { Color swatch; Color ink; };
    // Dark ink needs a luminance above 0.179. Middle grey has about 0.214 and gets it, while a
    // swatch exactly on the threshold still gets the light ink.
    const Case cases[] = {
        { { 1, 1, 1 }, black78 },
        { { 0, 0, 0 }, white92 },
        { { 0.5, 0.5, 0.5 }, black78 },
        { { atThreshold, atThreshold, atThreshold }, white92 },
        { { std::nan(""), 0, 0 }, white92 }, // no sRGB form: taken as black
    };
    for (const Case& c : cases)
        EXPECT_EQ(paletteLabelInk(c.swatch), c.ink) << c.swatch.hexRGB().toStdString();
    EXPECT_NEAR(paletteRelativeLuminance({ 0.5, 0.5, 0.5 }), 0.214, 0.001);
}

TEST(PaletteSwatchInteraction, ForgetsGoneSwatchesAndDismissesOnlyItsOwnInspector)
{
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
    PaletteSwatchInteraction interaction { a, b };
    interaction.dismissInspector(a);
    EXPECT_EQ(interaction.inspectedID, b) << "a late dismissal of another swatch leaves this one open";
    interaction.retainAvailable({ b });
    EXPECT_EQ(interaction.hoveredID, std::nullopt);
    EXPECT_EQ(interaction.inspectedID, b);
    interaction.dismissInspector(b);
    EXPECT_EQ(interaction.inspectedID, std::nullopt);
}

// A palette held like the board holds it: edits come back as its new value.
struct PaletteBoardStub {
    PaletteData palette = PaletteData::make(QStringLiteral("Brand"),
        { Color { 1, 0, 0 }, Color { 0, 1, 0 }, Color { 0, 0, 1 }, Color { 1, 1, 0 } });
    bool exists = true;
    bool pickerOpen = false;
    int starts = 0;
    int changes = 0;
    int ends = 0;
    int steps = 0; // undo steps: one per closed session with a change
    int changesInSession = 0;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // Declared last so that it is destroyed first, while the palette, the counters and the clock
    // that its callbacks reach still exist.
    std::unique_ptr<PaletteEditSession> session;

    PaletteBoardStub()
    {
        // The callbacks are, in order: read the palette, start, change, end, and ask whether the
        // colour window is open. They capture this, so a stub must not be moved once built.
        session = std::make_unique<PaletteEditSession>(PaletteEditSession::Callbacks {
            [this]() -> std::optional<PaletteData> { return exists ? std::optional(palette) : std::nullopt; },
            [this] { ++starts; changesInSession = 0; },
            [this](const QString& name, const QList<PaletteSwatch>& swatches) {
                ++changes;
                ++changesInSession;
                palette.name = name;
                palette.swatches = swatches;
            },
            [this] {
                ++ends;
                // A session that opened and closed without a change leaves no undo step.
                if (changesInSession > 0)
                    ++steps;
                // The name is tidied when the session ends and not on each change, so spaces can
                // be typed in the middle of an edit.
                palette.name = palette.name.trimmed().isEmpty() ? QStringLiteral("Untitled palette")
                                                                : palette.name.trimmed();
            },
            [this] { return pickerOpen; } }, clock);
    }
};

TEST(PaletteEditSession, RemovalsCloseTogetherAreOneStep)
{
    PaletteBoardStub board;
    for (int i = 0; i < 3; ++i) {
        // Each removal restarts the wait of 1.0 s. The removals happen at 0, 0.5 and 1.0 s, so the
        // session is due to end at 2.0 s: it is still open at 1.99 and closed at 2.01.
        EXPECT_TRUE(board.session->remove(board.palette.swatches.first().id));
        board.clock->advance(0.5);
    }
    EXPECT_EQ(board.starts, 1);
    EXPECT_EQ(board.changes, 3);
    EXPECT_EQ(board.ends, 0);
    board.clock->advance(0.49);
    EXPECT_EQ(board.ends, 0) << "the end comes 1.0 s after the third removal";
    board.clock->advance(0.02);
    EXPECT_EQ(board.ends, 1);
    EXPECT_EQ(board.steps, 1);
    EXPECT_EQ(board.palette.swatches.size(), 1);
    // A refused removal returns false and opens no session, so the count of starts stays at 1.
    EXPECT_FALSE(board.session->remove(board.palette.swatches.first().id)) << "the last swatch stays";
    EXPECT_EQ(board.starts, 1);
}

TEST(PaletteEditSession, AnOpenColourWindowHoldsTheSessionOpen)
{
    PaletteBoardStub board;
    board.pickerOpen = true;
    board.session->startAddRun();
    // Thirty seconds is far beyond the usual wait of 1.0 s; the open window alone keeps the
    // session from ending.
    board.clock->advance(30);
    EXPECT_EQ(board.ends, 0);
    // Closing the window ends it through its close callback.
    board.pickerOpen = false;
    board.session->finish();
    EXPECT_EQ(board.ends, 1);
}

TEST(PaletteEditSession, EachAddPressAppendsOneSwatchInItsOwnSession)
{
    PaletteBoardStub board;
    board.pickerOpen = true;
    // The press itself appends a swatch, the fifth. Both picks then change that swatch instead of
    // adding more, and the last one, 0.3 * 255 = 76.5, rounds to 77, which is 4D.
    board.session->startAddRun();
    board.session->pickForAddRun(Color { 0.2, 0.2, 0.2 });
    board.session->pickForAddRun(Color { 0.3, 0.3, 0.3 });
    EXPECT_EQ(board.palette.swatches.size(), 5) << "dragging through colours recolours the run's swatch";
    EXPECT_EQ(board.palette.swatches.last().color.hexRGB(), QStringLiteral("#4D4D4D"));
    // The second press: the window's previous session ends first.
    board.session->finish();
    board.session->startAddRun();
    EXPECT_EQ(board.palette.swatches.size(), 6);
    EXPECT_EQ(board.palette.swatches.last().color.hexRGB(), QStringLiteral("#4D4D4D"))
        << "the next swatch starts from the last picked colour";
    // The second session is still open at this point, hence two starts but one end.
    EXPECT_EQ(board.starts, 2);
    EXPECT_EQ(board.ends, 1);
}

TEST(PaletteEditSession, APickAfterTheAddedSwatchWasRemovedAppends)
{
    PaletteBoardStub board;
    board.session->startAddRun();
    // The run remembers the swatch it added by id. The id has to be copied now, as it is needed
    // after the swatch is gone.
    const QUuid added = *board.session->pendingAddedSwatchID();
    board.session->remove(added);
    EXPECT_EQ(board.palette.swatches.size(), 4);
    // With its swatch removed the run has nothing to recolour, so the pick appends a new swatch
    // under a new id rather than getting lost.
    board.session->pickForAddRun(Color { 0, 0, 0 });
    EXPECT_EQ(board.palette.swatches.size(), 5);
    EXPECT_NE(board.palette.swatches.last().id, added);
    EXPECT_EQ(board.palette.swatches.last().color.hexRGB(), QStringLiteral("#000000"));
}

TEST(PaletteEditSession, RecolouringSendsOnlyRealChanges)
{
    struct Case { const char* what; Color pick; bool exists; int changes; };
    // Colours are compared in their hex form. The first swatch is pure red, and 0.001 * 255 rounds
    // to 0, so the first pick is still #FF0000 and counts as no change.
    const Case cases[] = {
        { "same hex", Color { 1.0, 0.001, 0 }, true, 0 },
        { "new colour", Color { 0.5, 0, 0 }, true, 1 },
        { "gone swatch", Color { 0.5, 0, 0 }, false, 0 },
    };
    for (const Case& c : cases) {
        PaletteBoardStub board;
        const QUuid target = c.exists ? board.palette.swatches.first().id : QUuid::createUuid();
        board.session->recolour(target, c.pick);
        EXPECT_EQ(board.changes, c.changes) << c.what;
        EXPECT_EQ(board.starts, c.changes) << c.what << ": no change opens no session";
    }
}

TEST(PaletteEditSession, RenamingReportsEveryKeystrokeAndSettlesTheName)
{
    struct Case { QString typed; QString settled; };
    const Case cases[] = { { QStringLiteral("   "), QStringLiteral("Untitled palette") },
        { QStringLiteral(" Dusk "), QStringLiteral("Dusk") } };
    for (const Case& c : cases) {
        PaletteBoardStub board;
        EXPECT_FALSE(board.session->startRenaming(false)) << "a click while not selected does nothing";
        ASSERT_TRUE(board.session->startRenaming(true));
        board.session->setNameFocused(true);
        // Feeds the text in as growing prefixes, the way typing would, and each one is reported as
        // it stands. " Dusk " therefore makes six changes, its spaces included.
        for (qsizetype i = 1; i <= c.typed.size(); ++i)
            board.session->editName(c.typed.left(i));
        EXPECT_EQ(board.changes, c.typed.size());
        EXPECT_EQ(board.palette.swatches.size(), 4) << "the swatches travel unchanged";
        board.clock->advance(5);
        EXPECT_EQ(board.ends, 0) << "the field holds the session while it has the keyboard";
        // Leaving the field ends the session at once; the clock is not advanced again before the
        // check.
        board.session->setNameFocused(false);
        EXPECT_EQ(board.ends, 1);
        EXPECT_FALSE(board.session->editingName());
        EXPECT_EQ(board.palette.name, c.settled);
    }
}

TEST(PaletteEditSession, DeselectionEndsRenamingAndTheSession)
{
    PaletteBoardStub board;
    board.session->startRenaming(true);
    board.session->setNameFocused(true);
    board.session->editName(QStringLiteral("Half"));
    // Something must be inspected beforehand, or the check for an empty interaction below would
    // prove nothing.
    board.session->interaction.inspectedID = board.palette.swatches.first().id;
    // Deselecting ends the session while the field still has the focus, without waiting for the
    // clock or for the focus to leave.
    board.session->deselected();
    EXPECT_EQ(board.ends, 1);
    EXPECT_FALSE(board.session->editingName());
    EXPECT_FALSE(board.session->nameFocused());
    EXPECT_EQ(board.session->interaction, PaletteSwatchInteraction {});
    EXPECT_EQ(board.session->nameDraft(), board.palette.name) << "the name shows the board's name again";
}

TEST(PaletteCopyFeedback, TheCheckMarkGoesAfterTheFirstCopy)
{
    auto clock = std::make_shared<ManualClock>();
    PaletteCopyFeedback feedback(clock);
    // The mark stays for 1.2 s after the first copy. The copy at 0.7 s does not extend that, so
    // the mark is still there at 1.19 s and gone at 1.21 s; a restarted wait would have kept it
    // until 1.9 s.
    feedback.copied();
    clock->advance(0.7);
    feedback.copied(); // does not restart the wait
    EXPECT_TRUE(feedback.didCopy());
    clock->advance(0.49);
    EXPECT_TRUE(feedback.didCopy());
    clock->advance(0.02);
    EXPECT_FALSE(feedback.didCopy());
}

} // namespace
} // namespace quorvel
