/*
 * Downloads over http(s) while keeping requests away from local and private networks. get upgrades
 * the address, has validate check its name and every address it resolves to, pins the transfer to
 * those addresses and hands the client a check for the peer it really connects to. Redirects are
 * followed here one at a time, so each target goes through validate again. A fetcher's HostTurns
 * limits parallel requests to one host and port, and a single time limit covers the waiting, the
 * redirects and the transfer.
 */
#include "ai/collect/remote_fetcher.h"

#include "platform/clock.h"
#include "platform/http_client.h"
#include "platform/http_guard.h"
#include "platform/logging.h"

#include <QMutex>
#include <QMutexLocker>
#include <QHash>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <condition_variable>
#include <mutex>

namespace quorvel {

namespace {

const QString kBlocked = QStringLiteral("FETCH_BLOCKED");
const QString kOnlyPublic = QStringLiteral("Only public http(s) addresses can be fetched.");

// Guards the label below, which requests read from several threads while setVersionLabel may
// change it.
QMutex& versionMutex()
{
    static QMutex mutex;
    return mutex;
}

QString& versionLabel()
{
    static QString label = QStringLiteral("development");
    return label;
}

// Takes four bytes in network order, so b[0] is the first number of the dotted form.
bool isPublicIPv4(const std::uint8_t* b)
{
    const int a = b[0];
    const int second = b[1];
    // The first numbers from 224 up are multicast, reserved and broadcast addresses.
    if (a == 0 || a == 10 || a == 127 || a >= 224)
        return false;
    // The shared range that carriers use behind their own NAT: a second number from 64 to 127.
    if (a == 100 && second >= 64 && second <= 127)
        return false;
    // Link-local addresses, where cloud hosts commonly serve their instance metadata.
    if (a == 169 && second == 254)
        return false;
    if (a == 172 && second >= 16 && second <= 31)
        return false;
    // A second number of 168 is the private home range; 0 refuses the whole block that holds the
    // protocol assignments.
    if (a == 192 && (second == 0 || second == 168))
        return false;
    // Reserved for benchmarking networks.
    if (a == 198 && (second == 18 || second == 19))
        return false;
    return true;
}

// The range is half open: byte `to` itself is not tested.
bool zeros(const std::uint8_t* b, int from, int to)
{
    return std::all_of(b + from, b + to, [](std::uint8_t byte) { return byte == 0; });
}

// Several IPv6 forms carry an IPv4 address inside, and a translator or tunnel would deliver to
// that one. Those are judged by the embedded address, or a private target could be written as a
// public-looking IPv6 one.
bool isPublicIPv6(const std::uint8_t* b)
{
    if (zeros(b, 0, 15) && (b[15] == 0 || b[15] == 1)) // :: and ::1
        return false;
    if (zeros(b, 0, 10) && b[10] == 0xFF && b[11] == 0xFF) // ::ffff:a.b.c.d
        return isPublicIPv4(b + 12);
    if (zeros(b, 0, 12)) // IPv4-compatible ::a.b.c.d
        return isPublicIPv4(b + 12);
    if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xFF && b[3] == 0x9B) {
        if (zeros(b, 4, 12)) // NAT64 64:ff9b::/96
            return isPublicIPv4(b + 12);
        if (b[4] == 0x00 && b[5] == 0x01) { // local-use NAT64 64:ff9b:1::/48, any prefix length it may use
            // With a /48 prefix the IPv4 address sits around byte 8, which the format reserves,
            // hence 6, 7, 9, 10. As the prefix length in use is unknown, both readings must be
            // public.
            const std::uint8_t at48[4] = { b[6], b[7], b[9], b[10] };
            return isPublicIPv4(b + 12) && isPublicIPv4(at48);
        }
    }
    if (b[0] == 0x20 && b[1] == 0x02) // 6to4 2002::/16
        return isPublicIPv4(b + 2);
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x00 && b[3] == 0x00) { // Teredo: server, then the inverted client
        // Flipping the bits restores the client: a stored 0xF5 becomes 10, a private address. The
        // casts are needed because ~ works on int.
        const std::uint8_t client[4] = { std::uint8_t(~b[12]), std::uint8_t(~b[13]), std::uint8_t(~b[14]), std::uint8_t(~b[15]) };
        return isPublicIPv4(b + 4) && isPublicIPv4(client);
    }
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8) // documentation 2001:db8::/32
        return false;
    if (b[0] == 0xFC || b[0] == 0xFD) // unique local fc00::/7
        return false;
    // The mask keeps the top two bits, so a second byte from 0x80 to 0xBF matches.
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) // link-local fe80::/10
        return false;
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) // site-local fec0::/10, deprecated but still routed inside sites
        return false;
    if (b[0] == 0xFF) // multicast
        return false;
    return true;
}

// The host as written in an address: IPv6 literals in brackets.
QString hostOf(const QUrl& url)
{
    // QUrl gives an IPv6 host without its brackets, and a colon can only come from such a host.
    const QString host = url.host().toLower();
    return host.contains(u':') ? u'[' + host + u']' : host;
}

QString trimmedBrackets(QString host)
{
    // inet_pton and the resolver take the bare form, without brackets.
    while (host.startsWith(u'['))
        host.remove(0, 1);
    while (host.endsWith(u']'))
        host.chop(1);
    return host;
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// "host:port:address,address" for the transfer's own resolver.
QString pin(const QUrl& url, const QStringList& addresses)
{
    QStringList written;
    // IPv6 addresses are bracketed since colons already separate the fields.
    for (const QString& address : addresses)
        written.append(address.contains(u':') ? u'[' + address + u']' : address);
    // The port is always written out, as an override applies to one exact host and port.
    const int port = url.port(url.scheme().toLower() == u"https" ? 443 : 80);
    return QStringLiteral("%1:%2:%3").arg(hostOf(url)).arg(port).arg(written.join(u','));
}

RemoteFetchError blocked(const QString& message)
{
    return RemoteFetchError(kBlocked, message);
}

} // namespace

// Every request to one host takes a turn: at most kConnectionsPerHost run
// at once, and the rest wait in a queue until one ends or their time is up.
class RemoteFetcher::HostTurns {
public:
    // Holds one place at a host and gives it back when destroyed, on an exception too. The
    // constructor counts nothing: take has already raised the number, so a Turn must be made only
    // there.
    class Turn {
    public:
        Turn(HostTurns& turns, QString host)
            : turns_(turns)
            , host_(std::move(host))
        {
        }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        ~Turn()
        {
            {
                std::lock_guard guard(turns_.lock_);
                // Hosts with nothing running are removed, so the table does not grow with every
                // host ever visited.
                if (--turns_.running_[host_] == 0)
                    turns_.running_.remove(host_);
            }
            // All waiters share one condition whatever host they want. Waking a single one could
            // pick a waiter for another host and leave the right one asleep.
            turns_.freed_.notify_all();
        }

    private:
        HostTurns& turns_;
        QString host_;
    };

    // A turn at `host`, or none when `seconds` pass first.
    std::unique_ptr<Turn> take(const QString& host, double seconds)
    {
        std::unique_lock guard(lock_);
        ++waiting_[host];
        // The condition is tested before waiting, so a host with a free place gives a turn at once
        // even when no time is left.
        const bool free = freed_.wait_for(guard, std::chrono::duration<double>(std::max(0.0, seconds)),
                                          [&] { return running_.value(host) < kConnectionsPerHost; });
        if (--waiting_[host] == 0)
            waiting_.remove(host);
        if (!free)
            return nullptr;
        // Still under the lock, so two waiters cannot both take the last place.
        ++running_[host];
        return std::make_unique<Turn>(*this, host);
    }

    int waiting(const QString& host)
    {
        std::lock_guard guard(lock_);
        return waiting_.value(host);
    }

private:
    std::mutex lock_;
    std::condition_variable freed_;
    QHash<QString, int> running_;
    QHash<QString, int> waiting_;
};

// The turns belong to this fetcher; two fetchers do not count each other's requests.
RemoteFetcher::RemoteFetcher(Options options)
    : options_(std::move(options))
    , turns_(std::make_shared<HostTurns>())
{
    if (!options_.clock)
        options_.clock = Clock::system();
}

int RemoteFetcher::waitingFor(const QString& hostAndPort) const
{
    return turns_->waiting(hostAndPort);
}

std::shared_ptr<RemoteFetcher> RemoteFetcher::shared()
{
    static const std::shared_ptr<RemoteFetcher> fetcher = std::make_shared<RemoteFetcher>();
    return fetcher;
}

void RemoteFetcher::setVersionLabel(const QString& label)
{
    const QMutexLocker lock(&versionMutex());
    versionLabel() = label;
}

QString RemoteFetcher::userAgent()
{
    const QMutexLocker lock(&versionMutex());
    return QStringLiteral("Quorvel/") + versionLabel();
}

// Turns http into https and leaves other schemes as they are. An explicit port 80 is dropped so
// that the https default applies, while a port such as 8080 is kept.
QUrl RemoteFetcher::secure(const QUrl& url)
{
    if (url.scheme().toLower() != u"http")
        return url;
    QUrl upgraded = url;
    upgraded.setScheme(QStringLiteral("https"));
    if (upgraded.port() == 80)
        upgraded.setPort(-1);
    return upgraded.isValid() ? upgraded : url;
}

// Only full numeric forms count. Shortened ones that inet_pton rejects go to the resolver like a
// name, and what it returns is checked.
bool RemoteFetcher::isLiteral(const QString& host)
{
    const QByteArray latin = host.toLatin1();
    std::array<std::uint8_t, 16> bytes{};
    return inet_pton(AF_INET, latin.constData(), bytes.data()) == 1 || inet_pton(AF_INET6, latin.constData(), bytes.data()) == 1;
}

bool RemoteFetcher::isPublicAddress(const QString& address)
{
    const QByteArray latin = address.toLatin1();
    std::array<std::uint8_t, 16> bytes{};
    if (inet_pton(AF_INET, latin.constData(), bytes.data()) == 1)
        return isPublicIPv4(bytes.data());
    if (inet_pton(AF_INET6, latin.constData(), bytes.data()) == 1)
        return isPublicIPv6(bytes.data());
    // Text that is not a plain address is refused, including an IPv6 address with a zone suffix.
    return false;
}

bool RemoteFetcher::isPublicSocketAddress(const sockaddr* address)
{
    if (!address)
        return false;
    if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        std::uint8_t bytes[4];
        // Socket addresses hold these bytes in network order already, so they are copied without
        // swapping.
        std::memcpy(bytes, &in->sin_addr, 4);
        return isPublicIPv4(bytes);
    }
    if (address->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        std::uint8_t bytes[16];
        std::memcpy(bytes, &in6->sin6_addr, 16);
        return isPublicIPv6(bytes);
    }
    return false; // any other family fails closed
}

// Blocks while the system looks the name up. A failed lookup gives an empty list, which validate
// reports as a host it could not find.
QStringList RemoteFetcher::resolve(const QString& host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, the same address would come back once for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* results = nullptr;
    QStringList addresses;
    if (getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &results) != 0)
        return addresses;
    for (const addrinfo* entry = results; entry; entry = entry->ai_next) {
        char text[1025];
        if (getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0)
            addresses.append(QString::fromLatin1(text));
    }
    freeaddrinfo(results);
    return addresses;
}

// Returns the addresses the request may connect to, never an empty list, or throws. It is called
// for the first target and again for each redirect.
QStringList RemoteFetcher::validate(const QUrl& url) const
{
    const QString scheme = url.scheme().toLower();
    if (scheme != u"http" && scheme != u"https")
        throw blocked(kOnlyPublic);
    const QString host = hostOf(url);
    if (host.isEmpty() || !url.userName().isEmpty() || !url.password().isEmpty())
        throw blocked(kOnlyPublic);
    // These names are local by convention and are refused before any lookup is made.
    if (host == u"localhost" || host.endsWith(QLatin1String(".local")) || host.endsWith(QLatin1String(".localhost"))
        || host.endsWith(QLatin1String(".internal")))
        throw blocked(QStringLiteral("Local network addresses are blocked."));
    const QString bare = trimmedBrackets(host);
    QStringList addresses;
    // A numeric host is its own answer and needs no lookup.
    if (isLiteral(bare))
        addresses.append(bare);
    else
        addresses = options_.resolver ? options_.resolver(bare) : resolve(bare);
    if (addresses.isEmpty())
        throw blocked(QStringLiteral("Could not find ") + host + u'.');
    // One private address among several refuses the host, because the transfer could pick any of
    // them.
    for (const QString& address : addresses) {
        if (!isPublicAddress(address))
            throw blocked(host + QStringLiteral(" points to a private or local address, which is blocked."));
    }
    return addresses;
}

// Maps a status outside the accepted range to an error code and a text for the user. An empty
// status means there was no usable one; a redirect that was not followed ends in the last line
// with its own number.
RemoteFetchError RemoteFetcher::statusError(std::optional<int> status)
{
    if (!status)
        return blocked(QStringLiteral("The site did not return a normal web response."));
    const int code = *status;
    const QString number = QString::number(code);
    if (code == 401 || code == 403)
        return blocked(QStringLiteral("The site refused access (HTTP ") + number
                       + QStringLiteral("); it probably needs a sign-in. Ask the user to save it from their browser or the "
                                        "Waiting Room capture panel."));
    if (code == 404 || code == 410)
        return RemoteFetchError(QStringLiteral("NOT_FOUND"), QStringLiteral("That page or image doesn't exist (HTTP ") + number + QStringLiteral(")."));
    if (code == 429)
        return RemoteFetchError(QStringLiteral("RATE_LIMITED"),
                                QStringLiteral("The site is limiting requests (HTTP 429). Try again later or use fewer URLs from this site."));
    if (code >= 500 && code <= 599)
        return RemoteFetchError(QStringLiteral("SITE_ERROR"), QStringLiteral("The site had an error (HTTP ") + number + QStringLiteral("). It may work later."));
    return blocked(QStringLiteral("The site returned HTTP ") + number + u'.');
}

RemoteFetcher::Response RemoteFetcher::get(const QUrl& url, const QString& accept, qint64 maximumBytes, double timeout) const
{
    // Remembered only to explain a failed upgrade in the error text.
    const bool givenPlain = url.scheme().toLower() == u"http";
    QUrl target = secure(url);
    QStringList addresses = validate(target);
    Clock& clock = *options_.clock;
    const double start = clock.monotonicSeconds();
    // A timeout that is zero, negative or not finite falls back to kRequestLimit. The watchdog
    // follows the caller's timeout, while requestEnd is also capped by kRequestLimit, so for
    // shorter timeouts the two are the same moment.
    const double watchdog = start + (std::isfinite(timeout) && timeout > 0 ? timeout : kRequestLimit);
    const double requestEnd = start + std::min(std::isfinite(timeout) && timeout > 0 ? timeout : kRequestLimit, kRequestLimit);
    const RemoteFetchError timedOut(QStringLiteral("FETCH_TIMEOUT"), QStringLiteral("The site did not respond in time."));

    // Each pass is one hop and ends in a return, a throw or a followed redirect. The time limits
    // were set before the loop, so redirects do not extend them.
    for (int redirects = 0;;) {
        const double left = requestEnd - clock.monotonicSeconds();
        if (left <= 0 || clock.monotonicSeconds() >= watchdog)
            throw timedOut;
        if (!HttpGuard::acceptsName(target)) // the transfer layer's own name rules
            throw blocked(kOnlyPublic);
        HttpRequest request;
        request.url = target;
        request.limit = maximumBytes;
        request.headers = { { "Accept", accept.toUtf8() }, { "User-Agent", userAgent().toUtf8() } };
        request.idleLimit = std::chrono::milliseconds(qint64(kIdleLimit * 1000));
        // Rounded up so that a remainder below a millisecond, such as 0.0004 seconds, gives 1 and
        // not 0.
        request.totalLimit = std::chrono::milliseconds(std::max<qint64>(1, qint64(std::ceil(left * 1000))));
        request.maxRedirects = 0; // followed below, each target validated
        // Bodies of other statuses are not needed, as statusError works from the number alone.
        request.bodyStatuses = { { 200, 299 } };
        request.isCancelled = [&clock, watchdog] { return clock.monotonicSeconds() >= watchdog; };
        request.caBundle = options_.caBundle;
        // Checks the address really connected to, in addition to the ones validated before.
        request.admitsPeer = &RemoteFetcher::isPublicSocketAddress;
        const QString bare = trimmedBrackets(hostOf(target));
        // Pins the name to the addresses just validated. If the transfer looked the name up again,
        // DNS could give it a different answer from the one that was checked.
        if (!isLiteral(bare)) {
            const QStringList pinned = options_.rebindForTesting ? options_.rebindForTesting(bare, addresses) : addresses;
            request.resolveOverrides = { pin(target, pinned) };
        }

        // The key has the form "example.com:443", so http and https on one host queue separately.
        const QString turnKey = bare.toLower() + u':' + QString::number(target.port(target.scheme().toLower() == u"http" ? 80 : 443));
        // Held until this pass ends, and so given back before a redirect asks for its next turn.
        // Otherwise redirects within one host could wait for places they hold themselves.
        const std::unique_ptr<HostTurns::Turn> turn = turns_->take(turnKey, left);
        if (!turn)
            throw timedOut;
        HttpResponse response;
        try {
            response = HttpClient::get(request);
        } catch (const HttpError& error) {
            // Failures with a clear meaning are answered at once; the two general kinds are sorted
            // out after the switch.
            switch (error.kind()) {
            case HttpError::Kind::Refused:
                qCWarning(lcWeb).noquote() << "Refused a connection to a non-public address for" << bare;
                throw blocked(QStringLiteral("The site resolved to a private address, which is blocked."));
            case HttpError::Kind::TooLarge:
                throw blocked(QStringLiteral("The file is too large."));
            case HttpError::Kind::Cancelled:
                throw timedOut;
            case HttpError::Kind::Status:
            case HttpError::Kind::Transport:
                break;
            }
            // Tested first because a transfer that ran out of time can surface as an ordinary
            // transport failure.
            if (HttpClient::isTimeout(error) || clock.monotonicSeconds() >= watchdog)
                throw timedOut;
            if (HttpClient::isSecureConnectionFailure(error))
                throw blocked(QStringLiteral("The site's secure (https) connection failed, so it was not fetched."));
            if (givenPlain)
                throw blocked(QStringLiteral("The site could not be reached over https (plain http links are upgraded to https)."));
            throw blocked(QStringLiteral("The site could not be reached."));
        }

        // A redirect status without a Location cannot be followed and is reported as a plain
        // status below.
        if (isRedirect(response.status) && !response.header("Location").isNull()) {
            ++redirects;
            // The header may hold a relative address, which is resolved against the current
            // target.
            const QUrl next = target.resolved(QUrl::fromEncoded(response.header("Location").trimmed()));
            if (redirects <= kMaxRedirects && next.isValid()) {
                try {
                    // If validate throws, the assignment does not happen and target is still the
                    // old one, so the two stay a matching pair.
                    addresses = validate(next); // validated, not upgraded
                    target = next;
                    continue;
                } catch (const RemoteFetchError&) {
                    // The caller is told only the redirect's status, not which address was
                    // refused; the log names the host that sent it.
                    qCInfo(lcWeb).noquote() << "Refused a redirect from" << bare;
                }
            }
            throw statusError(response.status);
        }
        if (response.status < 200 || response.status > 299)
            throw statusError(response.status > 0 ? std::optional<int>(response.status) : std::nullopt);
        // An answer that arrives after the caller's limit is dropped, even though it is complete.
        if (clock.monotonicSeconds() >= watchdog)
            throw timedOut;
        Response result;
        result.data = std::move(response.body);
        // The address of the last hop, which callers use to resolve relative links.
        result.url = target;
        const QString type = response.mimeType();
        // An absent type stays unset rather than empty, so callers can tell that the site sent
        // none.
        if (!type.isEmpty())
            result.mimeType = type;
        return result;
    }
}

} // namespace quorvel
