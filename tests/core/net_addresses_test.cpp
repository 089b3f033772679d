// Where the network ports are: the address rule of the virtual port, what
// --listen takes and what a COM<n> link names.
#include "core/net/net_addresses.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/pty_fixture.h"

using namespace msm::net;

namespace {

// The port is 22170 plus the number after an upper-case "COM", so COM10 gives 22180. Several names
// give 0, meaning no port: COM0, a leading zero as in COM010, anything that is not all digits
// after "COM", and any sum past 65535. COM43365 is therefore the last name that has a port.
TEST(VirtualPortNumber, IsTheBasePlusTheNumberOfAComName) {
  struct Row {
    const char* name;
    uint16_t port;
  };
  const Row rows[] = {
      {"COM10", 22180}, {"COM1", 22171}, {"COM33", 22203}, {"COM43365", 65535},
      {"COM43366", 0},  {"COM0", 0},     {"COM010", 0},    {"COM", 0},
      {"COMx", 0},      {"com10", 0},    {"COM1a", 0},     {"MYPORT", 0},
      {"", 0},          {"COM-1", 0},    {"COM 1", 0},     {"COM99999999999999999999", 0},
  };
  for (const Row& row : rows) EXPECT_EQ(virtualPortNumber(row.name), row.port) << row.name;
}

// A host alone gives port 0, and a lone ":port" gives an empty host. Brackets are stripped from an
// IPv6 address and are needed only when a port follows. An unbracketed IPv6 address, with or
// without a zone such as "%eth0", is taken whole as the host.
TEST(ListenAddress, TakesAHostAPortOrBoth) {
  struct Row {
    const char* text;
    const char* host;
    uint16_t port;
  };
  const Row rows[] = {
      {"0.0.0.0", "0.0.0.0", 0},
      {"192.168.1.5:4000", "192.168.1.5", 4000},
      {":4000", "", 4000},
      {"localhost", "localhost", 0},
      {"lab-pc.example:22180", "lab-pc.example", 22180},
      {"::", "::", 0},
      {"fe80::1%eth0", "fe80::1%eth0", 0},
      {"[::]", "::", 0},
      {"[::1]:4000", "::1", 4000},
      {"[::ffff:127.0.0.1]:1", "::ffff:127.0.0.1", 1},
  };
  for (const Row& row : rows) {
    std::string error;
    const auto listen = parseListenAddress(row.text, &error);
    ASSERT_TRUE(listen) << row.text << ": " << error;
    EXPECT_EQ(listen->host, row.host) << row.text;
    EXPECT_EQ(listen->port, row.port) << row.text;
  }
}

// Each error must contain the row's text. The port must be all digits within 1..65535, a bracket
// must close and be followed only by ":port", and a bracketed host must be an IPv6 address.
TEST(ListenAddress, RefusesWhatIsNoAddressSayingWhy) {
  struct Row {
    const char* text;
    const char* why;
  };
  // An IPv4 address is taken only as four decimal numbers of at most 255 each. A single number,
  // hex, a leading zero, five parts and 256 are all refused.
  const Row rows[] = {
      {"", "no address"},
      {"host:0", "'0' is not a port number"},
      {"host:65536", "'65536' is not a port number"},
      {"host:", "'' is not a port number"},
      {"host:80x", "'80x' is not a port number"},
      {"[::1", "without ']'"},
      {"[::1]x", "'x' after the address"},
      {"[host]:4000", "'host' is not an IPv6 address"},
      {"a b", "'a b' is not a host name"},
      {"a/b:4000", "'a/b' is not a host name"},
      {"::g", "'::g' is not an address"},
      // Short forms the resolver would take for an address nobody wrote.
      {"0:4000", "'0' is not an address: write all four numbers"},
      {"0", "'0' is not an address"},
      {"127.1", "'127.1' is not an address"},
      {"2130706433:22180", "'2130706433' is not an address"},
      {"0x7f000001", "'0x7f000001' is not an address"},
      {"0177.0.0.1", "'0177.0.0.1' is not an address"},
      {"1.2.3.4.5", "'1.2.3.4.5' is not an address"},
      {"256.0.0.1", "'256.0.0.1' is not an address"},
      {"[::1]:", "'' is not a port number"},
  };
  for (const Row& row : rows) {
    std::string error;
    EXPECT_FALSE(parseListenAddress(row.text, &error)) << row.text;
    EXPECT_NE(error.find(row.why), std::string::npos) << row.text << ": " << error;
  }
}

// What --listen asks for is said on standard error unless it stays on this
// machine.
TEST(ListenAddress, LoopbackIsTheLoopbackNetworksOnly) {
  struct Row {
    const char* host;
    bool loopback;
  };
  const Row rows[] = {
      {"127.0.0.1", true},  {"127.8.9.10", true},  {"::1", true},        {"::ffff:127.0.0.1", true},
      {"0.0.0.0", false},   {"::", false},         {"192.168.1.5", false}, {"::ffff:10.0.0.1", false},
      {"128.0.0.1", false}, {"fe80::1", false},
  };
  for (const Row& row : rows) {
    std::string error;
    const std::vector<SocketAddress> addresses = resolve(row.host, 4000, true, &error);
    ASSERT_EQ(addresses.size(), 1u) << row.host << ": " << error;
    EXPECT_EQ(isLoopback(addresses[0]), row.loopback) << row.host;
  }
}

TEST(RemotePort, IsAHostAndAPortAfterTheScheme) {
  struct Row {
    const char* text;
    const char* host;  // nullptr: refused, the reason holding `why`
    uint16_t port;
    const char* why;
  };
  const Row rows[] = {
      {"rfc2217://lab-pc:7000", "lab-pc", 7000, ""},
      {"rfc2217://127.0.0.1:2217/", "127.0.0.1", 2217, ""},
      {"rfc2217://[::1]:7000", "::1", 7000, ""},
      {"rfc2217://lab-pc", nullptr, 0, "a port number is missing"},
      {"rfc2217://:7000", nullptr, 0, "the host is missing"},
      {"rfc2217://::1:7000", nullptr, 0, "in brackets"},
      {"rfc2217://lab-pc:0", nullptr, 0, "'0' is not a port number"},
      {"tcp://lab-pc:7000", nullptr, 0, "does not start with rfc2217://"},
      {"RFC2217://lab-pc:7000", nullptr, 0, "does not start with rfc2217://"},
      {"rfc2217://lab pc:7000", nullptr, 0, "is not a host name"},
  };
  for (const Row& row : rows) {
    std::string error;
    const auto remote = parseRemotePort(row.text, &error);
    // A null host marks a row that must be refused with its reason somewhere in the error.
    if (!row.host) {
      EXPECT_FALSE(remote) << row.text;
      EXPECT_NE(error.find(row.why), std::string::npos) << row.text << ": " << error;
      continue;
    }
    ASSERT_TRUE(remote) << row.text << ": " << error;
    EXPECT_EQ(remote->host, row.host);
    EXPECT_EQ(remote->port, row.port);
  }
}

TEST(RemotePort, OnlyALinkWhoseTargetHasTheSchemeNamesOne) {
  msmtest::ScratchFolder folder;
  ASSERT_EQ(::symlink("rfc2217://lab-pc:7000", folder.file("COM1").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/ttyUSB0", folder.file("COM2").c_str()), 0);
  ASSERT_EQ(::symlink("rfc2217:/lab-pc:7000", folder.file("COM3").c_str()), 0);
  // A file whose content is the text is not a link.
  FILE* file = std::fopen(folder.file("COM4").c_str(), "w");
  ASSERT_TRUE(file);
  std::fputs("rfc2217://lab-pc:7000", file);
  std::fclose(file);
  ASSERT_EQ(::mkdir(folder.file("COM5").c_str(), 0700), 0);
  struct Row {
    int n;
    const char* target;  // nullptr: none
  };
  for (const Row& row : {Row{1, "rfc2217://lab-pc:7000"}, Row{2, nullptr}, Row{3, nullptr}, Row{4, nullptr},
                         Row{5, nullptr}, Row{6, nullptr}, Row{0, nullptr}, Row{-1, nullptr}}) {
    const auto target = remotePortLinkTarget(folder.path(), row.n);
    if (row.target) {
      ASSERT_TRUE(target) << row.n;
      EXPECT_EQ(*target, row.target);
    } else {
      EXPECT_FALSE(target) << row.n;
    }
  }
}

}  // namespace
