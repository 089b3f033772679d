// Measures a bridge between an "application" and a "device" that talk over
// ptys, the way the program is used: the device is a pty master whose slave
// is linked as COM1 in a scratch folder, the application opens ./COM10.
//
// Subjects, each measured the same way by this one process:
//   floor    - no bridge: the application opens the device's own slave;
//   relay    - socat joining COM1 to a new pty linked as COM10;
//   display  - the program started in the scratch folder (its windows shown);
//   capture  - the capture host: the same program with a capture running;
//   headless - the program with --headless: no window, each record printed
//              on standard output (here /dev/null).
// The bridge always runs as a process of its own; this driver plays both the
// application and the device from one thread driven by poll(), so it costs
// every subject the same and never spins.
//
// Usage: bridge_bench --program PATH --capture-host PATH [--socat PATH]
//          [--rounds N] [--repeat N] [--idle-seconds S] [--big-mib N]
//          [--only floor,relay,display,capture,headless] [--phases idle,rtt,throughput,memory]
//          [--ways up,down,both] [--logs DIR] [--hold-before PHASE]
// Prints a Markdown report on stdout; progress goes to stderr.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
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
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

using benchsupport::fmt;
using benchsupport::makeRaw;
using benchsupport::median;
using benchsupport::nowSeconds;
using benchsupport::payload;

constexpr size_t kMiB = 1024 * 1024;


void sleepMs(double ms) {
  timespec ts{time_t(ms / 1000), long(std::fmod(ms, 1000.0) * 1e6)};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void note(const std::string& text) {
  std::fprintf(stderr, "[bench] %s\n", text.c_str());
  std::fflush(stderr);
}




// ---------------------------------------------------------------- the device

// A pty master whose slave is linked as folder/COM1. A descriptor of our own
// on the slave keeps the master out of hang-up while the bridge reopens it.
struct Device {
  int master = -1;
  int peer = -1;
  std::string slave;
  std::string link;

  bool create(const std::string& folder) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
    char name[128];
    if (ptsname_r(master, name, sizeof name) != 0) return false;
    slave = name;
    makeRaw(master);
    peer = ioctl(master, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC);
    link = folder + "/COM1";
    return symlink(slave.c_str(), link.c_str()) == 0;
  }
  ~Device() {
    if (peer >= 0) close(peer);
    if (master >= 0) close(master);
  }
};

// Reads and throws away whatever arrives on the fds for ms; returns the count.
size_t drain(const std::vector<int>& fds, double ms) {
  size_t total = 0;
  const double end = nowSeconds() + ms / 1000;
  char buf[65536];
  for (;;) {
    const double left = end - nowSeconds();
    if (left <= 0) break;
    std::vector<pollfd> p;
    for (int fd : fds) p.push_back({fd, POLLIN, 0});
    if (poll(p.data(), p.size(), int(left * 1000) + 1) <= 0) continue;
    for (auto& e : p)
      if (e.revents & POLLIN)
        for (ssize_t n; (n = read(e.fd, buf, sizeof buf)) > 0;) total += size_t(n);
  }
  return total;
}

// ------------------------------------------------------- the bridge process

struct ProcStat {
  double cpuSeconds = 0;    // exact, from the process's CPU clock
  double forwardSeconds = 0;  // the thread that moves the bytes (all of a one-thread relay)
  long ticks = 0;           // utime + stime from /proc/<pid>/stat
  long wakeups = 0;         // voluntary context switches, all threads
  long hwmKb = 0;           // VmHWM
  long rssKb = 0;           // VmRSS
};

long readStatus(pid_t pid, const char* key) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const size_t len = std::strlen(key);
  while (std::getline(f, line))
    if (line.compare(0, len, key) == 0 && line.size() > len && line[len] == ':') return std::atol(line.c_str() + len + 1);
  return -1;
}

long wakeupsOf(pid_t pid) {
  // Each thread keeps its own count; sum them.
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return -1;
  long sum = 0;
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream f(tasks + "/" + e->d_name + "/status");
    std::string l;
    while (std::getline(f, l))
      if (l.rfind("voluntary_ctxt_switches:", 0) == 0) sum += std::atol(l.c_str() + 24);
  }
  closedir(dir);
  return sum;
}

// The CPU time of the program's forwarding thread ("msm-io"), or of the whole
// process when it has no such thread (the relay does everything in one).
double forwardCpuOf(pid_t pid, double whole) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return whole;
  double sum = 0;
  bool found = false;
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(tasks + "/" + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name != "msm-io") continue;
    std::ifstream sched(tasks + "/" + e->d_name + "/schedstat");
    double ns = 0;
    if (sched >> ns) sum += ns * 1e-9, found = true;
  }
  closedir(dir);
  return found ? sum : whole;
}

ProcStat statOf(pid_t pid) {
  ProcStat s;
  clockid_t clock;
  timespec ts{};
  if (clock_getcpuclockid(pid, &clock) == 0 && clock_gettime(clock, &ts) == 0)
    s.cpuSeconds = double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const size_t close = all.rfind(')');
  if (close != std::string::npos) {
    std::istringstream rest(all.substr(close + 2));
    std::string field;
    // Fields 3.. after the name; utime and stime are fields 14 and 15.
    std::vector<std::string> fields;
    while (rest >> field) fields.push_back(field);
    if (fields.size() > 12) s.ticks = std::atol(fields[11].c_str()) + std::atol(fields[12].c_str());
  }
  s.wakeups = wakeupsOf(pid);
  s.forwardSeconds = forwardCpuOf(pid, s.cpuSeconds);
  s.hwmKb = readStatus(pid, "VmHWM");
  s.rssKb = readStatus(pid, "VmRSS");
  return s;
}

// Standard output and error go to the log; with outputToNull, standard
// output is thrown away (what the program prints, not its diagnostics).
pid_t spawn(const std::vector<std::string>& argv, const std::string& folder, const std::string& logPath,
            bool outputToNull = false) {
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
  if (outputToNull) {
    const int sink = open("/dev/null", O_WRONLY);
    if (sink >= 0) dup2(sink, 1);
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

bool alive(pid_t pid) {
  int status;
  return pid > 0 && waitpid(pid, &status, WNOHANG) == 0;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) return;
    sleepMs(10);
  }
  kill(pid, SIGKILL);
  int status;
  waitpid(pid, &status, 0);
}

// --------------------------------------------------------------- transfers

struct Transfer {
  bool ok = false;
  double seconds = 0;
  // The bridge's CPU time for the transfer and for the recording it caused,
  // which may go on after the last byte arrived.
  double cpuSeconds = 0;
  // Of that, the forwarding thread's.
  double forwardSeconds = 0;
  std::string problem;
};

// Checks what arrived against what was sent.
std::string verdict(const char* way, const std::string& sent, const std::string& got) {
  const size_t common = std::min(sent.size(), got.size());
  const auto diff = std::mismatch(sent.begin(), sent.begin() + long(common), got.begin());
  std::ostringstream s;
  if (diff.first != sent.begin() + long(common)) {
    s << way << ": differs at byte " << (diff.first - sent.begin()) << " of " << sent.size() << " (got "
      << got.size() << ")";
    return s.str();
  }
  if (got.size() < sent.size()) {
    s << way << ": " << (sent.size() - got.size()) << " of " << sent.size() << " bytes missing";
    return s.str();
  }
  if (got.size() > sent.size()) {
    s << way << ": " << (got.size() - sent.size()) << " bytes too many";
    return s.str();
  }
  return {};
}

// Sends `up` from the application to the device and `down` from the device
// to the application at the same time; ends when everything arrived, or after
// `stallSeconds` without progress.
Transfer transfer(int app, int dev, const std::string& up, const std::string& down, pid_t bridge,
                  double stallSeconds = 5) {
  Transfer t;
  std::string gotUp, gotDown;
  gotUp.reserve(up.size());
  gotDown.reserve(down.size());
  size_t sentUp = 0, sentDown = 0;
  char buf[65536];
  const ProcStat before = bridge > 0 ? statOf(bridge) : ProcStat{};
  const double start = nowSeconds();
  double progress = start;
  while (gotUp.size() < up.size() || gotDown.size() < down.size()) {
    pollfd p[2] = {{app, 0, 0}, {dev, 0, 0}};
    if (sentUp < up.size()) p[0].events |= POLLOUT;
    if (gotDown.size() < down.size()) p[0].events |= POLLIN;
    if (sentDown < down.size()) p[1].events |= POLLOUT;
    if (gotUp.size() < up.size()) p[1].events |= POLLIN;
    const int r = poll(p, 2, 100);
    const double now = nowSeconds();
    if (r <= 0) {
      if (now - progress > stallSeconds) break;
      continue;
    }
    bool moved = false;
    if (p[0].revents & POLLOUT) {
      const ssize_t n = write(app, up.data() + sentUp, std::min<size_t>(65536, up.size() - sentUp));
      if (n > 0) sentUp += size_t(n), moved = true;
    }
    if (p[1].revents & POLLOUT) {
      const ssize_t n = write(dev, down.data() + sentDown, std::min<size_t>(65536, down.size() - sentDown));
      if (n > 0) sentDown += size_t(n), moved = true;
    }
    if (p[0].revents & POLLIN)
      for (ssize_t n; (n = read(app, buf, sizeof buf)) > 0;) gotDown.append(buf, size_t(n)), moved = true;
    if (p[1].revents & POLLIN)
      for (ssize_t n; (n = read(dev, buf, sizeof buf)) > 0;) gotUp.append(buf, size_t(n)), moved = true;
    if ((p[0].revents | p[1].revents) & (POLLERR | POLLNVAL)) {
      t.problem = "a port failed (POLLERR/POLLNVAL)";
      break;
    }
    if (moved) progress = now;
    else if (now - progress > stallSeconds) break;
  }
  t.seconds = nowSeconds() - start;
  // Anything still on its way counts against the bridge.
  const bool complete = gotUp.size() >= up.size() && gotDown.size() >= down.size();
  if (complete) {
    char extra[65536];
    const double end = nowSeconds() + 0.1;
    while (nowSeconds() < end) {
      pollfd p[2] = {{app, POLLIN, 0}, {dev, POLLIN, 0}};
      if (poll(p, 2, 20) <= 0) continue;
      if (p[0].revents & POLLIN)
        for (ssize_t n; (n = read(app, extra, sizeof extra)) > 0;) gotDown.append(extra, size_t(n));
      if (p[1].revents & POLLIN)
        for (ssize_t n; (n = read(dev, extra, sizeof extra)) > 0;) gotUp.append(extra, size_t(n));
    }
  }
  if (bridge > 0) {
    // Until the bridge is quiet again (at most a second).
    ProcStat now = statOf(bridge);
    for (int i = 0; i < 30; ++i) {
      usleep(30000);
      const ProcStat later = statOf(bridge);
      const bool quiet = later.cpuSeconds - now.cpuSeconds < 0.0003;
      now = later;
      if (quiet) break;
    }
    t.cpuSeconds = now.cpuSeconds - before.cpuSeconds;
    t.forwardSeconds = now.forwardSeconds - before.forwardSeconds;
  }
  std::string problems = t.problem;
  for (const std::string& v : {up.empty() ? std::string() : verdict("app->device", up, gotUp),
                               down.empty() ? std::string() : verdict("device->app", down, gotDown)})
    if (!v.empty()) problems += (problems.empty() ? "" : "; ") + v;
  if (!complete && problems.empty()) problems = "stalled";
  if (!complete) problems += " (no progress for " + fmt("%.0f", stallSeconds) + " s)";
  t.problem = problems;
  t.ok = problems.empty();
  return t;
}

// The reader stops: the writer writes until the bridge refuses more for half
// a second, or `limit` bytes went in. Then the reader resumes and everything
// must arrive, in order. A serial line holds a few KiB; a bridge that holds
// more keeps it in its own memory.
template <typename Backlog>
Backlog stalledReader(int writer, int reader, size_t limit, pid_t bridge) {
  Backlog b;
  const std::string data = payload(limit, 5);
  const long rssBefore = readStatus(bridge, "VmRSS");
  size_t sent = 0;
  while (sent < data.size()) {
    pollfd p{writer, POLLOUT, 0};
    if (poll(&p, 1, 500) <= 0) break;
    const ssize_t n = write(writer, data.data() + sent, std::min<size_t>(65536, data.size() - sent));
    if (n > 0) sent += size_t(n);
    else if (errno != EAGAIN && errno != EINTR) break;
  }
  sleepMs(200);  // let the bridge take in what it will
  b.acceptedKiB = double(sent) / 1024;
  b.rssGrowthMB = double(readStatus(bridge, "VmRSS") - rssBefore) / 1024;
  // The reader resumes; only what was accepted is expected.
  std::string got;
  char buf[65536];
  const double start = nowSeconds();
  double progress = start;
  while (got.size() < sent && nowSeconds() - progress < 5) {
    pollfd p{reader, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    for (ssize_t n; (n = read(reader, buf, sizeof buf)) > 0;) got.append(buf, size_t(n)), progress = nowSeconds();
  }
  b.delivered.seconds = nowSeconds() - start;
  b.delivered.problem = verdict("held bytes", data.substr(0, sent), got);
  b.delivered.ok = b.delivered.problem.empty();
  return b;
}

// ----------------------------------------------------------------- figures

struct Figures {
  bool ran = false;
  std::string failure;                     // the subject could not be set up
  std::optional<double> startupSeconds;    // start to the first byte through COM10
  std::optional<double> openSeconds;       // start to COM10 opening
  int startupLost = 0;                     // probe bytes written but never delivered
  std::string startupNote;
  std::vector<double> rtt;                 // seconds, one per round
  std::string rttProblem;
  std::map<std::string, std::vector<Transfer>> transfers;  // "up", "down", "both"
  std::optional<double> idleCpuPercent;    // from the process CPU clock
  std::optional<double> idleTickPercent;   // from /proc/<pid>/stat ticks
  std::optional<double> idleWakeups;       // per second
  long hwmStartKb = -1, hwmSmallKb = -1, hwmBig1Kb = -1, hwmBig2Kb = -1, rssEndKb = -1;
  std::vector<Transfer> big;
  // A stalled reader: what one side could write while the other read nothing,
  // i.e. how much the bridge holds for a slow peer, and its RSS growth.
  struct Backlog {
    double acceptedKiB = 0;
    double rssGrowthMB = 0;
    Transfer delivered;  // the held bytes, once the reader resumes
  };
  std::map<std::string, Backlog> backlog;  // "up", "down"
  std::string captureNote;
};

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const size_t i = size_t(std::ceil(q * double(v.size()))) - 1;
  return v[std::min(i, v.size() - 1)];
}


struct Options {
  std::string program;
  std::string captureHost;
  // The program built from an earlier commit, measured beside this one.
  std::string programBefore;
  std::string socat = "socat";
  int rounds = 1000;
  int repeat = 25;
  double idleSeconds = 10;
  size_t bigMiB = 10;
  std::vector<std::string> only;
  std::string logs;
  std::string holdBefore;  // pause (prints the pid) before this phase, for a profiler
  std::vector<std::string> phases = {"idle", "rtt", "throughput", "memory"};
  std::vector<std::string> ways = {"up", "down", "both"};
  bool goes(const std::string& way) const { return std::find(ways.begin(), ways.end(), way) != ways.end(); }
  bool runs(const std::string& phase) const {
    return std::find(phases.begin(), phases.end(), phase) != phases.end();
  }
};

void hold(const Options& o, const std::string& phase, pid_t pid) {
  if (o.holdBefore != phase || pid <= 0) return;
  note("holding before " + phase + ": bridge pid " + std::to_string(pid) +
       "; attach a profiler, then press Enter (or close stdin)");
  std::FILE* tty = std::fopen("/dev/tty", "r");
  std::FILE* in = tty ? tty : stdin;
  int c;
  while ((c = std::fgetc(in)) != EOF && c != '\n') {
  }
  if (tty) std::fclose(tty);
}

// Opens COM10 as an application would, and measures when a byte first crosses.
void measureStartup(Figures& f, const std::string& appPath, int dev, double t0, int* appFd) {
  int app = -1;
  const double deadline = t0 + 10;
  while (app < 0 && nowSeconds() < deadline) {
    app = open(appPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (app < 0) sleepMs(0.5);
  }
  if (app < 0) {
    f.startupNote = "COM10 never opened within 10 s";
    return;
  }
  f.openSeconds = nowSeconds() - t0;
  // Probes 1, 2, 3... every 10 ms until one reaches the device; the value of
  // the first to arrive tells how many before it were lost.
  unsigned char probe = 0;
  char buf[4096];
  while (nowSeconds() < deadline) {
    ++probe;
    if (write(app, &probe, 1) != 1 && errno != EAGAIN) break;
    const double until = nowSeconds() + 0.010;
    bool arrived = false;
    while (!arrived && nowSeconds() < until) {
      pollfd p{dev, POLLIN, 0};
      if (poll(&p, 1, 1) > 0) {
        const ssize_t n = read(dev, buf, sizeof buf);
        if (n > 0) {
          f.startupSeconds = nowSeconds() - t0;
          f.startupLost = int((unsigned char)buf[0]) - 1;
          arrived = true;
        }
      }
    }
    if (arrived) break;
  }
  if (!f.startupSeconds) f.startupNote = "no byte written to COM10 reached the device within 10 s";
  *appFd = app;
}

// Rounds of one byte: the application writes it, the device echoes it, the
// application reads it back.
void measureRoundTrips(Figures& f, int app, int dev, int rounds, int warmUp) {
  char buf[4096];
  if (!f.rttProblem.empty()) return;
  for (int i = -warmUp; i < rounds; ++i) {
    const unsigned char b = (unsigned char)(f.rtt.size() * 37 + unsigned(i + warmUp) * 11 + 5);
    const double start = nowSeconds();
    if (write(app, &b, 1) != 1) {
      f.rttProblem = "write to COM10 failed: " + std::string(std::strerror(errno));
      return;
    }
    bool back = false;
    while (!back) {
      pollfd p[2] = {{app, POLLIN, 0}, {dev, POLLIN, 0}};
      if (poll(p, 2, 2000) <= 0) {
        f.rttProblem = "no echo within 2 s after " + std::to_string(f.rtt.size()) + " rounds";
        return;
      }
      if (p[1].revents & POLLIN) {
        // The device echoes whatever it gets.
        const ssize_t n = read(dev, buf, sizeof buf);
        if (n > 0 && write(dev, buf, size_t(n)) != n) {
          f.rttProblem = "device echo failed";
          return;
        }
      }
      if (p[0].revents & POLLIN) {
        const ssize_t n = read(app, buf, sizeof buf);
        if (n == 1 && (unsigned char)buf[0] == b) {
          back = true;
        } else if (n > 0) {
          f.rttProblem = "echo came back wrong (" + std::to_string(n) + " bytes) after " +
                         std::to_string(f.rtt.size()) + " rounds";
          return;
        }
      }
    }
    if (i >= 0) f.rtt.push_back(nowSeconds() - start);
  }
}

// One subject: its scratch folder, its device, its bridge and the
// application's end of COM10.
struct Session {
  std::string name;
  std::string folder;
  Device device;
  pid_t pid = -1;
  int app = -1;
  Figures f;
  bool usable() const { return app >= 0 && f.failure.empty(); }
};

void startSession(Session& s, const Options& o) {
  Figures& f = s.f;
  f.ran = true;
  char tmpl[] = "/tmp/msm-bench-XXXXXX";
  if (!mkdtemp(tmpl)) {
    f.failure = "no scratch folder";
    return;
  }
  s.folder = tmpl;
  if (!s.device.create(s.folder)) {
    f.failure = "no device pty";
    return;
  }
  const int dev = s.device.master;
  std::vector<std::string> argv;
  std::string appPath = s.folder + "/COM10";
  if (s.name == "floor") appPath = s.device.slave;
  // The plain relay: socat's defaults, both ends raw.
  if (s.name == "relay") argv = {o.socat, "OPEN:" + s.folder + "/COM1,rawer", "PTY,rawer,link=" + s.folder + "/COM10"};
  if (s.name == "display") argv = {o.program};
  if (s.name == "headless") argv = {o.program, "--headless"};
  if (s.name == "before") argv = {o.programBefore};
  if (s.name == "capture") argv = {o.captureHost};

  const std::string log = (o.logs.empty() ? s.folder : o.logs) + "/" + s.name + ".log";
  note(s.name + ": starting");
  const double t0 = nowSeconds();
  if (!argv.empty()) s.pid = spawn(argv, s.folder, log, s.name == "headless");
  measureStartup(f, appPath, dev, t0, &s.app);
  if (s.app < 0 || !f.startupSeconds) {
    f.failure = f.startupNote.empty() ? "COM10 not usable" : f.startupNote;
    return;
  }
  if (s.name == "floor") f.startupSeconds.reset(), f.openSeconds.reset();
  // Let the start-up finish (the bridge reopens the device when the
  // application arrives), then forget what the probes left behind.
  sleepMs(500);
  drain({s.app, dev}, 200);
  if (s.pid > 0) f.hwmStartKb = statOf(s.pid).hwmKb;
}

void endSession(Session& s) {
  if (s.name == "capture" && !s.folder.empty()) {
    struct stat st {};
    const std::string path = s.folder + "/Capture_file.LOG";
    if (stat(path.c_str(), &st) == 0)
      s.f.captureNote = "capture file " + fmt("%.1f", double(st.st_size) / kMiB) + " MiB at the end";
    else
      s.f.captureNote = "NO capture file was written";
  }
  if (s.pid > 0 && !alive(s.pid) && s.f.failure.empty()) s.f.failure = "the bridge process died during the run";
  if (s.app >= 0) close(s.app);
  s.app = -1;
  stop(s.pid);
  s.pid = -1;
  // The scratch folder holds only what this run made.
  if (!s.folder.empty()) std::system(("rm -rf '" + s.folder + "'").c_str());
}

// All subjects are started first and stay up together, and every phase goes
// round them in turns, so that a drift of the machine (another tenant, the
// clock) falls on all of them alike rather than on whichever ran last.
std::map<std::string, Figures> runAll(const std::vector<std::string>& names, const Options& o) {
  std::vector<std::unique_ptr<Session>> sessions;
  for (const auto& n : names) {
    sessions.push_back(std::make_unique<Session>());
    sessions.back()->name = n;
    startSession(*sessions.back(), o);
  }
  // Turn t starts t subjects further on, so that no subject always follows
  // the same one (and whatever that one leaves behind: a paint, a write-back).
  auto each = [&](const std::function<void(Session&)>& fn, size_t turn = 0) {
    for (size_t i = 0; i < sessions.size(); ++i) {
      Session& s = *sessions[(i + turn) % sessions.size()];
      if (s.usable()) fn(s);
    }
  };

  if (o.runs("idle")) {
    note("idle " + fmt("%.0f", o.idleSeconds) + " s, all bridges at once");
    each([&](Session& s) { hold(o, "idle", s.pid); });
    std::map<std::string, ProcStat> before;
    each([&](Session& s) {
      if (s.pid > 0) before[s.name] = statOf(s.pid);
    });
    sleepMs(o.idleSeconds * 1000);
    each([&](Session& s) {
      if (s.pid <= 0) return;
      const ProcStat a = before[s.name], b = statOf(s.pid);
      s.f.idleCpuPercent = 100 * (b.cpuSeconds - a.cpuSeconds) / o.idleSeconds;
      s.f.idleTickPercent = 100 * double(b.ticks - a.ticks) / double(sysconf(_SC_CLK_TCK)) / o.idleSeconds;
      s.f.idleWakeups = double(b.wakeups - a.wakeups) / o.idleSeconds;
    });
  }

  if (o.runs("rtt")) {
    each([&](Session& s) { hold(o, "rtt", s.pid); });
    const int blocks = 10;
    note("round trips, " + std::to_string(blocks) + " turns of " + std::to_string(o.rounds / blocks));
    for (int b = 0; b < blocks; ++b)
      each([&](Session& s) {
        measureRoundTrips(s.f, s.app, s.device.master, o.rounds / blocks, b == 0 ? 20 : 2);
        drain({s.app, s.device.master}, 20);
      }, size_t(b));
  }

  if (o.runs("throughput")) {
    each([&](Session& s) { hold(o, "throughput", s.pid); });
    // Each transfer's time, for comparing subjects turn by turn.
    auto timed = [](Session& s, const std::string& way, int turn) {
      note("transfer " + s.name + " " + way + " " + std::to_string(turn + 1) + " " +
           fmt("%.6f", s.f.transfers[way].back().seconds));
    };
    const std::string up = payload(kMiB, 1), down = payload(kMiB, 2);
    for (int r = 0; r < o.repeat; ++r) {
      note("1 MiB transfers, turn " + std::to_string(r + 1));
      each([&](Session& s) {
        const int dev = s.device.master;
        if (o.goes("up")) {
          s.f.transfers["up"].push_back(transfer(s.app, dev, up, {}, s.pid));
          timed(s, "up", r);
          drain({s.app, dev}, 100);
        }
        if (o.goes("down")) {
          s.f.transfers["down"].push_back(transfer(s.app, dev, {}, down, s.pid));
          timed(s, "down", r);
          drain({s.app, dev}, 100);
        }
        if (o.goes("both")) {
          s.f.transfers["both"].push_back(transfer(s.app, dev, up, down, s.pid));
          timed(s, "both", r);
          drain({s.app, dev}, 100);
        }
      }, size_t(r));
    }
    each([&](Session& s) {
      if (s.pid > 0) s.f.hwmSmallKb = statOf(s.pid).hwmKb;
    });
  }

  if (o.runs("memory")) {
    const std::string bigUp = payload(o.bigMiB * kMiB, 3), bigDown = payload(o.bigMiB * kMiB, 4);
    each([&](Session& s) {
      if (s.pid <= 0) return;
      hold(o, "memory", s.pid);
      const int dev = s.device.master;
      note(s.name + ": " + std::to_string(o.bigMiB) + " MiB each way, twice");
      for (int r = 0; r < 2; ++r) {
        s.f.big.push_back(transfer(s.app, dev, bigUp, {}, s.pid, 10));
        drain({s.app, dev}, 100);
        s.f.big.push_back(transfer(s.app, dev, {}, bigDown, s.pid, 10));
        drain({s.app, dev}, 100);
        (r == 0 ? s.f.hwmBig1Kb : s.f.hwmBig2Kb) = statOf(s.pid).hwmKb;
      }
      s.f.rssEndKb = statOf(s.pid).rssKb;
      note(s.name + ": stalled readers");
      s.f.backlog["up"] = stalledReader<Figures::Backlog>(s.app, dev, 3 * o.bigMiB * kMiB, s.pid);
      drain({s.app, dev}, 100);
      s.f.backlog["down"] = stalledReader<Figures::Backlog>(dev, s.app, 3 * o.bigMiB * kMiB, s.pid);
      drain({s.app, dev}, 100);
    });
  }

  std::map<std::string, Figures> fig;
  for (auto& s : sessions) {
    endSession(*s);
    fig[s->name] = s->f;
  }
  return fig;
}

// ------------------------------------------------------------------ report

std::string cell(const std::optional<double>& v, const char* f) { return v ? fmt(f, *v) : "—"; }

std::string ratio(const std::optional<double>& prog, const std::optional<double>& base) {
  if (!prog || !base || *base <= 0) return "—";
  return fmt("%.2f", *prog / *base) + "×";
}

std::optional<double> mibPerSecond(const std::vector<Transfer>& ts) {
  std::vector<double> v;
  for (const auto& t : ts) {
    if (!t.ok) return std::nullopt;
    v.push_back(1.0 / t.seconds);
  }
  if (v.empty()) return std::nullopt;
  return median(v);
}

std::optional<double> cpuMsPerMiB(const std::vector<Transfer>& ts, double mib, bool forwarding) {
  std::vector<double> v;
  for (const auto& t : ts) v.push_back((forwarding ? t.forwardSeconds : t.cpuSeconds) * 1000 / mib);
  if (v.empty()) return std::nullopt;
  return median(v);
}

std::string problems(const std::vector<Transfer>& ts) {
  std::string out;
  for (size_t i = 0; i < ts.size(); ++i)
    if (!ts[i].ok) out += (out.empty() ? "" : " | ") + std::string("pass ") + std::to_string(i + 1) + ": " + ts[i].problem;
  return out;
}

std::optional<double> kb(long v) { return v >= 0 ? std::optional<double>(double(v) / 1024) : std::nullopt; }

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
    if (a == "--program") o.program = next();
    else if (a == "--capture-host") o.captureHost = next();
    else if (a == "--program-before") o.programBefore = next();
    else if (a == "--socat") o.socat = next();
    else if (a == "--rounds") o.rounds = std::atoi(next().c_str());
    else if (a == "--repeat") o.repeat = std::atoi(next().c_str());
    else if (a == "--idle-seconds") o.idleSeconds = std::atof(next().c_str());
    else if (a == "--big-mib") o.bigMiB = size_t(std::atol(next().c_str()));
    else if (a == "--logs") o.logs = next();
    else if (a == "--hold-before") o.holdBefore = next();
    else if (a == "--phases") {
      o.phases.clear();
      std::istringstream s(next());
      for (std::string w; std::getline(s, w, ',');) o.phases.push_back(w);
    } else if (a == "--ways") {
      o.ways.clear();
      std::istringstream s(next());
      for (std::string w; std::getline(s, w, ',');) o.ways.push_back(w);
    } else if (a == "--only") {
      std::istringstream s(next());
      for (std::string w; std::getline(s, w, ',');) o.only.push_back(w);
    } else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (o.rounds < 300) o.rounds = 300;
  if (o.repeat < 1) o.repeat = 1;
  signal(SIGPIPE, SIG_IGN);

  const std::vector<std::string> names = {"floor", "relay", "display", "capture", "headless", "before"};
  std::vector<std::string> chosen;
  for (const auto& n : names) {
    if (!o.only.empty() && std::find(o.only.begin(), o.only.end(), n) == o.only.end()) continue;
    if (((n == "display" || n == "headless") && o.program.empty()) || (n == "capture" && o.captureHost.empty()) ||
        (n == "before" && o.programBefore.empty()))
      continue;
    chosen.push_back(n);
  }
  std::map<std::string, Figures> fig = runAll(chosen, o);

  // One row per figure: value per subject, the program's ratios, the target.
  struct Row {
    std::string figure;
    std::function<std::optional<double>(const Figures&)> value;
    const char* format;
    std::string target;
    std::function<bool(double)> meets;  // for the program; null when no target
    std::function<std::optional<double>(const Figures&)> vsRelay;  // what the target compares with
  };
  auto rttMedian = [](const Figures& f) -> std::optional<double> {
    if (f.rtt.empty() || !f.rttProblem.empty()) return std::nullopt;
    return median(f.rtt) * 1e6;
  };
  auto rttP99 = [](const Figures& f) -> std::optional<double> {
    if (f.rtt.empty() || !f.rttProblem.empty()) return std::nullopt;
    return quantile(f.rtt, 0.99) * 1e6;
  };
  auto tput = [](const char* way) {
    return [way](const Figures& f) -> std::optional<double> {
      auto it = f.transfers.find(way);
      return it == f.transfers.end() ? std::nullopt : mibPerSecond(it->second);
    };
  };
  auto cpuPerMiB = [](const char* way, bool forwarding = false) {
    return [way, forwarding](const Figures& f) -> std::optional<double> {
      auto it = f.transfers.find(way);
      if (it == f.transfers.end() || f.hwmStartKb < 0) return std::nullopt;
      return cpuMsPerMiB(it->second, std::string(way) == "both" ? 2.0 : 1.0, forwarding);
    };
  };
  auto backlogOf = [](const char* way, double Figures::Backlog::*field) {
    return [way, field](const Figures& f) -> std::optional<double> {
      auto it = f.backlog.find(way);
      return it == f.backlog.end() ? std::nullopt : std::optional<double>(it->second.*field);
    };
  };
  const Figures* relay = fig.count("relay") ? &fig["relay"] : nullptr;
  auto relayValue = [&](std::function<std::optional<double>(const Figures&)> v) -> std::optional<double> {
    return relay ? v(*relay) : std::nullopt;
  };

  std::vector<Row> rows = {
      {"Round trip, median (µs)", rttMedian, "%.0f", "≤ relay", nullptr, rttMedian},
      {"Round trip, 99th percentile (µs)", rttP99, "%.0f", "", nullptr, nullptr},
      {"1 MiB app → device (MiB/s)", tput("up"), "%.1f", "≥ relay, byte-exact", nullptr, tput("up")},
      {"1 MiB device → app (MiB/s)", tput("down"), "%.1f", "≥ relay, byte-exact", nullptr, tput("down")},
      {"1 MiB both ways at once (MiB/s each way)", tput("both"), "%.1f", "≥ relay, byte-exact", nullptr, tput("both")},
      {"Bridge CPU per MiB with its recording, app → device (ms)", cpuPerMiB("up"), "%.0f", "", nullptr, nullptr},
      {"Bridge CPU per MiB with its recording, device → app (ms)", cpuPerMiB("down"), "%.0f", "", nullptr, nullptr},
      {"Forwarding thread CPU per MiB, app → device (ms)", cpuPerMiB("up", true), "%.1f", "", nullptr, nullptr},
      {"Forwarding thread CPU per MiB, device → app (ms)", cpuPerMiB("down", true), "%.1f", "", nullptr, nullptr},
      {"Forwarding thread CPU per MiB, both ways (ms)", cpuPerMiB("both", true), "%.1f", "", nullptr, nullptr},
      {"Start to COM10 open (ms)", [](const Figures& f) { return f.openSeconds ? std::optional<double>(*f.openSeconds * 1000) : std::nullopt; },
       "%.0f", "", nullptr, nullptr},
      {"Start to COM10 usable (ms)",
       [](const Figures& f) { return f.startupSeconds ? std::optional<double>(*f.startupSeconds * 1000) : std::nullopt; },
       "%.0f", "≤ 300", [](double v) { return v <= 300; }, nullptr},
      {"Idle CPU, both ports open (% of a core, CPU clock)", [](const Figures& f) { return f.idleCpuPercent; }, "%.3f",
       "< 0.2", [](double v) { return v < 0.2; }, nullptr},
      {"Idle CPU (% of a core, /proc/pid/stat ticks)", [](const Figures& f) { return f.idleTickPercent; }, "%.2f", "",
       nullptr, nullptr},
      {"Idle wake-ups per second", [](const Figures& f) { return f.idleWakeups; }, "%.1f", "", nullptr, nullptr},
      {"VmHWM after start-up (MB)", [](const Figures& f) { return kb(f.hwmStartKb); }, "%.1f", "", nullptr, nullptr},
      {"VmHWM after the 1 MiB transfers (MB)", [](const Figures& f) { return kb(f.hwmSmallKb); }, "%.1f", "", nullptr,
       nullptr},
      {"VmHWM after " + std::to_string(o.bigMiB) + " MiB each way (MB)", [](const Figures& f) { return kb(f.hwmBig1Kb); }, "%.1f", "< 80",
       [](double v) { return v < 80; }, nullptr},
      {"VmHWM after another " + std::to_string(o.bigMiB) + " MiB each way (MB)", [](const Figures& f) { return kb(f.hwmBig2Kb); }, "%.1f",
       "no growth", nullptr, nullptr},
      {"Held for a stalled device: app could write (KiB)",
       backlogOf("up", &Figures::Backlog::acceptedKiB),
       "%.0f", "", nullptr, nullptr},
      {"… bridge RSS growth meanwhile (MB)",
       backlogOf("up", &Figures::Backlog::rssGrowthMB),
       "%.1f", "", nullptr, nullptr},
      {"Held for a stalled app: device could write (KiB)",
       backlogOf("down", &Figures::Backlog::acceptedKiB),
       "%.0f", "", nullptr, nullptr},
      {"… bridge RSS growth meanwhile (MB)",
       backlogOf("down", &Figures::Backlog::rssGrowthMB),
       "%.1f", "", nullptr, nullptr},
  };

  auto figureFailed = [](const std::string& figure, const Figures& f) {
    if (!f.failure.empty()) return true;
    if (figure.rfind("Round trip", 0) == 0) return !f.rttProblem.empty();
    const char* way = figure.find("app → device") != std::string::npos   ? "up"
                      : figure.find("device → app") != std::string::npos ? "down"
                      : figure.find("both ways") != std::string::npos    ? "both"
                                                                         : nullptr;
    if (!way) return false;
    auto it = f.transfers.find(way);
    if (it == f.transfers.end()) return false;
    for (const auto& t : it->second)
      if (!t.ok) return true;
    return false;
  };
  const char* cols[] = {"floor", "relay", "display", "capture", "headless", "before"};
  constexpr int kCols = 6;
  const bool withHeadless = fig.count("headless") > 0;
  const bool withBefore = fig.count("before") > 0;
  std::printf("| Figure | floor (one pty) | relay (socat) | program, display on | ×relay | ×floor | program, display + capture | ×relay | ×floor |%s target (program) | met |%s\n",
              withHeadless ? " program, --headless | ×relay | ×floor |" : "",
              withBefore ? " earlier program, display on | ×relay |" : "");
  std::printf("|---|---|---|---|---|---|---|---|---|%s---|---|%s\n", withHeadless ? "---|---|---|" : "",
              withBefore ? "---|---|" : "");
  for (const Row& row : rows) {
    std::optional<double> v[kCols];
    for (int i = 0; i < kCols; ++i)
      if (fig.count(cols[i]) && fig[cols[i]].failure.empty()) v[i] = row.value(fig[cols[i]]);
    // Met: every program subject (display, capture, headless) must meet it.
    std::string met = "";
    if (!row.target.empty()) {
      bool ok = true;
      bool known = false;
      for (int i = 2; i < 5; ++i) {
        if (!fig.count(cols[i])) continue;
        if (!v[i]) {
          // Not measured is no verdict; measured and failed is a miss.
          if (figureFailed(row.figure, fig[cols[i]])) ok = false, known = true;
          continue;
        }
        known = true;
        if (row.meets) ok = ok && row.meets(*v[i]);
        else if (row.vsRelay) {
          const auto r = relayValue(row.vsRelay);
          if (!r) {
            known = false;
            break;
          }
          const bool lowerIsBetter = row.figure.rfind("Round trip", 0) == 0;
          ok = ok && (lowerIsBetter ? *v[i] <= *r : *v[i] >= *r);
        } else if (row.target == "no growth") {
          // Within 2 MB of the first big pass.
          const long a = fig[cols[i]].hwmBig1Kb, b = fig[cols[i]].hwmBig2Kb;
          ok = ok && a > 0 && b - a < 2048;
        }
      }
      met = known ? (ok ? "yes" : "**NO**") : "—";
    }
    std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s |", row.figure.c_str(), cell(v[0], row.format).c_str(),
                cell(v[1], row.format).c_str(), cell(v[2], row.format).c_str(), ratio(v[2], v[1]).c_str(),
                ratio(v[2], v[0]).c_str(), cell(v[3], row.format).c_str(), ratio(v[3], v[1]).c_str(),
                ratio(v[3], v[0]).c_str());
    if (withHeadless)
      std::printf(" %s | %s | %s |", cell(v[4], row.format).c_str(), ratio(v[4], v[1]).c_str(),
                  ratio(v[4], v[0]).c_str());
    std::printf(" %s | %s |", row.target.c_str(), met.c_str());
    if (withBefore) std::printf(" %s | %s |", cell(v[5], row.format).c_str(), ratio(v[5], v[1]).c_str());
    std::printf("\n");
  }

  // The machine drifts from turn to turn; comparing the program with the
  // relay within each turn shows how often it is ahead, not only the medians.
  if (fig.count("relay")) {
    std::string lines;
    for (const char* way : {"up", "down", "both"})
      for (const char* c : {"display", "capture", "headless", "before"}) {
        if (!fig.count(c)) continue;
        const auto a = fig["relay"].transfers.find(way), b = fig[c].transfers.find(way);
        if (a == fig["relay"].transfers.end() || b == fig[c].transfers.end()) continue;
        std::vector<double> r;
        for (size_t i = 0; i < std::min(a->second.size(), b->second.size()); ++i)
          if (a->second[i].ok && b->second[i].ok && b->second[i].seconds > 0)
            r.push_back(a->second[i].seconds / b->second[i].seconds);
        if (r.empty()) continue;
        std::sort(r.begin(), r.end());
        const long ahead = std::count_if(r.begin(), r.end(), [](double x) { return x >= 1; });
        // Ratios multiply, so their logarithms are averaged; the interval is
        // the mean's, with Student's t roughly (1.96 + 2.4 / degrees of freedom).
        std::string interval = "—";
        if (r.size() >= 3) {
          double sum = 0, squares = 0;
          for (double x : r) sum += std::log(x);
          const double mean = sum / double(r.size());
          for (double x : r) squares += (std::log(x) - mean) * (std::log(x) - mean);
          const double df = double(r.size() - 1), half = (1.96 + 2.4 / df) * std::sqrt(squares / df / double(r.size()));
          interval = fmt("%.2f", std::exp(mean)) + "× (" + fmt("%.2f", std::exp(mean - half)) + "–" +
                     fmt("%.2f", std::exp(mean + half)) + ")";
        }
        lines += "| " + std::string(way == std::string("up") ? "app → device" : way == std::string("down") ? "device → app" : "both ways") +
                 " | " + c + " | " + fmt("%.2f", median(r)) + "× | " + fmt("%.2f", r[r.size() / 4]) + "–" +
                 fmt("%.2f", r[(3 * r.size()) / 4]) + " | " + interval + " | " + std::to_string(ahead) + " of " +
                 std::to_string(r.size()) + " |\n";
      }
    if (!lines.empty())
      std::printf("\nThroughput turn by turn (the program's speed over the relay's in the same turn):\n\n"
                  "| 1 MiB | program | median | middle half | geometric mean (95 %% interval) | turns at or above the relay |\n"
                  "|---|---|---|---|---|---|\n%s",
                  lines.c_str());
  }

  std::printf("\nChecks and failures:\n\n");
  for (const char* c : cols) {
    if (!fig.count(c)) continue;
    const Figures& f = fig[c];
    std::printf("- %s:", c);
    bool any = false;
    auto say = [&](const std::string& s) {
      std::printf("%s %s", any ? ";" : "", s.c_str());
      any = true;
    };
    if (!f.failure.empty()) say("FAILED: " + f.failure);
    if (!f.rttProblem.empty()) say("round trip FAILED: " + f.rttProblem);
    for (const char* way : {"up", "down", "both"}) {
      auto it = f.transfers.find(way);
      if (it == f.transfers.end()) continue;
      const std::string p = problems(it->second);
      if (!p.empty()) say(std::string("1 MiB ") + way + " NOT byte-exact: " + p);
    }
    for (const auto& [way, b] : f.backlog)
      if (!b.delivered.ok) say("stalled " + std::string(way == "up" ? "device" : "app") + ": " + b.delivered.problem);
    const std::string pb = problems(f.big);
    if (!pb.empty()) say(std::to_string(o.bigMiB) + " MiB transfers NOT byte-exact: " + pb);
    if (f.startupLost > 0) say("start-up: " + std::to_string(f.startupLost) + " probe byte(s) written to COM10 after it opened never reached the device");
    if (!f.captureNote.empty()) say(f.captureNote);
    if (f.rssEndKb >= 0) say("VmRSS at the end " + fmt("%.1f", double(f.rssEndKb) / 1024) + " MB");
    if (!f.big.empty() && problems(f.big).empty()) {
      double s = 0;
      for (const auto& t : f.big) s += t.seconds;
      say(std::to_string(4 * o.bigMiB) + " MiB moved in the memory phase in " + fmt("%.1f", s) + " s");
    }
    size_t total = f.big.size(), exact = 0;
    for (const auto& t : f.big) exact += t.ok;
    for (const auto& [way, ts] : f.transfers)
      for (const auto& t : ts) total += 1, exact += t.ok;
    if (total) say(std::to_string(exact) + " of " + std::to_string(total) + " transfers byte-exact");
    std::printf("\n");
  }
  std::printf("\nAll subjects run side by side and each phase visits them in turns, each turn starting one subject further on. Round trips: %d per "
              "subject, in 10 turns (20 rounds of warm-up first). 1 MiB transfers: median of %d turns. Idle: "
              "%.0f s, all at once. Memory: %zu MiB app → device then %zu MiB device → app, twice, one "
              "subject at a time; then the stalled readers: one side writes up to %zu MiB while the other "
              "reads nothing, then reads it all back. CPU figures cover all threads of the bridge process.\n",
              (o.rounds / 10) * 10, o.repeat, o.idleSeconds, o.bigMiB, o.bigMiB, 3 * o.bigMiB);
  bool allOk = true;
  for (auto& [n, f] : fig) allOk = allOk && f.failure.empty();
  return allOk ? 0 : 1;
}
