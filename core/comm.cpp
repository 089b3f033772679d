#include "core/comm.h"

#include "core/byte_queue.h"
#include "core/io_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QMetaObject>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>

namespace {

struct LineSettings {
  qint32 baud = 0;
  QSerialPort::Parity parity = QSerialPort::NoParity;
  int dataBits = 0;
  QString stopBits;
};

// "baud,parity,data,stop" with nothing around the fields: the panel builds the
// text from its boxes, so anything else is a typing in progress.
std::optional<LineSettings> parseSettings(const std::string& text) {
  std::string fields[4];
  size_t count = 0;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    if (count == 4) return std::nullopt;
    fields[count++] = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (count != 4) return std::nullopt;

  LineSettings s;
  const std::string& baud = fields[0];
  if (baud.empty() || baud.size() > 10) return std::nullopt;
  long long rate = 0;
  for (char c : baud) {
    if (c < '0' || c > '9') return std::nullopt;
    rate = rate * 10 + (c - '0');
  }
  if (rate <= 0 || rate > INT_MAX) return std::nullopt;
  s.baud = qint32(rate);

  static const char kLetters[] = "NOEMS";
  static const QSerialPort::Parity kParities[] = {QSerialPort::NoParity, QSerialPort::OddParity,
                                                  QSerialPort::EvenParity, QSerialPort::MarkParity,
                                                  QSerialPort::SpaceParity};
  const char letter = char(std::toupper(static_cast<unsigned char>(fields[1].empty() ? 0 : fields[1][0])));
  const char* found = letter ? std::strchr(kLetters, letter) : nullptr;
  if (fields[1].size() != 1 || !found) return std::nullopt;
  s.parity = kParities[found - kLetters];

  if (fields[2].size() != 1 || fields[2][0] < '4' || fields[2][0] > '8') return std::nullopt;
  s.dataBits = fields[2][0] - '0';

  if (fields[3] != "1" && fields[3] != "1.5" && fields[3] != "2") return std::nullopt;
  s.stopBits = QString::fromLatin1(fields[3].c_str());
  return s;
}

QString pathText(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

}  // namespace


// The device's descriptor as the I/O thread serves it. Every member is
// guarded by the loop's lock.
struct COMM::Io : msm::IoLoop::Client {
  explicit Io(COMM* owner) : q(owner) {}

  COMM* q;
  int descriptor = -1;
  msm::ByteQueue in;   // read from the device, waiting for Input()
  // Accepted for the device and not yet written to it. Kept across a
  // reopen, which flushes the system's queue: sent after it.
  msm::ByteQueue out;
  Forward forward;
  std::function<bool()> room;
  bool lost = false;       // hung up; the port closes on the main thread
  bool announced = false;  // a readyRead is on its way

  int fd() const override { return descriptor; }
  short wanted() const override {
    if (descriptor < 0 || lost) return 0;
    return short((!room || room() ? POLLIN : 0) | (out.empty() ? 0 : POLLOUT));
  }
  void ready(short revents) override {
    if (revents & POLLOUT) send();
    if (revents & (POLLIN | POLLHUP | POLLERR)) readNow((revents & (POLLHUP | POLLERR)) != 0);
  }

  void deliver(const char* data, size_t size) {
    if (in.empty() && forward && forward(data, size)) return;
    in.append(data, size);
    if (!announced) {
      announced = true;
      QMetaObject::invokeMethod(q, &COMM::announce, Qt::QueuedConnection);
    }
  }

  // Reads what waits. The line's settings make a read with nothing waiting
  // return 0, so only the poll's hang-up (or EIO) says the device is gone.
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
      if ((n < 0 && errno == EIO) || (n == 0 && hangUpSeen)) markLost();
      break;
    }
  }

  // Queues what the line does not take now; the poll tells when it can.
  void send(const char* data = nullptr, size_t size = 0) {
    if (descriptor < 0 || lost) return;
    if (out.writeTo(descriptor, data, size) == EIO) markLost();
  }

  void markLost() {
    if (lost) return;
    lost = true;
    q->error_ = QStringLiteral("%1: %2").arg(q->openedPath_, QStringLiteral("the device hung up"));
    QMetaObject::invokeMethod(q, &COMM::dropLostDevice, Qt::QueuedConnection);
  }
};

COMM::COMM(QObject* parent) : QObject(parent), io_(std::make_unique<Io>(this)) {}

COMM::~COMM() {
  msm::IoLock lock(msm::IoLoop::instance().mutex());
  closeLocked();
  io_->forward = nullptr;
  io_->room = nullptr;
}

void COMM::setWorkingFolder(const std::string& folder) {
  folder_ = folder;
  if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
}

std::string COMM::pathFor(int n) const {
  if (n <= 0) return std::string();
  std::string entry = folder_ + "COM" + std::to_string(n);
  // lstat: a link whose target is gone still names this port, so the user
  // learns that its target is missing instead of getting another port.
  struct stat st;
  if (::lstat(entry.c_str(), &st) == 0) return entry;
  return "/dev/ttyS" + std::to_string(n - 1);
}

void COMM::setForward(Forward forward, std::function<bool()> room) {
  msm::IoLock lock(msm::IoLoop::instance().mutex());
  io_->forward = std::move(forward);
  io_->room = std::move(room);
  msm::IoLoop::instance().wake();
}

void COMM::collectWaiting() {
  msm::IoLock lock(msm::IoLoop::instance().mutex());
  io_->readNow(false);
}

void COMM::closeLocked() {
  if (io_->descriptor >= 0) {
    msm::IoLoop::instance().remove(io_.get());
    ::close(io_->descriptor);
    io_->descriptor = -1;
  }
  io_->in.clear();
  io_->lost = false;
  if (serial_.isOpen()) serial_.close();
  openedPath_.clear();
}

bool COMM::setPortOpen(bool open) {
  msm::IoLock lock(msm::IoLoop::instance().mutex());
  if (!open) {
    // Bytes already handed to us for the device go out before the close.
    io_->send();
    closeLocked();
    return true;
  }
  closeLocked();

  if (port_ <= 0) {
    error_ = QStringLiteral("COM%1: not a valid port number").arg(port_);
    return false;
  }
  const std::string path = pathFor(port_);
  const QString where = pathText(path);
  if (!settingsValid_) {
    error_ =
        QStringLiteral("%1: settings \"%2\" not understood")
            .arg(where, QString::fromLatin1(refusedSettings_.data(), qsizetype(refusedSettings_.size())));
    return false;
  }
  // Linux serial drivers know neither 4 data bits nor 1.5 stop bits; refuse
  // before touching the device so its lines do not toggle for nothing.
  if (dataBits_ < 5) {
    error_ = QStringLiteral("%1: %2 data bits are not supported by the system").arg(where).arg(dataBits_);
    return false;
  }
  if (stopBits_ == QLatin1String("1.5")) {
    error_ = QStringLiteral("%1: 1.5 stop bits are not supported by the system").arg(where);
    return false;
  }

  // Ours first: QSerialPort then makes the line exclusive to this process.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error_ = QStringLiteral("%1: %2").arg(where, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  serial_.setPortName(where);
  serial_.setBaudRate(baud_);
  serial_.setParity(parity_);
  serial_.setDataBits(QSerialPort::DataBits(dataBits_));
  serial_.setStopBits(stopBits_ == QLatin1String("2") ? QSerialPort::TwoStop : QSerialPort::OneStop);
  serial_.setFlowControl(QSerialPort::NoFlowControl);
  // Write-only, so it never reads: the I/O thread does, on our descriptor.
  if (!serial_.open(QIODevice::WriteOnly)) {
    error_ = QStringLiteral("%1: %2").arg(where, serial_.errorString());
    ::close(fd);
    return false;
  }
  // Not every line exists (a pty has none); the port works without them.
  if (dtr_) serial_.setDataTerminalReady(*dtr_);
  if (rts_) serial_.setRequestToSend(*rts_);
  serial_.clearError();
  io_->descriptor = fd;
  io_->lost = false;
  io_->send();
  msm::IoLoop::instance().add(io_.get());
  openedPath_ = where;
  error_.clear();
  return true;
}

bool COMM::PortOpen() const {
  msm::IoLock lock(msm::IoLoop::instance().mutex());
  return io_->descriptor >= 0;
}

bool COMM::setCommPort(int n) {
  port_ = n;
  return n > 0;
}

bool COMM::setSettings(const std::string& text) {
  std::optional<LineSettings> s = parseSettings(text);
  if (!s) {
    settingsValid_ = false;
    refusedSettings_ = text;
    return false;
  }
  settings_ = text;
  baud_ = s->baud;
  parity_ = s->parity;
  dataBits_ = s->dataBits;
  stopBits_ = s->stopBits;
  settingsValid_ = true;
  refusedSettings_.clear();
  return true;
}

qint64 COMM::InBufferCount() const {
  msm::IoLock lock(msm::IoLoop::instance().mutex());
  return io_->descriptor >= 0 ? qint64(io_->in.size()) : 0;
}

std::string COMM::Input() {
  msm::IoLock lock(msm::IoLoop::instance().mutex());
  if (io_->descriptor < 0 || io_->in.empty()) return std::string();
  // A room rule may have stopped the reading for what waited here.
  msm::IoLoop::instance().wake();
  if (inputLen_ > 0 && size_t(inputLen_) < io_->in.size()) {
    std::string some(size_t(inputLen_), '\0');
    io_->in.take(some.data(), some.size());
    return some;
  }
  return io_->in.takeAll();
}

bool COMM::Output(const std::string& text) { return Output(text.data(), qint64(text.size())); }

bool COMM::Output(const char* data, qint64 size) {
  msm::IoLock lock(msm::IoLoop::instance().mutex());
  if (io_->descriptor < 0 || io_->lost) return false;
  if (size <= 0) return true;
  // Straight to the line; only what does not fit waits for the I/O thread.
  io_->send(data, size_t(size));
  if (!io_->out.empty()) msm::IoLoop::instance().wake();
  return true;
}

qint64 COMM::BytesToWrite() const {
  msm::IoLock lock(msm::IoLoop::instance().mutex());
  return io_->descriptor >= 0 ? qint64(io_->out.size()) : 0;
}

bool COMM::setDTREnable(bool on) {
  dtr_ = on;
  if (!serial_.isOpen()) return false;
  bool ok = serial_.setDataTerminalReady(on);
  // A missing line is not a fault of the port.
  serial_.clearError();
  return ok;
}

bool COMM::setRTSEnable(bool on) {
  rts_ = on;
  if (!serial_.isOpen()) return false;
  bool ok = serial_.setRequestToSend(on);
  serial_.clearError();
  return ok;
}

QString COMM::errorString() const {
  msm::IoLock lock(msm::IoLoop::instance().mutex());
  return error_;
}

QString COMM::openedPath() const {
  msm::IoLock lock(msm::IoLoop::instance().mutex());
  return openedPath_;
}

void COMM::announce() {
  {
    msm::IoLock lock(msm::IoLoop::instance().mutex());
    io_->announced = false;
    if (io_->in.empty()) return;
  }
  emit readyRead();
}

void COMM::dropLostDevice() {
  {
    msm::IoLock lock(msm::IoLoop::instance().mutex());
    if (!io_->lost) return;
    const QString why = error_;
    closeLocked();
    error_ = why;
  }
  emit deviceLost();
}
