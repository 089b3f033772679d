// fake-modem [folder] [n]   (installed as marlo-fake-modem)
//
// A pretend modem for trying the monitor without hardware. It makes a
// pseudo-terminal, links its slave as <folder>/COM<n> (defaults: the current
// folder and 1), and answers command lines ending in CR:
//   AT...        -> CR LF "OK" CR LF
//   ATI...       -> an identification line, then OK
//   anything else that is not empty -> CR LF "ERROR" CR LF
// Commands are not echoed (as after ATE0): the monitor then shows exactly one
// request and one answer. Line feeds are ignored. Ctrl+C or SIGTERM removes
// the link and ends it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

volatile sig_atomic_t stopRequested = 0;

// Messages carry the name it was started by: fake-modem in the build,
// marlo-fake-modem once installed.
std::string programName = "fake-modem";

void onStopSignal(int) { stopRequested = 1; }

bool makeRaw(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return false;
  cfmakeraw(&t);
  return tcsetattr(fd, TCSANOW, &t) == 0;
}

// A program may leave the line cooked when it closes; an echoing slave would
// hand our own answers back to us as commands.
void keepRaw(int master) {
  termios t{};
  if (tcgetattr(master, &t) == 0 &&
      (t.c_lflag & (ECHO | ICANON | ISIG) || t.c_iflag & (ICRNL | IXON) || t.c_oflag & OPOST))
    makeRaw(master);
}

// Answers are short; when nobody reads and the pty is full they are dropped
// rather than blocking the modem.
void send(int master, const std::string& text) {
  keepRaw(master);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(master, text.data() + done, text.size() - done);
    if (n > 0) {
      done += size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

std::string answer(const std::string& line) {
  std::string upper;
  for (char c : line)
    if (c != ' ') upper += char(std::toupper(static_cast<unsigned char>(c)));
  if (upper.empty()) return std::string();
  if (upper.compare(0, 2, "AT") != 0) return "\r\nERROR\r\n";
  if (upper.compare(2, 1, "I") == 0) return "\r\nMarlo fake modem 1.0 (pty)\r\n\r\nOK\r\n";
  return "\r\nOK\r\n";
}

bool publishLink(const std::string& target, const std::string& link) {
  struct stat st;
  if (::lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    std::fprintf(stderr, "%s: %s exists and is not a link; not replacing it\n", programName.c_str(),
                 link.c_str());
    return false;
  }
  // Made under another name and renamed, so the name never points nowhere.
  const std::string temp = link + ".new." + std::to_string(::getpid());
  ::unlink(temp.c_str());
  if (::symlink(target.c_str(), temp.c_str()) != 0 || ::rename(temp.c_str(), link.c_str()) != 0) {
    std::fprintf(stderr, "%s: cannot link %s: %s\n", programName.c_str(), link.c_str(), std::strerror(errno));
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

// Only our own link goes: another modem may have taken the name meanwhile.
void removeLink(const std::string& target, const std::string& link) {
  char buf[4096];
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  if (n > 0 && std::string(buf, size_t(n)) == target) ::unlink(link.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 0 && argv[0][0] != '\0') {
    programName = argv[0];
    programName.erase(0, programName.rfind('/') + 1);
  }
  std::string folder = argc > 1 ? argv[1] : ".";
  long number = 1;
  if (argc > 2) {
    char* end = nullptr;
    number = std::strtol(argv[2], &end, 10);
    if (*argv[2] == '\0' || *end != '\0' || number <= 0 || number > 32767) {
      std::fprintf(stderr, "usage: %s [folder] [n]   (n from 1 to 32767)\n", programName.c_str());
      return 2;
    }
  }
  if (argc > 3) {
    std::fprintf(stderr, "usage: %s [folder] [n]\n", programName.c_str());
    return 2;
  }
  if (folder.empty() || folder.back() != '/') folder += '/';
  const std::string link = folder + "COM" + std::to_string(number);

  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  char slaveName[128];
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
      ::ptsname_r(master, slaveName, sizeof slaveName) != 0) {
    std::fprintf(stderr, "%s: cannot make a pseudo-terminal: %s\n", programName.c_str(),
                 std::strerror(errno));
    return 1;
  }
  const std::string slave = slaveName;
  makeRaw(master);
  // Our own hold on the slave keeps the master out of hang-up while the
  // program closes and reopens the port.
  int peer = ::ioctl(master, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (peer < 0) peer = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (peer < 0) {
    std::fprintf(stderr, "%s: cannot hold %s: %s\n", programName.c_str(), slave.c_str(),
                 std::strerror(errno));
    return 1;
  }

  // The stop signals are only let through while waiting, so none is missed
  // between a check and the wait.
  sigset_t stopSet, waitMask;
  sigemptyset(&stopSet);
  sigaddset(&stopSet, SIGINT);
  sigaddset(&stopSet, SIGTERM);
  sigprocmask(SIG_BLOCK, &stopSet, &waitMask);
  sigdelset(&waitMask, SIGINT);
  sigdelset(&waitMask, SIGTERM);
  struct sigaction sa {};
  sa.sa_handler = onStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  if (!publishLink(slave, link)) return 1;
  char* where = ::realpath(folder.c_str(), nullptr);
  const std::string shown = where ? std::string(where) + "/COM" + std::to_string(number) : link;
  std::free(where);
  std::printf("%s: %s -> %s (Ctrl+C to stop)\n", programName.c_str(), shown.c_str(), slave.c_str());
  std::fflush(stdout);

  std::string line;
  int status = 0;
  while (!stopRequested) {
    pollfd pfd{master, POLLIN, 0};
    int ready = ::ppoll(&pfd, 1, nullptr, &waitMask);
    if (ready < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "%s: poll: %s\n", programName.c_str(), std::strerror(errno));
      status = 1;
      break;
    }
    if (pfd.revents & (POLLERR | POLLNVAL)) {
      std::fprintf(stderr, "%s: the pseudo-terminal failed\n", programName.c_str());
      status = 1;
      break;
    }
    char buf[4096];
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) {
      std::fprintf(stderr, "%s: read: %s\n", programName.c_str(),
                   n < 0 ? std::strerror(errno) : "end of file");
      status = 1;
      break;
    }
    for (ssize_t i = 0; i < n; ++i) {
      char c = buf[i];
      if (c == '\r') {
        send(master, answer(line));
        line.clear();
      } else if (c != '\n' && line.size() < 256) {
        line += c;
      }
    }
  }

  removeLink(slave, link);
  ::close(peer);
  ::close(master);
  return status;
}
