/*
 * Parses the address texts the program accepts: listen addresses, remote port names that start
 * with kRemotePortScheme, and COMn names mapped to port numbers. It also wraps getaddrinfo and
 * inet_ntop to resolve and print socket addresses. splitHostPort() is the shared core: it removes
 * IPv6 brackets and separates host from port, and each public parser adds its own checks. A
 * process-wide named device overrides the per-port link lookup.
 */
#include "core/net/net_addresses.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>

namespace msm::net {

namespace {

bool allDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The length check comes before stoul, so no digit string can overflow it. "99999" passes the
// length check but is then rejected as above 65535, and "0" is rejected too.
std::optional<uint16_t> portOf(const std::string& text) {
  if (!allDigits(text) || text.size() > 5) return std::nullopt;
  const unsigned long value = std::stoul(text);
  if (value == 0 || value > 65535) return std::nullopt;
  return uint16_t(value);
}

// A host name or IPv4 address: letters, digits, dots, hyphens.
bool plainHost(const std::string& host) {
  // Underscores are accepted as well.
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
  });
}

// What goes between brackets: hexadecimal groups, colons, dots (an IPv4
// tail), and a zone after '%'.
bool ipv6Host(const std::string& host) {
  // At least one colon is required. An example is "fe80::1%eth0", where the zone after '%' must
  // pass plainHost().
  if (host.find(':') == std::string::npos) return false;
  const size_t zone = host.find('%');
  const std::string address = host.substr(0, zone);
  if (!std::all_of(address.begin(), address.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
      }))
    return false;
  return zone == std::string::npos || plainHost(host.substr(zone + 1));
}

// "HOST:PORT" or "[V6]:PORT" with the port optional (portRequired false);
// the brackets are taken away.
bool splitHostPort(const std::string& text, bool portRequired, std::string* host, std::string* port,
                   bool* portGiven, std::string* error) {
  *portGiven = false;
  if (!text.empty() && text[0] == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos) {
      *error = "'[' without ']' around the IPv6 address";
      return false;
    }
    *host = text.substr(1, close - 1);
    if (!ipv6Host(*host)) {
      *error = "'" + *host + "' is not an IPv6 address";
      return false;
    }
    const std::string rest = text.substr(close + 1);
    if (rest.empty()) {
      port->clear();
    } else if (rest[0] == ':') {
      *port = rest.substr(1);
      *portGiven = true;
    } else {
      *error = "'" + rest + "' after the address";
      return false;
    }
  } else {
    // More than one colon without brackets is read as a bare IPv6 address with no port; for
    // example, "::1" gives host "::1". "host:" gives an empty port, which portOf() rejects later.
    // ":4000" gives an empty host.
    const size_t colon = text.rfind(':');
    const bool bareIpv6 = colon != std::string::npos && text.find(':') != colon;
    if (bareIpv6) {
      if (portRequired) {
        *error = "an IPv6 address goes in brackets when a port follows: [" + text + "]:PORT";
        return false;
      }
      *host = text;
      port->clear();
      if (!ipv6Host(*host)) {
        *error = "'" + text + "' is not an address";
        return false;
      }
      return true;
    }
    *host = text.substr(0, colon);
    *portGiven = colon != std::string::npos;
    *port = *portGiven ? text.substr(colon + 1) : std::string();
    if (!host->empty() && !plainHost(*host)) {
      *error = "'" + *host + "' is not a host name or address";
      return false;
    }
  }
  if (portRequired && !*portGiven) {
    *error = "a port number is missing (HOST:PORT)";
    return false;
  }
  return true;
}

// The resolver takes "0", "127.1", "2130706433", "0x7f000001" and
// "0177.0.0.1" for IPv4 addresses, each other than it reads; only the four
// decimal numbers are taken for one.
bool shortIpv4(const std::string& host) {
  in_addr address{};
  const bool numeric = std::all_of(host.begin(), host.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
  return (numeric || ::inet_aton(host.c_str(), &address) != 0) && ::inet_pton(AF_INET, host.c_str(), &address) != 1;
}

}  // namespace

// Returns 0 for anything that is not "COM" followed by one to five digits with no leading zero.
// For example, "COM3" gives kVirtualPortBase + 3, while "COM03" gives 0. Numbers that would push
// the result past 65535 also give 0.
uint16_t virtualPortNumber(const std::string& name) {
  if (name.size() < 4 || name.compare(0, 3, "COM") != 0) return 0;
  const std::string digits = name.substr(3);
  if (!allDigits(digits) || digits.size() > 5 || digits[0] == '0') return 0;
  const unsigned long n = std::stoul(digits);
  if (n > 65535u - kVirtualPortBase) return 0;
  return uint16_t(kVirtualPortBase + n);
}

std::optional<ListenAddress> parseListenAddress(const std::string& text, std::string* error) {
  std::string host, port;
  bool portGiven;
  if (text.empty()) {
    *error = "no address given";
    return std::nullopt;
  }
  if (!splitHostPort(text, false, &host, &port, &portGiven, error)) return std::nullopt;
  // An empty host is allowed and left empty in the result.
  if (!host.empty() && shortIpv4(host)) {
    *error = "'" + host + "' is not an address: write all four numbers (0.0.0.0 is every interface)";
    return std::nullopt;
  }
  ListenAddress listen;
  listen.host = host;
  // Without a port, listen.port keeps its default.
  if (portGiven) {
    const auto number = portOf(port);
    if (!number) {
      *error = "'" + port + "' is not a port number (1 to 65535)";
      return std::nullopt;
    }
    listen.port = *number;
  }
  return listen;
}

bool namesRemotePort(const std::string& linkTarget) {
  // sizeof counts the array's terminating NUL, hence the minus one, and only the prefix is
  // compared.
  return linkTarget.compare(0, sizeof kRemotePortScheme - 1, kRemotePortScheme) == 0;
}

std::optional<RemotePort> parseRemotePort(const std::string& text, std::string* error) {
  if (!namesRemotePort(text)) {
    *error = "'" + text + "' does not start with " + kRemotePortScheme;
    return std::nullopt;
  }
  // The scheme prefix is removed before the host and port are split.
  std::string rest = text.substr(sizeof kRemotePortScheme - 1);
  // A slash after the port is how such addresses are often written.
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  std::string host, port;
  bool portGiven;
  if (!splitHostPort(rest, true, &host, &port, &portGiven, error)) return std::nullopt;
  if (host.empty()) {
    *error = "the host is missing (rfc2217://HOST:PORT)";
    return std::nullopt;
  }
  const auto number = portOf(port);
  if (!number) {
    *error = "'" + port + "' is not a port number (1 to 65535)";
    return std::nullopt;
  }
  return RemotePort{host, *number};
}

namespace {
// A function-local static is built on first use, whatever order the program's statics start in.
std::string& namedDeviceText() {
  static std::string text;
  return text;
}
}  // namespace

void nameDevice(const std::string& device) { namedDeviceText() = device; }
const std::string& namedDevice() { return namedDeviceText(); }

std::optional<std::string> remotePortLinkTarget(const std::string& folder, int n) {
  if (n <= 0) return std::nullopt;
  // A named device replaces the link lookup entirely. If it does not name a remote port, the
  // result is empty and the folder is not read.
  if (!namedDevice().empty()) return namesRemotePort(namedDevice()) ? std::optional(namedDevice()) : std::nullopt;
  // folder is joined without a separator, so it must already end with one.
  const std::string entry = folder + "COM" + std::to_string(n);
  char buffer[PATH_MAX];
  const ssize_t size = ::readlink(entry.c_str(), buffer, sizeof buffer);
  // readlink does not add a NUL. A result that fills the whole buffer may be cut short, so it is
  // refused.
  if (size <= 0 || size_t(size) >= sizeof buffer) return std::nullopt;
  std::string target(buffer, size_t(size));
  if (!namesRemotePort(target)) return std::nullopt;
  return target;
}

std::vector<SocketAddress> resolve(const std::string& host, uint16_t port, bool passive, std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The service is always a decimal number, so it is never looked up as a name.
  hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  // An empty host is passed as null. getaddrinfo then gives the wildcard address when passive, and
  // the loopback address otherwise.
  const int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found);
  std::vector<SocketAddress> addresses;
  if (rc != 0) {
    *error = host + ": " + ::gai_strerror(rc);
    return addresses;
  }
  for (const addrinfo* a = found; a; a = a->ai_next) {
    // Entries that would not fit sockaddr_storage are skipped.
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    SocketAddress s;
    std::copy_n(reinterpret_cast<const char*>(a->ai_addr), a->ai_addrlen,
                reinterpret_cast<char*>(&s.address));
    s.size = a->ai_addrlen;
    s.family = a->ai_family;
    addresses.push_back(s);
  }
  ::freeaddrinfo(found);
  // On success *error is left untouched. It is set only on failure or when no entry could be kept.
  if (addresses.empty()) *error = host + ": no address found";
  return addresses;
}

bool isLoopback(const SocketAddress& address) {
  if (address.family == AF_INET)
    return ntohl(reinterpret_cast<const sockaddr_in*>(&address.address)->sin_addr.s_addr) >> 24 == 127;
  if (address.family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(&address.address)->sin6_addr;
    return IN6_IS_ADDR_LOOPBACK(&a) || (IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127);
  }
  return false;
}

std::string addressText(const SocketAddress& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&address.address);
    ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    // IPv4 prints as address:port. IPv6 is bracketed before its port, and any other family prints
    // as "?".
    return std::string(text) + ":" + std::to_string(ntohs(a->sin_port));
  }
  if (address.family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&address.address);
    ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    return "[" + std::string(text) + "]:" + std::to_string(ntohs(a->sin6_port));
  }
  return "?";
}

}  // namespace msm::net
