// The sources of quorvel_add_references that use the network: staged
// candidates, inline image and page addresses, and web font families. All
// of a call's network work runs under one deadline.
#include "ai/tools/quorvel_add_references.h"

#include "ai/write/ai_client_name.h"
#include "ai/bridge/quorvel_mcp_failure.h"
#include "ai/collect/candidate_extractor.h"
#include "ai/collect/remote_fetcher.h"
#include "platform/clock.h"
#include "platform/main_thread.h"
#include "platform/process_pools.h"
#include "platform/uuid_text.h"
#include "search/types/reference_urls.h"
#include "values/youtube_video.h"
#include "elements/font_fetch.h"
#include "elements/font_import_error.h"
#include "elements/font_importer.h"
#include "elements/font_service_addresses.h"
#include "values/web_address.h"
#include "values/canonical_text.h"

#include <QPointer>
#include <QUnhandledException>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <variant>

namespace quorvel {

namespace {

// Upper bound in seconds for one fetch or font load. A load gets the smaller of this and what the
// call has left: with 40 seconds left it gets 15, with 6 left it gets 6.
constexpr double kFetchSeconds = 15;

// Every deadline path throws this same failure, so a refusal before the fetch and a load that ran
// out of time read alike in the reply.
QuorvelMCPFailure fetchTimeout()
{
    return QuorvelMCPFailure(QStringLiteral("FETCH_TIMEOUT"), QStringLiteral("The site did not respond in time."));
}

// The family's page on the catalogue site; every character outside the
// unreserved set is encoded, "/" included, so that a name never steers the
// path, and a space reads as "+".
std::optional<QUrl> catalogueAddress(const QString& family)
{
    // The space is exempted from encoding and then turned into "+". A plus sign in the name has
    // already become "%2B" by then, so the two cannot be confused: "A+B C/D" gives "A%2BB+C%2FD".
    const QByteArray encoded = QUrl::toPercentEncoding(family, " ").replace(' ', '+');
    const QUrl url(QStringLiteral("https://") + FontServiceHosts::current().catalogueSite + QStringLiteral("/specimen/")
                       + QString::fromLatin1(encoded),
                   QUrl::StrictMode);
    // An empty name would still form a valid address, that of the bare "/specimen/" path, so it is
    // refused separately.
    if (!url.isValid() || encoded.isEmpty())
        return std::nullopt;
    return url;
}

// The address is the one that delivered the font, which can be either of the two services; it ends
// up in the material's provenance.
struct LoadedFont {
    FontElementData font;
    QUrl address;
};

// The result of a fetch run off the main thread, or its error.
template <typename T>
using Fetched = std::variant<T, RemoteFetchError>;

} // namespace

// Matches on the dynamic type, so a caller can hold any std::exception. An error of another type
// gives nothing and the caller has to name it by other means.
std::optional<std::pair<QString, QString>> AddReferencesRun::fetchFailure(const std::exception& error)
{
    if (const auto* fetch = dynamic_cast<const RemoteFetchError*>(&error))
        return std::make_pair(fetch->code, fetch->message);
    return std::nullopt;
}

// Throws on the first check that fails: count, then address, then time. It does not count an
// address that passes; the caller does that when it starts the fetch. A malformed address
// therefore uses up none of the 12.
std::pair<QUrl, double> AddReferencesRun::inlineURL(const QString& text, const QString& key)
{
    if (network_.inlineURLs >= AddNetworkBudget::kMaxInlineURLs)
        throw QuorvelMCPFailure(QStringLiteral("BUDGET_EXCEEDED"),
                                QStringLiteral("At most 12 inline URLs per call; use quorvel_collect_from_url for more."));
    const auto url = validWebURL(text);
    if (!url)
        throw QuorvelMCPFailure(QStringLiteral("INVALID_ARGUMENT"), key + QStringLiteral(" must be an http(s) URL."));
    const double remaining = network_.remaining();
    // A fetch with a second or less left is not started, so the seconds handed back are always
    // above 1. With 0.8 left this refuses, with 1.5 left the fetch may take 1.5. The refused
    // address still counts towards the 12.
    if (remaining <= 1) {
        ++network_.inlineURLs;
        throw fetchTimeout();
    }
    return {*url, std::min(remaining, kFetchSeconds)};
}

// Needs no network, so it works on the material in place and reports by throwing. The caller must
// already know that candidate_id is a non-empty string, since the value is dereferenced unchecked.
// The lookup also takes the connection's id.
void AddReferencesRun::candidateSource(const AddItem& item, Material& material)
{
    const auto candidate = service_.stagedCandidate(*item.string(QStringLiteral("candidate_id")), call_.request.connectionID);
    if (!candidate)
        throw QuorvelMCPFailure(QStringLiteral("STAGING_EXPIRED"), QuorvelWriteService::kUnknownCandidateMessage);
    apply(*candidate, material);
}

// Must name the same keys that fetchSource branches on. A network source added to only one of the
// two would either never be fetched or fall through to the font branch.
bool AddReferencesRun::fetchesSource(const AddItem& item) const
{
    return item.string(QStringLiteral("image_url")) || item.string(QStringLiteral("page_url"))
           || item.string(QStringLiteral("font_family"));
}

// The order decides when several keys are present: with image_url and page_url together the image
// is fetched and the page serves only as provenance. The font branch is the fallback and
// dereferences font_family, so call this only when fetchesSource is true.
bool AddReferencesRun::fetchSource(const AddItem& item, Material material)
{
    if (item.string(QStringLiteral("image_url")))
        return imageSource(item, std::move(material));
    if (item.string(QStringLiteral("page_url")))
        return pageSource(item, std::move(material));
    return fontSource(item, std::move(material));
}

// Fetches one image on a worker and builds a candidate from it on the main thread, so that apply
// fills the material just as it does for staged candidates.
bool AddReferencesRun::imageSource(const AddItem& item, Material material)
{
    std::pair<QUrl, double> address;
    try {
        address = inlineURL(*item.string(QStringLiteral("image_url")), QStringLiteral("image_url"));
    } catch (...) {
        // The failure is kept and thrown again inside settle, so a refused address becomes a
        // skipped item like a failed fetch. next() is not called here: returning false tells the
        // caller that the item is done and that it should go on itself.
        const std::exception_ptr failure = std::current_exception();
        settle(item, std::move(material), [failure](Material&) { std::rethrow_exception(failure); });
        return false;
    }
    const auto [url, seconds] = address;
    const std::shared_ptr<RemoteFetcher> fetcher = service_.fetcher();
    // Counted before the outcome is known, so a fetch that fails still uses one of the 12.
    ++network_.inlineURLs;
    // The worker holds its own share of the fetcher and copies of the address and seconds, and
    // touches nothing of the run. A fetch error comes back as a value of the variant, which keeps
    // its type and code for the main thread.
    const QFuture<Fetched<std::pair<QByteArray, QSizeF>>> fetching = QtConcurrent::run(
        ProcessPools::background(), [fetcher, url = url, seconds = seconds]() -> Fetched<std::pair<QByteArray, QSizeF>> {
            try {
                return CandidateExtractor::image(url, *fetcher, 1, seconds);
            } catch (const RemoteFetchError& error) {
                return error;
            }
        });
    // Holding self keeps the run alive while only the fetch is pending. The lambda is mutable
    // because the material is moved out of it into settle.
    whenSettledOnMainThread(fetching, [self = shared_from_this(), item, material = std::move(material),
                                       url = url](const QFuture<Fetched<std::pair<QByteArray, QSizeF>>>& settled) mutable {
        self->settle(item, std::move(material), [&](Material& made) {
            const auto fetched = settled.result();
            // Thrown inside the resolve step on purpose: settle turns it into a skip entry with
            // the fetch error's code.
            if (const auto* error = std::get_if<RemoteFetchError>(&fetched))
                throw *error;
            const auto& [bytes, pixels] = std::get<0>(fetched);

            StagedCandidate candidate;
            candidate.kind = StagedCandidate::Kind::Image;
            // The page an image came from is recorded only when it is a web
            // address: provenance links open it later.
            if (const auto page = item.string(QStringLiteral("page_url"))) {
                // A page_url that fails this check costs only a warning; the image is still used.
                if (validWebURL(*page))
                    candidate.pageURL = canonicalReferenceURL(*page);
                else
                    self->warnings_.append(item.name() + QStringLiteral(": page_url is not an http(s) URL and was not recorded."));
            }
            candidate.imageURL = canonicalReferenceURL(url.toString(QUrl::FullyEncoded));
            candidate.data = bytes;
            candidate.pixelSize = pixels;
            // The hash of the fetched bytes becomes the material's identityHash in apply, next to
            // the address as identityURL.
            candidate.sha256 = CandidateExtractor::sha256(bytes);
            self->apply(candidate, made);
        });
        // Called only after the item is settled, which keeps the items in request order.
        self->next();
    });
    return true;
}

// Same shape as imageSource, but the worker returns a list of candidates, of which one is used.
bool AddReferencesRun::pageSource(const AddItem& item, Material material)
{
    std::pair<QUrl, double> address;
    try {
        address = inlineURL(*item.string(QStringLiteral("page_url")), QStringLiteral("page_url"));
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        settle(item, std::move(material), [failure](Material&) { std::rethrow_exception(failure); });
        return false;
    }
    const auto [url, seconds] = address;
    const std::shared_ptr<RemoteFetcher> fetcher = service_.fetcher();
    ++network_.inlineURLs;
    // A point in time on the fetcher's own clock, fixed before the work is queued, so time spent
    // waiting for a free worker counts too. At 1000 with 6 seconds allowed the deadline is 1006; a
    // worker that starts 2 seconds late has 4 left.
    const double deadline = fetcher->clock().monotonicSeconds() + seconds;
    const QFuture<Fetched<QList<StagedCandidate>>> collecting = QtConcurrent::run(
        ProcessPools::background(), [fetcher, url = url, deadline]() -> Fetched<QList<StagedCandidate>> {
            try {
                return CandidateExtractor::collect(url, *fetcher, 1, 200, deadline);
            } catch (const RemoteFetchError& error) {
                return error;
            } catch (const std::exception&) {
                return RemoteFetchError(QStringLiteral("UNSUPPORTED_MEDIA"), QStringLiteral("The URL is not a supported image or web page."));
            }
        });
    whenSettledOnMainThread(collecting, [self = shared_from_this(), item,
                                         material = std::move(material)](const QFuture<Fetched<QList<StagedCandidate>>>& settled) mutable {
        self->settle(item, std::move(material), [&](Material& made) {
            const auto collected = settled.result();
            if (const auto* error = std::get_if<RemoteFetchError>(&collected))
                throw *error;
            const QList<StagedCandidate>& candidates = std::get<0>(collected);
            // Has to precede the choice below, where first() needs a non-empty list.
            if (candidates.isEmpty())
                throw QuorvelMCPFailure(QStringLiteral("UNSUPPORTED_MEDIA"), QStringLiteral("The URL is not a supported image or web page."));
            // The page's own link card is preferred to the images found with it. Without a link
            // the first candidate stands for the address.
            const auto link = std::find_if(candidates.begin(), candidates.end(),
                                           [](const StagedCandidate& c) { return c.kind == StagedCandidate::Kind::Link; });
            self->apply(link != candidates.end() ? *link : candidates.first(), made);
        });
        self->next();
    });
    return true;
}

// Shared by all candidate sources. The material's provenance.client must be set beforehand, as the
// origin's application name is derived from it. A throw can leave the material half filled, so it
// must not be placed after one.
void AddReferencesRun::apply(const StagedCandidate& candidate, Material& material) const
{
    material.provenance.fetchedFrom = candidate.pageURL;
    material.provenance.assetURL = candidate.imageURL;
    material.provenance.attribution = candidate.attribution;
    CanvasPasteOrigin origin;
    origin.application = aiClientDisplayName(material.provenance.client);
    // The page is the better origin when known; the image address stands in for it otherwise.
    origin.sourceURL = candidate.pageURL ? candidate.pageURL : candidate.imageURL;
    origin.title = candidate.title;
    material.origin = origin;

    if (candidate.kind == StagedCandidate::Kind::Link) {
        const QUrl page = candidate.pageURL ? QUrl(*candidate.pageURL) : QUrl();
        // A missing pageURL gives an empty QUrl and stops here, which is what makes the
        // dereference of pageURL for identityURL below valid.
        if (!page.isValid() || page.isEmpty())
            throw QuorvelMCPFailure(QStringLiteral("UNSUPPORTED_MEDIA"), QStringLiteral("The page could not be read."));
        LinkCardData card = LinkCardData::forURL(page);
        if (candidate.title)
            card.title = *candidate.title;
        card.subtitle = candidate.subtitle;
        if (candidate.siteName)
            card.siteName = *candidate.siteName;
        card.imageData = candidate.data;
        card.faviconData = candidate.faviconData;
        card.imageAlt = candidate.alt;
        card.state = LinkPreviewState::Ready;
        material.kind = CanvasElementKind::link(card);
        // A page that YouTubeVideo recognises gets a larger card, 480 by 326 instead of 320 by
        // 224.
        material.natural = YouTubeVideo::fromURL(page) ? QSizeF(480, 326) : QSizeF(320, 224);
        material.layoutKind = BoardLayoutEngine::Kind::Link;
        // A link is identified by its address alone, even when the candidate carries image bytes
        // for the card.
        material.identityHash = std::nullopt;
        material.identityURL = canonicalReferenceURL(*candidate.pageURL);
        return;
    }
    // The comparison is negated so that a NaN width is refused along with zero and negative ones.
    if (!candidate.data || !(candidate.pixelSize.width() > 0))
        throw QuorvelMCPFailure(QStringLiteral("UNSUPPORTED_MEDIA"), QStringLiteral("The image could not be read."));
    CanvasImageAsset asset;
    asset.id = makeUuid();
    asset.data = candidate.data;
    asset.pixelSize = candidate.pixelSize;
    material.kind = CanvasElementKind::image(asset);
    material.natural = candidate.pixelSize;
    material.layoutKind = BoardLayoutEngine::Kind::Visual;
    material.identityHash = candidate.sha256;
    material.identityURL = candidate.imageURL;
    material.filename = std::nullopt;
    if (candidate.imageURL) {
        const QUrl address(*candidate.imageURL);
        // A path of "/img/cat.png" gives "cat.png"; "/img/" gives an empty name, and the material
        // then has no filename.
        const QString last = address.isValid() ? address.fileName() : QString();
        if (!last.isEmpty() && last != u"/")
            material.filename = graphemePrefix(last, 120);
    }
}

// Tries the catalogue first and the second service only if the family is unavailable there. The
// transport takes no time limit, so a timer races the load. Font families do not count towards the
// inline URLs.
bool AddReferencesRun::fontSource(const AddItem& item, Material material)
{
    const QString family = *item.string(QStringLiteral("font_family"));
    const auto catalogue = catalogueAddress(family);
    std::optional<QUrl> second;
    // A family that has no normalized form simply has no fallback address.
    if (const auto slug = FontshareImporter::normalized(family))
        second = QUrl(QStringLiteral("https://") + FontServiceHosts::current().secondSite + QStringLiteral("/fonts/") + *slug);
    const double remaining = network_.remaining();
    // Nothing has been queued yet, so the item is settled at once and false leaves going on to the
    // caller.
    if (!catalogue || remaining <= 1) {
        settle(item, std::move(material), [&](Material&) {
            if (!catalogue)
                throw QuorvelMCPFailure(QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("Unknown font family."));
            throw fetchTimeout();
        });
        return false;
    }

    // The loader runs on a worker; when the time is up it is abandoned and
    // stops at its next request.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    // The flag is read before each request, so a request already under way runs to its end. It is
    // atomic because it is set outside the worker that reads it.
    const FontTransport transport = [cancelled](const QUrl& url, qint64 limit, const HttpHeaders& headers) {
        if (cancelled->load())
            throw fetchTimeout();
        return FontFetch::request(url, limit, headers);
    };
    const QUrl first = *catalogue;
    const QFuture<LoadedFont> load = QtConcurrent::run(ProcessPools::background(), [first, second, transport] {
        try {
            return LoadedFont{GoogleFontImporter::load(first, transport), first};
        } catch (const FontImportError& error) {
            // Only an unavailable family justifies asking the second service. Any other failure,
            // or a missing fallback, is rethrown so that the first error is the one reported.
            if (error.kind() != FontImportError::Kind::FamilyUnavailable || !second)
                throw;
            const auto slug = FontshareImporter::slug(*second);
            if (!slug)
                throw;
            return LoadedFont{FontshareImporter::load(*slug, *second, transport), *second};
        }
    });
    // Whichever comes first, the load or the deadline, settles the item;
    // the other finds it settled and does nothing.
    struct Pending {
        // Doubles as the "not yet settled" mark. It is tested and cleared without a lock, so both
        // callbacks have to run on the same thread.
        std::optional<Material> material;
    };
    auto pending = std::make_shared<Pending>(Pending{std::move(material)});
    const std::shared_ptr<AddReferencesRun> self = shared_from_this();
    // The delay is in whole milliseconds: 6.25 seconds left gives 6250, 40 left gives 15000. With
    // the service as context, the timer does not fire once the service is gone.
    QTimer::singleShot(std::chrono::milliseconds(qint64(std::min(remaining, kFetchSeconds) * 1000)), &service_,
                       [self, item, pending, cancelled] {
                           if (!pending->material)
                               return;
                           cancelled->store(true);
                           Material material = std::move(*pending->material);
                           // Moving from an optional leaves it engaged, so without the reset the
                           // other callback would settle the item again and call next() a second
                           // time.
                           pending->material.reset();
                           self->settle(item, std::move(material), [](Material&) { throw fetchTimeout(); });
                           self->next();
                       });
    // A load that ends after the timeout returns at the first check, and its font or error is
    // dropped.
    whenSettledOnMainThread(load, [self, item, pending](const QFuture<LoadedFont>& settled) {
        if (!pending->material)
            return;
        Material material = std::move(*pending->material);
        pending->material.reset();
        self->settle(item, std::move(material), [&](Material& made) {
            LoadedFont loaded;
            // QtConcurrent wraps exceptions that are not QExceptions. Unwrapping restores the
            // original type, so settle sees the importer's error or the timeout rather than the
            // wrapper.
            try {
                loaded = settled.result();
            } catch (const QUnhandledException& wrapped) {
                if (wrapped.exception())
                    std::rethrow_exception(wrapped.exception());
                throw;
            }
            made.kind = CanvasElementKind::font(loaded.font);
            made.natural = QSizeF(360, 260);
            made.layoutKind = BoardLayoutEngine::Kind::Font;
            // Records the service that actually delivered the font, which after a fallback is the
            // second one.
            made.provenance.fetchedFrom = loaded.address.toString(QUrl::FullyEncoded);
        });
        self->next();
    });
    return true;
}

} // namespace quorvel
