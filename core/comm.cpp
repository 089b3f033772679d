#include "core/comm.h"

#include <QSignalBlocker>
#include <algorithm>
#include <cerrno>
#include <unistd.h>

#include <poll.h>
#include <sys/stat.h>

#include <QFile>
#include <QMetaObject>
#include <cctype>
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

COMM::COMM(QObject* parent) : QObject(parent) {
  // Unlimited: a paused or slow poll must never make the port drop bytes.
  serial_.setReadBufferSize(0);
  connect(&serial_, &QSerialPort::readyRead, this, &COMM::readyRead);
  connect(&serial_, &QSerialPort::errorOccurred, this, &COMM::onSerialError);
  connect(&serial_, &QSerialPort::bytesWritten, this, [this](qint64 n) {
    unsentHead_ = std::min(unsent_.size(), unsentHead_ + size_t(n));
    if (unsentHead_ == unsent_.size()) {
      unsent_.clear();
      unsentHead_ = 0;
    } else if (unsentHead_ > 65536 && unsentHead_ > unsent_.size() / 2) {
      unsent_.erase(0, unsentHead_);
      unsentHead_ = 0;
    }
    emit bytesWritten();
  });
}

COMM::~COMM() {
  if (serial_.isOpen()) serial_.close();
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

void COMM::collectWaiting() {
  if (!serial_.isOpen()) return;
  const QSignalBlocker quiet(this);
  serial_.waitForReadyRead(0);
}

bool COMM::setPortOpen(bool open) {
  lost_ = false;
  if (!open) {
    // Bytes already handed to us for the device go out before the close.
    if (serial_.isOpen()) serial_.flush();
    if (serial_.isOpen()) serial_.close();
    openedPath_.clear();
    return true;
  }
  if (serial_.isOpen()) serial_.close();
  openedPath_.clear();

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

  serial_.setPortName(where);
  serial_.setBaudRate(baud_);
  serial_.setParity(parity_);
  serial_.setDataBits(QSerialPort::DataBits(dataBits_));
  serial_.setStopBits(stopBits_ == QLatin1String("2") ? QSerialPort::TwoStop : QSerialPort::OneStop);
  serial_.setFlowControl(QSerialPort::NoFlowControl);
  if (!serial_.open(QIODevice::ReadWrite)) {
    error_ = QStringLiteral("%1: %2").arg(where, serial_.errorString());
    return false;
  }
  // Not every line exists (a pty has none); the port works without them.
  if (dtr_) serial_.setDataTerminalReady(*dtr_);
  if (rts_) serial_.setRequestToSend(*rts_);
  serial_.clearError();
  if (unsentHead_ < unsent_.size())
    serial_.write(unsent_.data() + unsentHead_, qint64(unsent_.size() - unsentHead_));
  openedPath_ = where;
  error_.clear();
  return true;
}

bool COMM::PortOpen() const { return serial_.isOpen(); }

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

qint64 COMM::InBufferCount() const { return serial_.isOpen() ? serial_.bytesAvailable() : 0; }

std::string COMM::Input() {
  if (!serial_.isOpen()) return std::string();
  qint64 want = serial_.bytesAvailable();
  if (inputLen_ > 0) want = std::min<qint64>(want, inputLen_);
  std::string bytes(size_t(std::max<qint64>(want, 0)), '\0');
  const qint64 got = bytes.empty() ? 0 : serial_.read(bytes.data(), qint64(bytes.size()));
  bytes.resize(size_t(std::max<qint64>(got, 0)));
  return bytes;
}

bool COMM::Output(const std::string& text) { return Output(text.data(), qint64(text.size())); }

bool COMM::Output(const char* data, qint64 size) {
  if (!serial_.isOpen()) return false;
  if (size <= 0) return true;
  // Nothing queued: straight to the line, so a byte leaves now rather than
  // at the next turn of the event loop. Only what does not fit is queued.
  if (serial_.bytesToWrite() == 0) {
    ssize_t n;
    do n = ::write(serial_.handle(), data, size_t(size));
    while (n < 0 && errno == EINTR);
    if (n > 0) {
      data += n;
      size -= n;
      if (size == 0) return true;
    }
  }
  unsent_.append(data, size_t(size));
  return serial_.write(data, size) == size;
}

qint64 COMM::BytesToWrite() const { return serial_.isOpen() ? serial_.bytesToWrite() : 0; }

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

void COMM::onSerialError(QSerialPort::SerialPortError error) {
  if (!serial_.isOpen() || lost_) return;
  if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError && error != QSerialPort::WriteError)
    return;
  if (!hungUp()) {
    // A wake-up with nothing to read (EAGAIN) comes as a "resource error",
    // after which QSerialPort stops reading: the line is fine, so read on.
    serial_.clearError();
    if (error == QSerialPort::ResourceError) serial_.setReadBufferSize(0);  // restarts its reading
    return;
  }
  // A hung-up line reads as end of file, which QSerialPort reports with a
  // stale reason, and its notifier keeps firing.
  error_ = QStringLiteral("%1: %2").arg(openedPath_, QStringLiteral("the device hung up"));
  lost_ = true;
  // Close after QSerialPort has finished the call that reported the loss.
  QMetaObject::invokeMethod(this, &COMM::dropLostDevice, Qt::QueuedConnection);
}

bool COMM::hungUp() const {
  pollfd p{int(serial_.handle()), POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void COMM::dropLostDevice() {
  if (lost_) {
    lost_ = false;
    serial_.close();
    openedPath_.clear();
    emit deviceLost();
  }
}
