#include "core/serial_device_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>

#include "core/byte_queue.h"
#include "core/io_loop.h"
#include "core/net/net_addresses.h"
#include "core/termios2.h"

namespace msm {

namespace {

// The system's reason for a failure, as the user reads it: every failing
// call of this port is told through here.
QString reason(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

QString pathText(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

// An ioctl, again when interrupted: 0, or the errno of its failure.
int control(int fd, unsigned long request, void* argument = nullptr) {
  for (;;) {
    if (::ioctl(fd, request, argument) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// No editing, no echo, no translation of any byte; the receiver on, and the
// modem lines no condition for opening or reading (a bridge must not wait
// for a carrier). A read with nothing waiting fails with EAGAIN.
void makeRaw(KernelTermios2& t) {
  t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXANY | INPCK | IUCLC);
  t.c_oflag &= ~tcflag_t(OPOST);
  t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag |= CREAD | CLOCAL;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

// Puts line into t as far as termios can say it; the fields it cannot (1.5
// stop bits, 4 data bits, a speed beyond any line) are left as t had them
// and named in *unsayable.
void putLine(KernelTermios2& t, const LineSettings& line, unsigned* unsayable) {
  if (line.baud > 0 && line.baud <= kMaxBaud) {
    const speed_t code = standardSpeedCode(line.baud);
    // The input speed follows the output speed.
    t.c_cflag &= ~tcflag_t(CBAUD | CIBAUD);
    t.c_cflag |= code ? code : kOtherBaud;
    t.c_ispeed = t.c_ospeed = speed_t(line.baud);
  } else {
    *unsayable |= bit(LineField::Baud);
  }
  static const tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  if (line.dataBits >= 5 && line.dataBits <= 8) {
    t.c_cflag = (t.c_cflag & ~tcflag_t(CSIZE)) | kSizes[line.dataBits - 5];
  } else {
    *unsayable |= bit(LineField::DataBits);
  }
  t.c_cflag &= ~tcflag_t(PARENB | PARODD | CMSPAR);
  switch (line.parity) {
    case Parity::None:
      break;
    case Parity::Odd:
      t.c_cflag |= PARENB | PARODD;
      break;
    case Parity::Even:
      t.c_cflag |= PARENB;
      break;
    case Parity::Mark:
      t.c_cflag |= PARENB | CMSPAR | PARODD;
      break;
    case Parity::Space:
      t.c_cflag |= PARENB | CMSPAR;
      break;
  }
  if (line.stopBits == StopBits::OneAndHalf)
    *unsayable |= bit(LineField::StopBits);
  else if (line.stopBits == StopBits::Two)
    t.c_cflag |= CSTOPB;
  else
    t.c_cflag &= ~tcflag_t(CSTOPB);
  t.c_cflag &= ~tcflag_t(CRTSCTS);
  t.c_iflag &= ~tcflag_t(IXON | IXOFF);
  if (line.flow == FlowControl::Hardware) t.c_cflag |= CRTSCTS;
  if (line.flow == FlowControl::XonXoff) t.c_iflag |= IXON | IXOFF;
}

// The line as the descriptor's settings say it is.
LineSettings lineOf(const KernelTermios2& t) {
  LineSettings line;
  line.baud = (t.c_cflag & CBAUD) == B0 ? 0 : uint32_t(t.c_ospeed);
  switch (t.c_cflag & CSIZE) {
    case CS5:
      line.dataBits = 5;
      break;
    case CS6:
      line.dataBits = 6;
      break;
    case CS7:
      line.dataBits = 7;
      break;
    default:
      line.dataBits = 8;
  }
  if (!(t.c_cflag & PARENB))
    line.parity = Parity::None;
  else if (t.c_cflag & CMSPAR)
    line.parity = (t.c_cflag & PARODD) ? Parity::Mark : Parity::Space;
  else
    line.parity = (t.c_cflag & PARODD) ? Parity::Odd : Parity::Even;
  line.stopBits = (t.c_cflag & CSTOPB) ? StopBits::Two : StopBits::One;
  line.flow = (t.c_cflag & CRTSCTS)                               ? FlowControl::Hardware
              : (t.c_iflag & (IXON | IXOFF)) == (IXON | IXOFF)    ? FlowControl::XonXoff
                                                                  : FlowControl::None;
  return line;
}

// Why a field of line was not taken, for the user.
std::string whyNot(LineField field, unsigned unsayable, unsigned refusedBySystem, int systemError) {
  if (unsayable & bit(field)) return field == LineField::Baud ? "no line runs at it" : "the system has none";
  if (refusedBySystem & bit(field)) return std::strerror(systemError);
  return "the line did not keep it";
}

}  // namespace

// The device's descriptor as the I/O thread serves it; everything here
// belongs to that thread.
struct SerialDevicePort::Io : IoLoop::Client {
  explicit Io(SerialDevicePort* owner) : q(owner) {}

  SerialDevicePort* q;
  int descriptor = -1;
  ByteQueue in;  // read and left waiting by the sink
  // Accepted for the device and not yet written to it. Kept across a
  // reopen: sent after it.
  ByteQueue out;
  PortSink* sink = nullptr;
  bool lost = false;  // hung up; the port closes on the main thread
  // The user's wishes for the output lines; the system raises both when a
  // line is opened.
  std::optional<bool> dtr, rts;
  uint64_t hangUpEnd = 0;  // the timer that raises DTR again
  ModemLines seen;  // the input lines as last read here

  // What an opening or a new line came to, for the main thread.
  struct Outcome {
    QString failure;  // the opening failed: why (the port is not open)
    bool mayMendSlowly = false;  // another program holds the line
    LineSettings inForce;
    QString problem;  // what the line did not take, and why
    ModemLines lines;
    dev_t device = 0;  // the node opened
    ino_t node = 0;
    dev_t rdev = 0;
  };

  int fd() const override { return descriptor; }
  short wanted() const override {
    if (descriptor < 0 || lost) return 0;
    const bool take = in.empty() ? (!sink || sink->mayRead()) : in.size() < kHoldAtMost;
    return short((take ? POLLIN : 0) | (out.empty() ? 0 : POLLOUT));
  }
  void ready(short revents) override {
    if (revents & POLLOUT) send();
    if (revents & (POLLIN | POLLHUP | POLLERR)) readNow((revents & (POLLHUP | POLLERR)) != 0);
  }

  // What the sink leaves here stays bounded: beyond it the device waits in
  // the system, as it would behind a busy line.
  static constexpr size_t kHoldAtMost = 8 * 1024 * 1024;

  Outcome open(const std::string& path, const LineSettings& line) {
    Outcome outcome;
    const QString where = pathText(path);
    auto fail = [&](const QString& what, int err) {
      outcome.failure = what.isEmpty() ? QStringLiteral("%1: %2").arg(where, reason(err))
                                       : QStringLiteral("%1: %2: %3").arg(where, what, reason(err));
      if (descriptor >= 0) ::close(descriptor);
      descriptor = -1;
      return outcome;
    };
    do descriptor = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
      // Another program holding the line lets go without a trace in the folder.
      outcome.mayMendSlowly = errno == EBUSY;
      return fail(QString(), errno);
    }
    // Programs that share serial lines politely (picocom, tio, ...) lock
    // them so.
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      outcome.mayMendSlowly = err == EWOULDBLOCK;
      if (err == EWOULDBLOCK) {
        outcome.failure = QStringLiteral("%1: in use by another program").arg(where);
        ::close(descriptor);
        descriptor = -1;
        return outcome;
      }
      return fail(QStringLiteral("cannot lock it"), err);
    }
    KernelTermios2 t{};
    if (const int err = control(descriptor, kGetTermios2, &t)) return fail(QStringLiteral("not a serial line"), err);
    // Nobody but root may open it after us until we close it.
    if (const int err = control(descriptor, TIOCEXCL)) return fail(QStringLiteral("cannot hold it alone"), err);
    makeRaw(t);
    if (const int err = control(descriptor, kSetTermios2, &t)) return fail(QStringLiteral("cannot set it raw"), err);
    struct stat st {};
    if (::fstat(descriptor, &st) == 0) {
      outcome.device = st.st_dev;
      outcome.node = st.st_ino;
      outcome.rdev = st.st_rdev;
    }
    lost = false;
    applyLine(line, &outcome);
    if (dtr) setLine(TIOCM_DTR, *dtr);
    if (rts) setLine(TIOCM_RTS, *rts);
    outcome.lines = readLines();
    send();
    IoLoop::instance().add(this);
    return outcome;
  }

  // Gives the open descriptor line, as far as it takes it. The modem lines
  // are not touched: a line changes speed with DTR where it was.
  void applyLine(const LineSettings& line, Outcome* outcome) {
    KernelTermios2 was{};
    if (const int err = control(descriptor, kGetTermios2, &was)) {
      if (err == EIO) markLost(QStringLiteral("the device hung up"));
      outcome->problem = QStringLiteral("Cannot read the line's settings: %1").arg(reason(err));
      return;
    }
    KernelTermios2 wanted = was;
    unsigned unsayable = 0;
    putLine(wanted, line, &unsayable);
    unsigned refusedBySystem = 0;
    int systemError = 0;
    if (const int err = control(descriptor, kSetTermios2, &wanted)) {
      systemError = err;
      // A driver that refuses a speed refuses the whole request: the rest
      // is given without it.
      KernelTermios2 slower = wanted;
      slower.c_cflag = (slower.c_cflag & ~tcflag_t(CBAUD | CIBAUD)) | (was.c_cflag & (CBAUD | CIBAUD));
      slower.c_ispeed = was.c_ispeed;
      slower.c_ospeed = was.c_ospeed;
      refusedBySystem = control(descriptor, kSetTermios2, &slower) == 0
                            ? bit(LineField::Baud)
                            : bit(LineField::Baud) | bit(LineField::DataBits) | bit(LineField::Parity) |
                                  bit(LineField::StopBits) | bit(LineField::Flow);
      if (err == EIO) markLost(QStringLiteral("the device hung up"));
    }
    // The line as it now is: a driver takes what it can and says so here
    // (a pty keeps neither parity nor data bits; a UART rounds a speed it
    // cannot make).
    KernelTermios2 now{};
    if (control(descriptor, kGetTermios2, &now) != 0) now = systemError ? was : wanted;
    outcome->inForce = lineOf(now);
    outcome->problem = QString::fromLocal8Bit(
        refusalText(line, outcome->inForce, [&](LineField f) {
          return whyNot(f, unsayable, refusedBySystem, systemError);
        }).c_str());
  }

  // Raises or drops an output line; false where the line has none.
  bool setLine(int which, bool on) {
    if (descriptor < 0 || lost) return false;
    int bits = which;
    const int err = control(descriptor, on ? TIOCMBIS : TIOCMBIC, &bits);
    if (err == EIO) markLost(QStringLiteral("the device hung up"));
    return err == 0;
  }

  ModemLines readLines() {
    ModemLines lines;
    int bits = 0;
    if (descriptor < 0 || lost || control(descriptor, TIOCMGET, &bits) != 0) return seen = lines;
    lines.known = true;
    lines.cts = bits & TIOCM_CTS;
    lines.dsr = bits & TIOCM_DSR;
    lines.dcd = bits & TIOCM_CD;
    lines.ri = bits & TIOCM_RI;
    return seen = lines;
  }

  // The input lines again, told to the main thread when they changed. Read
  // when the device wakes us with bytes: a thread of its own blocked in
  // TIOCMIWAIT, or a timer, would cost more than the lines are worth.
  void followLines() {
    if (!seen.known) return;  // a line without them (a pty) stays so
    const ModemLines before = seen;
    const ModemLines now = readLines();
    // The main thread takes them as they are when it looks: news of a port
    // closed or opened again since would be stale.
    if (now != before) q->handover_->post([q = q] { q->followModemLines(); });
  }

  void hangUp() {
    if (descriptor < 0 || lost) return;
    setLine(TIOCM_DTR, false);
    if (hangUpEnd) IoLoop::instance().cancel(hangUpEnd);
    hangUpEnd = IoLoop::instance().callLater(std::chrono::milliseconds(kHangUpMs), [this] {
      hangUpEnd = 0;
      setLine(TIOCM_DTR, dtr.value_or(true));
    });
  }

  bool setBreak(bool on) {
    if (descriptor < 0 || lost) return false;
    return control(descriptor, on ? TIOCSBRK : TIOCCBRK) == 0;
  }

  void deliver(const char* data, size_t size) {
    if (in.empty() && sink && sink->offered(data, size)) return;
    in.append(data, size);
  }

  // Reads what waits. A read with nothing waiting fails with EAGAIN; only
  // the poll's hang-up (or EIO) says the device is gone.
  void readNow(bool hangUpSeen) {
    if (descriptor < 0 || lost) return;
    static thread_local char buf[65536];
    // Bounded so a flood from the device cannot hold the thread.
    for (int i = 0; i < 16; ++i) {
      const ssize_t n = ::read(descriptor, buf, sizeof buf);
      if (n > 0) {
        deliver(buf, size_t(n));
        hangUpSeen = false;
        // A short read took all there was; the poll tells of more.
        if (size_t(n) < sizeof buf) break;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if ((n < 0 && errno == EIO) || (n == 0 && hangUpSeen)) markLost(QStringLiteral("the device hung up"));
      break;
    }
    followLines();
  }

  // Queues what the line does not take now; the poll tells when it can.
  void send(const char* data = nullptr, size_t size = 0) {
    if (descriptor < 0 || lost) return;
    if (const int err = out.writeTo(descriptor, data, size))
      markLost(err == EIO ? QStringLiteral("the device hung up") : reason(err));
  }

  void discard() {
    in.clear();
    if (descriptor < 0 || lost) return;
    static thread_local char buf[65536];
    for (int i = 0; i < 64 && ::read(descriptor, buf, sizeof buf) > 0; ++i) {
    }
  }

  void markLost(const QString& why) {
    if (lost) return;
    lost = true;
    q->handover_->post([q = q, why] { q->dropLostDevice(why); });
  }

  void release() {
    if (hangUpEnd) IoLoop::instance().cancel(hangUpEnd);
    hangUpEnd = 0;
    if (descriptor < 0) return;
    IoLoop::instance().remove(this);
    // The line is anyone's again; a pty's other end may keep the lock
    // alive after our close.
    control(descriptor, TIOCNXCL);
    ::close(descriptor);
    descriptor = -1;
    seen = ModemLines();
    // What was read and held (a paused or settling side) is kept, like what
    // waits for the device: a reopen loses neither.
    lost = false;
  }
};

SerialDevicePort::SerialDevicePort(QObject* parent)
    : DevicePort(parent), handover_(new Handover(this)), io_(std::make_unique<Io>(this)) {
  connect(&returnWatch_, &PathWatch::changed, this, &DevicePort::mayBeBack);
}

SerialDevicePort::~SerialDevicePort() {
  closeHere();
  IoLoop::instance().call([io = io_.get()] { io->sink = nullptr; });
}

void SerialDevicePort::setWorkingFolder(const std::string& folder) {
  folder_ = folder;
  if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
  throughEntry_.clear();
}

std::string SerialDevicePort::pathFor(int n) const {
  if (n <= 0) return std::string();
  if (!net::namedDevice().empty()) return net::namedDevice();
  std::string entry = folder_ + "COM" + std::to_string(n);
  // lstat: a link whose target is gone still names this port, so the user
  // learns that its target is missing instead of getting another port.
  struct stat st;
  if (throughEntry_.count(n) || ::lstat(entry.c_str(), &st) == 0) return entry;
  return "/dev/ttyS" + std::to_string(n - 1);
}

void SerialDevicePort::setSink(PortSink* sink) {
  IoLoop::instance().call([io = io_.get(), sink] { io->sink = sink; });
}

void SerialDevicePort::closeHere(bool stillTaking) {
  IoLoop::instance().call([io = io_.get(), stillTaking] {
    // Bytes already handed to us for the device go out before the close.
    io->send();
    io->release();
    io->lost = stillTaking;
  });
  open_ = false;
  openedNumber_ = 0;
  openedPath_.clear();
  lineProblem_.clear();
  noteModemLines(ModemLines());
}

void SerialDevicePort::close() {
  returnWatch_.stop();
  closeHere();
}

bool SerialDevicePort::failed(Mend mend, const QString& why) {
  mend_ = mend;
  error_ = why;
  return false;
}

bool SerialDevicePort::watchForReturn() {
  if (mend_ == Mend::Never || askedNumber_ <= 0) {
    returnWatch_.stop();
    return false;
  }
  const int n = askedNumber_;
  if (!net::namedDevice().empty()) {
    returnWatch_.watch({net::namedDevice()}, mend_ == Mend::AlsoSlowly);
    return true;
  }
  const std::string entry = folder_ + "COM" + std::to_string(n);
  // A number that means its entry waits for that entry alone.
  std::vector<std::string> paths{entry};
  if (!throughEntry_.count(n)) paths.push_back("/dev/ttyS" + std::to_string(n - 1));
  returnWatch_.watch(paths, mend_ == Mend::AlsoSlowly);
  return true;
}

void SerialDevicePort::stopWatching() { returnWatch_.stop(); }

bool SerialDevicePort::open(int number, const LineSettings& line) {
  if (open_) {
    // What the device already sent is offered before the line is let go.
    IoLoop::instance().call([io = io_.get()] { io->readNow(false); });
  }
  closeHere();
  askedNumber_ = number;
  if (number <= 0) return failed(Mend::Never, QStringLiteral("COM%1: not a valid port number").arg(number));
  const std::string path = pathFor(number);
  if (path.compare(0, folder_.size(), folder_) == 0) throughEntry_.insert(number);

  Io::Outcome outcome;
  const std::optional<bool> dtr = dtr_, rts = rts_;
  IoLoop::instance().call([&, io = io_.get()] {
    io->dtr = dtr;
    io->rts = rts;
    outcome = io->open(path, line);
  });
  if (!outcome.failure.isEmpty()) return failed(outcome.mayMendSlowly ? Mend::AlsoSlowly : Mend::OnChange, outcome.failure);
  open_ = true;
  openedNumber_ = number;
  openedDevice_ = outcome.device;
  openedNode_ = outcome.node;
  openedRdev_ = outcome.rdev;
  openedPath_ = pathText(path);
  inForce_ = outcome.inForce;
  lineProblem_ = outcome.problem;
  error_.clear();
  mend_ = Mend::Never;
  returnWatch_.stop();
  noteModemLines(outcome.lines);
  return true;
}

bool SerialDevicePort::isOpenAs(int number) const {
  if (!open_ || number != openedNumber_) return false;
  // The entry may lead elsewhere now (a link swapped to another adapter).
  struct stat st {};
  const std::string path = pathFor(number);
  return ::stat(path.c_str(), &st) == 0 && st.st_dev == openedDevice_ && st.st_ino == openedNode_ &&
         st.st_rdev == openedRdev_;
}

bool SerialDevicePort::setLine(const LineSettings& line) {
  if (!open_) return false;
  Io::Outcome outcome;
  IoLoop::instance().call([&, io = io_.get()] {
    io->applyLine(line, &outcome);
    outcome.lines = io->readLines();
  });
  inForce_ = outcome.inForce;
  lineProblem_ = outcome.problem;
  noteModemLines(outcome.lines);
  return lineProblem_.isEmpty();
}

bool SerialDevicePort::setDtr(bool on) {
  dtr_ = on;
  bool done = false;
  ModemLines lines;
  IoLoop::instance().call([&, io = io_.get()] {
    io->dtr = on;
    // Raised again with the wish once the hang-up is over.
    if (!io->hangUpEnd) done = io->setLine(TIOCM_DTR, on);
    // A device looped back, or one that answers DTR with DSR, shows it.
    lines = io->readLines();
  });
  noteModemLines(lines);
  return done;
}

bool SerialDevicePort::setRts(bool on) {
  rts_ = on;
  bool done = false;
  ModemLines lines;
  IoLoop::instance().call([&, io = io_.get()] {
    io->rts = on;
    done = io->setLine(TIOCM_RTS, on);
    lines = io->readLines();
  });
  noteModemLines(lines);
  return done;
}

void SerialDevicePort::hangUp() {
  IoLoop::instance().call([io = io_.get()] { io->hangUp(); });
}

bool SerialDevicePort::setBreak(bool on) {
  bool done = false;
  IoLoop::instance().call([&, io = io_.get()] { done = io->setBreak(on); });
  return done;
}

void SerialDevicePort::readModemLines() {
  ModemLines lines;
  IoLoop::instance().call([&, io = io_.get()] { lines = io->readLines(); });
  noteModemLines(lines);
}

void SerialDevicePort::followModemLines() {
  if (!open_) return;
  ModemLines lines;
  IoLoop::instance().call([&, io = io_.get()] { lines = io->seen; });
  noteModemLines(lines);
}

void SerialDevicePort::noteModemLines(const ModemLines& lines) {
  if (lines == modemLines_) return;
  modemLines_ = lines;
  emit modemLinesChanged(lines);
}

void SerialDevicePort::write(const char* data, size_t size) {
  if (size == 0) return;
  // Hung up, and the engine not told yet: the bytes were taken as passed,
  // so they wait with the rest for the port to come back.
  if (io_->lost) {
    io_->out.append(data, size);
    return;
  }
  if (io_->descriptor < 0) return;
  // Straight to the line; only what does not fit waits for the poll.
  io_->send(data, size);
}

size_t SerialDevicePort::pendingWrite() const { return io_->descriptor >= 0 ? io_->out.size() : 0; }

size_t SerialDevicePort::waiting() const { return io_->in.size(); }

std::string SerialDevicePort::takeWaiting() { return io_->in.takeAll(); }

void SerialDevicePort::discardWaiting() { io_->discard(); }

void SerialDevicePort::dropLostDevice(const QString& why) {
  bool stillLost = false;
  IoLoop::instance().call([&] { stillLost = io_->lost; });
  if (!stillLost) return;
  const QString path = openedPath_;
  // Closed, and the engine forwards until it hears of it below: what it
  // hands over meanwhile waits for the port's return as well.
  closeHere(true);
  error_ = QStringLiteral("%1: %2").arg(path, why);
  mend_ = Mend::OnChange;
  emit lost();
  IoLoop::instance().call([io = io_.get()] { io->lost = false; });
}

}  // namespace msm
