/*
 * Fetches one address and turns the answer into staged candidates. collect drives the rest: it
 * downloads the address, returns a single candidate when the bytes are an image, and otherwise has
 * parse list the page's pictures, which fetchImages downloads on several threads. The results are
 * then filtered in page order, merged by dedupe and placed behind a link candidate that borrows
 * one of them as its preview. No state outlives a call; the worker threads share only the locals
 * of fetchImages, which joins them before it returns.
 */
#include "ai/collect/candidate_extractor.h"
#include "platform/scaled_image_read.h"

#include "ai/collect/remote_fetcher.h"
#include "media/canvas_image_importer.h"
#include "platform/clock.h"
#include "platform/html/html_document.h"
#include "platform/sha256.h"
#include "search/types/reference_urls.h"
#include "values/canonical_text.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <thread>
#include <vector>

namespace quorvel {

namespace {

const QString kUnsupported = QStringLiteral("The URL is not a supported image or web page.");

RemoteFetchError unsupported()
{
    return RemoteFetchError(QStringLiteral("UNSUPPORTED_MEDIA"), kUnsupported);
}

// Both sides of the share image comparison in collect pass through here, so two spellings of one
// address can meet as the same text.
QString canonical(const QUrl& url)
{
    return canonicalReferenceURL(url.toString(QUrl::FullyEncoded));
}

QList<HtmlElement> selectAll(const HtmlDocument& document, const QString& selector)
{
    try {
        return document.select(selector);
    } catch (const HtmlError&) {
        return {}; // a selector the matcher rejects matches nothing
    }
}

// Decodes at most `maxEdge` pixels on the longer side, orientation applied.
std::optional<QImage> scaledImage(const QByteArray& bytes, int maxEdge)
{
    // The reader pulls from this buffer while it decodes, so the buffer is declared first and
    // outlives it.
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    reader.setAllocationLimit(1024); // MB; validated images are at most 100 megapixels
    // This is the stored size, before the orientation is applied, and it may be invalid when the
    // format does not tell its size up front.
    QSize size = reader.size();
    if (size.isValid()) {
        // The flag's bit is set in all four orientations that include a quarter turn, so the size
        // is swapped to the way the picture is shown.
        if (reader.transformation() & QImageIOHandler::TransformationRotate90)
            size.transpose();
        if (std::max(size.width(), size.height()) > maxEdge) {
            // A stored 4000 x 3000 picture with a quarter turn is shown as 3000 x 4000; for an
            // edge of 384 that gives 288 x 384, which is swapped back to 384 x 288 because the
            // reader scales before it turns.
            QSize scaled = size.scaled(maxEdge, maxEdge, Qt::KeepAspectRatio);
            // A very thin picture can scale down to nothing: 10000 x 10 at an edge of 384 gives a
            // height of 0, which is raised to 1.
            scaled = scaled.expandedTo(QSize(1, 1));
            if (reader.transformation() & QImageIOHandler::TransformationRotate90)
                scaled.transpose();
            requestScaledRead(reader, scaled);
        }
    }
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    // Catches pictures whose size was unknown before decoding, and readers that returned more than
    // was asked for.
    if (std::max(image.width(), image.height()) > maxEdge)
        image = image.scaled(maxEdge, maxEdge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

// Joins the first author found with the site name, in that order, or gives nothing when both are
// empty.
std::optional<QString> attributionOf(const HtmlDocument& document, const LinkPreviewMetadata& metadata)
{
    QStringList parts;
    // The selectors are tried in order of preference. An element with an empty content attribute
    // does not end the search, but only the first match of each selector is looked at.
    for (const char* selector : { "meta[name=author]", "meta[property=article:author]", "meta[name=twitter:creator]" }) {
        const QList<HtmlElement> found = selectAll(document, QString::fromLatin1(selector));
        if (found.isEmpty())
            continue;
        const QString author = found.first().attribute(QStringLiteral("content"));
        if (!author.isEmpty()) {
            parts.append(author);
            break;
        }
    }
    // A page that names the site as its own author gets the name once.
    if (!parts.contains(metadata.siteName))
        parts.append(metadata.siteName);
    parts.removeAll(QString());
    const QString joined = parts.join(QStringLiteral(" \u00B7 "));
    if (joined.isEmpty())
        return std::nullopt;
    return graphemePrefix(joined, 256);
}

// Whether an element's width and height attributes both read as whole
// numbers and one of them is under 160.
bool declaredSmall(const HtmlElement& element)
{
    // An element declared 640 by 90 is small, since one short side is enough. One with a missing
    // height or a width of "100%" is not, because its real size is unknown until the image is
    // fetched.
    bool wide = false;
    bool high = false;
    const int width = element.attribute(QStringLiteral("width")).toInt(&wide);
    const int height = element.attribute(QStringLiteral("height")).toInt(&high);
    return wide && high && (width <= 159 || height <= 159);
}

// Walks structured data depth first and appends image addresses in the order met, repeats
// included. The depth and the number found are tested on entry to each value; an array counts as a
// level, so an object listed in the root's @graph is at depth 2.
void visit(const QJsonValue& value, int depth, QStringList& found)
{
    if (depth > 5 || found.size() >= 24)
        return;
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        // A value may be a plain address, an object holding one, or a list of either, and all
        // three shapes are accepted. An object's url wins over its contentUrl.
        for (const char* key : { "image", "thumbnailUrl", "contentUrl" }) {
            const QJsonValue entry = object.value(QLatin1String(key));
            if (entry.isString()) {
                found.append(entry.toString());
            } else if (entry.isObject()) {
                const QJsonObject inner = entry.toObject();
                if (inner.value(QStringLiteral("url")).isString())
                    found.append(inner.value(QStringLiteral("url")).toString());
                else if (inner.value(QStringLiteral("contentUrl")).isString())
                    found.append(inner.value(QStringLiteral("contentUrl")).toString());
            } else if (entry.isArray()) {
                for (const QJsonValue& item : entry.toArray()) {
                    if (item.isString())
                        found.append(item.toString());
                    else if (item.isObject() && item.toObject().value(QStringLiteral("url")).isString())
                        found.append(item.toObject().value(QStringLiteral("url")).toString());
                }
            }
        }
        // These keys lead to nested items that may carry images of their own; other nested objects
        // are not searched.
        for (const char* key : { "@graph", "mainEntity", "associatedMedia" }) {
            if (object.contains(QLatin1String(key)))
                visit(object.value(QLatin1String(key)), depth + 1, found);
        }
    } else if (value.isArray()) {
        for (const QJsonValue& item : value.toArray())
            visit(item, depth + 1, found);
    }
}

// One page image fetched in parallel: its bytes and size, or nothing.
struct ImageResult {
    QByteArray bytes;
    QSizeF size;
    bool ok = false;
};

// Downloads the images on up to kParallelFetches threads and blocks until all are done. The result
// has one slot for each address, in the same order, so the caller can match them by index; a slot
// with ok false is an image that was skipped or failed.
std::vector<ImageResult> fetchImages(const QList<QUrl>& urls, const RemoteFetcher& fetcher, double minEdge, double deadline)
{
    // Sized in full before the threads start: each index is written by one thread, so the slots
    // need no lock, and the vector must not grow meanwhile.
    std::vector<ImageResult> results(size_t(urls.size()));
    std::atomic<qsizetype> next { 0 };
    const auto worker = [&] {
        // The atomic increment hands out each index once, so a fast worker takes more images
        // instead of waiting for a slow one.
        for (qsizetype index = next++; index < urls.size(); index = next++) {
            const double left = deadline - fetcher.clock().monotonicSeconds();
            // With a second or less left, a fetch is not worth starting. The loop still runs on,
            // which uses up the remaining indexes without fetching them.
            if (left <= 1)
                continue;
            // An exception that leaves a thread's function ends the whole process, so failures
            // have to stop here.
            try {
                // One image gets at most 15 seconds: with 40 left it may take 15, with 6 left it
                // may take 6.
                auto [bytes, size] = CandidateExtractor::image(urls[index], fetcher, minEdge, std::min(left, 15.0));
                results[size_t(index)] = { std::move(bytes), size, true };
            } catch (const std::exception&) {
                // refused, timed out, not an image or too small: left out
            }
        }
    };
    std::vector<std::thread> threads;
    const int count = int(std::min<qsizetype>(CandidateExtractor::kParallelFetches, urls.size()));
    threads.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        threads.emplace_back(worker);
    // The workers hold references to this function's locals, so they must end before it returns.
    for (std::thread& thread : threads)
        thread.join();
    return results;
}

// Fills the fields that follow from the bytes; page details are added by collect. sha256 is always
// set, which collect relies on when it dereferences it, while thumbnail and dhash stay empty if
// the bytes cannot be decoded.
StagedCandidate imageCandidate(const QByteArray& bytes, const QSizeF& size, const QString& imageURL)
{
    StagedCandidate candidate;
    candidate.kind = StagedCandidate::Kind::Image;
    candidate.imageURL = imageURL;
    candidate.data = bytes;
    candidate.pixelSize = size;
    candidate.sha256 = CandidateExtractor::sha256(bytes);
    candidate.thumbnail = CandidateExtractor::thumbnail(bytes, CandidateExtractor::kThumbnailEdge);
    candidate.dhash = CandidateExtractor::dhash(bytes);
    return candidate;
}

} // namespace

QString CandidateExtractor::sha256(const QByteArray& bytes)
{
    return sha256Hex(bytes);
}

// Gives a JPEG whose longer side is at most maxEdge, or nothing when decoding or encoding fails.
// Smaller pictures are not enlarged.
std::optional<QByteArray> CandidateExtractor::thumbnail(const QByteArray& bytes, int maxEdge)
{
    const std::optional<QImage> image = scaledImage(bytes, maxEdge);
    if (!image)
        return std::nullopt;
    // JPEG has no transparency, so a picture with an alpha channel is painted on a new canvas.
    // That canvas starts with undefined pixels and must be filled before anything is drawn.
    QImage flat = image->hasAlphaChannel() ? QImage(image->size(), QImage::Format_RGB32) : image->convertToFormat(QImage::Format_RGB32);
    if (image->hasAlphaChannel()) {
        flat.fill(Qt::white);
        QPainter painter(&flat);
        painter.drawImage(0, 0, *image);
    }
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(78);
    if (!writer.write(flat))
        return std::nullopt;
    return encoded;
}

// Describes the brightness pattern of a picture in 64 bits, so that resized or recompressed copies
// get hashes that differ in few bits. dedupe compares these.
std::optional<std::uint64_t> CandidateExtractor::dhash(const QByteArray& bytes)
{
    const std::optional<QImage> small = scaledImage(bytes, 64);
    if (!small)
        return std::nullopt;
    // Nine columns give eight neighbouring pairs in each of the eight rows, one pair for each bit.
    // The proportions are dropped on purpose, so every picture maps to the same grid.
    const QImage grey = small->convertToFormat(QImage::Format_RGB32)
                            .scaled(9, 8, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                            .convertToFormat(QImage::Format_Grayscale8);
    // The loop below reads up to column 8 of row 7, so any other size would take it out of bounds.
    if (grey.isNull() || grey.width() != 9 || grey.height() != 8)
        return std::nullopt;
    std::uint64_t hash = 0;
    // A bit is 1 where the right neighbour is brighter. A row of 10 20 20 5 9 9 3 4 8 gives
    // 10010011, or 0x93; the first row ends up in the highest byte.
    for (int row = 0; row < 8; ++row) {
        const uchar* line = grey.constScanLine(row);
        for (int column = 0; column < 8; ++column)
            hash = (hash << 1) | (line[column] < line[column + 1] ? 1u : 0u);
    }
    return hash;
}

// Picks the address with the highest score from a srcset list, or nothing when the list holds no
// entry. On a tie the earlier one stays.
std::optional<QString> CandidateExtractor::largest(const QString& srcset)
{
    std::optional<QString> best;
    double bestScore = 0;
    for (const QString& rawPiece : srcset.split(u',', Qt::SkipEmptyParts)) {
        QString piece = rawPiece;
        while (!piece.isEmpty() && (piece.front() == u' ' || piece.front() == u'\t'))
            piece.remove(0, 1);
        while (!piece.isEmpty() && (piece.back() == u' ' || piece.back() == u'\t'))
            piece.chop(1);
        const QStringList parts = piece.split(u' ', Qt::SkipEmptyParts);
        if (parts.isEmpty())
            continue;
        // An entry without a descriptor means 1x, as in HTML.
        const QString descriptor = parts.size() > 1 ? parts[1] : QStringLiteral("1x");
        bool ok = false;
        // The last character is the unit, so it is cut before the number is read. A descriptor
        // that does not parse counts as 1.
        double number = descriptor.left(descriptor.size() - 1).toDouble(&ok);
        if (!ok)
            number = 1;
        // Densities are scaled by 1000 to compare with widths. In "a.jpg 480w, b.jpg 1200w" the
        // scores are 480 and 1200, and in "a.jpg, b.jpg 2x" they are 1000 and 2000, so b.jpg wins
        // both times.
        const double score = descriptor.endsWith(u'w') ? number : 1000 * number;
        if (!best || score > bestScore) {
            best = parts[0];
            bestScore = score;
        }
    }
    return best;
}

QStringList CandidateExtractor::jsonImages(const QJsonValue& value)
{
    QStringList found;
    visit(value, 0, found);
    return found;
}

// Collects addresses in three passes: share image tags, structured data, then the picture
// elements. The order matters because the limit cuts from the end, so share images are the last to
// be lost.
CandidateExtractor::Page CandidateExtractor::parse(const QByteArray& bytes, const QUrl& baseURL, int limit, const QString& declaredCharset)
{
    const HtmlDocument document = HtmlDocument::parse(bytes, baseURL, declaredCharset);
    Page page;
    page.metadata = LinkPreviewParser::parse(document, baseURL);
    // Also remembers addresses that came after the limit was reached, so that a repeat is not
    // looked at again.
    QSet<QString> seen;

    // Every address found takes this path, which resolves it, filters it and records it once.
    const auto add = [&](const QString& text, const std::optional<QString>& alt) {
        const QString trimmed = text.trimmed();
        // Inline data has no address to fetch.
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1String("data:"), Qt::CaseInsensitive))
            return;
        const QUrl url = baseURL.resolved(QUrl(trimmed));
        if (!url.isValid() || url.isRelative())
            return;
        const QString scheme = url.scheme().toLower();
        // Only web addresses without a user name or password pass; RemoteFetcher would refuse the
        // others anyway.
        if ((scheme != u"http" && scheme != u"https") || !url.userName().isEmpty() || !url.password().isEmpty())
            return;
        // A guess from the path alone that this is page decoration: "/assets/logo-large.png" is
        // left out, while the same word in the host or the query has no effect.
        const QString path = url.path().toLower();
        if (path.endsWith(QLatin1String(".svg")) || path.contains(QLatin1String("sprite")) || path.contains(QLatin1String("favicon"))
            || path.contains(QLatin1String("/icons/")) || path.contains(QLatin1String("logo")))
            return;
        const QString absolute = url.toString(QUrl::FullyEncoded);
        if (!seen.contains(absolute)) {
            seen.insert(absolute);
            if (page.imageURLs.size() < limit)
                page.imageURLs.append(url);
        }
        // Runs for repeats too, so a later non-empty text replaces an earlier one: the alt of an
        // img wins over the share image's text when both have the same address.
        if (alt && !alt->isEmpty())
            page.alts.insert(absolute, alt->left(300));
    };

    for (const char* selector : { "meta[property=og:image]", "meta[property=og:image:url]", "meta[property=og:image:secure_url]",
                                  "meta[name=twitter:image]", "meta[property=twitter:image]" }) {
        for (const HtmlElement& element : selectAll(document, QString::fromLatin1(selector)))
            add(element.attribute(QStringLiteral("content")), page.metadata.imageAlt);
    }
    for (const HtmlElement& script : selectAll(document, QStringLiteral("script[type=application/ld+json]"))) {
        const QByteArray data = script.innerHtml().toUtf8();
        // Oversized scripts are skipped before the parser has to build them in memory.
        if (data.size() > kJsonLdBytes)
            continue;
        const QJsonDocument json = QJsonDocument::fromJson(data);
        if (json.isNull() || (!json.isObject() && !json.isArray()))
            continue;
        const QStringList found = jsonImages(json.isObject() ? QJsonValue(json.object()) : QJsonValue(json.array()));
        // One script gives at most 12 addresses, so a long product list cannot use up the whole
        // page limit.
        for (qsizetype i = 0; i < std::min<qsizetype>(12, found.size()); ++i)
            add(found[i], std::nullopt);
    }
    // Taken after the share tags and structured data, so that the comparison at the end sees just
    // what the elements add. An img that repeats the share image adds nothing, and such a page
    // still counts as metaOnly.
    const qsizetype before = page.imageURLs.size();
    for (const HtmlElement& element : selectAll(document, QStringLiteral("picture source[srcset], img"))) {
        const QString alt = element.attribute(QStringLiteral("alt"));
        if (declaredSmall(element))
            continue;
        // The largest srcset entry goes first, then data-src, where lazy-loading pages often keep
        // the real address, and src last, as it may be a placeholder. One element can add all
        // three if they differ.
        if (const auto best = largest(element.attribute(QStringLiteral("srcset"))))
            add(*best, alt);
        const QString dataSource = element.attribute(QStringLiteral("data-src"));
        if (!dataSource.isEmpty())
            add(dataSource, alt);
        add(element.attribute(QStringLiteral("src")), alt);
    }
    page.metaOnly = page.imageURLs.size() == before;
    page.attribution = attributionOf(document, page.metadata);
    return page;
}

// The bytes are returned as received, not encoded again. Throws when the fetch fails, when the
// bytes are no accepted image or when the image is too small.
std::pair<QByteArray, QSizeF> CandidateExtractor::image(const QUrl& url, const RemoteFetcher& fetcher, double minEdge, double timeout)
{
    const RemoteFetcher::Response response = fetcher.get(url, kImageAccept, kImageBytes, timeout);
    const auto valid = CanvasImageImporter::validatedImage(response.data);
    if (!valid)
        throw unsupported();
    const QSizeF size = valid->second;
    // The shorter side decides: with a minEdge of 200, a picture of 1000 x 150 is refused and one
    // of 200 x 200 passes.
    if (std::min(size.width(), size.height()) < minEdge)
        throw RemoteFetchError(QStringLiteral("TOO_SMALL"), QStringLiteral("Image is smaller than ") + QString::number(qint64(minEdge)) + QStringLiteral(" px."));
    return { response.data, size };
}

// Keeps the first of each group of like images in its place and lets a larger copy take over that
// place. Links pass through untouched.
QList<StagedCandidate> CandidateExtractor::dedupe(const QList<StagedCandidate>& candidates)
{
    QList<StagedCandidate> result;
    for (const StagedCandidate& candidate : candidates) {
        if (candidate.kind == StagedCandidate::Kind::Link) {
            result.append(candidate);
            continue;
        }
        StagedCandidate* duplicate = nullptr;
        for (StagedCandidate& kept : result) {
            if (kept.kind != StagedCandidate::Kind::Image)
                continue;
            // Content hashes decide only when both sides have one.
            const bool sameContent = kept.sha256 && candidate.sha256 && *kept.sha256 == *candidate.sha256;
            // The XOR leaves a 1 for each differing bit, so up to 6 differences in 64 count as the
            // same picture and 7 do not.
            const bool lookAlike = kept.dhash && candidate.dhash && std::popcount(*kept.dhash ^ *candidate.dhash) < 7;
            if (sameContent || lookAlike) {
                // The pointer stays good because nothing is appended to the result before it is
                // used.
                duplicate = &kept;
                break;
            }
        }
        if (!duplicate) {
            // More pixels win: 800 x 600 replaces 400 x 300, while an equal area leaves the
            // earlier one.
            result.append(candidate);
        } else if (duplicate->pixelSize.width() * duplicate->pixelSize.height() < candidate.pixelSize.width() * candidate.pixelSize.height()) {
            // Saved first because the assignment overwrites it; the kept place goes on under the
            // id it already had.
            const QString id = duplicate->id;
            *duplicate = candidate;
            duplicate->id = id;
        }
    }
    return result;
}

QList<StagedCandidate> CandidateExtractor::collect(const QUrl& url, const RemoteFetcher& fetcher, int maxCandidates, double minEdge,
                                                   double deadline)
{
    // The page itself gets between 2 and 15 seconds: 40 left gives 15, and a deadline already
    // passed still gives 2.
    const double left = std::clamp(deadline - fetcher.clock().monotonicSeconds(), 2.0, 15.0);
    const RemoteFetcher::Response response = fetcher.get(url, kPageAccept, kPageBytes, left);
    // The address after redirects, which may differ from the one asked for.
    const QString pageURL = canonical(response.url);
    const QString type = response.mimeType.value_or(QString());

    // The bytes decide, not the declared type: an image sent with a page's type is still taken as
    // an image, and a declared image that fails the check is refused.
    const auto valid = CanvasImageImporter::validatedImage(response.data);
    if (type.startsWith(QLatin1String("image/")) && !valid)
        throw unsupported();
    // An image address gives no link candidate, and minEdge is not applied, since the caller asked
    // for this very image.
    if (valid)
        return { imageCandidate(response.data, valid->second, pageURL) };
    // A missing type is let through and parsed as a page.
    if (!type.isEmpty() && !type.contains(QLatin1String("html")) && !type.contains(QLatin1String("xml")))
        throw unsupported();

    // Relative addresses on the page are resolved against the address it was finally served from.
    const Page page = parse(response.data, response.url, kPageImageLimit);

    // The icon is optional, so a failed fetch leaves it empty and the page is still collected.
    std::optional<QByteArray> favicon;
    if (page.metadata.faviconURL) {
        try {
            const RemoteFetcher::Response icon = fetcher.get(*page.metadata.faviconURL, QStringLiteral("image/*"), kFaviconBytes, 4);
            // Kept only when it is an image like any other.
            if (CanvasImageImporter::validatedImage(icon.data))
                favicon = icon.data;
        } catch (const RemoteFetchError&) {
            // no favicon
        }
    }

    // Three times the wanted number is tried, as some will fail, be too small or repeat: 8 wanted
    // means up to 24 fetched. The page limit of 48 caps this, so 20 wanted gives 48 at most and
    // not 60.
    const QList<QUrl> tried = page.imageURLs.mid(0, 3 * std::max(1, maxCandidates));
    const std::vector<ImageResult> fetched = fetchImages(tried, fetcher, minEdge, deadline);
    QList<StagedCandidate> images;
    QSet<QString> seen;
    // Goes in page order whatever order the downloads ended in. The count is reached before
    // near-duplicates are merged, so the final list can be shorter than maxCandidates.
    for (qsizetype index = 0; index < tried.size() && images.size() < maxCandidates; ++index) {
        const ImageResult& result = fetched[size_t(index)];
        if (!result.ok)
            continue;
        StagedCandidate candidate = imageCandidate(result.bytes, result.size, canonical(tried[index]));
        // Different addresses often serve identical bytes; dropping those here keeps them from
        // using up the count.
        if (seen.contains(*candidate.sha256))
            continue;
        seen.insert(*candidate.sha256);
        candidate.pageURL = pageURL;
        // Must be written the same way as the key in parse, or the alternative text is not found.
        const QString absolute = tried[index].toString(QUrl::FullyEncoded);
        if (page.alts.contains(absolute))
            candidate.alt = page.alts.value(absolute);
        candidate.attribution = page.attribution;
        candidate.title = page.metadata.title;
        images.append(std::move(candidate));
    }
    // Has to come before the preview is chosen, because preview points into this list.
    images = dedupe(images);

    StagedCandidate link;
    link.kind = StagedCandidate::Kind::Link;
    link.pageURL = pageURL;
    const StagedCandidate* preview = nullptr;
    // Looks for the page's own share image among those kept. If it failed or was replaced by a
    // larger copy from another address, the first image stands in.
    if (page.metadata.imageURL) {
        const QString share = canonical(*page.metadata.imageURL);
        for (const StagedCandidate& candidate : images) {
            if (candidate.imageURL == share) {
                preview = &candidate;
                break;
            }
        }
    }
    if (!preview && !images.isEmpty())
        preview = &images.first();
    // The preview's fields are copied, so the link does not depend on the image staying in the
    // list.
    if (preview) {
        link.imageURL = preview->imageURL;
        link.data = preview->data;
        link.pixelSize = preview->pixelSize;
        link.thumbnail = preview->thumbnail;
    }
    link.alt = page.metadata.imageAlt;
    link.attribution = page.attribution;
    link.title = page.metadata.title;
    link.subtitle = page.metadata.subtitle;
    link.siteName = page.metadata.siteName;
    link.faviconData = favicon;
    // One image or none, with nothing from the page's elements, suggests that the page's content
    // was not in its HTML, and the note tells the reader so.
    if (page.metaOnly && images.size() < 2)
        link.note = kMetaOnlyNote;

    QList<StagedCandidate> result { link };
    result += images;
    return result;
}

} // namespace quorvel
