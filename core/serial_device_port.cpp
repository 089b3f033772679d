#include "core/serial_device_port.h"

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

#include "core/byte_queue.h"
#include "core/handover.h"
#include "core/io_loop.h"
#include "core/net/net_addresses.h"

using msm::IoLoop;

namespace {

QSerialPort::FlowControl qtFlowControl(msm::FlowControl flow) {
  switch (flow) {
    case msm::FlowControl::XonXoff:
      return QSerialPort::SoftwareControl;
    case msm::FlowControl::Hardware:
      return QSerialPort::HardwareControl;
    default:
      return QSerialPort::NoFlowControl;
  }
}

}  // namespace

// The device's descriptor as the I/O thread serves it; everything here
// belongs to that thread.
struct SerialDevicePort::Io : IoLoop::Client {
  explicit Io(SerialDevicePort* owner) : q(owner) {}

  SerialDevicePort* q;
  int descriptor = -1;
  msm::ByteQueue in;  // read and left waiting by the sink
  // Accepted for the device and not yet written to it. Kept across a
  // reopen, which flushes the system's queue: sent after it.
  msm::ByteQueue out;
  msm::PortSink* sink = nullptr;
  bool lost = false;  // hung up; the port closes on the main thread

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

  void deliver(const char* data, size_t size) {
    if (in.empty() && sink && sink->offered(data, size)) return;
    in.append(data, size);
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
      if ((n < 0 && errno == EIO) || (n == 0 && hangUpSeen)) markLost(QStringLiteral("the device hung up"));
      break;
    }
  }

  // Queues what the line does not take now; the poll tells when it can.
  void send(const char* data = nullptr, size_t size = 0) {
    if (descriptor < 0 || lost) return;
    if (const int err = out.writeTo(descriptor, data, size))
      markLost(err == EIO ? QStringLiteral("the device hung up") : QString::fromLocal8Bit(std::strerror(err)));
  }

  void markLost(const QString& why) {
    if (lost) return;
    lost = true;
    q->handover_->post([q = q, why] { q->dropLostDevice(why); });
  }

  void release() {
    if (descriptor < 0) return;
    IoLoop::instance().remove(this);
    ::close(descriptor);
    descriptor = -1;
    // What was read and held (a paused or settling side) is kept, like what
    // waits for the device: a reopen loses neither.
    lost = false;
  }
};

SerialDevicePort::SerialDevicePort(QObject* parent)
    : msm::DevicePort(parent), handover_(new msm::Handover(this)), io_(std::make_unique<Io>(this)) {
  connect(&returnWatch_, &msm::PathWatch::changed, this, &DevicePort::mayBeBack);
  hangUpEnd_.setSingleShot(true);
  hangUpEnd_.setInterval(kHangUpMs);
  connect(&hangUpEnd_, &QTimer::timeout, this, [this] {
    if (serial_.isOpen()) serial_.setDataTerminalReady(dtr_.value_or(true));
    serial_.clearError();
  });
}

SerialDevicePort::~SerialDevicePort() {
  closeHere();
  IoLoop::instance().call([io = io_.get()] { io->sink = nullptr; });
}

void SerialDevicePort::setWorkingFolder(const std::string& folder) {
  folder_ = folder;
  if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
}

std::string SerialDevicePort::pathFor(int n) const {
  if (n <= 0) return std::string();
  if (!msm::net::namedDevice().empty()) return msm::net::namedDevice();
  std::string entry = folder_ + "COM" + std::to_string(n);
  // lstat: a link whose target is gone still names this port, so the user
  // learns that its target is missing instead of getting another port.
  struct stat st;
  if (::lstat(entry.c_str(), &st) == 0) return entry;
  return "/dev/ttyS" + std::to_string(n - 1);
}

void SerialDevicePort::setSink(msm::PortSink* sink) {
  IoLoop::instance().call([io = io_.get(), sink] { io->sink = sink; });
}

void SerialDevicePort::closeHere(bool stillTaking) {
  IoLoop::instance().call([io = io_.get(), stillTaking] {
    // Bytes already handed to us for the device go out before the close.
    io->send();
    io->release();
    io->lost = stillTaking;
  });
  hangUpEnd_.stop();
  if (serial_.isOpen()) serial_.close();
  open_ = false;
  openedPath_.clear();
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
  if (!msm::net::namedDevice().empty())
    returnWatch_.watch({msm::net::namedDevice()}, mend_ == Mend::AlsoSlowly);
  else
    returnWatch_.watch({folder_ + "COM" + std::to_string(n), "/dev/ttyS" + std::to_string(n - 1)},
                       mend_ == Mend::AlsoSlowly);
  return true;
}

void SerialDevicePort::stopWatching() { returnWatch_.stop(); }

bool SerialDevicePort::open(int number, const msm::LineSettings& line) {
  if (open_) {
    // What the device already sent is offered before the reopen flushes it.
    IoLoop::instance().call([io = io_.get()] { io->readNow(false); });
  }
  closeHere();
  askedNumber_ = number;

  if (number <= 0) return failed(Mend::Never, QStringLiteral("COM%1: not a valid port number").arg(number));
  const std::string path = pathFor(number);
  const QString where = QFile::decodeName(QByteArray::fromStdString(path));
  // Linux serial drivers know neither 4 data bits nor 1.5 stop bits; refuse
  // before touching the device so its lines do not toggle for nothing.
  if (line.dataBits < 5 || line.dataBits > 8)
    return failed(
        Mend::Never,
        QStringLiteral("%1: %2 data bits are not supported by the system").arg(where).arg(line.dataBits));
  if (line.stopBits == msm::StopBits::OneAndHalf)
    return failed(Mend::Never,
                  QStringLiteral("%1: 1.5 stop bits are not supported by the system").arg(where));

  // Ours first: QSerialPort then makes the line exclusive to this process.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Another program holding the line lets go without a trace in the folder.
    const int err = errno;
    return failed(err == EBUSY ? Mend::AlsoSlowly : Mend::OnChange,
                  QStringLiteral("%1: %2").arg(where, QString::fromLocal8Bit(std::strerror(err))));
  }
  // A path whose bytes are no text in the system's encoding (a folder name
  // that is not valid UTF-8) cannot reach QSerialPort as it is; the settings
  // side then opens the very device our descriptor holds. Only then: its
  // lock file is named after the path it is given.
  const bool nameable = QFile::encodeName(where) == QByteArray::fromStdString(path);
  serial_.setPortName(nameable ? where : QStringLiteral("/proc/self/fd/%1").arg(fd));
  static const QSerialPort::Parity kParities[] = {QSerialPort::NoParity, QSerialPort::OddParity,
                                                  QSerialPort::EvenParity, QSerialPort::MarkParity,
                                                  QSerialPort::SpaceParity};
  serial_.setBaudRate(qint32(line.baud));
  serial_.setParity(kParities[size_t(line.parity)]);
  serial_.setDataBits(QSerialPort::DataBits(line.dataBits));
  serial_.setStopBits(line.stopBits == msm::StopBits::Two ? QSerialPort::TwoStop : QSerialPort::OneStop);
  serial_.setFlowControl(qtFlowControl(line.flow));
  // Write-only, so it never reads: the I/O thread does, on our descriptor.
  if (!serial_.open(QIODevice::WriteOnly)) {
    // Refused while we could open it ourselves: another program's lock.
    const Mend mend = serial_.error() == QSerialPort::PermissionError ? Mend::AlsoSlowly : Mend::OnChange;
    const QString why = QStringLiteral("%1: %2").arg(where, serial_.errorString());
    ::close(fd);
    return failed(mend, why);
  }
  // Not every line exists (a pty has none); the port works without them.
  if (dtr_) serial_.setDataTerminalReady(*dtr_);
  if (rts_) serial_.setRequestToSend(*rts_);
  serial_.clearError();
  IoLoop::instance().call([io = io_.get(), fd] {
    io->descriptor = fd;
    io->lost = false;
    io->send();
    IoLoop::instance().add(io);
  });
  open_ = true;
  openedPath_ = where;
  error_.clear();
  mend_ = Mend::Never;
  returnWatch_.stop();
  return true;
}

bool SerialDevicePort::setDtr(bool on) {
  dtr_ = on;
  if (!serial_.isOpen() || hangUpEnd_.isActive()) return false;
  const bool ok = serial_.setDataTerminalReady(on);
  // A missing line is not a fault of the port.
  serial_.clearError();
  return ok;
}

bool SerialDevicePort::setRts(bool on) {
  rts_ = on;
  if (!serial_.isOpen()) return false;
  const bool ok = serial_.setRequestToSend(on);
  serial_.clearError();
  return ok;
}

bool SerialDevicePort::setBreak(bool on) {
  if (!serial_.isOpen()) return false;
  const bool ok = serial_.setBreakEnabled(on);
  serial_.clearError();
  return ok;
}

void SerialDevicePort::hangUp() {
  if (!serial_.isOpen()) return;
  serial_.setDataTerminalReady(false);
  serial_.clearError();
  hangUpEnd_.start();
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

void SerialDevicePort::discardWaiting() {
  io_->in.clear();
  if (io_->descriptor < 0 || io_->lost) return;
  static thread_local char buf[65536];
  for (int i = 0; i < 64 && ::read(io_->descriptor, buf, sizeof buf) > 0; ++i) {
  }
}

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
