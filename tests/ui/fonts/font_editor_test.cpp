/*
 * Drives the font lab window and the font editor sheet through their real widgets, then checks
 * what reaches the sheet's draft, its preview pane, the clipboard or the save callback. Most tests
 * parse an installed font into a record, build a sheet around it, find controls by object name or
 * text, act on them and read the draft back. That makes the object names and the two font files
 * part of what the tests depend on. Specimens resolve asynchronously in one shared source, so
 * screenshot steps wait for it first, and they run only when an environment variable names a
 * folder.
 */
#include "elements/font_importer.h"
#include "support/pixel_contrast.h"
#include "support/test_support.h"
#include "ui/canvas/font_specimen_source.h"
#include "ui/fonts/font_editor_sheet.h"
#include "ui/fonts/font_lab_window.h"
#include "ui/fonts/font_preview_pane.h"
#include "ui/fonts/font_tile_widget.h"

#include <QCheckBox>
#include <QClipboard>
#include <QColorDialog>
#include <QComboBox>
#include <QLabel>
#include <QTimer>
#include <QToolButton>
#include <QDir>
#include <QDoubleSpinBox>
#include <QApplication>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quorvel {
namespace {

// The expected family name, axes and licence text come from the metadata inside these two files,
// so pointing a path at another font changes what the tests must expect.
const QString kEditorDejaVu = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
const QString kEditorInter = QStringLiteral("/usr/share/fonts/truetype/inter-vf/Inter-roman.var.ttf");

// Parses the bytes directly, without the lab window's asynchronous read, so a test starts with the
// faces, axes and licence already filled in.
FontElementData editorRecord(const QString& path)
{
    return FontImporter::parse(quorvel::testing::readFileBytes(path));
}

// Runs the event loop until the shared source has nothing left to resolve. The result of the wait
// is not checked: callers use it only ahead of screenshots, where no expectation depends on it.
void editorSettle()
{
    quorvel::testing::processEventsUntil([] { return !FontSpecimenSource::shared().isResolving(); });
}

// Empty when the variable is unset, which every screenshot block takes to mean that no pictures
// are wanted.
QString editorShotDir()
{
    return qEnvironmentVariable("QUORVEL_SHOT_DIR");
}

// Opens the lab on one good font and on five paths that give none. Each read has to finish, and
// each of the five has to end in the same placeholder family.
TEST(FontLab, ReadsOnlyRegularFontFilesOffTheMainThread)
{
    quorvel::testing::TempFolder folder;
    const QString fifo = folder.file("pipe");
    // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody
    // here does, so a plain open would hang the reader.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    quorvel::testing::writeFileBytes(folder.file("note.txt"), "not a font");
    struct Case {
        const char* name;
        QString path;
        QString family;
    };
    // The device never reaches an end of file, so reading it whole would not finish; the folder
    // and the text file can be reached but hold no font to parse.
    const std::vector<Case> cases{
        {"a font file", kEditorDejaVu, "DejaVu Sans"},
        {"a missing path", folder.file("missing.ttf"), "Font preview"},
        {"an endless device", QStringLiteral("/dev/zero"), "Font preview"},
        {"a FIFO nobody writes to", fifo, "Font preview"},
        {"a folder", folder.path(), "Font preview"},
        {"a file that is not a font", folder.file("note.txt"), "Font preview"},
    };
    for (const Case& c : cases) {
        FontLabWindow lab(c.path);
        // The family and evidence level are compared only after the read is over. A read that
        // hangs fails here under its case name.
        ASSERT_TRUE(quorvel::testing::processEventsUntil([&] { return !lab.isReading(); })) << c.name;
        EXPECT_EQ(lab.font().family, c.family) << c.name;
        // The placeholder carries the same evidence level as a parsed font, so the family is what
        // tells the two outcomes apart.
        EXPECT_EQ(lab.font().evidenceLevel, "fileMetadata") << c.name;
        if (!editorShotDir().isEmpty()) {
            QDir().mkpath(editorShotDir());
            lab.show();
            editorSettle();
            // The case name becomes the file name: "a font file" is saved as
            // font-lab-a-font-file.png.
            lab.grab().save(QDir(editorShotDir()).filePath(QStringLiteral("font-lab-%1.png").arg(QString::fromLatin1(c.name).replace(' ', '-'))));
        }
    }
}

// The limit on the specimen text counts UTF-8 bytes, not characters. Saving hands the edited
// record to the callback once; cancelling or exceeding the limit leaves the callback uncalled.
TEST(FontEditor, SavingCancellingAndTheTextLimit)
{
    const FontElementData dejavu = editorRecord(kEditorDejaVu);
    struct Case {
        const char* name;
        QString text;
        bool save;
        bool saved;
    };
    // The accented letter is one QChar but two UTF-8 bytes, so the texts measure 8190 + 2 = 8192
    // and 8191 + 2 = 8193 bytes. Counted in characters they would be 8191 and 8192, and a limit of
    // 8192 would let both through.
    const std::vector<Case> cases{
        {"8192 bytes saved", QString(8190, 'a') + QStringLiteral("\u00e9"), true, true},
        {"8193 bytes cannot be saved", QString(8191, 'a') + QStringLiteral("\u00e9"), true, false},
        {"cancel saves nothing", QStringLiteral("changed"), false, false},
    };
    for (const Case& c : cases) {
        int calls = 0;
        FontElementData received;
        // Counting the calls tells a callback that never ran from one that ran with an unchanged
        // record, and would also show a double save.
        FontEditorSheet sheet(dejavu, [&](const FontElementData& font) {
            ++calls;
            received = font;
        });
        // The draft is replaced as a whole, so the text is changed on a copy and the rest of the
        // record goes back as it was.
        FontElementData draft = sheet.draft();
        draft.settings.text = c.text;
        sheet.setDraft(draft);
        QAbstractButton* button = sheet.findChild<QAbstractButton*>(c.save ? "save" : "cancel");
        ASSERT_TRUE(button) << c.name;
        // For the 8193-byte text the click still goes to the save button. The test asks only that
        // nothing is saved, not how the sheet prevents it.
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(calls, c.saved ? 1 : 0) << c.name;
        if (c.saved) {
            EXPECT_EQ(received.settings.text, c.text) << c.name;
        }
    }
}

TEST(FontEditor, SourceLinksOpenOnlyWebAddresses)
{
    struct Case {
        std::optional<QString> source;
        bool openable;
    };
    const std::vector<Case> cases{
        {std::nullopt, false},
        {QStringLiteral("https://fonts.google.com/specimen/Inter"), true},
        {QStringLiteral("HTTP://example.com/font.ttf"), true},
        {QStringLiteral("file:///etc/passwd"), false},
        {QStringLiteral("javascript:alert(1)"), false},
        {QStringLiteral("ftp://host/x.ttf"), false},
        {QStringLiteral("https://"), false},
        {QStringLiteral("not a url"), false},
    };
    // Only the presence of a result is compared; the address that comes back is not examined.
    for (const Case& c : cases)
        EXPECT_EQ(FontEditorSheet::openableSource(c.source).has_value(), c.openable) << c.source.value_or("<none>").toStdString();
}

// Follows one axis from the font file through its slider into the draft and on to the copied CSS.
TEST(FontEditor, AxisRowsAndCopyCss)
{
    FontElementData inter = editorRecord(kEditorInter);
    inter.settings.text = QStringLiteral("Weight");
    FontEditorSheet sheet(inter, {});
    sheet.resize(1000, 720);
    // Relies on the file's first face having a wght axis, since the search result is dereferenced
    // directly.
    const FontAxis weight = *std::find_if(inter.faces[0].axes.begin(), inter.faces[0].axes.end(),
                                          [](const FontAxis& a) { return a.tag == u"wght"; });
    // A freshly parsed record reads the weight at the font's own default, before any slider has
    // moved.
    EXPECT_EQ(FontEditorSheet::axisValue(inter, weight), weight.defaultValue);
    // An axis row carries the axis's display name as its object name, while the draft stores the
    // value under the four-letter tag.
    QWidget* row = sheet.findChild<QWidget*>(weight.name);
    ASSERT_TRUE(row);
    QSlider* slider = row->findChild<QSlider*>("slider");
    ASSERT_TRUE(slider);
    // The slider counts in integers of its own, so the check is made in axis units: its far end
    // must land exactly on the axis maximum, with no rounding loss.
    slider->setValue(slider->maximum());
    EXPECT_EQ(sheet.draft().settings.axes.value("wght"), weight.maximum);
    EXPECT_EQ(FontEditorSheet::captionFor(sheet.draft()), "VARIABLE TYPEFACE / LIVE SPECIMEN");

    QDoubleSpinBox* size = sheet.findChild<QWidget*>("Size")->findChild<QDoubleSpinBox*>("field");
    // 300 is above the largest size the editor takes, so the draft ends up with 240.
    size->setValue(300);
    EXPECT_EQ(sheet.draft().settings.size, 240);

    // The CSS travels through the real clipboard and must equal what the draft itself produces,
    // which ties the pane's copy of the draft to the sheet's.
    sheet.previewPane()->copyCss();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), sheet.draft().css());
    // arg() prints a whole number without a fraction, so the ".0" comes from the pattern: a
    // maximum of 900 would be looked for as "wght" 900.0.
    EXPECT_TRUE(sheet.draft().css().contains(QStringLiteral("\"wght\" %1.0").arg(weight.maximum)));

    if (!editorShotDir().isEmpty()) {
        QDir().mkpath(editorShotDir());
        sheet.show();
        for (const QString& mode : {QStringLiteral("Specimen"), QStringLiteral("Waterfall"), QStringLiteral("Styles")}) {
            sheet.previewPane()->setMode(mode);
            // The first settle returns at once if nothing is resolving yet. The short wait lets
            // queued events run, and the second settle covers whatever they started.
            editorSettle();
            QTest::qWait(1);
            editorSettle();
            sheet.grab().save(QDir(editorShotDir()).filePath(QStringLiteral("font-editor-%1.png").arg(mode)));
        }
    }
}

// The wheel scrolls the settings panel when it passes over a control the
// user has not picked: no setting changes on its way. A control that has
// focus takes the wheel as before.
TEST(FontEditor, TheWheelScrollsThePanelUntilAControlHasFocus)
{
    FontElementData inter = editorRecord(kEditorInter);
    FontEditorSheet sheet(inter, {});
    // The low height makes the settings taller than the panel; the assertion on the scroll bar's
    // maximum below confirms it.
    sheet.resize(1000, 420);
    sheet.show();
    // hasFocus() is true only inside the active window, so the second half of each round depends
    // on this activation.
    QApplication::setActiveWindow(&sheet);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    QScrollArea* panel = sheet.findChild<QScrollArea*>();
    ASSERT_TRUE(panel);
    QScrollBar* bar = panel->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the panel must scroll for this test";

    // Reduces the three kinds of control to one comparable number. Whatever is neither a combo box
    // nor a slider is taken to be a number field, so the cases may hold only these kinds.
    auto value = [](QWidget* control) -> double {
        if (auto* combo = qobject_cast<QComboBox*>(control))
            return combo->currentIndex();
        if (auto* slider = qobject_cast<QSlider*>(control))
            return slider->value();
        return qobject_cast<QDoubleSpinBox*>(control)->value();
    };
    // One wheel notch is 120 units, and a negative delta scrolls down, so positive steps go down
    // and negative ones up. sendEvent delivers at once, and QApplication passes a wheel event that
    // the control ignores up to its parents, so the scroll area can receive it.
    auto turn = [](QWidget* control, int steps) {
        const QPoint centre = control->rect().center();
        QWheelEvent wheel(centre, control->mapToGlobal(centre), QPoint(), QPoint(0, -120 * steps), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(control, &wheel);
    };
    QWidget* size = sheet.findChild<QWidget*>("Size");
    ASSERT_TRUE(size);
    struct Case {
        const char* name;
        QWidget* control;
    };
    const std::vector<Case> cases{
        {"the style menu", sheet.findChild<QComboBox*>("style")},
        {"the alignment menu", sheet.findChild<QComboBox*>("alignment")},
        {"a slider", size->findChild<QSlider*>("slider")},
        {"a number field", size->findChild<QDoubleSpinBox*>("field")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.control);
        panel->ensureWidgetVisible(c.control);
        // Takes focus off the controls, including the one the previous round focused; otherwise
        // the first turn would test the wrong state.
        sheet.setFocus();
        const int scrolled = bar->value();
        const double before = value(c.control);
        // A panel already at its bottom cannot move further down, so there the wheel turns up.
        // Without this choice the check that the panel moved would fail for controls near the end.
        turn(c.control, bar->value() == bar->maximum() ? -1 : 1);
        EXPECT_EQ(value(c.control), before) << "the setting changed under a passing wheel";
        EXPECT_NE(bar->value(), scrolled) << "the panel did not scroll";

        if (auto* combo = qobject_cast<QComboBox*>(c.control); combo && combo->count() < 2)
            continue; // one choice: nothing a wheel could change
        // The first turn scrolled the panel, so the control is brought back into view before it
        // gets focus.
        panel->ensureWidgetVisible(c.control);
        c.control->setFocus();
        ASSERT_TRUE(c.control->hasFocus());
        const double unfocused = value(c.control);
        turn(c.control, 1);
        // A menu on its last entry does not change when the wheel turns down, for example, so the
        // other direction is tried before the control is judged to ignore the wheel.
        if (value(c.control) == unfocused) // already at the end that way
            turn(c.control, -1);
        EXPECT_NE(value(c.control), unfocused) << "a control with focus ignores the wheel";
    }
}

// Works on the record alone, without a sheet. The text, size and colours are moved off their
// defaults first so that the reset has something to undo.
TEST(FontEditor, ColourButtonsAndReset)
{
    FontElementData font = editorRecord(kEditorDejaVu);
    font.settings.text = QStringLiteral("words");
    font.settings.size = 72;
    FontEditorSheet::applyDark(font.settings);
    EXPECT_EQ(font.settings.background, (NoteColor{0.12, 0.13, 0.16}));
    EXPECT_EQ(font.settings.foreground, (NoteColor{0.94, 0.93, 0.90}));
    // The chosen face is remembered because a reset keeps it: the text returns to the family name,
    // the size from 72 to 48 and the colours to the light pair's paper, but the face stays.
    const QString face = font.settings.faceID;
    FontEditorSheet::applyReset(font);
    EXPECT_EQ(font.settings.text, "DejaVu Sans");
    EXPECT_EQ(font.settings.size, 48);
    EXPECT_EQ(font.settings.faceID, face);
    EXPECT_EQ(font.settings.background, (NoteColor{0.98, 0.976, 0.965}));
}


// Answers the colour dialog a well opens (it runs modally) with `colour`,
// or cancels it when none is given; reports whether the picker's unused
// custom-colour grid was hidden.
void answerColourDialog(std::optional<QColor> colour, bool* customGridHidden)
{
    // The dialog spins its own event loop while it is open, so a zero timer queued beforehand
    // fires inside that loop, when the dialog is the active modal widget. The flag is written from
    // there, so the caller's variable must still be alive then.
    QTimer::singleShot(0, [colour, customGridHidden] {
        auto* dialog = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
        ASSERT_TRUE(dialog);
        bool hidden = true;
        for (QLabel* label : dialog->findChildren<QLabel*>()) {
            // These labels are internal to Qt's dialog and can be found only by their text.
            // Passing it through the dialog's own tr() keeps the match working in a translated
            // interface.
            if (label->text() == QColorDialog::tr("&Custom colors") && label->isVisible())
                hidden = false;
        }
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            if (button->text() == QColorDialog::tr("&Add to Custom Colors") && button->isVisible())
                hidden = false;
        }
        *customGridHidden = hidden;
        // Both branches close the dialog; until one of them runs, the click that opened it does
        // not return.
        if (colour) {
            dialog->setCurrentColor(*colour);
            dialog->accept();
        } else {
            dialog->reject();
        }
    });
}

TEST(FontEditor, InkAndPaperWellsEditTheColours)
{
    FontElementData font = editorRecord(kEditorDejaVu);
    FontEditorSheet sheet(font, {});
    sheet.show();
    struct Case {
        const char* well;
        std::optional<QColor> picked;
        NoteColor ink;
        NoteColor paper;
    };
    const NoteColor ink = font.settings.foreground;
    const NoteColor paper = font.settings.background;
    // Converted from the same QColor values that the dialog is given, so no colour fraction has to
    // be written out by hand.
    const NoteColor red = NoteColor::fromColor(Color::fromQColor(QColor(200, 30, 40)));
    const NoteColor blue = NoteColor::fromColor(Color::fromQColor(QColor(10, 20, 230)));
    // The rounds share one sheet and build on each other. Cancelling the second must leave the red
    // ink from the first and the original paper, and the third changes the paper while the ink
    // stays red.
    const std::vector<Case> cases{
        {"Ink", QColor(200, 30, 40), red, paper},
        {"Paper", std::nullopt, red, paper},
        {"Paper", QColor(10, 20, 230), red, blue},
    };
    // Had the font started with this red, the first round would pass without any change.
    ASSERT_NE(ink, red);
    for (const Case& c : cases) {
        QApplication::processEvents();
        // Looked up again each round, so the test does not depend on the wells surviving an
        // earlier edit.
        auto* well = sheet.findChild<QPushButton*>(c.well);
        ASSERT_TRUE(well) << c.well;
        bool customGridHidden = false;
        // Must be queued before the click, because mouseClick blocks until the dialog has closed.
        answerColourDialog(c.picked, &customGridHidden);
        QTest::mouseClick(well, Qt::LeftButton);
        QApplication::processEvents();
        EXPECT_TRUE(customGridHidden) << c.well;
        EXPECT_EQ(sheet.draft().settings.foreground, c.ink) << c.well;
        EXPECT_EQ(sheet.draft().settings.background, c.paper) << c.well;
        EXPECT_EQ(sheet.previewPane()->draft().settings.foreground, c.ink) << "the preview follows at once";
    }
    QApplication::processEvents();
    // name() writes the colour as hex, here #0a14e6 for 10, 20, 230, and the well's style sheet
    // must contain that text.
    EXPECT_TRUE(sheet.findChild<QPushButton*>("Paper")->styleSheet().contains(blue.color().toQColor().name()))
        << "the well shows its colour";
    if (!editorShotDir().isEmpty()) {
        QDir().mkpath(editorShotDir());
        editorSettle();
        sheet.grab().save(QDir(editorShotDir()).filePath(QStringLiteral("font-editor-wells.png")));
    }
}

// Walks through the licence group of one sheet in order: collapsed, opened, laid out, scrolled,
// ticked and unticked. Later steps rely on the state that earlier ones left, such as the opened
// group.
TEST(FontEditor, LicenseAndSharingGroup)
{
    FontElementData dejavu = editorRecord(kEditorDejaVu);
    // Clears the permission so that the sheet starts from the absent state, which is distinct from
    // both true and false.
    dejavu.redistributionPermission.reset();
    ASSERT_FALSE(dejavu.faces.isEmpty());
    // An empty licence would leave nothing to compare or scroll further down.
    ASSERT_FALSE(dejavu.faces[0].license.isEmpty());
    FontEditorSheet sheet(dejavu, {});
    sheet.show();
    QApplication::processEvents();
    auto* disclosure = sheet.findChild<QToolButton*>("licenceDisclosure");
    ASSERT_TRUE(disclosure);
    // Qt reads a single ampersand in a button's text as a shortcut marker, so it is doubled there;
    // the accessible name is plain text and keeps one.
    EXPECT_EQ(disclosure->text(), QStringLiteral("License && sharing")) << "shown with its ampersand";
    EXPECT_EQ(disclosure->accessibleName(), QStringLiteral("License & sharing"));
    QWidget* content = sheet.findChild<QWidget*>("licenceContent");
    ASSERT_TRUE(content);
    // isVisible() also needs every ancestor to be shown, so this and the check after the click
    // mean something only because the sheet was shown above.
    EXPECT_FALSE(content->isVisible()) << "collapsed at start";
    QTest::mouseClick(disclosure, Qt::LeftButton);
    EXPECT_TRUE(content->isVisible());

    auto* licence = sheet.findChild<QPlainTextEdit*>("licence");
    ASSERT_TRUE(licence);
    EXPECT_EQ(licence->toPlainText(), dejavu.faces[0].license) << "the face's licence, verbatim";
    EXPECT_TRUE(licence->isReadOnly());
    EXPECT_TRUE(licence->textInteractionFlags() & Qt::TextSelectableByMouse);
    // The long licence keeps the column's other rows apart.
    QApplication::processEvents();
    QWidget* words = sheet.findChild<QWidget*>("words");
    ASSERT_TRUE(words);
    // Without this flag the position check would pass silently if no button were called Title.
    bool presetFound = false;
    for (QAbstractButton* preset : sheet.findChildren<QAbstractButton*>()) {
        if (preset->text() == u"Title") {
            presetFound = true;
            const QPoint presetTop = preset->mapTo(&sheet, QPoint(0, 0));
            // Both points are mapped into the sheet's coordinates to be comparable. A y equal to
            // the height is the first row below the widget, so touching edges count as apart.
            const QPoint wordsBottom = words->mapTo(&sheet, QPoint(0, words->height()));
            EXPECT_GE(presetTop.y(), wordsBottom.y()) << "the presets sit under the words, not over them";
        }
    }
    EXPECT_TRUE(presetFound);
    // Nothing in the column is wider than the column.
    QWidget* column = licence->parentWidget();
    // A QScrollArea holds its content inside a viewport widget, so the column is the ancestor
    // whose grandparent is the scroll area. The walk ends with null if there is none.
    while (column && !qobject_cast<QScrollArea*>(column->parentWidget() ? column->parentWidget()->parentWidget() : nullptr))
        column = column->parentWidget();
    ASSERT_TRUE(column);
    // The minimum width follows the neediest row, so one long label that does not wrap could push
    // it past 288.
    EXPECT_LE(column->minimumSizeHint().width(), 288) << "no sideways scrolling";
    // The visible words sit in a separate label, so the box needs the same words as its accessible
    // name for a screen reader to announce.
    auto* share = sheet.findChild<QCheckBox*>("sharePermission");
    ASSERT_TRUE(share);
    EXPECT_EQ(share->accessibleName(), QStringLiteral("I have permission to share these font files"));
    auto* shareText = sheet.findChild<QLabel*>("sharePermissionText");
    ASSERT_TRUE(shareText);
    EXPECT_EQ(shareText->text(), QStringLiteral("I have permission to share these font files"));
    EXPECT_FALSE(share->isChecked()) << "an absent permission reads as off";
    auto* rule = sheet.findChild<QLabel*>("shareRule");
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->text(), QStringLiteral("Shared boards keep the specimen settings and font identity. Font files are omitted."));

    // The licence scrolls in its box: the scroll bar is a handle on a clear
    // track, with no arrow squares at its ends.
    {
        // A grab paints only what lies inside the viewport, so the licence is scrolled into view
        // before its pixels are examined.
        for (QScrollArea* area : sheet.findChildren<QScrollArea*>()) {
            if (area->isAncestorOf(licence))
                area->ensureWidgetVisible(licence, 0, 40);
        }
        QApplication::processEvents();
        QScrollBar* bar = licence->verticalScrollBar();
        ASSERT_TRUE(bar->isVisible()) << "the licence is longer than its box";
        ASSERT_EQ(bar->value(), 0);
        // The bar as its style lays it out: no arrow buttons at its ends,
        // a slim handle on the track.
        QStyleOptionSlider option;
        // A scroll bar's own initStyleOption is protected, so the option is filled by hand. The
        // range, position and page step decide where the style puts the handle and how long it is.
        option.initFrom(bar);
        option.orientation = Qt::Vertical;
        option.minimum = bar->minimum();
        option.maximum = bar->maximum();
        option.sliderPosition = bar->sliderPosition();
        option.sliderValue = bar->value();
        option.singleStep = bar->singleStep();
        option.pageStep = bar->pageStep();
        option.subControls = QStyle::SC_All;
        const auto part = [&](QStyle::SubControl control) { return bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, control, bar); };
        EXPECT_TRUE(part(QStyle::SC_ScrollBarSubLine).isEmpty()) << "an arrow square at the top";
        EXPECT_TRUE(part(QStyle::SC_ScrollBarAddLine).isEmpty()) << "an arrow square at the bottom";
        const QRect handle = part(QStyle::SC_ScrollBarSlider);
        EXPECT_FALSE(handle.isEmpty());
        EXPECT_LE(bar->width(), 8) << "a slim bar";
        // Grabbed with the dark sheet under the box's translucent fill.
        const QImage shot = sheet.grab().toImage();
        const QPoint boxOrigin = licence->mapTo(&sheet, QPoint(0, 0));
        // Sampled just inside the box's top left corner, so the comparison uses the fill as it is
        // actually painted over the sheet.
        const QColor ground = shot.pixelColor(boxOrigin.x() + 6, boxOrigin.y() + 3);
        // The handle's rectangle is relative to the bar, so it is shifted by the bar's position in
        // the sheet before it is looked up in the picture.
        EXPECT_GE(quorvel::testing::strongestContrast(shot, handle.translated(bar->mapTo(&sheet, QPoint(0, 0))), ground), 24)
            << "the handle shows on the dark box";
        if (!editorShotDir().isEmpty()) {
            QDir().mkpath(editorShotDir());
            shot.copy(QRect(boxOrigin, licence->size())).save(QDir(editorShotDir()).filePath(QStringLiteral("font-editor-licence-box.png")));
        }
    }

    // The box shows on the dark sheet before it is ticked, and after.
    const auto boxContrast = [&] {
        for (QScrollArea* area : sheet.findChildren<QScrollArea*>()) {
            if (area->isAncestorOf(share))
                area->ensureWidgetVisible(share, 0, 40);
        }
        QApplication::processEvents();
        const QImage shot = sheet.grab().toImage();
        const QRect box(share->mapTo(&sheet, QPoint(0, 0)), share->size());
        // Four pixels left of the box, at mid height, lies the surface around it, which the box
        // has to stand out from.
        const QColor ground = shot.pixelColor(box.left() - 4, box.center().y());
        return quorvel::testing::strongestContrast(shot, box, ground);
    };
    EXPECT_GE(boxContrast(), 80) << "unticked";
    QTest::mouseClick(share, Qt::LeftButton);
    EXPECT_GE(boxContrast(), 80) << "ticked";
    EXPECT_EQ(sheet.draft().redistributionPermission, std::optional<bool>(true));
    EXPECT_EQ(rule->text(), QStringLiteral("Font files will be included in shared boards."));
    if (!editorShotDir().isEmpty()) {
        QDir().mkpath(editorShotDir());
        editorSettle();
        // Scrolls each area to its end so that the picture shows the bottom of the column.
        for (QScrollArea* area : sheet.findChildren<QScrollArea*>())
            area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        QApplication::processEvents();
        sheet.grab().save(QDir(editorShotDir()).filePath(QStringLiteral("font-editor-licence.png")));
    }
    // Its words toggle it too.
    QTest::mouseClick(shareText, Qt::LeftButton);
    EXPECT_EQ(sheet.draft().redistributionPermission, std::optional<bool>(false)) << "switched off is false, not absent";
    EXPECT_EQ(rule->text(), QStringLiteral("Shared boards keep the specimen settings and font identity. Font files are omitted."));

    // A record without faces has no face details and no sharing group.
    FontEditorSheet bare(FontElementData::make(QStringLiteral("Fraunces"), {}, std::nullopt, QStringLiteral("cssDeclared")), {});
    // findChild also returns hidden widgets, so null means the group was never built, not merely
    // collapsed.
    EXPECT_FALSE(bare.findChild<QWidget*>("licenceGroup"));
    EXPECT_TRUE(bare.findChild<QPushButton*>("Ink"));
    EXPECT_TRUE(bare.findChild<QPushButton*>("Paper"));
}

} // namespace
} // namespace quorvel
