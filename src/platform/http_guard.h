#pragma once

#include <QString>
#include <QUrl>

#include <array>
#include <cstdint>

struct sockaddr;

namespace quorvel {

// Which destinations an automatic fetch may reach: the public internet only.
// The name rules run before anything is sent; the address rules run on every
// socket the transfer really opens, so a name that resolves differently the
// second time (DNS rebinding) still cannot reach the machine or its network.
class HttpGuard {
public:
    // Scheme http/https, a host, no user name or password, not "localhost",
    // ".local" or ".localhost", at least one dot, not "0.0.0.0". No lookup.
    static bool acceptsName(const QUrl& url);

    static bool isPublicIPv4(std::uint32_t address); // host byte order
    // IPv6, judging the IPv4 address that compatible, NAT64, 6to4 and Teredo
    // forms carry; the IPv4-mapped block is refused whatever it holds.
    static bool isPublicIPv6(const std::array<std::uint8_t, 16>& bytes);
    // The text form of an address ("203.0.113.7", "::1"); false when it is not one.
    static bool isPublicAddressText(const QString& text);

    // The socket check: a public address, or an endpoint a test admitted.
    static bool admitsConnection(const sockaddr* address);

    // Admits exactly one address and port besides the public internet, for a
    // test's own server. Logged loudly: nothing in normal use calls it.
    static void admitForTesting(const QString& address, quint16 port);
    static void clearAdmittedForTesting();
};

} // namespace quorvel
