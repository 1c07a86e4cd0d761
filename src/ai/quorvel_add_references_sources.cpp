// The sources of quorvel_add_references that use the network: staged
// candidates, inline image and page addresses, and web font families. All
// of a call's network work runs under one deadline.
#include "ai/quorvel_add_references.h"

#include "ai/bridge/quorvel_mcp_failure.h"
#include "elements/font_fetch.h"
#include "elements/font_import_error.h"
#include "elements/font_importer.h"
#include "elements/font_service_addresses.h"
#include "values/web_address.h"

#include <QEventLoop>
#include <QFutureWatcher>
#include <QUnhandledException>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>

namespace quorvel {

namespace {

// Ceiling for one fetch. A fetch gets the smaller of this and what is left of the call's deadline:
// with 40 seconds left it waits at most 15, with 6.5 left at most 6.5.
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
    // The space is exempt from encoding only so that it can become "+" afterwards; a plus in the
    // name itself is "%2B" by then. "Open Sans" gives "Open+Sans", "A+B" gives "A%2BB".
    const QByteArray encoded = QUrl::toPercentEncoding(family, " ").replace(' ', '+');
    const QUrl url(QStringLiteral("https://") + FontServiceHosts::current().catalogueSite + QStringLiteral("/specimen/")
                       + QString::fromLatin1(encoded),
                   QUrl::StrictMode);
    // An empty name would still make a valid address, that of the bare specimen path, hence the
    // second test.
    if (!url.isValid() || encoded.isEmpty())
        return std::nullopt;
    return url;
}

// Pairs the font with the address that served it, which is the second site's when the fallback was
// taken.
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
    // Connected before setFuture, so that a future finishing at once cannot signal before the loop
    // listens.
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    // Seconds become whole milliseconds, 6.5 giving 6500. A negative rest counts as 0.
    timer.start(static_cast<int>(std::max(seconds, 0.0) * 1000));
    // A future that finishes between this test and exec is not missed, since the watcher delivers
    // its signal through the running loop.
    if (!future.isFinished())
        loop.exec();
    return future.isFinished();
}

} // namespace

std::optional<std::pair<QString, QString>> AddReferencesRun::fetchFailure(const std::exception&)
{
    return std::nullopt;
}

// Checks the count, then the address, then the time, each with its own failure. On success the
// count is left alone and the caller adds one; a refusal for count or address is not charged.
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
        // The caller's own increment is not reached when this throws, so an address that came too
        // late is counted here.
        ++network_.inlineURLs;
        throw fetchTimeout();
    }
    return {*url, std::min(remaining, kFetchSeconds)};
}

void AddReferencesRun::candidateSource(const AddItem&, Material&)
{
    throw QuorvelMCPFailure(QStringLiteral("STAGING_EXPIRED"), QStringLiteral("Unknown or expired candidate_id. Collect the URL again."));
}

void AddReferencesRun::imageSource(const AddItem& item, Material&)
{
    // The returned address is not used; the call is made for its checks, whose failures take
    // precedence over FETCH_BLOCKED.
    inlineURL(*item.string(QStringLiteral("image_url")), QStringLiteral("image_url"));
    ++network_.inlineURLs;
    throw QuorvelMCPFailure(QStringLiteral("FETCH_BLOCKED"), QStringLiteral("Web fetching is not available."));
}

void AddReferencesRun::pageSource(const AddItem& item, Material&)
{
    inlineURL(*item.string(QStringLiteral("page_url")), QStringLiteral("page_url"));
    ++network_.inlineURLs;
    throw QuorvelMCPFailure(QStringLiteral("FETCH_BLOCKED"), QStringLiteral("Web fetching is not available."));
}

void AddReferencesRun::fontSource(const AddItem& item, Material& material)
{
    const QString family = *item.string(QStringLiteral("font_family"));
    const auto catalogue = catalogueAddress(family);
    if (!catalogue)
        throw QuorvelMCPFailure(QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("Unknown font family."));
    std::optional<QUrl> second;
    // Without a slug there is no second address, and an unavailable family on the first site is
    // then final.
    if (const auto slug = FontshareImporter::normalized(family))
        second = QUrl(QStringLiteral("https://") + FontServiceHosts::current().secondSite + QStringLiteral("/fonts/") + *slug);

    // Fonts draw on the same deadline as inline addresses but do not count towards their number.
    const double remaining = network_.remaining();
    if (remaining <= 1)
        throw fetchTimeout();

    // The loader runs on a worker; when the time is up it is abandoned and
    // stops at its next request.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    // The flag is read before each request, so one already running is not cut short. The shared
    // pointer keeps the flag alive for a worker that outlasts this call.
    const FontTransport transport = [cancelled](const QUrl& url, qint64 limit, const HttpHeaders& headers) {
        if (cancelled->load())
            throw fetchTimeout();
        return FontFetch::request(url, limit, headers);
    };
    const QUrl first = *catalogue;
    // Everything is captured by copy because the worker may still run after fontSource has thrown.
    const QFuture<LoadedFont> load = QtConcurrent::run([first, second, transport] {
        try {
            return LoadedFont{GoogleFontImporter::load(first, transport), first};
        } catch (const FontImportError& error) {
            // Only a family the first site does not have leads to the second site; other failures
            // go out with their own kind.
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
        // The worker's failure is thrown again here. Qt wraps exceptions that are not its own, so
        // the original is taken out for callers that catch by type.
        loaded = load.result();
    } catch (const QUnhandledException& wrapped) {
        if (wrapped.exception())
            std::rethrow_exception(wrapped.exception());
        throw;
    }
    // The material is filled in only after the load succeeded; a failure above leaves it as it
    // was.
    material.kind = CanvasElementKind::font(loaded.font);
    material.natural = QSizeF(360, 260);
    material.layoutKind = BoardLayoutEngine::Kind::Font;
    material.provenance.fetchedFrom = loaded.address.toString(QUrl::FullyEncoded);
}

} // namespace quorvel
