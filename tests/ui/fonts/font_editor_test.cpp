#include "elements/font_importer.h"
#include "support/test_support.h"
#include "ui/canvas/font_specimen_source.h"
#include "ui/fonts/font_editor_sheet.h"
#include "ui/fonts/font_lab_window.h"
#include "ui/fonts/font_preview_pane.h"
#include "ui/fonts/font_tile_widget.h"

#include <QClipboard>
#include <QDir>
#include <QDoubleSpinBox>
#include <QGuiApplication>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quorvel {
namespace {

const QString kEditorDejaVu = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
const QString kEditorInter = QStringLiteral("/usr/share/fonts/truetype/inter-vf/Inter-roman.var.ttf");

FontElementData editorRecord(const QString& path)
{
    return FontImporter::parse(quorvel::testing::readFileBytes(path));
}

void editorSettle()
{
    quorvel::testing::processEventsUntil([] { return !FontSpecimenSource::shared().isResolving(); });
}

QString editorShotDir()
{
    return qEnvironmentVariable("QUORVEL_SHOT_DIR");
}

TEST(FontLab, ReadsOnlyRegularFontFilesOffTheMainThread)
{
    quorvel::testing::TempFolder folder;
    const QString fifo = folder.file("pipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    quorvel::testing::writeFileBytes(folder.file("note.txt"), "not a font");
    struct Case {
        const char* name;
        QString path;
        QString family;
    };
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
        ASSERT_TRUE(quorvel::testing::processEventsUntil([&] { return !lab.isReading(); })) << c.name;
        EXPECT_EQ(lab.font().family, c.family) << c.name;
        EXPECT_EQ(lab.font().evidenceLevel, "fileMetadata") << c.name;
        if (!editorShotDir().isEmpty()) {
            QDir().mkpath(editorShotDir());
            lab.show();
            editorSettle();
            lab.grab().save(QDir(editorShotDir()).filePath(QStringLiteral("font-lab-%1.png").arg(QString::fromLatin1(c.name).replace(' ', '-'))));
        }
    }
}

TEST(FontEditor, SavingCancellingAndTheTextLimit)
{
    const FontElementData dejavu = editorRecord(kEditorDejaVu);
    struct Case {
        const char* name;
        QString text;
        bool save;
        bool saved;
    };
    const std::vector<Case> cases{
        {"8192 bytes saved", QString(8190, 'a') + QStringLiteral("\u00e9"), true, true},
        {"8193 bytes cannot be saved", QString(8191, 'a') + QStringLiteral("\u00e9"), true, false},
        {"cancel saves nothing", QStringLiteral("changed"), false, false},
    };
    for (const Case& c : cases) {
        int calls = 0;
        FontElementData received;
        FontEditorSheet sheet(dejavu, [&](const FontElementData& font) {
            ++calls;
            received = font;
        });
        FontElementData draft = sheet.draft();
        draft.settings.text = c.text;
        sheet.setDraft(draft);
        QAbstractButton* button = sheet.findChild<QAbstractButton*>(c.save ? "save" : "cancel");
        ASSERT_TRUE(button) << c.name;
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
    for (const Case& c : cases)
        EXPECT_EQ(FontEditorSheet::openableSource(c.source).has_value(), c.openable) << c.source.value_or("<none>").toStdString();
}

TEST(FontEditor, AxisRowsAndCopyCss)
{
    FontElementData inter = editorRecord(kEditorInter);
    inter.settings.text = QStringLiteral("Weight");
    FontEditorSheet sheet(inter, {});
    sheet.resize(1000, 720);
    const FontAxis weight = *std::find_if(inter.faces[0].axes.begin(), inter.faces[0].axes.end(),
                                          [](const FontAxis& a) { return a.tag == u"wght"; });
    EXPECT_EQ(FontEditorSheet::axisValue(inter, weight), weight.defaultValue);
    QWidget* row = sheet.findChild<QWidget*>(weight.name);
    ASSERT_TRUE(row);
    QSlider* slider = row->findChild<QSlider*>("slider");
    ASSERT_TRUE(slider);
    slider->setValue(slider->maximum());
    EXPECT_EQ(sheet.draft().settings.axes.value("wght"), weight.maximum);
    EXPECT_EQ(FontEditorSheet::captionFor(sheet.draft()), "VARIABLE TYPEFACE / LIVE SPECIMEN");

    QDoubleSpinBox* size = sheet.findChild<QWidget*>("Size")->findChild<QDoubleSpinBox*>("field");
    size->setValue(300);
    EXPECT_EQ(sheet.draft().settings.size, 240);

    sheet.previewPane()->copyCss();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), sheet.draft().css());
    EXPECT_TRUE(sheet.draft().css().contains(QStringLiteral("\"wght\" %1.0").arg(weight.maximum)));

    if (!editorShotDir().isEmpty()) {
        QDir().mkpath(editorShotDir());
        sheet.show();
        for (const QString& mode : {QStringLiteral("Specimen"), QStringLiteral("Waterfall"), QStringLiteral("Styles")}) {
            sheet.previewPane()->setMode(mode);
            editorSettle();
            QTest::qWait(1);
            editorSettle();
            sheet.grab().save(QDir(editorShotDir()).filePath(QStringLiteral("font-editor-%1.png").arg(mode)));
        }
    }
}

TEST(FontEditor, ColourButtonsAndReset)
{
    FontElementData font = editorRecord(kEditorDejaVu);
    font.settings.text = QStringLiteral("words");
    font.settings.size = 72;
    FontEditorSheet::applyDark(font.settings);
    EXPECT_EQ(font.settings.background, (NoteColor{0.12, 0.13, 0.16}));
    EXPECT_EQ(font.settings.foreground, (NoteColor{0.94, 0.93, 0.90}));
    const QString face = font.settings.faceID;
    FontEditorSheet::applyReset(font);
    EXPECT_EQ(font.settings.text, "DejaVu Sans");
    EXPECT_EQ(font.settings.size, 48);
    EXPECT_EQ(font.settings.faceID, face);
    EXPECT_EQ(font.settings.background, (NoteColor{0.98, 0.976, 0.965}));
}

} // namespace
} // namespace quorvel
