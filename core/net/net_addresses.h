#pragma once
// Where the serial lines over the network are: the TCP port a virtual port
// is offered on, the address it listens on, and the remote port a COM<n>
// entry of the working folder names. Pure, apart from reading a link and
// asking the resolver.
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>


namespace msm::net {

// Virtual port "COM<n>" is offered on TCP port kVirtualPortBase + n.
constexpr uint16_t kVirtualPortBase = 22170;
// That port for a name; 0 when the name is not COM<n> or the port would not
// exist.
uint16_t virtualPortNumber(const std::string& name);

// What --listen asks: "ADDRESS", "ADDRESS:PORT", "[IPV6]", "[IPV6]:PORT",
// ":PORT", or a bare IPv6 address; ADDRESS an IPv4 address of four decimal
// numbers or a host name. An empty host is loopback; port 0 is the one
// derived from the virtual port's name.
struct ListenAddress {
  std::string host;
  uint16_t port = 0;
};
std::optional<ListenAddress> parseListenAddress(const std::string& text, std::string* error);

// A remote port as a link names it: "rfc2217://HOST:PORT", HOST a name, an
// IPv4 address or an IPv6 address in brackets.
struct RemotePort {
  std::string host;
  uint16_t port = 0;
};
constexpr char kRemotePortScheme[] = "rfc2217://";
bool namesRemotePort(const std::string& linkTarget);
std::optional<RemotePort> parseRemotePort(const std::string& text, std::string* error);
// The target text of folder's entry COM<n> when it is a link naming a remote
// port; nothing otherwise (no entry, not a link, another target). A device
// named for the run stands for every entry.
std::optional<std::string> remotePortLinkTarget(const std::string& folder, int n);

// The device named on the command line for the run: a tty, a pty or
// rfc2217://HOST:PORT. Whatever port number the panel shows, the device port
// is this one, as if the entry COM<n> of the working folder linked to it;
// nothing is written into the folder. Set once at start-up, before any port
// opens (main thread); empty: the working folder's entries as they are.
void nameDevice(const std::string& device);
const std::string& namedDevice();

// The addresses host and port stand for, for listening (passive: an empty
// host is then every interface) or for connecting. Empty with *error when
// the resolver finds none.
struct SocketAddress {
  sockaddr_storage address{};
  socklen_t size = 0;
  int family = 0;
};
std::vector<SocketAddress> resolve(const std::string& host, uint16_t port, bool passive, std::string* error);
// Whether only this machine reaches it (127.0.0.0/8, ::1).
bool isLoopback(const SocketAddress& address);
// "127.0.0.1:22180", "[::1]:22180".
std::string addressText(const SocketAddress& address);

}  // namespace msm::net
