/*
 * Performs HTTP GETs with libcurl but follows redirects itself, so that each hop's name and each
 * newly opened socket's address pass HttpGuard first. HttpClient::get sets up one curl handle and
 * loops over the hops; each hop has a fresh HopState, which curl's callbacks fill in and the loop
 * reads once curl_easy_perform returns. A callback stops a transfer by returning a value curl
 * treats as failure, so the HopState flags must be read before curl's own result code. Failures
 * leave as HttpError, while a refused redirect comes back as a response with redirectRefused set,
 * which fetch then turns into an error.
 */
#include "platform/http_client.h"

#include "platform/http_guard.h"
#include "platform/process_pools.h"
#include "platform/logging.h"

#include <curl/curl.h>

#include <sys/socket.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace quorvel {

namespace {

// OpenSSL (under libcurl and our hashing) would clean itself up when the
// process exits, while a pool thread may still be fetching or hashing; that
// thread then crashes in freed state. Asked before main, before any thread,
// OpenSSL leaves its state to the operating system instead.
const bool httpClientOpenSslKeptAtExit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

void initialiseCurlOnce()
{
    // Threads that start their first fetch together wait here until the one initialisation is
    // done.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Other 3xx codes, such as 304, count as ordinary statuses and are judged by bodyStatuses.
bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A name may hold only visible ASCII and no colon, since the colon ends the name on the wire:
// "X-Id" passes, while "X Id", "X:Id" and an empty name fail.
bool isTokenName(const QByteArray& name)
{
    if (name.isEmpty())
        return false;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F || c == ':')
            return false;
    }
    return true;
}

// The state of one hop: what curl's callbacks learn and decide.
struct HopState {
    // Borrowed from the caller of get, so it outlives the hop.
    const HttpRequest* request = nullptr;
    bool mayRedirect = false;
    HttpResponse response;
    // Stays false until a final header block is accepted; onBody takes no bytes before that.
    bool readsBody = false;
    bool stoppedForRedirect = false;
    bool stoppedForStatus = false;
    bool tooLarge = false;
    // Kept apart from curl's result because curl may go on to the host's next address; onProgress
    // then ends the transfer.
    bool refused = false;
    bool cancelled = false;
};

// Ranges include both ends, so 200 to 299 takes in 299. With no ranges, no body is read at all.
bool readsBodyFor(const HttpRequest& request, int status)
{
    for (const auto& [from, to] : request.bodyStatuses) {
        if (status >= from && status <= to)
            return true;
    }
    return false;
}

// Decides, once the header block is complete, whether the body is read.
bool acceptHeaderBlock(HopState& hop)
{
    HttpResponse& response = hop.response;
    // A missing, malformed or negative length becomes -1, meaning unknown; onBody alone then keeps
    // the limit.
    const QByteArray length = response.header("Content-Length").trimmed();
    bool ok = false;
    const qint64 declared = length.toLongLong(&ok);
    response.declaredLength = ok && declared >= 0 ? declared : -1;
    // A redirect status without a Location has nowhere to lead, so it falls through to the
    // bodyStatuses check.
    if (isRedirectStatus(response.status) && !response.header("Location").isNull()) {
        if (hop.mayRedirect) {
            hop.stoppedForRedirect = true;
        } else {
            response.redirectRefused = true;
            hop.stoppedForStatus = true;
        }
        return false;
    }
    hop.readsBody = readsBodyFor(*hop.request, response.status);
    if (!hop.readsBody) {
        hop.stoppedForStatus = true;
        return false;
    }
    // Fails an oversized answer before its body arrives. For a compressed body the declared length
    // counts encoded bytes, so it can pass here and still be stopped in onBody.
    if (response.declaredLength > hop.request->limit) {
        hop.tooLarge = true;
        return false;
    }
    // An unknown length of -1 is raised to 0 and reserves nothing; a declared 5000 under a limit
    // of 8000 reserves 5000.
    response.body.reserve(int(std::min(std::max<qint64>(response.declaredLength, 0), hop.request->limit)));
    return true;
}

// Curl calls this for each header line, including the status line and the blank line that ends a
// block. Returning 0 for a line makes curl abort, which is how a false from acceptHeaderBlock
// stops the transfer before the body.
size_t onHeader(char* data, size_t size, size_t count, void* context)
{
    auto& hop = *static_cast<HopState*>(context);
    const size_t bytes = size * count;
    const QByteArray line = QByteArray(data, qsizetype(bytes)).trimmed();
    // A status line starts a new block, so headers of an earlier interim answer are dropped.
    // "HTTP/1.1 404 Not Found" split at spaces gives 404 from its second part; a line without a
    // code gives 0.
    if (line.startsWith("HTTP/")) {
        const QList<QByteArray> parts = line.split(' ');
        hop.response.status = parts.size() > 1 ? parts[1].toInt() : 0;
        hop.response.headers.clear();
        return bytes;
    }
    if (line.isEmpty()) {
        if (hop.response.status >= 100 && hop.response.status < 200)
            return bytes; // an interim answer; the real one follows
        return acceptHeaderBlock(hop) ? bytes : 0;
    }
    // Only the first colon splits, so a value such as "10:30" stays whole. Lines without a name
    // before the colon are passed over but reported as taken, so the transfer goes on.
    const qsizetype colon = line.indexOf(':');
    if (colon > 0)
        hop.response.headers.append({ line.left(colon).trimmed(), line.mid(colon + 1).trimmed() });
    return bytes;
}

size_t onBody(char* data, size_t size, size_t count, void* context)
{
    auto& hop = *static_cast<HopState*>(context);
    const size_t bytes = size * count;
    if (!hop.readsBody)
        return 0;
    // Tested before appending, so the body never exceeds the limit: with 90 bytes held and a limit
    // of 100, 10 more fit and 11 end the transfer.
    if (hop.response.body.size() + qint64(bytes) > hop.request->limit) {
        hop.tooLarge = true;
        return 0;
    }
    hop.response.body.append(data, qsizetype(bytes));
    return bytes;
}

// A fetch also ends when the process stops its pools: quitting never waits
// out a slow server's time-out.
bool httpClientCancelled(const HttpRequest& request)
{
    return ProcessPools::stopping() || (request.isCancelled && request.isCancelled());
}

int onProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto& hop = *static_cast<HopState*>(context);
    // The flag is recorded as well as returned, so that get can tell a cancelled transfer from a
    // failed one.
    if (httpClientCancelled(*hop.request))
        hop.cancelled = true;
    return hop.cancelled || hop.refused ? 1 : 0;
}

// Every socket the transfer opens is checked against the address it will
// really connect to: the name may resolve differently than it did a moment ago.
curl_socket_t onOpenSocket(void* context, curlsocktype, curl_sockaddr* address)
{
    auto& hop = *static_cast<HopState*>(context);
    // The request's own admitsPeer can only narrow what HttpGuard admits, never widen it.
    if (!HttpGuard::admitsConnection(&address->addr)
        || (hop.request->admitsPeer && !hop.request->admitsPeer(&address->addr))) {
        hop.refused = true;
        return CURL_SOCKET_BAD;
    }
    return ::socket(address->family, address->socktype, address->protocol);
}

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using CurlList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

CurlList headerList(const HttpHeaders& headers)
{
    HttpHeaders merged;
    for (const auto& [name, value] : headers) {
        if (!isTokenName(name) || !HttpClient::isSafeHeaderValue(value))
            continue; // never let a stored value split the request
        // Names match regardless of case, and the last value wins under the first spelling:
        // "Accept: a" then "accept: b" sends "Accept: b".
        const auto same = std::find_if(merged.begin(), merged.end(),
            [&](const auto& entry) { return entry.first.compare(name, Qt::CaseInsensitive) == 0; });
        if (same != merged.end())
            same->second = value;
        else
            merged.append({ name, value });
    }
    curl_slist* list = nullptr;
    // curl_slist_append copies the text, so the temporary may go. The list itself must outlive the
    // transfer, as curl keeps only a pointer to it.
    for (const auto& [name, value] : merged)
        list = curl_slist_append(list, (name + ": " + value).constData());
    return CurlList(list, curl_slist_free_all);
}

// An empty list gives a null pointer, which get tests before setting the option.
CurlList stringList(const QStringList& items)
{
    curl_slist* list = nullptr;
    for (const QString& item : items)
        list = curl_slist_append(list, item.toUtf8().constData());
    return CurlList(list, curl_slist_free_all);
}

[[noreturn]] void fail(HttpError::Kind kind, const char* message)
{
    throw HttpError(kind, message);
}

} // namespace

// The first match wins when a header is repeated. A missing one gives a null array, which
// acceptHeaderBlock relies on to detect an absent Location.
QByteArray HttpResponse::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QString HttpResponse::mimeType() const
{
    const QByteArray type = header("Content-Type");
    return QString::fromLatin1(type.left(type.indexOf(';') < 0 ? type.size() : type.indexOf(';'))).trimmed().toLower();
}

QString HttpResponse::charset() const
{
    const QList<QByteArray> parts = header("Content-Type").split(';');
    // Part 0 is the media type itself. From `text/html; Charset="UTF-8"` the result is UTF-8, with
    // the value's case kept.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray part = parts[i].trimmed();
        if (part.toLower().startsWith("charset=")) {
            QByteArray value = part.mid(8).trimmed();
            // The size test keeps a lone quote from counting as both the opening and the closing
            // one.
            if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
                value = value.mid(1, value.size() - 2);
            return QString::fromLatin1(value).trimmed();
        }
    }
    return {};
}

bool HttpClient::isSafeHeaderValue(const QByteArray& value)
{
    for (const char c : value) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative without the cast and
        // be rejected as a control character.
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7F)
            return false;
    }
    return true;
}

// Recognises the error by its text, so it depends on get throwing curl's exact wording.
bool HttpClient::isTimeout(const HttpError& error)
{
    return error.kind() == HttpError::Kind::Transport
        && std::string_view(error.what()) == curl_easy_strerror(CURLE_OPERATION_TIMEDOUT);
}

bool HttpClient::isSecureConnectionFailure(const HttpError& error)
{
    if (error.kind() != HttpError::Kind::Transport)
        return false;
    // Also covers trouble on this side, such as a CA bundle that cannot be read.
    static constexpr CURLcode kSecure[] = { CURLE_SSL_CONNECT_ERROR, CURLE_PEER_FAILED_VERIFICATION, CURLE_SSL_CERTPROBLEM,
        CURLE_SSL_CIPHER, CURLE_SSL_CACERT_BADFILE, CURLE_SSL_ISSUER_ERROR, CURLE_SSL_PINNEDPUBKEYNOTMATCH,
        CURLE_SSL_INVALIDCERTSTATUS, CURLE_SSL_CRL_BADFILE, CURLE_SSL_SHUTDOWN_FAILED };
    const std::string_view message(error.what());
    return std::any_of(std::begin(kSecure), std::end(kSecure),
        [&](CURLcode code) { return message == curl_easy_strerror(code); });
}

HttpResponse HttpClient::fetch(const HttpRequest& request)
{
    HttpResponse response = get(request);
    // A refused redirect throws even if bodyStatuses includes its status, because its body was
    // never read.
    if (readsBodyFor(request, response.status) && !response.redirectRefused)
        return response;
    const std::string message = "The server returned HTTP " + std::to_string(response.status) + ".";
    throw HttpError(HttpError::Kind::Status, message, std::move(response));
}

HttpResponse HttpClient::get(const HttpRequest& request)
{
    initialiseCurlOnce();
    if (!HttpGuard::acceptsName(request.url))
        fail(HttpError::Kind::Refused, "This destination is not supported for automatic fetching.");
    CurlHandle curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl)
        fail(HttpError::Kind::Transport, "The web transfer could not start.");
    CURL* handle = curl.get();
    const CurlList headers = headerList(request.headers);
    const CurlList pins = stringList(request.resolveOverrides);
    char errorText[CURL_ERROR_SIZE] = {};

    // Keeps curl from using signals for time-outs, which would disturb a process with several
    // threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L); // each hop is re-checked here
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    // The asterisk matches every host, so no proxy is used, not even one from the environment.
    // Through a proxy, onOpenSocket would see the proxy's address instead of the destination's.
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(handle, CURLOPT_NETRC, long(CURL_NETRC_IGNORED));
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, ""); // caps count decoded bytes
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
    if (pins)
        curl_easy_setopt(handle, CURLOPT_RESOLVE, pins.get());
    if (!request.caBundle.isEmpty())
        curl_easy_setopt(handle, CURLOPT_CAINFO, request.caBundle.toLocal8Bit().constData());
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBody);
    // Curl leaves out progress calls by default; without this, cancelling could not interrupt a
    // running transfer.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
    // Rounds up to whole seconds, so 1500 ms gives 2, and never below 1, since 0 would switch the
    // idle check off. Together with the next two options, a transfer slower than one byte a second
    // for that long times out.
    const long idleSeconds = std::max<long>(1, long((request.idleLimit.count() + 999) / 1000));
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, idleSeconds);

    // One deadline covers all hops, so a chain of redirects cannot stretch the total time.
    const auto deadline = std::chrono::steady_clock::now() + request.totalLimit;
    QUrl url = request.url;
    std::optional<HttpResponse> lastRedirect;
    for (int hopIndex = 0;; ++hopIndex) {
        if (httpClientCancelled(request))
            fail(HttpError::Kind::Cancelled, "The transfer was cancelled.");
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Zero must not reach CURLOPT_TIMEOUT_MS, where it means no time-out. The message repeats
        // curl's own time-out text so that isTimeout recognises it.
        if (left.count() <= 0)
            fail(HttpError::Kind::Transport, "Timeout was reached");
        HopState hop;
        hop.request = &request;
        // With maxRedirects at 2, hops 0 and 1 may redirect and hop 2 may not.
        hop.mayRedirect = hopIndex < request.maxRedirects;
        hop.response.finalURL = url;
        hop.response.redirects = hopIndex;
        const QByteArray address = url.toEncoded();
        curl_easy_setopt(handle, CURLOPT_URL, address.constData());
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, long(left.count()));
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, long(std::min(left, request.idleLimit).count()));
        // The callbacks' pointers must be set again for each hop, because the previous HopState is
        // gone.
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, &hop);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &hop);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &hop);
        curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, &hop);
        errorText[0] = 0;
        const CURLcode code = curl_easy_perform(handle);

        if (hop.cancelled)
            fail(HttpError::Kind::Cancelled, "The transfer was cancelled.");
        if (hop.refused) {
            qCInfo(lcWeb).noquote() << "Refused a non-public address for" << url.host();
            // On the first hop there is nothing to return, so this throws; on a later hop the
            // caller gets the redirect that led here.
            if (!lastRedirect)
                fail(HttpError::Kind::Refused, "This destination is not supported for automatic fetching.");
            lastRedirect->redirectRefused = true;
            return *lastRedirect;
        }
        if (hop.tooLarge)
            fail(HttpError::Kind::TooLarge, "The response exceeded the download limit.");
        if (hop.stoppedForRedirect) {
            // A relative Location is resolved against the current hop: from /a/b, "c" leads to
            // /a/c.
            const QUrl next = url.resolved(QUrl::fromEncoded(hop.response.header("Location")));
            lastRedirect = hop.response;
            if (!HttpGuard::acceptsName(next)) {
                qCInfo(lcWeb).noquote() << "Refused a redirect from" << url.host();
                lastRedirect->redirectRefused = true;
                return *lastRedirect;
            }
            url = next;
            continue;
        }
        // Not an error for get: the caller receives the status and headers with an empty body.
        if (hop.stoppedForStatus)
            return hop.response;
        if (code != CURLE_OK) {
            qCInfo(lcWeb).noquote() << "Fetch from" << url.host() << "failed:" << curl_easy_strerror(code);
            // Throws curl's fixed text for the code because isTimeout and
            // isSecureConnectionFailure compare against it; other wording would break both.
            fail(HttpError::Kind::Transport, curl_easy_strerror(code));
        }
        return hop.response;
    }
}

} // namespace quorvel
