/*
 * Exercises the colour presets of a note and the model behind its font size field and slider. The
 * model tests build it from a starting size, the callbacks of a FontSizeRecorder and a locale,
 * then act on it as the field or the slider would. What they compare is the list of reported sizes
 * against the draft text and the slider bound. The drag test also plays the owner by handing each
 * reported size back through setSize. Parsing, formatting and the slider range are checked through
 * static functions as well, with no model in between.
 */
#include "elements/note_appearance_presets.h"
#include "elements/note_font_size_model.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(NoteAppearancePresets, ApplyingTakesOnlyTheTwoColours)
{
    // Fields outside the two colours are set first, so that a preset which overwrote them would
    // show up in the checks below.
    NoteStyle style;
    style.transparentBackground = true;
    style.fontSize = 36;
    style.wrapWidth = 220;
    style.noiseEnabled = false;
    const auto presets = NoteAppearancePreset::all();
    ASSERT_EQ(presets.size(), 6);
    const NoteAppearancePreset butter = presets[1];
    ASSERT_EQ(butter.name, QStringLiteral("Butter"));
    const NoteStyle applied = butter.applied(style);
    EXPECT_TRUE(applied.transparentBackground);
    EXPECT_EQ(applied.fontSize, 36);
    EXPECT_EQ(applied.wrapWidth, 220);
    EXPECT_FALSE(applied.noiseEnabled);
    EXPECT_EQ(applied.background, (NoteColor { 0.97, 0.93, 0.79 }));
    EXPECT_EQ(applied.foreground, (NoteColor { 0.25, 0.27, 0.30 }));
    // current() works back from a style to its preset. The font size of 36 and the other changed
    // fields do not stop the match, and a default style counts as Ink.
    EXPECT_EQ(NoteAppearancePreset::current(applied)->name, QStringLiteral("Butter"));
    EXPECT_EQ(NoteAppearancePreset::current(NoteStyle())->name, QStringLiteral("Ink"));
}

// Stands in for the owner of the size. The lambdas keep a pointer to the recorder, so it must
// outlive the model and stay where it is; the tests declare it before the model for that reason.
struct FontSizeRecorder {
    QList<double> changes;
    int starts = 0;
    int ends = 0;
    NoteFontSizeModel::Callbacks callbacks()
    {
        return { [this](double v) { changes.append(v); }, [this] { ++starts; }, [this] { ++ends; } };
    }
};

TEST(NoteFontSizeModel, TheFieldTakesPositiveSizesUpTo2000)
{
    struct Case { const char* typed; std::optional<double> size; };
    // Surrounding spaces and exponents are read, so " 18 " gives 18 and "1e2" gives 100. The limit
    // is inclusive: 2000 passes and 2000.5 is refused, as are zero, negatives, infinity and NaN.
    const Case cases[] = {
        { " 18 ", 18 }, { "1e2", 100 }, { "12.5", 12.5 }, { "2000", 2000 },
        { "abc", std::nullopt }, { "0", std::nullopt }, { "-5", std::nullopt }, { "inf", std::nullopt },
        { "1e300", std::nullopt }, { "2000.5", std::nullopt }, { "", std::nullopt }, { "nan", std::nullopt },
        // A group separator is never read: "1,500" is not fifteen hundred.
        { "1,500", std::nullopt }, { "2,000", std::nullopt }, { "1.500", 1.5 }, { "0.125", 0.125 },
    };
    for (const Case& c : cases) {
        FontSizeRecorder r;
        NoteFontSizeModel model(24, r.callbacks(), QLocale::c());
        model.setFocused(true);
        model.setDraft(QString::fromUtf8(c.typed));
        // Losing the focus commits the draft, so there is no explicit commitDraft() here.
        model.setFocused(false);
        if (c.size) {
            EXPECT_EQ(r.changes, QList<double> { *c.size }) << c.typed;
            EXPECT_EQ(model.draft(), QString::fromUtf8(c.typed)) << "the field keeps the typed text";
        } else {
            EXPECT_TRUE(r.changes.isEmpty()) << c.typed;
            EXPECT_EQ(model.draft(), QStringLiteral("24")) << c.typed << " reverts the field";
        }
    }
}

TEST(NoteFontSizeModel, TheUsersLocaleFormIsAcceptedWithoutGrouping)
{
    const QLocale german(QLocale::German, QLocale::Germany);
    struct Case { const char* typed; std::optional<double> size; };
    // In German both the comma and the point serve as the decimal mark, so "1.500" reads as 1.5
    // and not as 1500. Text that holds both marks, or the comma twice, is refused.
    const Case cases[] = { { "12,5", 12.5 }, { "12.5", 12.5 }, { " 7,25 ", 7.25 }, { "1.000", 1 },
        { "1.000,5", std::nullopt }, { "1,2,3", std::nullopt }, { "1,500", 1.5 }, { "2,000", 2 }, { "1.500", 1.5 },
        { "0,125", 0.125 } };
    for (const Case& c : cases)
        EXPECT_EQ(NoteFontSizeModel::parse(QString::fromUtf8(c.typed), german), c.size) << c.typed;
    // Where the comma groups digits, a comma form is refused rather than read.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const Case grouped[] = { { "1,500", std::nullopt }, { "2,000", std::nullopt }, { "1.500", 1.5 }, { "12.5", 12.5 } };
    for (const Case& c : grouped)
        EXPECT_EQ(NoteFontSizeModel::parse(QString::fromUtf8(c.typed), english), c.size) << c.typed;
    // What the field shows can be committed unchanged.
    FontSizeRecorder r;
    NoteFontSizeModel model(12.5, r.callbacks(), german);
    EXPECT_EQ(model.draft(), QStringLiteral("12,5"));
    model.commitDraft();
    EXPECT_TRUE(r.changes.isEmpty()) << "the current size again reports nothing";
    EXPECT_EQ(model.draft(), QStringLiteral("12,5"));
}

TEST(NoteFontSizeModel, SizesShowWithoutGroupingAndAtMostTwoDecimals)
{
    struct Case { double size; QLocale locale; const char* shown; };
    const Case cases[] = {
        { 24, QLocale::c(), "24" }, { 12.5, QLocale::c(), "12.5" }, { 10.333, QLocale::c(), "10.33" },
        { 1234, QLocale(QLocale::English, QLocale::UnitedStates), "1234" },
        { 1234.5, QLocale(QLocale::German, QLocale::Germany), "1234,5" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(NoteFontSizeModel::formatted(c.size, c.locale), QString::fromUtf8(c.shown)) << c.size;
}

TEST(NoteFontSizeModel, TheSliderFollowsTheSize)
{
    struct Case { double size; double upper; };
    // The bound is twice the size, held between 128 and 4000: 300 gives 600, 20 would give 40 and
    // is raised to 128, and 1e300 stops at 4000.
    const Case cases[] = { { 300, 600 }, { 20, 128 }, { 64, 128 }, { 2000, 4000 }, { 1e300, 4000 } };
    for (const Case& c : cases)
        EXPECT_EQ(NoteFontSizeModel::sliderUpper(c.size), c.upper) << c.size;
    EXPECT_EQ(NoteFontSizeModel::sliderValue(0.5), 0) << "sizes under a point sit at the lower end";

    FontSizeRecorder r;
    NoteFontSizeModel model(20, r.callbacks(), QLocale::c());
    model.setDraft(QStringLiteral("300"));
    model.commitDraft();
    // The commit alone moves the bound to 2 * 300; no setSize() from the owner is needed.
    EXPECT_EQ(model.upper(), 600);
}

TEST(NoteFontSizeModel, StoredSizesAboveTheFieldsLimitStillRead)
{
    NoteStyle style;
    // 5000 is over the 2000 that typed text may reach, so committing the untouched draft has to
    // leave the size alone rather than refuse or clamp it.
    style.fontSize = 5000;
    const NoteStyle read = NoteStyle::fromJson(style.toJson());
    EXPECT_EQ(read.fontSize, 5000);
    FontSizeRecorder r;
    NoteFontSizeModel model(read.fontSize, r.callbacks(), QLocale::c());
    EXPECT_EQ(model.draft(), QStringLiteral("5000"));
    EXPECT_EQ(model.upper(), 4000);
    model.commitDraft();
    EXPECT_TRUE(r.changes.isEmpty()) << "showing a stored size changes nothing";
}

TEST(NoteFontSizeModel, ADragIsOneStartWholeSizesAndOneEnd)
{
    FontSizeRecorder r;
    NoteFontSizeModel model(24, r.callbacks(), QLocale::c());
    model.sliderPressed();
    // Slider positions are base-2 logarithms of the size, rounded to whole points: 2^4.6 is about
    // 24.25 and gives 24, 2^6.2 is about 73.5 and gives 74.
    for (double v : { 4.6, 5.01, 5.5, 6.2 }) {
        model.sliderMoved(v);
        // The first move must report 24 although that is already the size, because last() needs a
        // non-empty list.
        model.setSize(r.changes.last());
    }
    EXPECT_EQ(model.upper(), 128) << "the bound stays put during a drag";
    model.sliderReleased();
    EXPECT_EQ(r.starts, 1);
    EXPECT_EQ(r.ends, 1);
    EXPECT_EQ(r.changes, (QList<double> { 24, 32, 45, 74 }));
    // The release lets the bound catch up with the size: 2 * 74 is 148, above the floor of 128.
    EXPECT_EQ(model.upper(), 148);
    // Quick sizes report even the current one; a control that goes away
    // mid-drag still ends it.
    model.quickSize(74);
    EXPECT_EQ(r.changes.last(), 74);
    model.sliderPressed();
    model.dismiss();
    EXPECT_EQ(r.ends, 2);
}

} // namespace
} // namespace quorvel
