/*
 * Turns a point or drag on a canvas element into an anchor, and later turns that anchor back into
 * a place on the element as it is then. make picks what was hit by the element's kind and stores a
 * region as fractions of that thing's own frame, so the anchor holds when the card is resized.
 * resolve rebuilds the same frame from the current element, maps the region back to fractions of
 * the whole card, and reports whether the content still matches the stored id, key or quote.
 * videoAnchor reworks an anchor for a moment in a video. The functions keep no state, so the two
 * directions agree only while they share partRect, contentRect and the key builders.
 */
#include "annotations/annotation_geometry.h"

#include "annotations/annotation_text_layout.h"
#include "platform/sha256.h"
#include "platform/uuid_text.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quorvel {

namespace AnnotationGeometry {

namespace {

// A longer selection is not quoted: make then leaves the anchor on the plain region over the card.
constexpr qsizetype kMaxQuotedUnits = 2048;
// Splits a link card by height: on a card 200 high the preview ends and the details begin at y =
// 96. make and partRect must use the same share, or a hit would be normalised over the wrong half.
constexpr double kLinkPreviewShare = 0.48;

using Case = CanvasElementKind::Case;

// An anchor that fails this is still placed by resolve as well as its region allows; outside the
// text branch it just cannot count as matching.
bool currentFormat(const AnnotationAnchor& anchor)
{
    static const QStringList targets { QStringLiteral("surface"), QStringLiteral("image"), QStringLiteral("text"),
        QStringLiteral("swatch"), QStringLiteral("video"), QStringLiteral("part") };
    return anchor.version == 1 && targets.contains(anchor.target);
}

QRectF frameOf(const CanvasElement& element)
{
    return QRectF(0, 0, element.size.width(), element.size.height());
}

// Contains with the right and bottom edges left out.
bool containsHalfOpen(const QRectF& r, QPointF p)
{
    // A point exactly on the right or bottom edge counts as outside, unlike with QRectF::contains.
    return p.x() >= r.left() && p.x() < r.right() && p.y() >= r.top() && p.y() < r.bottom();
}

QRectF fitted(QSizeF pixels, QSizeF frame)
{
    const double pw = pixels.width();
    const double ph = pixels.height();
    // The smaller ratio keeps the whole picture inside the frame, centred with bands on the other
    // axis: 400x200 pixels in a 100x100 frame scale by 0.25 to the rectangle (0, 25, 100, 50). The
    // floor of 1 avoids dividing by zero when the pixel size is empty.
    const double s = std::min(frame.width() / std::max(pw, 1.0), frame.height() / std::max(ph, 1.0));
    return QRectF(frame.width() / 2 - pw * s / 2, frame.height() / 2 - ph * s / 2, pw * s, ph * s);
}

// Identifies what the specimen shows: the face and the sample text. Changing either gives another
// key, so resolve stops matching older anchors. With no selected face the key begins with the bar.
std::optional<QString> fontKey(const CanvasElement& element)
{
    const FontElementData* font = element.kind.fontData();
    if (!font)
        return std::nullopt;
    const std::optional<FontFace> face = font->selectedFace();
    const QString faceKey = face ? face->hash + QLatin1Char(':') + QString::number(face->index) : QString();
    return faceKey + QLatin1Char('|') + font->settings.text;
}

std::optional<QString> linkKey(const CanvasElement& element, const std::optional<QString>& part)
{
    const LinkCardData* link = element.kind.linkData();
    if (!link)
        return std::nullopt;
    if (part == QStringLiteral("link.preview")) {
        // The file name alone is compared, so the same file under another directory keeps its key.
        // A file takes precedence over inline data, whose key is a hash of the bytes.
        if (link->imageFileURL)
            return QFileInfo(link->imageFileURL->path()).fileName();
        if (link->imageData)
            return sha256Hex(*link->imageData);
        return std::nullopt;
    }
    return link->title + QLatin1Char('|') + link->subtitle.value_or(QString());
}

// The region over `frame` carried back to the element and normalised there.
AnnotationRegion backToElement(const AnnotationRegion& r, const QRectF& frame, const CanvasElement& element)
{
    const QPointF origin(frame.x() + r.x * frame.width(), frame.y() + r.y * frame.height());
    std::optional<QPointF> end;
    if (!r.isPoint())
        end = origin + QPointF(r.width * frame.width(), r.height * frame.height());
    // A point is passed on without an end so that it stays a point. With a frame of (0, 25, 100,
    // 50) on a 100x100 card, a region y of 0 lands at 25 and comes back as 0.25.
    return region(origin, end, frameOf(element));
}

} // namespace

// Takes a point measured from the unrotated element's top left corner and turns it by degrees
// about the centre of rect. For rect (100, 100, 40, 20) and 90 degrees, (40, 10) is 20 right of
// the centre and ends 20 below it, at (120, 130).
QPointF world(QPointF p, const QRectF& rect, double rotation)
{
    const double a = rotation * std::numbers::pi / 180;
    const QPointF c = rect.center();
    const double dx = p.x() - rect.width() / 2;
    const double dy = p.y() - rect.height() / 2;
    return { c.x() + std::cos(a) * dx - std::sin(a) * dy, c.y() + std::sin(a) * dx + std::cos(a) * dy };
}

// The inverse of world: it rotates by the negated angle about the same centre, then shifts the
// origin back to the top left corner.
QPointF local(QPointF p, const QRectF& rect, double rotation)
{
    const double a = -rotation * std::numbers::pi / 180;
    const QPointF c = rect.center();
    const double dx = p.x() - c.x();
    const double dy = p.y() - c.y();
    return { std::cos(a) * dx - std::sin(a) * dy + rect.width() / 2, std::sin(a) * dx + std::cos(a) * dy + rect.height() / 2 };
}

// Expresses a point or a drag as fractions of f, whichever corner the drag began at. Over a
// 200x100 frame at the origin, a drag from (150, 20) to (50, 120) is first cut to (50, 100) and
// gives x 0.25, y 0.2, width 0.5, height 0.8.
AnnotationRegion region(QPointF start, std::optional<QPointF> end, const QRectF& f)
{
    const auto clampPoint = [&](QPointF p) {
        // std::clamp needs an upper bound no lower than its lower one, which a frame of negative
        // size would break; hence the max.
        return QPointF(std::clamp(p.x(), f.left(), std::max(f.left(), f.right())),
            std::clamp(p.y(), f.top(), std::max(f.top(), f.bottom())));
    };
    const QPointF a = clampPoint(start);
    const QPointF b = end ? clampPoint(*end) : a;
    const double w = f.width();
    const double h = f.height();
    // A degenerate frame has nothing to normalise over: its origin.
    if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h))
        return AnnotationRegion {};
    AnnotationRegion r;
    r.x = (std::min(a.x(), b.x()) - f.left()) / w;
    r.y = (std::min(a.y(), b.y()) - f.top()) / h;
    r.width = std::abs(b.x() - a.x()) / w;
    r.height = std::abs(b.y() - a.y()) / h;
    // A NaN coordinate passes through the clamp, so the results are tested as well as the frame.
    if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.width) || !std::isfinite(r.height))
        return AnnotationRegion {};
    return r;
}

QRectF partRect(const std::optional<QString>& part, const CanvasElement& element)
{
    const double w = element.size.width();
    const double h = element.size.height();
    if (part == QStringLiteral("link.preview"))
        return QRectF(0, 0, w, kLinkPreviewShare * h);
    if (part == QStringLiteral("link.details"))
        return QRectF(0, kLinkPreviewShare * h, w, (1 - kLinkPreviewShare) * h);
    // The specimen is inset 22 at either side, 76 at the top and 44 at the bottom. The floor of 1
    // keeps a frame to normalise over on a very small card.
    if (part == QStringLiteral("font.specimen"))
        return QRectF(22, 76, std::max(w - 44, 1.0), std::max(h - 120, 1.0));
    // An absent or unknown part stands for the whole card.
    return QRectF(0, 0, w, h);
}

// Where the picture is drawn inside the card. For a cropped image the crop's pixel size is fitted,
// not the full image's. Other kinds have no such rectangle, so callers check the kind before
// dereferencing the result.
std::optional<QRectF> contentRect(const CanvasElement& element)
{
    if (const CanvasImageAsset* image = element.kind.imageAsset()) {
        QSizeF pixels = image->pixelSize;
        if (const auto crop = ImageCrop::effective(image->crop))
            pixels = crop->pixelRect(image->pixelSize).size();
        return fitted(pixels, element.size);
    }
    if (const CanvasVideoAsset* video = element.kind.videoAsset())
        return fitted(video->pixelSize, element.size);
    return std::nullopt;
}

AnnotationAnchor make(const CanvasElement& element, QPointF start, std::optional<QPointF> end)
{
    const double W = element.size.width();
    const double H = element.size.height();
    AnnotationAnchor anchor;
    // The starting point for every kind: a region over the whole card, which stays when no case
    // below finds something more specific.
    anchor.region = region(start, end, frameOf(element));

    switch (element.kind.kindCase()) {
    case Case::Note: {
        const auto layout = AnnotationTextLayout::note(*element.kind.noteText(), element.noteStyle, W);
        const auto range = layout->range(start, end);
        if (range && range->length <= kMaxQuotedUnits) {
            anchor.target = QStringLiteral("text");
            anchor.part = QStringLiteral("note");
            anchor.text = AnnotationTextQuote::make(*element.kind.noteText(), *range);
        }
        break;
    }
    case Case::Palette: {
        const qsizetype n = element.kind.paletteData()->swatches.size();
        const double ratio = start.x() / W * double(n);
        // No swatch, a zero-width card or a point far off the card has no
        // column to pick: the surface anchor stays.
        if (n == 0 || !std::isfinite(ratio) || std::abs(ratio) > 1e15)
            break;
        // The column under the start point wins, even if the drag runs into others. With three
        // swatches on a card 300 wide, x = 150 gives ratio 1.5 and index 1; x = 300 gives 3 and is
        // held to 2.
        const qsizetype i = std::clamp<qsizetype>(qsizetype(std::trunc(ratio)), 0, n - 1);
        anchor.target = QStringLiteral("swatch");
        anchor.swatchID = element.kind.paletteData()->swatches[i].id;
        anchor.region = region(start, end, QRectF(W * double(i) / double(n), 0, W / double(n), H));
        break;
    }
    case Case::Font: {
        const QRectF specimen = partRect(QStringLiteral("font.specimen"), element);
        if (containsHalfOpen(specimen, start)) {
            anchor.target = QStringLiteral("part");
            anchor.part = QStringLiteral("font.specimen");
            anchor.source = fontKey(element);
            anchor.region = region(start, end, specimen);
        }
        break;
    }
    case Case::Image: {
        const QRectF shown = *contentRect(element);
        // A start in the bands beside the fitted picture keeps the region over the card.
        if (containsHalfOpen(shown, start)) {
            const CanvasImageAsset& image = *element.kind.imageAsset();
            anchor.target = QStringLiteral("image");
            anchor.source = uuidText(image.id);
            AnnotationRegion r = region(start, end, shown);
            if (const auto crop = ImageCrop::effective(image.crop)) {
                // Stored over the uncropped picture, so the anchor stays on the same detail when
                // the crop changes; resolve maps it back through the current crop. With a crop
                // starting at 0.25 and 0.5 wide, a displayed x of 0.5 is stored as 0.5 * 0.5 +
                // 0.25 = 0.5.
                r.x = r.x * crop->width + crop->x;
                r.y = r.y * crop->height + crop->y;
                r.width *= crop->width;
                r.height *= crop->height;
            }
            anchor.region = r;
        }
        break;
    }
    case Case::Video: break;
    case Case::Link: {
        const QString part = start.y() < kLinkPreviewShare * H ? QStringLiteral("link.preview")
                                                               : QStringLiteral("link.details");
        anchor.target = QStringLiteral("part");
        anchor.part = part;
        anchor.source = linkKey(element, part);
        anchor.region = region(start, end, partRect(part, element));
        break;
    }
    }
    // A drag that is flat in one direction has no area and becomes a point, placed at the smaller
    // x and y rather than where the drag began.
    if (anchor.region.width == 0 || anchor.region.height == 0) {
        anchor.region.width = 0;
        anchor.region.height = 0;
    }
    return anchor;
}

AnnotationResolution resolve(const AnnotationAnchor& anchor, const CanvasElement& element)
{
    const bool current = currentFormat(anchor);
    const QRectF whole = frameOf(element);
    AnnotationResolution result;
    QRectF frame = whole;
    AnnotationRegion r = anchor.region;
    bool matches = current;
    const QString& target = anchor.target;

    if (target == QStringLiteral("text")) {
        const QJsonValue unresolved = anchor.extra.value(QStringLiteral("unresolved"));
        // An anchor flagged this way keeps its stored region and is not searched for in the note
        // again.
        if (unresolved.isBool() && unresolved.toBool()) {
            result.region = anchor.region;
            result.matches = false;
            return result;
        }
        if (element.kind.noteText() && anchor.text) {
            const auto layout = AnnotationTextLayout::note(*element.kind.noteText(), element.noteStyle, whole.width());
            if (const auto range = layout->resolve(*anchor.text)) {
                const QList<QRectF> rects = layout->rects(*range);
                if (!rects.isEmpty()) {
                    result.rects = rects;
                    result.matches = true;
                    // The quoted text is marked by its rectangles; the region is reduced to a
                    // point at the middle of the first one.
                    result.region = region(rects.first().center(), std::nullopt, whole);
                    return result;
                }
            }
        }
        // The quote was not found or has no rectangles: the stored region is still placed over the
        // whole card, as a place without a match.
        matches = false;
    } else if (target == QStringLiteral("image") && element.kind.imageAsset()) {
        const CanvasImageAsset& image = *element.kind.imageAsset();
        frame = *contentRect(element);
        matches = current && anchor.source == uuidText(image.id);
        if (const auto crop = ImageCrop::effective(image.crop)) {
            if (const auto mapped = crop->toDisplay(anchor.region)) {
                r = *mapped;
            } else {
                r = AnnotationRegion { 0.5, 0.5, 0, 0 };
                matches = false;
                result.visible = false;
            }
        }
    } else if (target == QStringLiteral("swatch") && element.kind.paletteData()) {
        const auto& swatches = element.kind.paletteData()->swatches;
        const qsizetype n = swatches.size();
        qsizetype index = -1;
        for (qsizetype i = 0; i < n && anchor.swatchID; ++i) {
            // Looked up by id, so the anchor follows a swatch that was moved: third of four on a
            // card 400 wide gives the column from 200 to 300. If the swatch is gone, the region is
            // read over the whole card.
            if (swatches[i].id == *anchor.swatchID) {
                index = i;
                break;
            }
        }
        if (index >= 0)
            frame = QRectF(whole.width() * double(index) / double(n), 0, whole.width() / double(n), whole.height());
        else
            matches = false;
    } else if (target == QStringLiteral("part")) {
        frame = partRect(anchor.part, element);
        if (element.kind.fontData())
            matches = current && anchor.source && anchor.source == fontKey(element);
        else if (element.kind.linkData())
            matches = current && anchor.source == linkKey(element, anchor.part);
        else
            matches = false;
    } else if (target == QStringLiteral("video") && element.kind.videoAsset()) {
        const CanvasVideoAsset& video = *element.kind.videoAsset();
        frame = *contentRect(element);
        // A missing time counts as 0. A time past the end of the video fails the match but the
        // region is still mapped.
        matches = current && anchor.source == uuidText(video.id) && anchor.time.value_or(0) <= video.duration;
    } else if (target == QStringLiteral("image") || target == QStringLiteral("swatch")
        || target == QStringLiteral("video")) {
        matches = false;
    }

    result.region = backToElement(r, frame, element);
    result.matches = matches;
    return result;
}

AnnotationAnchor videoAnchor(const AnnotationAnchor& anchor, const CanvasElement& video, double time)
{
    // On a card without a video asset only the target and time change; the copied region and
    // source remain.
    AnnotationAnchor result = anchor;
    result.target = QStringLiteral("video");
    if (const CanvasVideoAsset* asset = video.kind.videoAsset()) {
        result.source = uuidText(asset->id);
        // An anchor already on the video has its region over the picture, and converting it again
        // would shift it.
        if (anchor.target != QStringLiteral("video")) {
            // Made over the card's frame; video anchors live over the picture.
            const QRectF whole = frameOf(video);
            const QRectF content = *contentRect(video);
            const QPointF start(anchor.region.x * whole.width(), anchor.region.y * whole.height());
            std::optional<QPointF> end;
            if (!anchor.region.isPoint())
                end = start + QPointF(anchor.region.width * whole.width(), anchor.region.height * whole.height());
            // For a picture at (0, 25, 100, 50) on a 100x100 card, a point at y 0.75 becomes 1. An
            // area from y 0 to 0.2 lies in the band above; both ends clamp to the picture's top
            // edge, leaving no height, so it collapses to a point as in make.
            result.region = region(start, end, content);
            if (result.region.width == 0 || result.region.height == 0)
                result.region.width = result.region.height = 0;
        }
    }
    result.time = time;
    return result;
}

} // namespace AnnotationGeometry

} // namespace quorvel
