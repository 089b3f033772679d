// Which thread owns what.
//
// The I/O thread (IoLoop) owns everything of an open port: the name's
// lock file and link (PortLink), the pty master, the inotify descriptor,
// the slave descriptors we open for a moment, the queues both ways, the sink
// and the settings seen. open() and close() make and undo them there through
// IoLoop::call; in between nothing else touches them.
//
// The main thread owns the copies it answers from (the name, the link and
// slave paths, the last failure, the open session) and the modem lines kept
// for the application's view. The I/O thread reports to it in the order it saw
// things, through a Handover. Each report carries its session; those of
// a session the main thread has since closed are dropped.
//
// Knowing who holds the slave: we keep no slave descriptor of our own, so the
// master raises POLLHUP exactly while no one holds it, however many opened it
// at once. An inotify IN_OPEN on the slave wakes us when someone opens it;
// the master is polled only while someone does (a hung-up master polls ready
// for ever).
#include "core/vsport.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <optional>
#include <vector>

#include "core/byte_queue.h"
#include "core/io_loop.h"
#include "core/port_link.h"
#include "core/pty_line.h"

namespace msm {

namespace {

QString failure(const QString& what, int err) {
  return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(err));
}

QString pathText(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

// The group of the machine's serial ports, when this process is a member.
std::optional<gid_t> serialPortGroup() {
  static const std::optional<gid_t> group = []() -> std::optional<gid_t> {
    struct group entry {};
    struct group* found = nullptr;
    std::vector<char> buf(16384);
    if (::getgrnam_r("dialout", &entry, buf.data(), buf.size(), &found) != 0 || !found) return std::nullopt;
    const gid_t gid = found->gr_gid;
    if (::getegid() == gid) return gid;
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(size_t(std::max(count, 0)));
    const int got = ::getgroups(int(groups.size()), groups.data());
    for (int i = 0; i < got; ++i)
      if (groups[size_t(i)] == gid) return gid;
    return std::nullopt;
  }();
  return group;
}

// A client restoring its settings as it closes does so a moment before the
// close; a line put back as it was found waits this long for that close.
constexpr auto kSettle = std::chrono::milliseconds(20);
// Settings are read this often while an application that silenced the
// kernel's reports (cleared EXTPROC) holds the port.
constexpr auto kLinePoll = std::chrono::milliseconds(100);

enum class Pulled { more, empty, hungUp, failed };
enum class Trigger { status, poll, settled, closing };

}  // namespace

class VSPort::Pty {
 public:
  explicit Pty(VSPort* owner) : owner_(owner), masterClient_(this), watchClient_(this) {}

  // Everything below runs on the I/O thread.

  bool open(const std::string& folder, const std::string& name, uint64_t session, QString* error) {
    session_ = session;
    if (!link_.claim(folder, name, error)) return false;
    if (!createPty(error) || !link_.publish(slave_, error)) {
      close();
      return false;
    }
    IoLoop::instance().add(&watchClient_);
    IoLoop::instance().add(&masterClient_);
    return true;
  }

  void close() {
    cancelTimers();
    IoLoop::instance().remove(&watchClient_);
    IoLoop::instance().remove(&masterClient_);
    unwatch();
    closeFd(master_);
    link_.release();
    slave_.clear();
    out_.clear();
    held_ = false;
    reportNext_ = false;
    readFailed_ = false;
  }

  // Closing an inotify descriptor waits for the kernel's grace period (tens
  // of milliseconds), so one serves the port's whole life.
  void closeWatch() { closeFd(inotify_); }

  const std::string& slave() const { return slave_; }
  const std::string& linkPath() const { return link_.linkPath(); }
  bool held() const { return held_; }
  void setSink(PortSink* sink) { sink_ = sink; }

  void write(const char* data, size_t size) {
    if (master_ < 0 || size == 0) return;
    // An opening not heard of yet is still an opening: the kernel knows.
    if (!held_) checkOpening(false);
    // Nobody to deliver to: left in the pty they would greet the next opener.
    if (!held_) return;
    send(data, size);
  }
  size_t pendingWrite() const { return out_.size(); }
  size_t waiting() const { return waiting_.size(); }
  std::string takeWaiting() {
    std::string taken = std::move(waiting_);
    waiting_.clear();
    return taken;
  }

  bool purge(QString* error) {
    waiting_.clear();
    out_.clear();
    if (master_ < 0) return true;
    bool ok = true;
    // What the application wrote and we have not read...
    if (::tcflush(master_, TCIFLUSH) != 0) {
      *error = failure(QStringLiteral("Cannot flush the virtual port"), errno);
      ok = false;
    }
    // ...and what waits for it, which only a slave descriptor reaches.
    const bool reached = withPeer([&](int peer) {
      if (::tcflush(peer, TCIFLUSH) != 0) {
        *error = failure(QStringLiteral("Cannot flush the virtual port"), errno);
        ok = false;
      }
    });
    // Held under an exclusive lock: the pty's own buffer at least.
    if (!reached) ::tcflush(master_, TCOFLUSH);
    // Our flush raised a status; a settings one is an application's.
    if (!held_) checkOpening(false, drainStatuses() & TIOCPKT_IOCTL);
    return ok;
  }

  void setOffered(const LineSettings& line) {
    // A hang-up is no speed to show anyone.
    if (line.baud > 0) offered_.baud = line.baud;
    // A pty knows one stop bit or two; 1.5 leaves it as it is.
    if (line.stopBits != StopBits::OneAndHalf) offered_.stopBits = line.stopBits == StopBits::Two ? 2 : 0;
    if (master_ < 0) return;
    // The application's own settings stand while it holds the port; this one
    // is newer, so the next opener finds it.
    if (held_) {
      offeredPending_ = true;
      return;
    }
    applyOffered();
  }

 private:
  struct MasterClient : IoLoop::Client {
    explicit MasterClient(Pty* p) : pty(p) {}
    Pty* pty;
    int fd() const override { return pty->master_; }
    short wanted() const override { return pty->masterWanted(); }
    void ready(short revents) override { pty->masterReady(revents); }
  };
  struct WatchClient : IoLoop::Client {
    explicit WatchClient(Pty* p) : pty(p) {}
    Pty* pty;
    int fd() const override { return pty->inotify_; }
    short wanted() const override { return POLLIN; }
    void ready(short) override { pty->watchReady(); }
  };

  // Reports to the main thread, in order, for this session only.
  void report(std::function<void(VSPort*)> apply) { owner_->queueReport(session_, std::move(apply)); }
  void reportError(const QString& error) {
    report([error](VSPort* o) { o->error_ = error; });
  }

  bool createPty(QString* error) {
    auto fail = [&](const QString& what) {
      *error = failure(what, errno);
      return false;
    };
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0) return fail(QStringLiteral("Cannot create a pseudo-terminal"));
    if (::grantpt(master_) != 0) return fail(QStringLiteral("Cannot grant the pseudo-terminal"));
    if (::unlockpt(master_) != 0) return fail(QStringLiteral("Cannot unlock the pseudo-terminal"));
    char name[PATH_MAX];
    if (const int rc = ::ptsname_r(master_, name, sizeof name); rc != 0) {
      errno = rc;
      return fail(QStringLiteral("Cannot name the pseudo-terminal"));
    }
    slave_ = name;
    // The slave starts cooked and echoing, even before anyone opens it.
    if (const int err = makePtyRaw(master_)) {
      errno = err;
      return fail(QStringLiteral("Cannot set the virtual port raw"));
    }
    if (offered_.baud > 0 || offered_.stopBits >= 0) {
      if (const int err = setPtyLine(master_, offered_.baud, offered_.stopBits)) {
        errno = err;
        return fail(QStringLiteral("Cannot set the virtual port's speed"));
      }
    }
    // Opened and closed once, so that the master shows the hang-up of a
    // slave nobody holds from now on (a slave never opened shows none).
    const int peer = openPeer();
    if (peer < 0) return fail(QStringLiteral("Cannot open the pseudo-terminal's slave"));
    // Shared with the serial ports' group, as a serial port is, so that a
    // client that switches user (cu) opens it too; never with every user.
    // Failing, the pty stays its owner's alone, which still serves them.
    if (const auto group = serialPortGroup(); group && ::fchown(peer, uid_t(-1), *group) == 0)
      ::fchmod(peer, 0660);
    ::close(peer);
    // Packet mode only now, so that our own settings raised no status.
    int on = 1;
    if (::ioctl(master_, TIOCPKT, &on) != 0) return fail(QStringLiteral("Cannot set packet mode"));
    if (const int err = readPtyLine(master_, &resting_)) {
      errno = err;
      return fail(QStringLiteral("Cannot read the virtual port's settings"));
    }
    if (resting_.baud > 0) lastRealBaud_ = resting_.baud;
    // Watched after our own opening, so that it wakes nobody.
    if (inotify_ < 0) inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ < 0) return fail(QStringLiteral("Cannot watch the virtual port"));
    watch_ = ::inotify_add_watch(inotify_, slave_.c_str(), IN_OPEN);
    if (watch_ < 0) return fail(QStringLiteral("Cannot watch ") + pathText(slave_));
    return true;
  }

  void unwatch() {
    if (watch_ >= 0) ::inotify_rm_watch(inotify_, watch_);
    watch_ = -1;
  }

  // An application that died holding an exclusive lock leaves the slave
  // closed to all but root: only a fresh pty frees the name.
  bool replacePty() {
    const int oldMaster = master_;
    const int oldWatch = watch_;
    const std::string oldSlave = slave_;
    master_ = watch_ = -1;
    QString error;
    if (!createPty(&error) || !link_.publish(slave_, &error)) {
      unwatch();
      closeFd(master_);
      master_ = oldMaster;
      watch_ = oldWatch;
      slave_ = oldSlave;
      reportError(error);
      return false;
    }
    ::inotify_rm_watch(inotify_, oldWatch);
    ::close(oldMaster);
    report([slave = slave_](VSPort* o) { o->slave_ = slave; });
    return true;
  }

  int openPeer() const { return ::ioctl(master_, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); }

  // A slave descriptor of our own for a moment. Its opening is noticed like
  // an application's, and the notice is queued by the time the open returns:
  // it is dropped here, so that it wakes nobody, and the caller asks the
  // kernel instead whether an application came meanwhile.
  template <typename Fn>
  bool withPeer(Fn fn) {
    const int peer = openPeer();
    if (peer < 0) return false;
    fn(peer);
    ::close(peer);
    alignas(inotify_event) char buf[4096];
    while (::read(inotify_, buf, sizeof buf) > 0 || errno == EINTR) {
    }
    return true;
  }

  short pollMaster(short events) const {
    pollfd p{master_, events, 0};
    while (::poll(&p, 1, 0) < 0 && errno == EINTR) {
    }
    return p.revents;
  }

  bool mayTake() const { return sink_ && waiting_.empty() && !readFailed_ && sink_->mayRead(); }

  short masterWanted() const {
    if (!held_ || master_ < 0) return 0;
    // Held back, the master is still watched for settings and the close.
    short events = mayTake() ? POLLIN : (readFailed_ ? 0 : POLLPRI);
    if (!out_.empty()) events |= POLLOUT;
    return events;
  }

  void masterReady(short revents) {
    if (!held_) return;
    if (revents & POLLOUT) send();
    if (revents & (POLLIN | POLLPRI)) pull(false);
    if (held_ && (revents & (POLLHUP | POLLERR))) applicationLeft();
  }

  void watchReady() {
    alignas(inotify_event) char buf[4096];
    bool opened = false;
    for (;;) {
      const ssize_t n = ::read(inotify_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      // Merged openings are fine: the master tells how many hold the slave.
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buf + at);
        at += ssize_t(sizeof(inotify_event) + event->len);
        opened |= event->wd == watch_ && (event->mask & IN_OPEN);
      }
    }
    if (opened) checkOpening(true);
  }

  // Whether someone holds the slave, or held it long enough to leave bytes
  // or settings behind (setMeanwhile: its settings status was read with
  // ours). One that was noticed but left nothing may still have left the
  // slave locked or unread bytes in it.
  void checkOpening(bool noticed, bool setMeanwhile = false) {
    if (held_ || master_ < 0) return;
    const short r = pollMaster(POLLIN | POLLPRI);
    const bool holding = !(r & POLLHUP);
    if (holding || setMeanwhile || (r & (POLLIN | POLLPRI))) {
      applicationCame();
      if (setMeanwhile) lineMayHaveChanged(Trigger::status);
      if (!holding) applicationLeft();
    } else if (noticed) {
      checkOpening(false, restForNext());
    }
  }

  void applicationCame() {
    held_ = true;
    // The first settings report after an opening is passed on whatever it
    // holds: the application did set it.
    reportNext_ = true;
    offeredPending_ = false;
    reported_ = resting_;
    readFailed_ = false;
    report([](VSPort* o) { emit o->openedChanged(true); });
    PtyLine now;
    if (readPtyLine(master_, &now) == 0) armLinePoll(now.extproc);
  }

  void applicationLeft() {
    // What it wrote and set before closing is still its own.
    const Pulled end = pull(true);
    lineMayHaveChanged(Trigger::closing);
    cancelTimers();
    // Nothing written for this application may reach the next one.
    out_.clear();
    held_ = false;
    reportNext_ = false;
    const bool setMeanwhile = end == Pulled::hungUp && restForNext();
    report([](VSPort* o) { emit o->openedChanged(false); });
    // Someone opened it again while we were busy.
    checkOpening(false, setMeanwhile);
  }

  // Readies the port for the next opener once nobody holds it. True when an
  // application opened it meanwhile and set its line.
  bool restForNext() {
    PtyLine left;
    readPtyLine(master_, &left);
    // A slave descriptor flushes what the application left unread and lifts
    // an exclusive lock it left behind.
    const bool reached = withPeer([&](int peer) {
      ::ioctl(peer, TIOCNXCL);
      if (::tcflush(peer, TCIFLUSH) != 0)
        reportError(failure(QStringLiteral("Cannot flush the virtual port"), errno));
    });
    bool replaced = false;
    if (!reached) {
      if (errno != EBUSY)
        reportError(failure(QStringLiteral("Cannot open the pseudo-terminal's slave"), errno));
      else if (!(replaced = replacePty()))
        return false;
    }
    // Raw again, as the application may have left echo or line editing on;
    // its speed and stop bits stay for the next one, as on a real port, but
    // a hang-up is no speed to keep. Touched only where needed: a change of
    // ours and an application's look alike to the master.
    bool changed = false;
    if (const int err = makePtyRaw(master_, &changed))
      reportError(failure(QStringLiteral("Cannot set the virtual port raw"), err));
    if (replaced || (left.baud == 0 && lastRealBaud_ > 0)) {
      setPtyLine(master_, left.baud > 0 ? left.baud : lastRealBaud_, left.twoStops ? 2 : 0);
      changed = true;
    }
    if (offeredPending_) {
      offeredPending_ = false;
      setPtyLine(master_, offered_.baud, offered_.stopBits);
      changed = true;
    }
    return settle(changed);
  }

  // Takes the line as we leave it and the statuses raised since. True when
  // an application set its line meanwhile: a settings status we did not
  // cause, or a line other than ours.
  bool settle(bool changedByUs) {
    readPtyLine(master_, &resting_);
    if (resting_.baud > 0) lastRealBaud_ = resting_.baud;
    const int statuses = drainStatuses();
    PtyLine now;
    readPtyLine(master_, &now);
    return ((statuses & TIOCPKT_IOCTL) && !changedByUs) || !now.sameLine(resting_);
  }

  void applyOffered() {
    if (const int err = setPtyLine(master_, offered_.baud, offered_.stopBits))
      reportError(failure(QStringLiteral("Cannot set the virtual port's speed"), err));
    checkOpening(false, settle(true));
  }

  // Reads the statuses waiting while nobody holds the port and returns them
  // merged. Statuses come before data in a read, so no byte is taken here.
  int drainStatuses() {
    int merged = 0;
    char status[64];
    while (pollMaster(POLLPRI) & POLLPRI) {
      const ssize_t n = ::read(master_, status, sizeof status);
      if (n > 0) merged |= status[0];
      if (n <= 0 && errno != EINTR) break;
    }
    return merged;
  }

  // Reads what the application wrote and the statuses of its settings: while
  // the sink may take it, or, when `all`, whatever is left. Bounded, so that
  // a fast writer cannot hold the loop; the poll tells of more.
  Pulled pull(bool all) {
    static thread_local char buf[65536];
    for (int i = 0; i < 64; ++i) {
      if (!all && !mayTake() && !(pollMaster(POLLPRI) & POLLPRI)) return Pulled::more;
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n > 0) {
        if (buf[0] == TIOCPKT_DATA) {
          if (n > 1) deliver(buf + 1, size_t(n - 1));
          // A short read took all there was; the poll tells of more.
          if (!all && size_t(n) < sizeof buf) return Pulled::more;
        } else if (buf[0] & TIOCPKT_IOCTL) {
          lineMayHaveChanged(Trigger::status);
        }
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return Pulled::empty;
      // EIO: nobody holds the slave and nothing is left.
      if (n < 0 && errno == EIO) return Pulled::hungUp;
      reportError(failure(QStringLiteral("Cannot read from the application"), errno));
      // A read that keeps failing would keep the thread spinning.
      readFailed_ = true;
      return Pulled::failed;
    }
    return Pulled::more;
  }

  // To the sink; what it refuses, or anything while something waits, waits.
  void deliver(const char* data, size_t size) {
    if (!waiting_.empty() || !sink_) {
      waiting_.append(data, size);
      return;
    }
    if (!sink_->offered(data, size)) waiting_.assign(data, size);
  }

  // Queues what the pty does not take now; the poll tells when it can.
  void send(const char* data = nullptr, size_t size = 0) {
    if (const int err = out_.writeTo(master_, data, size)) {
      reportError(failure(QStringLiteral("Cannot write to the application"), err));
      out_.clear();
    }
  }

  // Reads the application's settings and reports what changed since the last
  // report. Several changes may have merged into one status: the whole
  // state is compared.
  void lineMayHaveChanged(Trigger trigger) {
    if (!held_) return;
    PtyLine now;
    if (const int err = readPtyLine(master_, &now)) {
      reportError(failure(QStringLiteral("Cannot read the application's line settings"), err));
      return;
    }
    if (now.baud > 0) lastRealBaud_ = now.baud;
    armLinePoll(now.extproc);
    const bool force = trigger == Trigger::status && reportNext_;
    if (trigger == Trigger::status) reportNext_ = false;
    if (!force && now.sameLine(reported_)) {
      cancel(settleTimer_);
      return;
    }
    // Put back as it was found after other settings: perhaps a client
    // restoring the line as it closes, which is no choice of speed. The close
    // decides; without one soon it is a setting like any other.
    const bool restoring = !force && now.sameLine(resting_) && !reported_.sameLine(resting_);
    if (restoring && trigger != Trigger::settled) {
      if (trigger != Trigger::closing && !settleTimer_)
        settleTimer_ = IoLoop::instance().callLater(kSettle, [this] {
          settleTimer_ = 0;
          // This thread may come late, with the close already there: it
          // came within the wait and still decides.
          if (pollMaster(0) & POLLHUP) {
            applicationLeft();
            return;
          }
          lineMayHaveChanged(Trigger::settled);
        });
      return;
    }
    cancel(settleTimer_);
    LineChange change;
    if (force || now.baud != reported_.baud) change.baud = now.baud;
    if (force || now.twoStops != reported_.twoStops)
      change.stopBits = now.twoStops ? StopBits::Two : StopBits::One;
    reported_ = now;
    offeredPending_ = false;
    report([change](VSPort* o) { emit o->lineSet(change); });
  }

  void armLinePoll(bool kernelReports) {
    if (!held_ || kernelReports) {
      cancel(pollTimer_);
      return;
    }
    if (!pollTimer_)
      pollTimer_ = IoLoop::instance().callLater(kLinePoll, [this] {
        pollTimer_ = 0;
        lineMayHaveChanged(Trigger::poll);
      });
  }

  void cancel(uint64_t& timer) {
    if (timer) IoLoop::instance().cancel(timer);
    timer = 0;
  }
  void cancelTimers() {
    cancel(settleTimer_);
    cancel(pollTimer_);
  }

  static void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  VSPort* const owner_;
  uint64_t session_ = 0;
  MasterClient masterClient_;
  WatchClient watchClient_;
  PortLink link_;
  int master_ = -1;
  int inotify_ = -1;
  int watch_ = -1;
  std::string slave_;
  PortSink* sink_ = nullptr;
  std::string waiting_;  // read, refused by the sink, not yet taken
  ByteQueue out_;   // for the application, waiting for room in the pty
  bool held_ = false;
  bool readFailed_ = false;  // until the next opening

  PtyLine resting_;   // what the port shows while nobody holds it
  PtyLine reported_;  // the last reported while held (resting_ at first)
  bool reportNext_ = false;
  uint32_t lastRealBaud_ = 0;
  struct {
    uint32_t baud = 0;  // none yet
    int stopBits = -1;  // 0 or 2; -1: none yet
  } offered_;
  bool offeredPending_ = false;  // given while held, newer than what it set
  uint64_t settleTimer_ = 0;
  uint64_t pollTimer_ = 0;
};

VSPort::VSPort(QObject* parent)
    : VirtualPort(parent), reports_(new Handover(this)), pty_(std::make_unique<Pty>(this)) {}

VSPort::~VSPort() {
  close();
  // The I/O thread reports no more once its watch is closed.
  IoLoop::instance().call([this] { pty_->closeWatch(); });
}

void VSPort::queueReport(uint64_t session, std::function<void(VSPort*)> apply) {
  reports_->post([this, session, apply = std::move(apply)] {
    if (session == session_) apply(this);
  });
}

void VSPort::setWorkingFolder(const std::string& folder) {
  folder_ = folder;
  if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
}

void VSPort::setSink(PortSink* sink) {
  IoLoop::instance().call([&] { pty_->setSink(sink); });
}

bool VSPort::open(const std::string& name) {
  close();
  const uint64_t session = ++session_;
  bool ok = false;
  QString error;
  IoLoop::instance().call([&] {
    ok = pty_->open(folder_, name, session, &error);
    if (ok) {
      link_ = pty_->linkPath();
      slave_ = pty_->slave();
    }
  });
  error_ = ok ? QString() : error;
  if (ok) name_ = name;
  return ok;
}

void VSPort::close() {
  // Whatever the I/O thread reported of this session and we have not heard
  // yet is dropped.
  ++session_;
  IoLoop::instance().call([this] { pty_->close(); });
  name_.clear();
  link_.clear();
  slave_.clear();
}

bool VSPort::isOpen() const { return !name_.empty(); }

bool VSPort::isOpenAs(const std::string& name) const { return !name_.empty() && name_ == name; }

bool VSPort::purge() {
  bool ok = true;
  QString error;
  IoLoop::instance().call([&] { ok = pty_->purge(&error); });
  if (!ok) error_ = error;
  return ok;
}

void VSPort::setLineInForce(const LineSettings& line) {
  IoLoop::instance().call([&] { pty_->setOffered(line); });
}

QString VSPort::where() const {
  if (name_.empty()) return QString();
  return QStringLiteral("%1 -> %2").arg(pathText(link_), pathText(slave_));
}

void VSPort::write(const char* data, size_t size) {
  Q_ASSERT(IoLoop::instance().inLoop());
  pty_->write(data, size);
}

size_t VSPort::pendingWrite() const {
  Q_ASSERT(IoLoop::instance().inLoop());
  return pty_->pendingWrite();
}

size_t VSPort::waiting() const {
  Q_ASSERT(IoLoop::instance().inLoop());
  return pty_->waiting();
}

std::string VSPort::takeWaiting() {
  Q_ASSERT(IoLoop::instance().inLoop());
  return pty_->takeWaiting();
}

QString VSPort::slavePath() const { return pathText(slave_); }

QString VSPort::linkPath() const { return pathText(link_); }

bool VSPort::applicationHoldsPort() const {
  bool held = false;
  IoLoop::instance().call([&] { held = pty_->held(); });
  return held;
}

}  // namespace msm
