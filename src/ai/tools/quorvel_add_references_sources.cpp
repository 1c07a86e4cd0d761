// The sources of quorvel_add_references that use the network: staged
// candidates, inline image and page addresses, and web font families. All
// of a call's network work runs under one deadline.
#include "ai/tools/quorvel_add_references.h"

#include "ai/write/ai_client_name.h"
#include "ai/changes/ai_support.h"
#include "ai/bridge/quorvel_mcp_failure.h"
#include "ai/collect/candidate_extractor.h"
#include "ai/collect/remote_fetcher.h"
#include "platform/clock.h"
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

#include <QEventLoop>
#include <QFutureWatcher>
#include <QUnhandledException>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <variant>

namespace quorvel {

namespace {

constexpr double kFetchSeconds = 15;

QuorvelMCPFailure fetchTimeout()
{
    return QuorvelMCPFailure(QStringLiteral("FETCH_TIMEOUT"), QStringLiteral("The site did not respond in time."));
}

// The family's page on the catalogue site; every character outside the
// unreserved set is encoded, "/" included, so that a name never steers the
// path, and a space reads as "+".
std::optional<QUrl> catalogueAddress(const QString& family)
{
    const QByteArray encoded = QUrl::toPercentEncoding(family, " ").replace(' ', '+');
    const QUrl url(QStringLiteral("https://") + FontServiceHosts::current().catalogueSite + QStringLiteral("/specimen/")
                       + QString::fromLatin1(encoded),
                   QUrl::StrictMode);
    if (!url.isValid() || encoded.isEmpty())
        return std::nullopt;
    return url;
}

struct LoadedFont {
    FontElementData font;
    QUrl address;
};

// Waits, with the event loop running, until the future is done or the
// seconds pass; true when it finished.
template <typename T>
bool waitAtMost(const QFuture<T>& future, double seconds)
{
    if (future.isFinished())
        return true;
    QEventLoop loop;
    QFutureWatcher<T> watcher;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    timer.start(static_cast<int>(std::max(seconds, 0.0) * 1000));
    if (!future.isFinished())
        loop.exec();
    return future.isFinished();
}

} // namespace

std::optional<std::pair<QString, QString>> AddReferencesRun::fetchFailure(const std::exception& error)
{
    if (const auto* fetch = dynamic_cast<const RemoteFetchError*>(&error))
        return std::make_pair(fetch->code, fetch->message);
    return std::nullopt;
}

std::pair<QUrl, double> AddReferencesRun::inlineURL(const QString& text, const QString& key)
{
    if (network_.inlineURLs >= AddNetworkBudget::kMaxInlineURLs)
        throw QuorvelMCPFailure(QStringLiteral("BUDGET_EXCEEDED"),
                                QStringLiteral("At most 12 inline URLs per call; use quorvel_collect_from_url for more."));
    const auto url = validWebURL(text);
    if (!url)
        throw QuorvelMCPFailure(QStringLiteral("INVALID_ARGUMENT"), key + QStringLiteral(" must be an http(s) URL."));
    const double remaining = network_.remaining();
    if (remaining <= 1) {
        ++network_.inlineURLs;
        throw fetchTimeout();
    }
    return {*url, std::min(remaining, kFetchSeconds)};
}

void AddReferencesRun::candidateSource(const AddItem& item, Material& material)
{
    const auto candidate = service_.stagedCandidate(*item.string(QStringLiteral("candidate_id")), call_.request.connectionID);
    if (!candidate)
        throw QuorvelMCPFailure(QStringLiteral("STAGING_EXPIRED"), QuorvelWriteService::kUnknownCandidateMessage);
    apply(*candidate, material);
}

void AddReferencesRun::imageSource(const AddItem& item, Material& material)
{
    const auto [url, seconds] = inlineURL(*item.string(QStringLiteral("image_url")), QStringLiteral("image_url"));
    const std::shared_ptr<RemoteFetcher> fetcher = service_.fetcher();
    ++network_.inlineURLs;
    const auto fetched = aiAwait(QtConcurrent::run(ProcessPools::background(), [fetcher, url = url, seconds = seconds]()
                                                       -> std::variant<std::pair<QByteArray, QSizeF>, RemoteFetchError> {
        try {
            return CandidateExtractor::image(url, *fetcher, 1, seconds);
        } catch (const RemoteFetchError& error) {
            return error;
        }
    }));
    if (const auto* error = std::get_if<RemoteFetchError>(&fetched))
        throw *error;
    const auto& [bytes, pixels] = std::get<0>(fetched);

    StagedCandidate candidate;
    candidate.kind = StagedCandidate::Kind::Image;
    // The page an image came from is recorded only when it is a web
    // address: provenance links open it later.
    if (const auto page = item.string(QStringLiteral("page_url"))) {
        if (validWebURL(*page))
            candidate.pageURL = canonicalReferenceURL(*page);
        else
            warnings_.append(item.name() + QStringLiteral(": page_url is not an http(s) URL and was not recorded."));
    }
    candidate.imageURL = canonicalReferenceURL(url.toString(QUrl::FullyEncoded));
    candidate.data = bytes;
    candidate.pixelSize = pixels;
    candidate.sha256 = CandidateExtractor::sha256(bytes);
    apply(candidate, material);
}

void AddReferencesRun::pageSource(const AddItem& item, Material& material)
{
    const auto [url, seconds] = inlineURL(*item.string(QStringLiteral("page_url")), QStringLiteral("page_url"));
    const std::shared_ptr<RemoteFetcher> fetcher = service_.fetcher();
    ++network_.inlineURLs;
    const double deadline = fetcher->clock().monotonicSeconds() + seconds;
    const auto collected = aiAwait(QtConcurrent::run(ProcessPools::background(), [fetcher, url = url, deadline]()
                                                         -> std::variant<QList<StagedCandidate>, RemoteFetchError> {
        try {
            return CandidateExtractor::collect(url, *fetcher, 1, 200, deadline);
        } catch (const RemoteFetchError& error) {
            return error;
        } catch (const std::exception&) {
            return RemoteFetchError(QStringLiteral("UNSUPPORTED_MEDIA"), QStringLiteral("The URL is not a supported image or web page."));
        }
    }));
    if (const auto* error = std::get_if<RemoteFetchError>(&collected))
        throw *error;
    const QList<StagedCandidate>& candidates = std::get<0>(collected);
    if (candidates.isEmpty())
        throw QuorvelMCPFailure(QStringLiteral("UNSUPPORTED_MEDIA"), QStringLiteral("The URL is not a supported image or web page."));
    const auto link = std::find_if(candidates.begin(), candidates.end(),
                                   [](const StagedCandidate& c) { return c.kind == StagedCandidate::Kind::Link; });
    apply(link != candidates.end() ? *link : candidates.first(), material);
}

void AddReferencesRun::apply(const StagedCandidate& candidate, Material& material) const
{
    material.provenance.fetchedFrom = candidate.pageURL;
    material.provenance.assetURL = candidate.imageURL;
    material.provenance.attribution = candidate.attribution;
    CanvasPasteOrigin origin;
    origin.application = aiClientDisplayName(material.provenance.client);
    origin.sourceURL = candidate.pageURL ? candidate.pageURL : candidate.imageURL;
    origin.title = candidate.title;
    material.origin = origin;

    if (candidate.kind == StagedCandidate::Kind::Link) {
        const QUrl page = candidate.pageURL ? QUrl(*candidate.pageURL) : QUrl();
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
        material.natural = YouTubeVideo::fromURL(page) ? QSizeF(480, 326) : QSizeF(320, 224);
        material.layoutKind = BoardLayoutEngine::Kind::Link;
        material.identityHash = std::nullopt;
        material.identityURL = canonicalReferenceURL(*candidate.pageURL);
        return;
    }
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
        const QString last = address.isValid() ? address.fileName() : QString();
        if (!last.isEmpty() && last != u"/")
            material.filename = graphemePrefix(last, 120);
    }
}

void AddReferencesRun::fontSource(const AddItem& item, Material& material)
{
    const QString family = *item.string(QStringLiteral("font_family"));
    const auto catalogue = catalogueAddress(family);
    if (!catalogue)
        throw QuorvelMCPFailure(QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("Unknown font family."));
    std::optional<QUrl> second;
    if (const auto slug = FontshareImporter::normalized(family))
        second = QUrl(QStringLiteral("https://") + FontServiceHosts::current().secondSite + QStringLiteral("/fonts/") + *slug);

    const double remaining = network_.remaining();
    if (remaining <= 1)
        throw fetchTimeout();

    // The loader runs on a worker; when the time is up it is abandoned and
    // stops at its next request.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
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
            if (error.kind() != FontImportError::Kind::FamilyUnavailable || !second)
                throw;
            const auto slug = FontshareImporter::slug(*second);
            if (!slug)
                throw;
            return LoadedFont{FontshareImporter::load(*slug, *second, transport), *second};
        }
    });
    if (!waitAtMost(load, std::min(remaining, kFetchSeconds))) {
        cancelled->store(true);
        throw fetchTimeout();
    }
    LoadedFont loaded;
    try {
        loaded = load.result();
    } catch (const QUnhandledException& wrapped) {
        if (wrapped.exception())
            std::rethrow_exception(wrapped.exception());
        throw;
    }
    material.kind = CanvasElementKind::font(loaded.font);
    material.natural = QSizeF(360, 260);
    material.layoutKind = BoardLayoutEngine::Kind::Font;
    material.provenance.fetchedFrom = loaded.address.toString(QUrl::FullyEncoded);
}

} // namespace quorvel
