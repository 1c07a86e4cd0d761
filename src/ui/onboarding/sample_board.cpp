/*
 * Fills an empty board by way of the document's own import and update calls. Everything that can
 * refuse the job, the check for existing elements and the encoding of both pictures, runs before
 * the first insertion. Elements are then placed by their centres, and the id each insertion
 * returns is used to apply a note's style or the palette's name. Clearing the selection and
 * placing the camera come last.
 */
#include "ui/onboarding/sample_board.h"

#include "ui/onboarding/sample_art.h"

#include "document/canvas_document.h"
#include "elements/note_appearance_presets.h"
#include "platform/dates.h"
#include "values/canvas_imported_content.h"

namespace quorvel::SampleBoard {

namespace {

// A preset's look at the given size: its colours, no wrap, noise on, opaque.
NoteStyle look(int presetIndex, double fontSize, std::optional<double> wrapWidth = std::nullopt)
{
    const NoteAppearancePreset& preset = NoteAppearancePreset::all().at(presetIndex);
    NoteStyle style;
    style.background = preset.background;
    style.foreground = preset.foreground;
    style.fontSize = fontSize;
    style.wrapWidth = wrapWidth;
    style.noiseEnabled = true;
    style.transparentBackground = false;
    return style;
}

std::optional<QUuid> insertOne(CanvasDocument& document, const CanvasImportedContent& content, QPointF centre)
{
    const QList<QUuid> ids = document.insertImported({content}, centre);
    if (ids.isEmpty())
        return std::nullopt;
    return ids.first();
}

void note(CanvasDocument& document, const QString& text, QPointF centre, const NoteStyle& style)
{
    // The import takes only the text, so the look is applied in a second step by id, and skipped
    // if nothing was inserted.
    if (const std::optional<QUuid> id = insertOne(document, CanvasImportedContent::note(text), centre))
        document.updateNote(*id, std::nullopt, style);
}

ElementAnnotation sunPin()
{
    ElementAnnotation annotation;
    annotation.id = QUuid::createUuid();
    annotation.createdAt = referenceSeconds(QDateTime::currentDateTimeUtc());
    annotation.updatedAt = annotation.createdAt;
    annotation.body = QStringLiteral(
        "This is an annotation. It pins a thought to a spot and moves with the image. Press A, then click any element to add your own.");
    annotation.anchor.version = 1;
    annotation.anchor.target = QStringLiteral("image");
    // The first two values repeat the dune scene's sunX and sunY and must change with them: on the
    // 960 by 720 picture they fall at (652.8, 216), the centre of the sun.
    annotation.anchor.region = AnnotationRegion {0.68, 0.3, 0, 0};
    return annotation;
}

} // namespace

bool populate(CanvasDocument& document)
{
    if (!document.elements().isEmpty())
        return false;
    // Both pictures are encoded before the board is touched, so a failure of either cannot leave
    // it half filled.
    const std::optional<QByteArray> dune = SampleArt::png(SampleArt::dune());
    const std::optional<QByteArray> dusk = SampleArt::png(SampleArt::dusk());
    if (!dune || !dusk)
        return false;
    // These are positions in the preset list, so reordering that list changes the notes' looks.
    constexpr int kPaper = 0, kRose = 3, kMist = 4;
    const QSizeF pictureSize(SampleArt::size);

    note(document, QStringLiteral("Warm and quiet"), QPointF(-300, -300), look(kPaper, 28));
    insertOne(document,
              CanvasImportedContent::withAnnotations(
                  CanvasImportedContent::namedImage(*dune, pictureSize, QStringLiteral("dune-light.png")), {sunPin()}),
              QPointF(-460, -140));
    insertOne(document, CanvasImportedContent::namedImage(*dusk, pictureSize, QStringLiteral("slate-dusk.png")), QPointF(-100, -140));
    // Channels run from 0 to 1, so 0xD8 becomes 216 / 255, about 0.847. The first swatch is the
    // colour that the search note below tells the user to look for; change the two together.
    const QList<Color> swatches {{0xD8 / 255.0, 0xC7 / 255.0, 0xAE / 255.0, 1}, {0xB5 / 255.0, 0x83 / 255.0, 0x5A / 255.0, 1},
                                 {0x6B / 255.0, 0x6B / 255.0, 0x4A / 255.0, 1}, {0x2F / 255.0, 0x3A / 255.0, 0x33 / 255.0, 1}};
    if (const std::optional<QUuid> palette = insertOne(document, CanvasImportedContent::palette(swatches), QPointF(260, -140)))
        document.updatePalette(*palette, QStringLiteral("Dune palette"), std::nullopt);
    note(document, QStringLiteral("Click the sun-lit image to see its pin. Everything here is yours to move, edit or delete."),
         QPointF(-460, 130), look(kRose, 17, 300));
    note(document,
         QStringLiteral("Try Ctrl+F and search for warm, or color:#D8C7AE. Colors and text inside images are indexed for you."),
         QPointF(-100, 130), look(kMist, 17, 300));
    note(document,
         QStringLiteral("Save things now, sort later: drop links, images and text on the tray icon to collect them in the Waiting Room."),
         QPointF(260, 130), look(kRose, 17, 300));

    document.setSelection({});
    CanvasCamera camera = document.camera();
    // The x matches the middle of the three columns, centred at -460, -100 and 260.
    camera.position = QPointF(-100, -60);
    document.setCamera(camera);
    // Read back so that the zoom is added to the camera as the document now holds it.
    camera = document.camera();
    camera.zoom = 0.8;
    document.setCamera(camera);
    return true;
}

} // namespace quorvel::SampleBoard
