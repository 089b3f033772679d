#include "core/vsport.h"

#include "core/byte_queue.h"
#include "core/io_loop.h"
#include "core/termios2.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace {

using msm::KernelTermios2;
using msm::kGetTermios2;
using msm::kOtherBaud;
using msm::kSetTermios2;

QString systemMessage(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// "what: reason", the reason being the system's message for errno.
QString failure(const QString& what) { return what + QStringLiteral(": ") + systemMessage(errno); }

QString pathText(const std::string& path) { return QString::fromLocal8Bit(path.data(), int(path.size())); }

int32_t speedValue(speed_t s) {
  static const struct {
    speed_t code;
    int32_t baud;
  } table[] = {{B50, 50},           {B75, 75},           {B110, 110},         {B134, 134},
               {B150, 150},         {B200, 200},         {B300, 300},         {B600, 600},
               {B1200, 1200},       {B1800, 1800},       {B2400, 2400},       {B4800, 4800},
               {B9600, 9600},       {B19200, 19200},     {B38400, 38400},     {B57600, 57600},
               {B115200, 115200},   {B230400, 230400},   {B460800, 460800},   {B500000, 500000},
               {B576000, 576000},   {B921600, 921600},   {B1000000, 1000000}, {B1152000, 1152000},
               {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000},
               {B3500000, 3500000}, {B4000000, 4000000}};
  for (const auto& e : table)
    if (e.code == s) return e.baud;
  return 0;
}

speed_t speedCode(int32_t baud) {
  for (speed_t s : {B50, B75, B110, B134, B150, B200, B300, B600, B1200, B1800, B2400, B4800, B9600, B19200,
                    B38400, B57600, B115200, B230400, B460800, B500000, B576000, B921600, B1000000,
                    B1152000, B1500000, B2000000, B2500000, B3000000, B3500000, B4000000})
    if (speedValue(s) == baud) return s;
  return 0;
}

// What the application's termios shows of its line settings.
struct LineState {
  int32_t baud = 0;
  bool twoStops = false;
};

// Reads the slave's settings through the master.
bool readLineState(int master, LineState* out, QString* error) {
  KernelTermios2 t2{};
  if (::ioctl(master, kGetTermios2, &t2) == 0) {
    out->baud = int32_t(t2.c_ospeed);
    out->twoStops = (t2.c_cflag & CSTOPB) != 0;
    return true;
  }
  termios t{};
  if (::tcgetattr(master, &t) != 0) {
    *error = failure(QStringLiteral("Cannot read the application's line settings"));
    return false;
  }
  out->baud = speedValue(cfgetospeed(&t));
  out->twoStops = (t.c_cflag & CSTOPB) != 0;
  return true;
}

using msm::ByteQueue;
using msm::IoLock;
using msm::IoLoop;

}  // namespace

struct VSPort::Impl : IoLoop::Client {
  explicit Impl(VSPort* owner) : q(owner) {
    // Fallback for applications that clear EXTPROC and so silence the
    // packet-mode report: runs only while an application is connected.
    poll.setInterval(100);
    QObject::connect(&poll, &QTimer::timeout, q, [this] { settingsMayHaveChanged(false); });
    // A client that restores its termios as it closes does so a moment
    // before the close: a short wait lets the close arrive first, so the
    // restored settings are not taken for new ones.
    settle.setSingleShot(true);
    settle.setInterval(20);
    QObject::connect(&settle, &QTimer::timeout, q, [this] { settingsMayHaveChanged(true); });
  }

  VSPort* q;
  std::string folder;
  std::string name;   // as given to OpenPort
  std::string link;   // folder + name
  std::string slave;  // /dev/pts/N
  int master = -1;
  int peer = -1;
  int inotify = -1;
  int watch = -1;
  // Served by the I/O thread: `master` (while served), the members below
  // down to `ioError`, `in`, `out` and the port's opens_ are guarded by its
  // lock.
  bool served = false;   // registered with the I/O thread
  bool reading = true;   // false while the device side cannot keep up
  bool readFailed = false;  // until the port is opened again
  bool announced = false;  // a bytesWaiting is on its way
  Forward forward;
  std::function<bool()> room;
  QString ioError;  // the I/O thread's last failure, for errorString()
  QSocketNotifier* watchNotifier = nullptr;
  QTimer poll;
  QTimer settle;
  ByteQueue in;   // from the application, waiting for ReadBytes/ReadAll
  ByteQueue out;  // for the application, waiting for room in the pty
  LineState last;
  LineState offered;  // shown to an application that sets nothing itself
  // The next settings report after an application opened is passed on even
  // when equal to what was seen before.
  bool reportNext = false;
  // Changes with every teardown, so a handler can tell that a slot it
  // signalled closed the port under it.
  unsigned generation = 0;

  bool fail(const QString& what) {
    q->error_ = failure(what);
    return false;
  }

  // Raw, no echo, plus EXTPROC so that the master hears of every termios change.
  bool makeRaw() {
    termios t{};
    if (::tcgetattr(master, &t) != 0) return fail(QStringLiteral("Cannot read the virtual port's settings"));
    cfmakeraw(&t);
    t.c_lflag |= EXTPROC;
    if (::tcsetattr(master, TCSANOW, &t) != 0) return fail(QStringLiteral("Cannot set the virtual port raw"));
    return true;
  }

  // Puts the offered speed and stop bits into the slave's settings. A
  // standard speed keeps its code so plain termios readers see it too.
  void applyOffered() {
    IoLock lock(IoLoop::instance().mutex());
    if (master < 0 || offered.baud <= 0 || q->opens_ > 0) return;
    KernelTermios2 t{};
    if (::ioctl(master, kGetTermios2, &t) != 0) return;
    const speed_t code = speedCode(offered.baud);
    t.c_cflag = (t.c_cflag & ~tcflag_t(CBAUD)) | (code ? code : kOtherBaud);
    t.c_ispeed = t.c_ospeed = speed_t(offered.baud);
    if (offered.twoStops)
      t.c_cflag |= CSTOPB;
    else
      t.c_cflag &= ~tcflag_t(CSTOPB);
    if (::ioctl(master, kSetTermios2, &t) != 0) {
      q->error_ = failure(QStringLiteral("Cannot set the virtual port's speed"));
      return;
    }
    readLineState(master, &last, &q->error_);
    // Our own change raised a settings status: consume it now so that it is
    // not taken for the next application's.
    if (served) pullFromMaster();
  }

  bool create() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0) return fail(QStringLiteral("Cannot create a pseudo-terminal"));
    if (::grantpt(master) != 0) return fail(QStringLiteral("Cannot grant the pseudo-terminal"));
    if (::unlockpt(master) != 0) return fail(QStringLiteral("Cannot unlock the pseudo-terminal"));
    char buf[PATH_MAX];
    if (int rc = ::ptsname_r(master, buf, sizeof buf); rc != 0) {
      errno = rc;
      return fail(QStringLiteral("Cannot name the pseudo-terminal"));
    }
    slave = buf;
    // Our own slave descriptor keeps the master out of hang-up while no
    // application holds the port, and lets us flush and unlock the slave.
    peer = ::ioctl(master, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (peer < 0) return fail(QStringLiteral("Cannot open the pseudo-terminal's slave"));
    if (!makeRaw()) return false;
    applyOffered();
    // Packet mode only now, so that making it raw raised no status.
    int on = 1;
    if (::ioctl(master, TIOCPKT, &on) != 0) return fail(QStringLiteral("Cannot set packet mode"));
    if (!readLineState(master, &last, &q->error_)) return false;

    // Watched after our own peer was opened, so only the application's opens count.
    inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify < 0) return fail(QStringLiteral("Cannot watch the virtual port"));
    watch = ::inotify_add_watch(inotify, slave.c_str(), IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE);
    if (watch < 0) return fail(QStringLiteral("Cannot watch ") + pathText(slave));

    if (!publishLink()) return false;

    {
      IoLock lock(IoLoop::instance().mutex());
      served = true;
      readFailed = false;
      IoLoop::instance().add(this);
    }
    watchNotifier = new QSocketNotifier(inotify, QSocketNotifier::Read, q);
    QObject::connect(watchNotifier, &QSocketNotifier::activated, q, [this] { readWatch(); });
    return true;
  }

  // The link goes in under a temporary name and is renamed into place, so a
  // stale link is swapped at once and never missing in between.
  bool publishLink() {
    const std::string temp = folder + "." + name + "." + std::to_string(::getpid()) + ".tmp";
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT)
      return fail(QStringLiteral("Cannot remove ") + pathText(temp));
    if (::symlink(slave.c_str(), temp.c_str()) != 0)
      return fail(QStringLiteral("Cannot create the link ") + pathText(link));
    if (::rename(temp.c_str(), link.c_str()) != 0) {
      const int err = errno;
      ::unlink(temp.c_str());
      errno = err;
      return fail(QStringLiteral("Cannot create the link ") + pathText(link));
    }
    return true;
  }

  bool linkIsOurs() const {
    if (link.empty() || slave.empty()) return false;
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    return n >= 0 && std::string(buf, size_t(n)) == slave;
  }

  void closeFd(int& fd) {
    if (fd >= 0 && ::close(fd) != 0) q->error_ = failure(QStringLiteral("Cannot close the virtual port"));
    fd = -1;
  }

  void dropNotifier(QSocketNotifier*& n) {
    if (!n) return;
    n->setEnabled(false);
    // Later, not now: this may run inside the notifier's own signal.
    n->deleteLater();
    n = nullptr;
  }

  void teardown() {
    ++generation;
    poll.stop();
    settle.stop();
    dropNotifier(watchNotifier);
    IoLock lock(IoLoop::instance().mutex());
    if (served) IoLoop::instance().remove(this);
    served = false;
    // Someone else's file of that name is not ours to remove.
    if (linkIsOurs() && ::unlink(link.c_str()) != 0)
      q->error_ = failure(QStringLiteral("Cannot remove the link ") + pathText(link));
    closeFd(inotify);
    watch = -1;
    closeFd(peer);
    closeFd(master);
    out.clear();
    q->opens_ = 0;
    reportNext = false;
    name.clear();
    link.clear();
    slave.clear();
  }

  struct Pulled {
    bool data = false;      // bytes were added to `in`
    bool settings = false;  // the application changed its termios
  };

  int fd() const override { return master; }
  short wanted() const override {
    if (master < 0 || !served) return 0;
    const bool take = reading && !readFailed && (!room || room());
    return short((take ? POLLIN : 0) | (out.empty() ? 0 : POLLOUT));
  }
  void ready(short revents) override {
    if (revents & POLLOUT) send();
    if (revents & (POLLIN | POLLHUP | POLLERR)) {
      // Not restarted by further reports, so a busy application still gets heard.
      if (pullFromMaster().settings)
        QMetaObject::invokeMethod(q, [this] { if (!settle.isActive()) settle.start(); }, Qt::QueuedConnection);
    }
  }

  // What the application wrote: to the forwarder, or kept for ReadAll.
  void deliver(const char* data, size_t size) {
    if (forward) {
      forward(data, size);
      return;
    }
    in.append(data, size);
    if (!announced) {
      announced = true;
      QMetaObject::invokeMethod(q, &VSPort::announce, Qt::QueuedConnection);
    }
  }

  // Reads all the application wrote. Packet mode puts a 0 byte before data
  // and sends status bytes alone; TIOCPKT_IOCTL says the termios changed.
  // With the lock held.
  Pulled pullFromMaster() {
    Pulled got;
    static thread_local char buf[65536];
    // Bounded so a fast writer cannot hold the loop; the notifier fires again.
    for (int i = 0; i < 64 && master >= 0; ++i) {
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) {
        if (buf[0] == TIOCPKT_DATA) {
          if (n > 1) {
            deliver(buf + 1, size_t(n - 1));
            got.data = true;
          }
          // A short read took all the data there was; the poll tells of more.
          if (size_t(n) < sizeof buf) break;
        } else if (buf[0] & TIOCPKT_IOCTL) {
          got.settings = true;
        }
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) {
        ioError = failure(QStringLiteral("Cannot read from the application"));
        // A read that keeps failing would keep the thread spinning.
        readFailed = true;
      }
      break;
    }
    return got;
  }

  // Reads the application's termios and reports what changed since last seen.
  void settingsMayHaveChanged(bool fromStatus) {
    // Open and close events first: a client that restores its termios as it
    // closes must not have the restored settings taken for new ones, and one
    // that configures right after opening must count as connected.
    const unsigned gen = generation;
    readWatch();
    if (gen != generation || q->opens_ == 0 || master < 0) return;
    LineState now;
    if (!readLineState(master, &now, &q->error_)) return;
    const bool force = fromStatus && reportNext;
    if (fromStatus) reportNext = false;
    const bool baudChanged = force || now.baud != last.baud;
    const bool stopsChanged = force || now.twoStops != last.twoStops;
    last = now;
    if (!q->eventsEnabled_) return;
    if (baudChanged) emit q->OnBaudRate(now.baud);
    // Parity and data bits do not survive in a pty's termios: unknown.
    if (stopsChanged) emit q->OnLineControl(now.twoStops ? 2 : 0, -1, -1);
  }

  void readWatch() {
    if (inotify < 0) return;
    alignas(inotify_event) char buf[4096];
    const unsigned gen = generation;
    for (;;) {
      const ssize_t n = ::read(inotify, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n < 0 && errno != EAGAIN) {
          q->error_ = failure(QStringLiteral("Cannot watch the virtual port"));
          if (watchNotifier) watchNotifier->setEnabled(false);
        }
        return;
      }
      for (ssize_t at = 0; at < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
        at += ssize_t(sizeof(inotify_event) + ev->len);
        if (ev->wd != watch) continue;
        if (ev->mask & IN_OPEN) {
          int opens;
          {
            IoLock lock(IoLoop::instance().mutex());
            opens = ++q->opens_;
          }
          if (opens == 1) applicationOpened();
        }
        if (gen != generation) return;
        if (ev->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
          int opens = -1;
          {
            IoLock lock(IoLoop::instance().mutex());
            if (q->opens_ > 0) opens = --q->opens_;
          }
          if (opens == 0) applicationClosed();
        }
        if (gen != generation) return;
      }
    }
  }

  void applicationOpened() {
    // What a previous application left is the baseline for the fallback
    // poll; the first report from the kernel after this open is passed on
    // whatever it holds, since the application did set it.
    readLineState(master, &last, &q->error_);
    reportNext = true;
    poll.start();
    if (q->eventsEnabled_) emit q->OnOpenClose(true);
  }

  void applicationClosed() {
    poll.stop();
    settle.stop();
    reportNext = false;
    Pulled got;
    {
      IoLock lock(IoLoop::instance().mutex());
      // Nothing written for this application may reach the next one.
      out.clear();
      // The device may have been held back for it.
      IoLoop::instance().wake();
      if (::tcflush(peer, TCIFLUSH) != 0) q->error_ = failure(QStringLiteral("Cannot flush the virtual port"));
      // An exclusive lock outlives its owner while our peer keeps the tty open.
      if (::ioctl(peer, TIOCNXCL) != 0) q->error_ = failure(QStringLiteral("Cannot unlock the virtual port"));
      // The application may have left echo or line editing behind.
      makeRaw();
      applyOffered();
      // What the application wrote before closing is still its traffic; the
      // statuses our own flush and settings just raised go with it.
      got = pullFromMaster();
      // Told now, before the close, whichever thread read them.
      got.data = !forward && !in.empty();
    }
    if (!q->eventsEnabled_) return;
    const unsigned gen = generation;
    if (got.data) emit q->bytesWaiting();
    if (gen != generation) return;
    emit q->OnOpenClose(false);
  }

  // Queues what the pty does not take now; the poll tells when it can.
  void send(const char* data = nullptr, size_t size = 0) {
    if (master < 0) return;
    if (const int err = out.writeTo(master, data, size)) {
      errno = err;
      ioError = failure(QStringLiteral("Cannot write to the application"));
      out.clear();
    }
    if (!out.empty()) IoLoop::instance().wake();
  }
};

VSPort::VSPort(QObject* parent) : msm::VirtualPort(parent), d_(std::make_unique<Impl>(this)) {
  connect(this, &VSPort::OnOpenClose, this, &VSPort::openedChanged);
  connect(this, &VSPort::OnBaudRate, this, [this](int32_t baud) {
    msm::LineSettings line;
    line.baud = baud;
    emit lineSet(line);
  });
  connect(this, &VSPort::OnLineControl, this, [this](int32_t stopBits, int32_t parity, int32_t dataBits) {
    emit lineSet(msm::LineSettings{-1, dataBits, parity, stopBits});
  });
}

VSPort::~VSPort() { d_->teardown(); }

void VSPort::setWorkingFolder(const std::string& folder) {
  d_->folder = folder;
  if (!d_->folder.empty() && d_->folder.back() != '/') d_->folder += '/';
}

void VSPort::setEventsEnabled(bool on) { eventsEnabled_ = on; }

bool VSPort::OpenPort(const std::string& name) {
  ClosePort();
  error_.clear();
  {
    IoLock lock(IoLoop::instance().mutex());
    d_->ioError.clear();
  }
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    error_ = QStringLiteral("\"%1\" cannot name a port").arg(pathText(name));
    return false;
  }
  const std::string link = d_->folder + name;
  struct stat st {};
  if (::lstat(link.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      error_ = QStringLiteral("Cannot create the link %1: a folder of that name is in the way")
                   .arg(pathText(link));
      return false;
    }
    if (!S_ISLNK(st.st_mode)) {
      error_ =
          QStringLiteral("Cannot create the link %1: a file of that name is in the way").arg(pathText(link));
      return false;
    }
  } else if (errno != ENOENT) {
    error_ = failure(QStringLiteral("Cannot create the link ") + pathText(link));
    return false;
  }
  d_->name = name;
  d_->link = link;
  if (!d_->create()) {
    const QString why = error_;
    d_->teardown();
    error_ = why;
    return false;
  }
  return true;
}

void VSPort::ClosePort() {
  // Reports nothing: the caller asked for it, and at shutdown a report would
  // reopen the device port behind its back.
  if (d_->master >= 0) d_->teardown();
}

void VSPort::ReleasePort() {
  ClosePort();
  d_->in.clear();
}

bool VSPort::IsOpenAs(const std::string& name) const { return d_->master >= 0 && d_->name == name; }

bool VSPort::isOpen() const { return d_->master >= 0; }

int32_t VSPort::WriteBytes(const char* data, int32_t count) {
  if (!data || count <= 0) return 0;
  IoLock lock(IoLoop::instance().mutex());
  if (d_->master < 0) {
    error_ = QStringLiteral("The virtual port is not open");
    return 0;
  }
  // Nobody to deliver to: left in the pty they would greet the next opener.
  if (opens_ == 0) return 0;
  // Straight into the pty; only what does not fit waits.
  d_->send(data, size_t(count));
  return count;
}

int32_t VSPort::BytesWaiting() const {
  IoLock lock(IoLoop::instance().mutex());
  return int32_t(std::min<size_t>(d_->in.size(), INT32_MAX));
}

int64_t VSPort::BytesToWrite() const {
  IoLock lock(IoLoop::instance().mutex());
  return int64_t(d_->out.size());
}

int32_t VSPort::ReadBytes(char* buffer, int32_t count) {
  if (!buffer || count <= 0) return 0;
  IoLock lock(IoLoop::instance().mutex());
  return int32_t(d_->in.take(buffer, size_t(count)));
}

std::string VSPort::ReadAll() {
  IoLock lock(IoLoop::instance().mutex());
  return d_->in.takeAll();
}

bool VSPort::PurgeBuffers() {
  IoLock lock(IoLoop::instance().mutex());
  d_->in.clear();
  d_->out.clear();
  IoLoop::instance().wake();
  if (d_->peer < 0) return true;
  // On the slave: input is what waits for the application, output what it
  // wrote and we have not read yet.
  if (::tcflush(d_->peer, TCIOFLUSH) != 0) {
    error_ = failure(QStringLiteral("Cannot flush the virtual port"));
    return false;
  }
  return true;
}

void VSPort::setOfferedLine(int32_t baud, bool twoStopBits) {
  d_->offered.baud = baud;
  d_->offered.twoStops = twoStopBits;
  d_->applyOffered();
}

void VSPort::setReading(bool on) {
  IoLock lock(IoLoop::instance().mutex());
  d_->reading = on;
  IoLoop::instance().wake();
}

void VSPort::setForward(Forward forward, std::function<bool()> room) {
  IoLock lock(IoLoop::instance().mutex());
  d_->forward = std::move(forward);
  d_->room = std::move(room);
  IoLoop::instance().wake();
}

bool VSPort::applicationHoldsPort() const {
  IoLock lock(IoLoop::instance().mutex());
  return opens_ > 0;
}

QString VSPort::errorString() const {
  IoLock lock(IoLoop::instance().mutex());
  return d_->ioError.isEmpty() ? error_ : d_->ioError;
}

void VSPort::announce() {
  {
    IoLock lock(IoLoop::instance().mutex());
    d_->announced = false;
    if (d_->in.empty()) return;
  }
  if (eventsEnabled_) emit bytesWaiting();
}

bool VSPort::SetDSR(bool on) {
  dsr_ = on;
  return true;
}

bool VSPort::SetCTS(bool on) {
  cts_ = on;
  return true;
}

QString VSPort::slavePath() const { return pathText(d_->slave); }

QString VSPort::linkPath() const { return pathText(d_->link); }

// ---- msm::VirtualPort over the calls above ----

void VSPort::setSink(msm::PortSink* sink) {
  if (!sink) {
    setForward(nullptr);
    return;
  }
  setEventsEnabled(true);
  setForward([sink](const char* data, size_t size) { sink->offered(data, size); },
             [sink] { return sink->mayRead(); });
}

void VSPort::setOfferedLine(const msm::LineSettings& line) {
  if (line.baud > 0) setOfferedLine(line.baud, line.stopBits == 2);
}

QString VSPort::where() const {
  if (!isOpen()) return QString();
  return linkPath() + " -> " + slavePath();
}

std::string VSPort::takeWaiting() { return ReadAll(); }
