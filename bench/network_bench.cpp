// Measures the program with its ports on the network beside its ports on
// ptys, and each against a socat relay carrying the same bytes the same way:
//
//   pty relay      socat joining COM1 (a pty) to a new pty linked as COM10;
//   tcp relay      socat joining a TCP listener (the application's side) to
//                  a TCP connection to the device, plain bytes, TCP_NODELAY;
//   tcp-pty relay  socat joining a TCP listener to COM1;
//   pty-tcp relay  socat joining a new pty linked as COM10 to a TCP
//                  connection to the device;
//   program ptys   the program, the application on ./COM10, the device a pty;
//   net app        the program, the application over RFC 2217, device a pty;
//   net device     the program, the application on ./COM10, the device an
//                  RFC 2217 server (COM1 -> rfc2217://127.0.0.1:PORT);
//   net both       the program, both ends over RFC 2217.
//
// This one process plays the application and the device from one thread
// driven by poll(); its telnet ends use the program's own protocol engine,
// so escaping costs the network subjects alike. The bridge always runs as a
// process of its own.
//
// Usage: network_bench --host PATH [--socat PATH] [--rounds N] [--repeat N]
//          [--only a,b] [--logs DIR]
// Prints a Markdown report on stdout; progress goes to stderr.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/byte_queue.h"
#include "core/net/com_port_session.h"

#include "bench_support.h"

namespace {

using benchsupport::fmt;
using benchsupport::makeRaw;
using benchsupport::median;
using benchsupport::nowSeconds;
using benchsupport::payload;

using msm::ByteQueue;
using msm::net::ComPortSession;

constexpr size_t kMiB = 1024 * 1024;


void note(const std::string& text) {
  std::fprintf(stderr, "[network bench] %s\n", text.c_str());
  std::fflush(stderr);
}




double quantile(std::vector<double> v, double q) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(std::ceil(q * double(v.size()))) - 1)];
}

// ------------------------------------------------------------ the two ends

// One end the driver plays: a pty or a socket, plain or speaking telnet.
struct End {
  int fd = -1;
  std::unique_ptr<ComPortSession> telnet;
  ByteQueue plainOut;
  std::string in;  // data received, undoubled

  ~End() {
    if (fd >= 0) ::close(fd);
  }
  ByteQueue& out() { return telnet ? telnet->output() : plainOut; }
  void send(const char* data, size_t size) {
    if (telnet)
      telnet->sendData(data, size);
    else
      plainOut.append(data, size);
  }
  // What it reads goes to `in`; answers to the peer's negotiation join out().
  bool readSome() {
    char buf[65536];
    bool any = false;
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
      any = true;
      if (telnet) {
        telnet->receive(buf, size_t(n), in);
        telnet->clearEvents();
      } else {
        in.append(buf, size_t(n));
      }
    }
    return any;
  }
  bool writeSome() {
    ByteQueue& q = out();
    bool any = false;
    while (!q.empty()) {
      const ssize_t n = ::send(fd, q.front(), q.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      const ssize_t m = n < 0 && errno == ENOTSOCK ? ::write(fd, q.front(), q.size()) : n;
      if (m <= 0) break;
      q.drop(size_t(m));
      any = true;
    }
    return any;
  }
};


void noDelay(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A loopback listener on a port the system picks.
int listenLoopback(uint16_t* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

uint16_t freePort() {
  uint16_t port = 0;
  const int fd = listenLoopback(&port);
  ::close(fd);
  return port;
}

int connectWithin(uint16_t port, double seconds) {
  const double until = nowSeconds() + seconds;
  while (nowSeconds() < until) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      noDelay(fd);
      return fd;
    }
    ::close(fd);
    usleep(5000);
  }
  return -1;
}

int acceptWithin(int listener, double seconds) {
  pollfd p{listener, POLLIN, 0};
  if (::poll(&p, 1, int(seconds * 1000)) <= 0) return -1;
  const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd >= 0) noDelay(fd);
  return fd;
}

// Serves both ends for a while: negotiation answered, data kept.
void serve(End& a, End& b, double seconds) {
  const double until = nowSeconds() + seconds;
  while (nowSeconds() < until) {
    pollfd p[2] = {{a.fd, short(POLLIN | (a.out().empty() ? 0 : POLLOUT)), 0},
                   {b.fd, short(POLLIN | (b.out().empty() ? 0 : POLLOUT)), 0}};
    if (::poll(p, 2, 10) <= 0) continue;
    if (p[0].revents & POLLIN) a.readSome();
    if (p[1].revents & POLLIN) b.readSome();
    a.writeSome();
    b.writeSome();
  }
}

// ------------------------------------------------------------ the bridges

pid_t spawn(const std::vector<std::string>& argv, const std::string& folder, const std::string& logPath) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (chdir(folder.c_str()) != 0) _exit(126);
  const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int null = open("/dev/null", O_RDONLY);
  if (null >= 0) dup2(null, 0);
  if (log >= 0) {
    dup2(log, 1);
    dup2(log, 2);
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) return;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  int status;
  waitpid(pid, &status, 0);
}

double cpuOf(pid_t pid) {
  clockid_t clock;
  timespec ts{};
  if (pid <= 0 || clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &ts) != 0) return 0;
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

struct Options {
  std::string host;
  std::string socat = "socat";
  int rounds = 1000;
  int repeat = 15;
  std::vector<std::string> only;
  std::string logs;
};

struct Transfer {
  bool ok = false;
  double seconds = 0;
  double cpuSeconds = 0;
  std::string problem;
};

struct Subject {
  std::string name;
  bool appOverNetwork = false, deviceOverNetwork = false, program = false;
  std::string folder;
  pid_t pid = -1;
  End app, dev;
  // A pty device keeps a slave descriptor of its own, so the bridge's
  // reopening never hangs it up.
  int devicePeer = -1;
  std::string failure;
  std::vector<double> rtt;
  std::string rttProblem;
  std::map<std::string, std::vector<Transfer>> transfers;

  ~Subject() {
    if (devicePeer >= 0) ::close(devicePeer);
  }
  bool usable() const { return failure.empty() && app.fd >= 0 && dev.fd >= 0; }
};

void setUp(Subject& s, const Options& o) {
  char tmpl[] = "/tmp/msm-network-bench-XXXXXX";
  if (!mkdtemp(tmpl)) {
    s.failure = "no scratch folder";
    return;
  }
  s.folder = tmpl;
  // The device's end.
  int deviceListener = -1;
  uint16_t devicePort = 0;
  if (s.deviceOverNetwork) {
    deviceListener = listenLoopback(&devicePort);
    if (s.program)
      (void)!::symlink(("rfc2217://127.0.0.1:" + std::to_string(devicePort)).c_str(),
                       (s.folder + "/COM1").c_str());
  } else {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    char name[128];
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, name, sizeof name) != 0) {
      s.failure = "no device pty";
      return;
    }
    makeRaw(master);
    s.devicePeer = ioctl(master, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC);
    (void)!::symlink(name, (s.folder + "/COM1").c_str());
    s.dev.fd = master;
  }
  // The bridge.
  const uint16_t appPort = s.appOverNetwork ? freePort() : 0;
  std::vector<std::string> argv;
  if (s.name == "pty relay")
    argv = {o.socat, "OPEN:" + s.folder + "/COM1,rawer", "PTY,rawer,link=" + s.folder + "/COM10"};
  else if (s.name == "tcp relay")
    argv = {o.socat, "TCP-LISTEN:" + std::to_string(appPort) + ",bind=127.0.0.1,reuseaddr,nodelay",
            "TCP:127.0.0.1:" + std::to_string(devicePort) + ",nodelay"};
  else if (s.name == "tcp-pty relay")
    argv = {o.socat, "TCP-LISTEN:" + std::to_string(appPort) + ",bind=127.0.0.1,reuseaddr,nodelay",
            "OPEN:" + s.folder + "/COM1,rawer"};
  else if (s.name == "pty-tcp relay")
    argv = {o.socat, "PTY,rawer,link=" + s.folder + "/COM10",
            "TCP:127.0.0.1:" + std::to_string(devicePort) + ",nodelay"};
  else
    argv = {o.host, std::to_string(appPort ? appPort : freePort())};
  note(s.name + ": starting");
  s.pid = spawn(argv, s.folder, (o.logs.empty() ? s.folder : o.logs) + "/" + s.name + ".log");
  // The application's end.
  if (s.appOverNetwork) {
    s.app.fd = connectWithin(appPort, 15);
    if (s.app.fd < 0) {
      s.failure = "the application could not connect";
      return;
    }
    if (s.program) {
      s.app.telnet = std::make_unique<ComPortSession>(ComPortSession::Role::Client);
      s.app.telnet->start();
      {
        msm::LineSettings line;
        line.baud = 115200;
        s.app.telnet->setLine(line);
      }
    }
  } else {
    const double until = nowSeconds() + 15;
    while (s.app.fd < 0 && nowSeconds() < until) {
      s.app.fd = ::open((s.folder + "/COM10").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (s.app.fd < 0) usleep(5000);
    }
    if (s.app.fd < 0) {
      s.failure = "COM10 never opened";
      return;
    }
    makeRaw(s.app.fd);
  }
  if (s.deviceOverNetwork) {
    s.dev.fd = acceptWithin(deviceListener, 15);
    ::close(deviceListener);
    if (s.dev.fd < 0) {
      s.failure = "the bridge never connected to the device";
      return;
    }
    if (s.program) {
      s.dev.telnet = std::make_unique<ComPortSession>(ComPortSession::Role::Server);
      s.dev.telnet->start();
    }
  }
  // The start-up ends (the program reopens the device as the application
  // arrives); what it left behind is forgotten.
  serve(s.app, s.dev, 1.0);
  s.app.in.clear();
  s.dev.in.clear();
}

// Sends `up` from the application and `down` from the device at once; ends
// when everything arrived, or after 5 s without progress.
Transfer transfer(Subject& s, const std::string& up, const std::string& down) {
  Transfer t;
  End &app = s.app, &dev = s.dev;
  app.in.clear();
  dev.in.clear();
  size_t sentUp = 0, sentDown = 0;
  const double cpuBefore = cpuOf(s.pid);
  const double start = nowSeconds();
  double progress = start;
  constexpr size_t kAhead = 256 * 1024;
  while (dev.in.size() < up.size() || app.in.size() < down.size()) {
    // Queued a little ahead of what the socket or pty takes.
    if (sentUp < up.size() && app.out().size() < kAhead) {
      const size_t n = std::min(up.size() - sentUp, size_t(65536));
      app.send(up.data() + sentUp, n);
      sentUp += n;
    }
    if (sentDown < down.size() && dev.out().size() < kAhead) {
      const size_t n = std::min(down.size() - sentDown, size_t(65536));
      dev.send(down.data() + sentDown, n);
      sentDown += n;
    }
    pollfd p[2] = {{app.fd, short(POLLIN | (app.out().empty() ? 0 : POLLOUT)), 0},
                   {dev.fd, short(POLLIN | (dev.out().empty() ? 0 : POLLOUT)), 0}};
    const int r = ::poll(p, 2, 100);
    const double now = nowSeconds();
    bool moved = false;
    if (r > 0) {
      if (p[0].revents & POLLOUT) moved |= app.writeSome();
      if (p[1].revents & POLLOUT) moved |= dev.writeSome();
      if (p[0].revents & POLLIN) moved |= app.readSome();
      if (p[1].revents & POLLIN) moved |= dev.readSome();
      if ((p[0].revents | p[1].revents) & (POLLERR | POLLNVAL)) {
        t.problem = "an end failed";
        break;
      }
    }
    if (moved)
      progress = now;
    else if (now - progress > 5) {
      t.problem = "stalled";
      break;
    }
  }
  t.seconds = nowSeconds() - start;
  usleep(30000);  // what the bridge still does for it
  t.cpuSeconds = cpuOf(s.pid) - cpuBefore;
  if (t.problem.empty() && (dev.in != up || app.in != down)) t.problem = "not byte-exact";
  t.ok = t.problem.empty();
  return t;
}

// Rounds of one byte: the application writes it, the device echoes it, the
// application reads it back.
void roundTrips(Subject& s, int rounds, int warmUp) {
  if (!s.rttProblem.empty()) return;
  End &app = s.app, &dev = s.dev;
  for (int i = -warmUp; i < rounds; ++i) {
    const char b = char(0x41 + (i & 15));
    app.in.clear();
    const double start = nowSeconds();
    app.send(&b, 1);
    app.writeSome();
    while (app.in.empty()) {
      pollfd p[2] = {{app.fd, short(POLLIN | (app.out().empty() ? 0 : POLLOUT)), 0},
                     {dev.fd, short(POLLIN | (dev.out().empty() ? 0 : POLLOUT)), 0}};
      if (::poll(p, 2, 2000) <= 0) {
        s.rttProblem = "no echo within 2 s after " + std::to_string(s.rtt.size()) + " rounds";
        return;
      }
      if (p[1].revents & POLLIN) {
        dev.in.clear();
        dev.readSome();
        if (!dev.in.empty()) dev.send(dev.in.data(), dev.in.size());
      }
      dev.writeSome();
      if (p[0].revents & POLLIN) app.readSome();
      app.writeSome();
    }
    if (app.in != std::string(1, b)) {
      s.rttProblem = "the echo came back wrong";
      return;
    }
    if (i >= 0) s.rtt.push_back(nowSeconds() - start);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--host")
      o.host = next();
    else if (a == "--socat")
      o.socat = next();
    else if (a == "--rounds")
      o.rounds = std::max(100, std::atoi(next().c_str()));
    else if (a == "--repeat")
      o.repeat = std::max(1, std::atoi(next().c_str()));
    else if (a == "--logs")
      o.logs = next();
    else if (a == "--only") {
      std::istringstream s(next());
      for (std::string w; std::getline(s, w, ',');) o.only.push_back(w);
    } else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (o.host.empty()) {
    std::fprintf(stderr, "--host is needed\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);

  struct Kind {
    const char* name;
    bool app, device, program;
  };
  const Kind kinds[] = {{"pty relay", false, false, false},    {"tcp relay", true, true, false},
                        {"tcp-pty relay", true, false, false}, {"pty-tcp relay", false, true, false},
                        {"program ptys", false, false, true},  {"net app", true, false, true},
                        {"net device", false, true, true},     {"net both", true, true, true}};
  std::vector<std::unique_ptr<Subject>> subjects;
  for (const Kind& k : kinds) {
    if (!o.only.empty() && std::find(o.only.begin(), o.only.end(), k.name) == o.only.end()) continue;
    auto s = std::make_unique<Subject>();
    s->name = k.name;
    s->appOverNetwork = k.app;
    s->deviceOverNetwork = k.device;
    s->program = k.program;
    setUp(*s, o);
    if (!s->failure.empty()) note(s->name + ": " + s->failure);
    subjects.push_back(std::move(s));
  }
  // Every phase visits the subjects in turns, each turn starting one further
  // on, so a drift of the machine falls on all of them alike.
  auto each = [&](const std::function<void(Subject&)>& fn, size_t turn) {
    for (size_t i = 0; i < subjects.size(); ++i) {
      Subject& s = *subjects[(i + turn) % subjects.size()];
      if (s.usable()) fn(s);
    }
  };
  const int blocks = 10;
  note("round trips, " + std::to_string(blocks) + " turns of " + std::to_string(o.rounds / blocks));
  for (int b = 0; b < blocks; ++b)
    each([&](Subject& s) { roundTrips(s, o.rounds / blocks, b == 0 ? 20 : 2); }, b);
  const std::string up = payload(kMiB, 1), down = payload(kMiB, 2);
  for (int r = 0; r < o.repeat; ++r) {
    note("1 MiB transfers, turn " + std::to_string(r + 1));
    each(
        [&](Subject& s) {
          s.transfers["up"].push_back(transfer(s, up, {}));
          s.transfers["down"].push_back(transfer(s, {}, down));
          s.transfers["both"].push_back(transfer(s, up, down));
        },
        r);
  }

  auto speed = [](const std::vector<Transfer>& ts) -> std::optional<double> {
    std::vector<double> v;
    for (const auto& t : ts) {
      if (!t.ok) return std::nullopt;
      v.push_back(1.0 / t.seconds);
    }
    return v.empty() ? std::nullopt : std::optional<double>(median(v));
  };
  auto cpu = [](const std::vector<Transfer>& ts, double mib) -> std::optional<double> {
    std::vector<double> v;
    for (const auto& t : ts) v.push_back(t.cpuSeconds * 1000 / mib);
    return v.empty() ? std::nullopt : std::optional<double>(median(v));
  };
  auto cell = [](const std::optional<double>& v, const char* f) { return v ? fmt(f, *v) : std::string("—"); };
  std::map<std::string, std::map<std::string, std::optional<double>>> figures;
  std::printf(
      "| Subject | round trip, median (µs) | round trip, 99th percentile (µs) | 1 MiB app → device (MiB/s) | "
      "1 MiB device → app (MiB/s) | 1 MiB both ways (MiB/s each way) | bridge CPU per MiB, app → device (ms) "
      "| "
      "bridge CPU per MiB, device → app (ms) |\n|---|---|---|---|---|---|---|---|\n");
  for (auto& s : subjects) {
    auto& f = figures[s->name];
    if (!s->rtt.empty() && s->rttProblem.empty()) {
      f["rtt"] = median(s->rtt) * 1e6;
      f["p99"] = quantile(s->rtt, 0.99) * 1e6;
    }
    f["up"] = speed(s->transfers["up"]);
    f["down"] = speed(s->transfers["down"]);
    f["both"] = speed(s->transfers["both"]);
    f["cpuUp"] = cpu(s->transfers["up"], 1);
    f["cpuDown"] = cpu(s->transfers["down"], 1);
    std::printf("| %s | %s | %s | %s | %s | %s | %s | %s |\n", s->name.c_str(),
                cell(f["rtt"], "%.0f").c_str(), cell(f["p99"], "%.0f").c_str(), cell(f["up"], "%.1f").c_str(),
                cell(f["down"], "%.1f").c_str(), cell(f["both"], "%.1f").c_str(),
                cell(f["cpuUp"], "%.1f").c_str(), cell(f["cpuDown"], "%.1f").c_str());
  }
  // Each program subject against the relay that carries its bytes the same
  // way: a pty where it has a pty, TCP where it has the network.
  std::printf(
      "\n| Program subject | against | round trip (× relay, lower is better) | app → device (× relay) | "
      "device → app (× relay) | both ways (× relay) |\n|---|---|---|---|---|---|\n");
  auto ratio = [&](const std::string& a, const std::string& b, const char* key) {
    const auto& x = figures[a][key];
    const auto& y = figures[b][key];
    return x && y && *y > 0 ? fmt("%.2f", *x / *y) + "×" : std::string("—");
  };
  const std::pair<const char*, const char*> relayFor[] = {{"program ptys", "pty relay"},
                                                          {"net app", "tcp-pty relay"},
                                                          {"net device", "pty-tcp relay"},
                                                          {"net both", "tcp relay"}};
  for (const auto& [name, relay] : relayFor) {
    if (!figures.count(name) || !figures.count(relay)) continue;
    std::printf("| %s | %s | %s | %s | %s | %s |\n", name, relay, ratio(name, relay, "rtt").c_str(),
                ratio(name, relay, "up").c_str(), ratio(name, relay, "down").c_str(),
                ratio(name, relay, "both").c_str());
  }
  std::printf("\nChecks:\n\n");
  for (auto& s : subjects) {
    size_t total = 0, exact = 0;
    std::string problems;
    for (const auto& [way, ts] : s->transfers)
      for (const auto& t : ts) {
        ++total;
        exact += t.ok;
        if (!t.ok && problems.find(t.problem) == std::string::npos)
          problems += " " + way + ": " + t.problem + ";";
      }
    std::printf("- %s: %s%s%zu of %zu transfers byte-exact%s\n", s->name.c_str(),
                s->failure.empty() ? "" : ("FAILED: " + s->failure + "; ").c_str(),
                s->rttProblem.empty() ? "" : ("round trip FAILED: " + s->rttProblem + "; ").c_str(), exact,
                total, problems.c_str());
  }
  std::printf(
      "\nRound trips: %d per subject in 10 turns (20 rounds of warm-up first). 1 MiB transfers: median of %d "
      "turns "
      "each way. CPU: all threads of the bridge process, median per MiB.\n",
      o.rounds, o.repeat);
  for (auto& s : subjects) {
    stop(s->pid);
    if (!s->folder.empty()) std::system(("rm -rf '" + s->folder + "'").c_str());
  }
  return 0;
}
