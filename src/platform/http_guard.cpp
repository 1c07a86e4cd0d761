/*
 * Judges a fetch's destination in two independent steps: the URL's text, and the binary address a
 * socket is given to connect to. The address step first looks for an exact match in a process-wide
 * list of admitted endpoints, guarded by one mutex, and otherwise falls through to the range
 * tests. IPv6 forms that embed an IPv4 address are unpacked and handed to the IPv4 test, so one
 * table of ranges serves both families. Input that is no address, or belongs to another family, is
 * refused.
 */
#include "platform/http_guard.h"

#include <QList>
#include "platform/logging.h"
#include <QMutex>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace quorvel {


namespace {

// An IPv4 address fills the first four bytes and the rest stay zero, so whole arrays can be
// compared for either family. The port is in host byte order.
struct AdmittedEndpoint {
    int family = 0;
    std::array<std::uint8_t, 16> bytes{};
    quint16 port = 0;
};

QMutex& admittedMutex()
{
    static QMutex mutex;
    return mutex;
}

QList<AdmittedEndpoint>& admittedEndpoints()
{
    static QList<AdmittedEndpoint> endpoints;
    return endpoints;
}

// Reads four bytes in network order, so C0 A8 00 01 gives 0xC0A80001. `at` may be 12 at most.
std::uint32_t ipv4At(const std::array<std::uint8_t, 16>& bytes, int at)
{
    return (std::uint32_t(bytes[at]) << 24) | (std::uint32_t(bytes[at + 1]) << 16) | (std::uint32_t(bytes[at + 2]) << 8)
        | std::uint32_t(bytes[at + 3]);
}

bool allZero(const std::array<std::uint8_t, 16>& bytes, int count)
{
    for (int i = 0; i < count; ++i) {
        if (bytes[i] != 0)
            return false;
    }
    return true;
}

bool inPrefix(std::uint32_t address, std::uint32_t network, int bits)
{
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t(0) << (32 - bits);
    return (address & mask) == (network & mask);
}

} // namespace

bool HttpGuard::acceptsName(const QUrl& url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    const QString host = url.host().toLower();
    if (host.isEmpty())
        return false;
    if (!url.userName().isEmpty() || !url.password().isEmpty() || !url.userInfo().isEmpty())
        return false;
    if (host == QLatin1String("localhost") || host.endsWith(QLatin1String(".local"))
        || host.endsWith(QLatin1String(".localhost")))
        return false;
    if (!host.contains(u'.') || host == QLatin1String("0.0.0.0"))
        return false;
    return true;
}

bool HttpGuard::isPublicIPv4(std::uint32_t a)
{
    static constexpr struct {
        std::uint32_t network;
        int bits;
    } kRefused[] = {
        { 0x00000000, 8 },  // "this" network
        { 0x0A000000, 8 },  // private
        { 0x7F000000, 8 },  // loopback
        { 0x64400000, 10 }, // carrier-grade NAT
        { 0xA9FE0000, 16 }, // link-local
        { 0xAC100000, 12 }, // private
        { 0xC0A80000, 16 }, // private
        { 0xE0000000, 3 },  // multicast, reserved, broadcast
    };
    for (const auto& range : kRefused) {
        if (inPrefix(a, range.network, range.bits))
            return false;
    }
    return true;
}

bool HttpGuard::isPublicIPv6(const std::array<std::uint8_t, 16>& b)
{
    if ((b[0] & 0xFE) == 0xFC) // unique local
        return false;
    // The prefix is 10 bits long, so only the top two bits of the second byte count: fe80 through
    // febf match.
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) // link-local
        return false;
    if (b[0] == 0xFF) // multicast
        return false;
    if (allZero(b, 10) && b[10] == 0xFF && b[11] == 0xFF) // IPv4-mapped
        return false;
    // The last byte is not looked at, so this takes ::0 through ::ff.
    if (allZero(b, 15)) // unspecified and loopback
        return false;
    // Forms that carry an IPv4 address reach that address: judge it.
    if (allZero(b, 12)) // IPv4-compatible ::a.b.c.d
        return isPublicIPv4(ipv4At(b, 12));
    static constexpr std::uint8_t kNat64[12] = { 0x00, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0 };
    if (std::memcmp(b.data(), kNat64, sizeof kNat64) == 0)
        return isPublicIPv4(ipv4At(b, 12));
    if (b[0] == 0x20 && b[1] == 0x02) // 6to4
        return isPublicIPv4(ipv4At(b, 2));
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x00 && b[3] == 0x00) { // Teredo: server, then the inverted client
        std::array<std::uint8_t, 16> client = b;
        // The client address is stored with its bits flipped: F5 FF FF FE becomes 10.0.0.1. Server
        // and client must both be public.
        for (int i = 12; i < 16; ++i)
            client[i] = std::uint8_t(~b[i]);
        return isPublicIPv4(ipv4At(b, 4)) && isPublicIPv4(ipv4At(client, 12));
    }
    return true;
}

bool HttpGuard::isPublicAddressText(const QString& text)
{
    const QByteArray latin = text.toLatin1();
    in_addr v4{};
    // inet_pton writes network byte order, hence the ntohl before the range test.
    if (inet_pton(AF_INET, latin.constData(), &v4) == 1)
        return isPublicIPv4(ntohl(v4.s_addr));
    std::array<std::uint8_t, 16> v6{};
    if (inet_pton(AF_INET6, latin.constData(), v6.data()) == 1)
        return isPublicIPv6(v6);
    return false;
}

bool HttpGuard::admitsConnection(const sockaddr* address)
{
    if (!address)
        return false;
    AdmittedEndpoint endpoint;
    endpoint.family = address->sa_family;
    if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        std::memcpy(endpoint.bytes.data(), &in->sin_addr, 4);
        endpoint.port = ntohs(in->sin_port);
    } else if (address->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        std::memcpy(endpoint.bytes.data(), &in6->sin6_addr, 16);
        endpoint.port = ntohs(in6->sin6_port);
    } else {
        return false;
    }
    {
        // Looked up before the range tests, which would refuse a test server on loopback. The lock
        // covers only this scan.
        const QMutexLocker lock(&admittedMutex());
        for (const AdmittedEndpoint& admitted : admittedEndpoints()) {
            if (admitted.family == endpoint.family && admitted.bytes == endpoint.bytes && admitted.port == endpoint.port)
                return true;
        }
    }
    if (endpoint.family == AF_INET)
        return isPublicIPv4(ipv4At(endpoint.bytes, 0));
    return isPublicIPv6(endpoint.bytes);
}

// Text that does not parse leaves the list as it was. Admitting the same endpoint twice just adds
// a second equal entry.
void HttpGuard::admitForTesting(const QString& address, quint16 port)
{
    AdmittedEndpoint endpoint;
    const QByteArray latin = address.toLatin1();
    if (inet_pton(AF_INET, latin.constData(), endpoint.bytes.data()) == 1) {
        endpoint.family = AF_INET;
    } else if (inet_pton(AF_INET6, latin.constData(), endpoint.bytes.data()) == 1) {
        endpoint.family = AF_INET6;
    } else {
        qCCritical(lcWeb) << "Test admission ignored: not an address";
        return;
    }
    endpoint.port = port;
    qCWarning(lcWeb).noquote() << "TEST HOOK: web fetches may reach" << address << "port" << port
                                     << "besides the public internet";
    const QMutexLocker lock(&admittedMutex());
    admittedEndpoints().append(endpoint);
}

void HttpGuard::clearAdmittedForTesting()
{
    // Later checks fall back to the range tests alone; connections already admitted are not
    // revisited.
    const QMutexLocker lock(&admittedMutex());
    admittedEndpoints().clear();
}

} // namespace quorvel
