/*
 * Pins down how the quorvel buttons, panel background and grain texture look, first through plain
 * values and then through real widgets. A style is turned into a body, which answers for fill,
 * foreground, opacity and size; the widget tests then check that presses, disabling and toggling
 * bring those same numbers to the displayed fill. Reduced motion is a static switch for all
 * buttons: tests that need final colours at once turn it on and must turn it off again, or later
 * tests would see no animation.
 */
#include "ui/controls/quorvel_button.h"
#include "ui/controls/quorvel_button_style.h"
#include "ui/controls/quorvel_style.h"
#include "ui/controls/quorvel_toggle_button.h"

#include <QCryptographicHash>
#include <QPainter>
#include <QSet>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

namespace quorvel::testing {
namespace {

// Copies row by row because a scan line may be longer than its pixels, and such padding would
// spoil the hash. The 4 bytes per pixel hold for 32-bit formats only, so callers must know the
// format.
QByteArray rawPixels(const QImage& image)
{
    QByteArray bytes;
    for (int y = 0; y < image.height(); ++y)
        bytes.append(reinterpret_cast<const char*>(image.constScanLine(y)), image.width() * 4);
    return bytes;
}

TEST(Grain, IsTheSameSpeckleOnEveryLaunch)
{
    const QImage& grain = QuorvelStyle::grain();
    // Size and format must be right before going on: the comparison below relies on 96 * 96 * 4 =
    // 36864 bytes in RGBA order.
    ASSERT_EQ(grain.size(), QSize(96, 96));
    ASSERT_EQ(grain.format(), QImage::Format_RGBA8888_Premultiplied);
    const QByteArray pixels = rawPixels(grain);

    // Pinned: any change to the texture shows up here.
    EXPECT_EQ(QCryptographicHash::hash(pixels, QCryptographicHash::Sha256).toHex(),
        QByteArray("d6e422a0fc12aa5439ca33dab390a63bedb00fe80d4a2a415abee1329e896f95"));

    // The generator written out again: rows are produced bottom-up (the
    // bitmap's origin is its bottom-left corner), pixels left to right.
    QByteArray expected(96 * 96 * 4, '\0');
    std::uint64_t state = 1903584620ULL;
    for (int y = 0; y < 96; ++y) {
        for (int x = 0; x < 96; ++x) {
            // Unsigned arithmetic wraps modulo 2^64, which the sequence depends on. The state
            // moves on once per pixel, so swapping the loops or skipping a pixel would change
            // every speckle after it.
            state = state * 2862933555777941757ULL + 3037000493ULL;
            // Takes bits 32 to 39 of the state, a value from 0 to 255.
            const unsigned v = unsigned(state >> 32) & 0xFFu;
            // 133 to 255 is bright, which is 123 of the 256 possible values.
            const bool bright = v >= 133;
            // Flips the rows: generated row 0 lands in image row 95, at byte offset 95 * 96 * 4 =
            // 36480.
            char* p = expected.data() + ((95 - y) * 96 + x) * 4;
            // White at 0.045 and black at 0.03, premultiplied 8-bit.
            p[0] = p[1] = p[2] = char(bright ? 11 : 0);
            // 0.045 * 255 = 11.475 rounds to 11, and 0.03 * 255 = 7.65 rounds to 8. Premultiplied
            // white carries its alpha in the colour bytes too, while black keeps them at 0.
            p[3] = char(bright ? 11 : 8);
        }
    }
    EXPECT_EQ(pixels, expected);
}

TEST(Grain, HoldsOnlyItsTwoPixelValues)
{
    const QByteArray pixels = rawPixels(QuorvelStyle::grain());
    QSet<quint32> values;
    // Reads each pixel as one 32-bit number. Byte order does not matter, since values are just
    // compared with each other.
    for (int i = 0; i < pixels.size(); i += 4)
        values.insert(*reinterpret_cast<const quint32*>(pixels.constData() + i));
    EXPECT_EQ(values.size(), 2);
}

TEST(StyleColours, DynamicColoursFollowTheAppearanceOthersStay)
{
    EXPECT_EQ(QuorvelStyle::accent.resolve(Appearance::Light), (StyleColour { 0.36, 0.39, 0.45, 1 }));
    EXPECT_EQ(QuorvelStyle::accent.resolve(Appearance::Dark), (StyleColour { 0.88, 0.87, 0.84, 1 }));
    EXPECT_EQ(QuorvelStyle::selection.resolve(Appearance::Light).alpha, 0.82);
    EXPECT_EQ(QuorvelStyle::buttonPrimary.resolve(Appearance::Dark), (StyleColour { 0.42, 0.45, 0.52, 1 }));

    // Window and text colour are both set, so the result does not hang on the default palette of
    // the machine running the test.
    QPalette dark;
    dark.setColor(QPalette::Window, Qt::black);
    dark.setColor(QPalette::WindowText, Qt::white);
    QPalette light;
    light.setColor(QPalette::Window, Qt::white);
    light.setColor(QPalette::WindowText, Qt::black);
    EXPECT_EQ(QuorvelStyle::appearanceOf(dark), Appearance::Dark);
    EXPECT_EQ(QuorvelStyle::appearanceOf(light), Appearance::Light);
}

TEST(PanelBackground, ZeroRadiusKeepsTheBorderInsideTheFrame)
{
    QImage image(40, 20, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so without this the alpha checks outside the frame
    // would mean nothing.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // The frame covers columns 5 to 34 and rows 5 to 14, which makes columns 4 and 35 the first
    // ones outside it. A border stroked around the edge instead of inside it would leave a trace
    // there.
    QuorvelStyle::paintPanelBackground(painter, QRectF(5, 5, 30, 10), 0);
    painter.end();
    EXPECT_EQ(qAlpha(image.pixel(4, 10)), 0); // nothing outside the frame
    EXPECT_EQ(qAlpha(image.pixel(35, 10)), 0);
    EXPECT_EQ(qAlpha(image.pixel(5, 5)), 255); // a square corner, filled
    // The border lightens the outermost pixel row over the gradient.
    EXPECT_GT(qRed(image.pixel(20, 5)), qRed(image.pixel(20, 7)));
}

using Kind = QuorvelButtonKind;
using Interaction = QuorvelButtonInteraction;
using Tone = QuorvelButtonTone;

TEST(ButtonStyle, FillOpacityByKindAndInteraction)
{
    // Expected alpha per state. Primary differs from the other kinds: it starts strong and fades
    // under the pointer, from 0.82 to 0.7216 hovered and 0.6068 pressed, while the others grow
    // stronger.
    const struct {
        Kind kind;
        double rest, hovered, pressed;
    } cases[] = {
        { Kind::Secondary, 0.08, 0.13, 0.20 },
        { Kind::Ghost, 0, 0.075, 0.14 },
        { Kind::Destructive, 0.10, 0.16, 0.24 },
        { Kind::Floating, 0, 0.08, 0.16 },
        { Kind::Primary, 0.82, 0.82 * 0.88, 0.82 * 0.74 }, // on light: black at 0.82
    };
    for (const auto& c : cases) {
        const QuorvelButtonBody body = QuorvelButtonStyle { c.kind, QuorvelButtonSize::Regular, Tone::OnLight }.body();
        EXPECT_DOUBLE_EQ(body.fill(Interaction::Rest, Appearance::Light).alpha, c.rest) << int(c.kind);
        EXPECT_DOUBLE_EQ(body.fill(Interaction::Hovered, Appearance::Light).alpha, c.hovered) << int(c.kind);
        EXPECT_DOUBLE_EQ(body.fill(Interaction::Pressed, Appearance::Light).alpha, c.pressed) << int(c.kind);
    }
    // Primary on dark is the panel foreground, on automatic the primary colour.
    const QuorvelButtonStyle onDark { Kind::Primary, QuorvelButtonSize::Regular, Tone::OnDark };
    // The tone outranks the appearance: an on-dark button keeps the panel foreground even when
    // asked for the light appearance. With the automatic tone below, the appearance picks the
    // colour.
    EXPECT_EQ(onDark.body().fill(Interaction::Rest, Appearance::Light), QuorvelStyle::panelForeground);
    const QuorvelButtonStyle automatic { Kind::Primary, QuorvelButtonSize::Regular, Tone::Automatic };
    EXPECT_EQ(automatic.body().fill(Interaction::Rest, Appearance::Dark), QuorvelStyle::buttonPrimary.dark);
}

TEST(ButtonStyle, InteractionRules)
{
    // The arguments act as enabled, pressed and hovered, in that order. Disabled beats everything,
    // and pressed beats hovered.
    EXPECT_EQ(QuorvelButtonBody::interaction(false, true, true), Interaction::Rest);
    EXPECT_EQ(QuorvelButtonBody::interaction(true, true, true), Interaction::Pressed);
    EXPECT_EQ(QuorvelButtonBody::interaction(true, false, true), Interaction::Hovered);
    EXPECT_EQ(QuorvelButtonBody::interaction(true, false, false), Interaction::Rest);
    EXPECT_DOUBLE_EQ(QuorvelButtonBody::opacity(false), 0.4);
    EXPECT_DOUBLE_EQ(QuorvelButtonBody::opacity(true), 1.0);
}

TEST(ButtonStyle, ForegroundByKindAndTone)
{
    // Gives an empty result when the kind sets no colour of its own, so the checks below
    // dereference it just for combinations that do have one.
    auto fg = [](Kind kind, Tone tone) {
        return QuorvelButtonStyle { kind, QuorvelButtonSize::Regular, tone }.body().foreground(Appearance::Light);
    };
    EXPECT_FALSE(fg(Kind::Ghost, Tone::Automatic)); // inherits
    EXPECT_EQ(*fg(Kind::Ghost, Tone::OnDark), (StyleColour { 1, 1, 1, 0.78 }));
    EXPECT_EQ(*fg(Kind::Floating, Tone::OnLight), (StyleColour { 0, 0, 0, 0.78 }));
    EXPECT_EQ(*fg(Kind::Primary, Tone::OnDark), (StyleColour { 0.12, 0.13, 0.16, 1 }));
    EXPECT_EQ(*fg(Kind::Primary, Tone::Automatic), (StyleColour { 1, 1, 1, 1 }));
}

TEST(ButtonStyle, MetricsAndSizes)
{
    const QuorvelButtonBody text = QuorvelButtonStyle { Kind::Secondary, QuorvelButtonSize::Compact, Tone::OnLight }.body();
    EXPECT_EQ(text.cornerRadius, 6);
    // The compact text button adds 20 to the label's width: 40 becomes 60.
    EXPECT_EQ(text.sizeFor(QSizeF(40, 14)), QSizeF(60, 26));
    const QuorvelButtonBody icon = QuorvelIconButtonStyle { Kind::Ghost, QuorvelButtonSize::Large, Tone::OnDark }.body();
    EXPECT_EQ(icon.cornerRadius, 9);
    // The icon button has a least size of 38 by 38, and a 16 by 16 glyph fits inside. A label 50
    // wide stretches the width alone.
    EXPECT_EQ(icon.sizeFor(QSizeF(16, 16)), QSizeF(38, 38));
    EXPECT_EQ(icon.sizeFor(QSizeF(50, 16)), QSizeF(50, 38)); // a wide label grows the button
    const QuorvelButtonBody row = QuorvelRowButtonStyle { Tone::Automatic, 4 }.body();
    EXPECT_EQ(row.kind, Kind::Ghost);
    EXPECT_EQ(row.cornerRadius, 4);
    // A row adds no padding: the label's size comes back unchanged.
    EXPECT_EQ(row.sizeFor(QSizeF(120, 22)), QSizeF(120, 22));
}

TEST(ButtonWidget, DisabledButtonRestsAtFortyPercent)
{
    // Without this the fill would still be on its way when it is read straight after the press.
    QuorvelButton::setReduceMotion(true);
    QWidget window;
    auto* button = new QuorvelButton(&window);
    button->setStyle(QuorvelButtonStyle { Kind::Secondary, QuorvelButtonSize::Regular, Tone::OnLight });
    button->setText(QStringLiteral("Save"));
    button->resize(button->sizeHint());
    window.show();
    QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
    EXPECT_EQ(button->interaction(), Interaction::Pressed);
    EXPECT_DOUBLE_EQ(button->displayedFill().alpha, 0.20);
    // Disabled while the mouse is still down, with no release to follow: the button has to drop
    // the pressed state by itself.
    button->setEnabled(false);
    EXPECT_EQ(button->interaction(), Interaction::Rest);
    // The plain resting alpha of the secondary kind. The 40 percent is a separate opacity and is
    // not multiplied into this fill.
    EXPECT_DOUBLE_EQ(button->displayedFill().alpha, 0.08);
    QuorvelButton::setReduceMotion(false);
}

TEST(ButtonWidget, FeedbackEasesOutUnlessMotionIsReduced)
{
    QWidget window;
    auto* button = new QuorvelButton(&window);
    button->setStyle(QuorvelButtonStyle { Kind::Ghost, QuorvelButtonSize::Regular, Tone::OnLight });
    button->setText(QStringLiteral("Go"));
    button->resize(button->sizeHint());
    window.show();
    QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
    // Read before any time is given to the animation, so the fill is still short of the pressed
    // 0.14.
    EXPECT_LT(button->displayedFill().alpha, 0.14); // starts animating
    // Switched on after the button was built and pressed, so the button has to heed the switch
    // when its state changes, not just at construction.
    QuorvelButton::setReduceMotion(true);
    QTest::mouseRelease(button, Qt::LeftButton, {}, button->rect().center());
    // The target is the resting 0; a hovered ghost button would show 0.075.
    EXPECT_DOUBLE_EQ(button->displayedFill().alpha, 0.0); // at once
    QuorvelButton::setReduceMotion(false);
}

TEST(ButtonWidget, GhostButtonReactsAcrossItsWholeRoundedArea)
{
    QuorvelButton button;
    button.setStyle(QuorvelIconButtonStyle { Kind::Ghost, QuorvelButtonSize::Regular, Tone::OnDark });
    button.setSymbol(QStringLiteral("viewfinder"));
    button.resize(button.sizeHint());
    int clicks = 0;
    QObject::connect(&button, &QAbstractButton::clicked, [&] { ++clicks; });
    button.show();
    // A ghost button at rest paints no fill here, so the clickable area must come from its shape
    // and not from what is visible.
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(8, 16)); // well off the glyph
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(1, 1)); // the rounded corner: outside
    EXPECT_EQ(clicks, 1);
}

// The label's geometry is measured once and kept, yet follows every change
// of the label: after each step a button that has painted and measured all
// along places its label where a fresh button given the same steps does.
TEST(ButtonWidget, LabelGeometryFollowsEveryChangeOfItsLabel)
{
    using Step = std::function<void(QuorvelButton&)>;
    QFont large;
    large.setPixelSize(30);
    // The order matters: each step builds on those before it, and together they touch text, font,
    // style, minimum width, symbol and painter.
    const std::vector<std::pair<const char*, Step>> steps {
        { "text", [](QuorvelButton& b) { b.setText(QStringLiteral("OK")); } },
        { "longer text", [](QuorvelButton& b) { b.setText(QStringLiteral("A much longer label")); } },
        { "font", [&](QuorvelButton& b) { b.setLabelFont(large); } },
        { "style", [](QuorvelButton& b) {
             b.setStyle(QuorvelButtonStyle { Kind::Secondary, QuorvelButtonSize::Compact, Tone::OnLight });
         } },
        { "minimum width", [](QuorvelButton& b) { b.setMinimumLabelWidth(400); } },
        { "no minimum width", [](QuorvelButton& b) { b.setMinimumLabelWidth(0); } },
        { "shorter text", [](QuorvelButton& b) { b.setText(QStringLiteral("Go")); } },
        { "symbol", [](QuorvelButton& b) { b.setSymbol(QStringLiteral("link")); } },
        { "drawn label", [](QuorvelButton& b) { b.setLabelPainter([](QPainter&, const QRectF&, const QColor&) {}, QSizeF(52, 9)); } },
    };
    QuorvelButton kept;
    kept.resize(300, 60);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        steps[i].second(kept);
        // Replays steps 0 to i on a button that has never measured anything. For the font step
        // that is text, longer text, font.
        QuorvelButton fresh;
        // The same size as the kept button, because the label's place depends on the space around
        // it.
        fresh.resize(300, 60);
        for (std::size_t j = 0; j <= i; ++j)
            steps[j].second(fresh);
        EXPECT_EQ(kept.labelSize(), fresh.labelSize()) << steps[i].first;
        EXPECT_EQ(kept.labelRect(), fresh.labelRect()) << steps[i].first;
        EXPECT_EQ(kept.sizeHint(), fresh.sizeHint()) << steps[i].first;
        // Comes after the comparison on purpose: it leaves the kept button holding the present
        // label's geometry, which the next step then has to replace.
        kept.grab(); // paints with the label as it now is
    }
    // A toggle's label follows its state's style.
    QuorvelToggleButton toggle(QuorvelToggleButtonStyle { QuorvelButtonSize::Compact });
    toggle.setText(QStringLiteral("Wrap"));
    const QSizeF off = toggle.labelSize();
    // Painting while off makes the toggle measure its off label, so checking it afterwards starts
    // from a stored size.
    toggle.grab();
    toggle.setChecked(true);
    QuorvelToggleButton checked(QuorvelToggleButtonStyle { QuorvelButtonSize::Compact });
    checked.setText(QStringLiteral("Wrap"));
    checked.setChecked(true);
    EXPECT_EQ(toggle.labelSize(), checked.labelSize());
    toggle.setChecked(false);
    // Going back must restore the first size, not keep the one measured while checked.
    EXPECT_EQ(toggle.labelSize(), off);
}

TEST(ToggleWidget, OnIsSecondaryOffIsGhost)
{
    QuorvelToggleButton toggle(QuorvelToggleButtonStyle { QuorvelButtonSize::Compact });
    toggle.setSymbol(QStringLiteral("link"));
    EXPECT_EQ(toggle.sizeHint(), QSize(28, 28));
    QuorvelButton::setReduceMotion(true);
    EXPECT_DOUBLE_EQ(toggle.displayedFill().alpha, 0);
    toggle.click();
    EXPECT_TRUE(toggle.isChecked());
    // The resting alpha of the secondary kind; the 0 before and after is that of the ghost kind.
    EXPECT_DOUBLE_EQ(toggle.displayedFill().alpha, 0.08);
    toggle.setChecked(false);
    EXPECT_DOUBLE_EQ(toggle.displayedFill().alpha, 0);
    QuorvelButton::setReduceMotion(false);
}

} // namespace
} // namespace quorvel::testing
