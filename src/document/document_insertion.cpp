/*
 * Turns imported content into canvas elements and works out where new elements and captured video
 * frames go. elementFor() gets a fresh element from bareElement(), which picks a builder by
 * payload type, then lays the copied card's settings, the paste origin and the annotations over
 * it. The builders return nullopt for input they turn down. New elements stay at (0, 0) until
 * layOutAround() writes positions into the caller's list, while capturedFrameCell() only computes
 * a rectangle.
 */
#include "document/document_insertion.h"
#include "document/exact_geometry.h"

#include "canvas_engine/canvas_grid.h"
#include "canvas_engine/canvas_spatial_index.h"
#include "elements/note_text_layout.h"
#include "values/web_address.h"
#include "values/canvas_imported_content.h"
#include "values/import_limits.h"
#include "values/youtube_video.h"
#include "platform/uuid_text.h"

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

// Both sides scale alike but are held at 1 or more, so a very thin picture gives up its
// proportions: 6400 x 10 at scale 0.05 becomes 320 x 1, not 320 x 0.5.
QSizeF scaledExtent(QSizeF pixelSize, double scale)
{
    return {std::max(pixelSize.width() * scale, 1.0), std::max(pixelSize.height() * scale, 1.0)};
}

CanvasElement newElement(QSizeF size, const CanvasElementKind& kind)
{
    CanvasElement element;
    element.position = QPointF(0, 0);
    element.size = size;
    element.kind = kind;
    return element;
}

std::optional<CanvasElement> imageElement(const QByteArray& data, QSizeF pixelSize)
{
    // The size check also guards imageExtent(), which divides by the longer side. The bytes are
    // not decoded here; pixelSize is taken as given.
    if (data.isEmpty() || !positiveFinite(pixelSize.width()) || !positiveFinite(pixelSize.height())) {
        return std::nullopt;
    }
    CanvasImageAsset asset;
    asset.id = makeUuid();
    asset.data = data;
    asset.pixelSize = pixelSize;
    return newElement(DocumentInsertion::imageExtent(pixelSize), CanvasElementKind::image(asset));
}

std::optional<CanvasElement> noteElement(const QString& text)
{
    // Trimming only decides whether the note is blank; the stored text keeps its outer whitespace.
    // The limit counts UTF-8 bytes, so an accented letter can use two.
    if (text.trimmed().isEmpty() || text.toUtf8().size() > ImportLimits::kMaxNoteBytes) {
        return std::nullopt;
    }
    return newElement(NoteTextLayout::size(text, NoteStyle()), CanvasElementKind::note(text));
}

std::optional<CanvasElement> videoElement(const CanvasVideoAsset& asset)
{
    if (!asset.isValid()) {
        return std::nullopt;
    }
    // The scale works in both directions: 1920 x 1080 gets 0.2 and 192 x 108 gets 2, and both end
    // at 384 x 216.
    const double longer = std::max(asset.pixelSize.width(), asset.pixelSize.height());
    const double scale = DocumentInsertion::longestVideoSide / longer;
    return newElement(scaledExtent(asset.pixelSize, scale), CanvasElementKind::video(asset));
}

std::optional<CanvasElement> paletteElement(const QList<Color>& colors)
{
    const auto count = colors.size();
    if (count < 1 || count > DocumentInsertion::maxPaletteColors) {
        return std::nullopt;
    }
    const QString name = count == 1 ? colors.first().hexRGB() : QStringLiteral("Pasted palette");
    // Up to nine colours take 48 each with a floor of 208: four would need 192 and get 208, nine
    // get 432. Ten to sixteen share a fixed 480.
    const double width = count <= 9 ? std::max(48.0 * static_cast<double>(count), 208.0) : 480.0;
    return newElement(QSizeF(width, 176), CanvasElementKind::palette(PaletteData::make(name, colors)));
}

std::optional<CanvasElement> fontElement(const FontElementData& data)
{
    if (!data.valid()) {
        return std::nullopt;
    }
    return newElement(QSizeF(360, 260), CanvasElementKind::font(data));
}

std::optional<CanvasElement> linkElement(const QUrl& url)
{
    if (!validWebURL(url.toString(QUrl::FullyEncoded))) {
        return std::nullopt;
    }
    LinkCardData card = LinkCardData::forURL(url);
    const bool videoSite = YouTubeVideo::fromURL(url).has_value();
    if (videoSite) {
        card.siteName = QStringLiteral("YouTube");
        card.title = QStringLiteral("YouTube video");
    }
    return newElement(videoSite ? QSizeF(480, 326) : QSizeF(320, 224), CanvasElementKind::link(card));
}

std::optional<CanvasElement> bareElement(const CanvasImportedContent& bare)
{
    // The payload type picks the branch at compile time. A type added to the variant without a
    // branch here still compiles and ends in nullopt, so its content would be dropped without
    // notice.
    return std::visit(
        [](const auto& payload) -> std::optional<CanvasElement> {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, CanvasImportedContent::Note>) {
                return noteElement(payload.text);
            } else if constexpr (std::is_same_v<T, CanvasImportedContent::Image>) {
                return imageElement(payload.data, payload.pixelSize);
            } else if constexpr (std::is_same_v<T, CanvasImportedContent::NamedImage>) {
                auto element = imageElement(payload.data, payload.pixelSize);
                if (element) {
                    element->originalFilename = payload.filename;
                }
                return element;
            } else if constexpr (std::is_same_v<T, CanvasVideoAsset>) {
                return videoElement(payload);
            } else if constexpr (std::is_same_v<T, CanvasImportedContent::Palette>) {
                return paletteElement(payload.colors);
            } else if constexpr (std::is_same_v<T, FontElementData>) {
                return fontElement(payload);
            } else if constexpr (std::is_same_v<T, CanvasImportedContent::Link>) {
                return linkElement(payload.url);
            } else {
                // Wrappers never reach here: the caller unwraps first.
                return std::nullopt;
            }
        },
        bare.payload());
}

// A card copied from a board comes back as it was: its size, turn, note
// style, labels and file name, and for the kinds whose payload travels whole
// (notes, palettes, fonts, links) that payload. Images and videos keep the
// asset the import just made, since the copied one belongs to another
// board, with the copied image's crop and the copied video's name.
void applyCopiedElement(CanvasElement& element, const CanvasElement& copied)
{
    using Case = CanvasElementKind::Case;
    const Case kind = element.kind.kindCase();
    // A copied card of another kind is ignored whole. Matching kinds are also what lets the code
    // below dereference the asset pointers without a null check.
    if (copied.kind.kindCase() != kind)
        return;
    if (positiveFinite(copied.size.width()) && positiveFinite(copied.size.height()))
        element.size = copied.size;
    if (std::isfinite(copied.rotation))
        element.rotation = copied.rotation;
    if (copied.noteStyle.isValid())
        element.noteStyle = copied.noteStyle;
    element.labels = copied.labels;
    if (kind == Case::Note || kind == Case::Palette || kind == Case::Font || kind == Case::Link)
        element.kind = copied.kind;
    if (kind == Case::Image) {
        const CanvasImageAsset& made = *element.kind.imageAsset();
        if (const std::optional<ImageCrop> crop = ImageCrop::effective(copied.kind.imageAsset()->crop))
            element.kind = CanvasElementKind::image(made.cropped(*crop));
    }
    if (kind == Case::Video && !copied.kind.videoAsset()->filename.isEmpty()) {
        CanvasVideoAsset made = *element.kind.videoAsset();
        made.filename = copied.kind.videoAsset()->filename;
        element.kind = CanvasElementKind::video(made);
    }
    if (copied.originalFilename)
        element.originalFilename = copied.originalFilename;
}

} // namespace

QSizeF DocumentInsertion::imageExtent(QSizeF pixelSize)
{
    // The cap of 1 stops enlargement: 640 x 480 gets scale 0.5 and becomes 320 x 240, while 100 x
    // 50 keeps its size. The longer side must be above zero, which imageElement() checks first and
    // other callers must ensure.
    const double longer = std::max(pixelSize.width(), pixelSize.height());
    return scaledExtent(pixelSize, std::min(longestImageSide / longer, 1.0));
}

std::optional<CanvasElement> DocumentInsertion::elementFor(const CanvasImportedContent& content)
{
    auto element = bareElement(content.content());
    if (!element) {
        return std::nullopt;
    }
    // Must run before the asset is read below, because applying the copy can replace the element's
    // kind and with it the asset that the annotations have to name.
    if (const std::optional<CanvasElement> copied = content.copiedElement()) {
        applyCopiedElement(*element, *copied);
    }
    element->pasteOrigin = content.pasteOrigin();
    const CanvasImageAsset* asset = element->kind.imageAsset();
    for (ElementAnnotation annotation : content.annotations()) {
        // The loop variable is a copy, so the content keeps its own annotation ids and converting
        // it again gives new ones.
        annotation.id = makeUuid();
        // Imported image annotations must point at the asset they now belong to.
        if (asset && annotation.anchor.target == QLatin1String("image")) {
            annotation.anchor.source = uuidText(asset->id);
        }
        element->annotations.append(annotation);
    }
    return element;
}

void DocumentInsertion::layOutAround(QList<CanvasElement>& elements, QPointF point)
{
    const qsizetype count = elements.size();
    if (count == 0) {
        return;
    }
    struct Row {
        qsizetype first;
        qsizetype count;
        double width;
        double height;
    };
    const qsizetype perRow = std::min<qsizetype>(count, elementsPerRow);
    QList<Row> rows;
    for (qsizetype first = 0; first < count; first += perRow) {
        Row row{first, std::min(perRow, count - first), 0, 0};
        for (qsizetype i = first; i < first + row.count; ++i) {
            row.width += elements[i].size.width();
            row.height = std::max(row.height, elements[i].size.height());
        }
        row.width += rowGap * static_cast<double>(row.count - 1);
        rows.append(row);
    }

    double widest = 0;
    double totalHeight = rowGap * static_cast<double>(rows.size() - 1);
    for (const Row& row : rows) {
        widest = std::max(widest, row.width);
        totalHeight += row.height;
    }

    // The widest row is centred on the point and the others share its left edge. Six 100 x 100
    // elements around (0, 0) make rows 496 and 232 wide, so both start at x -248, at y -116 and y
    // 16, before snapping.
    const double left = point.x() - widest / 2;
    double y = point.y() - totalHeight / 2;
    for (const Row& row : rows) {
        double x = left;
        for (qsizetype i = row.first; i < row.first + row.count; ++i) {
            // Only the stored position is snapped; x and y run on unsnapped, so rounding does not
            // add up along a row or from row to row.
            elements[i].position = QPointF(CanvasGrid::roundSnap(x), CanvasGrid::roundSnap(y));
            x += elements[i].size.width() + rowGap;
        }
        y += row.height + rowGap;
    }
}

// Tries frame-sized cells, spaced by rowGap, in growing rings around the spot right of the video.
// Space is judged against `elements` alone, so the video must be among them for its own area to
// count as taken.
std::optional<CanvasRect> DocumentInsertion::capturedFrameCell(const QList<CanvasElement>& elements,
                                                                const CanvasElement& video, QSizeF frameSize,
                                                                const std::optional<CanvasRect>& visibleBounds)
{
    const double fw = frameSize.width();
    const double fh = frameSize.height();
    const CanvasRect videoRect = CanvasRect::from(video.rect());
    // Snapping x up keeps the gap to the video from shrinking. The next line centres the frame
    // vertically: a video 216 high at y 0 and a frame 100 high give 58 before snapping.
    const double x0 = CanvasGrid::upSnap(videoRect.x + videoRect.width + rowGap);
    const double y0 = CanvasGrid::roundSnap(videoRect.y + (videoRect.height - fh) / 2);

    const CanvasSpatialIndex index(elements);
    const auto isFree = [&](const CanvasRect& candidate) {
        return index.query(candidate.grownBy(CanvasGrid::gap)).isEmpty();
    };

    std::optional<CanvasRect> outsideView;
    for (int ring = 0; ring < frameSearchRings; ++ring) {
        for (int i = -ring; i <= ring; ++i) {
            for (int j = -ring; j <= ring; ++j) {
                // Skips the inner cells that earlier rings have tried. Ring 0 is the start cell
                // alone, ring 1 the eight cells about it, and the five rings together cover 81
                // cells.
                if (std::max(std::abs(i), std::abs(j)) != ring) {
                    continue;
                }
                const CanvasRect candidate(CanvasGrid::upSnap(x0 + j * (fw + rowGap)),
                                           CanvasGrid::roundSnap(y0 + i * (fh + rowGap)), fw, fh);
                if (!isFree(candidate)) {
                    continue;
                }
                if (!visibleBounds || visibleBounds->contains(candidate)) {
                    return candidate;
                }
                // Keeps just the first free cell out of view, which lies in the nearest ring; it
                // is used only when no ring offers a visible one.
                if (!outsideView) {
                    outsideView = candidate;
                }
            }
        }
    }
    if (outsideView) {
        return outsideView;
    }

    // Everything around the video is taken: walk down its column, jumping
    // past whatever blocks each candidate.
    CanvasRect candidate(x0, y0, fw, fh);
    // At most one jump per element bounds the loop; a candidate still blocked after that gives
    // nothing. This walk does not consult visibleBounds.
    for (qsizetype moves = 0; !isFree(candidate); ++moves) {
        if (moves >= elements.size()) {
            return std::nullopt;
        }
        // Starting from the candidate's own y makes each jump go down by at least rowGap. Blockers
        // ending at 300 and 340 put the next try at 372 before snapping.
        double lowestBottom = candidate.y;
        for (const QUuid& id : index.query(candidate.grownBy(CanvasGrid::gap))) {
            if (const auto rect = index.rect(id)) {
                lowestBottom = std::max(lowestBottom, rect->maxY());
            }
        }
        candidate.y = CanvasGrid::upSnap(lowestBottom + rowGap);
    }
    return candidate;
}

} // namespace quorvel
