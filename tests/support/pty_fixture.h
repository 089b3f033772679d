#pragma once
// Real pseudo-terminals for tests: a "device" whose slave is linked as COM<n>
// in a scratch folder, and an "application" that opens a link with plain POSIX
// calls. Reads wait by spinning the Qt event loop so the program under test
// keeps running meanwhile.
#include <QTemporaryDir>
#include <cstdint>
#include <string>

namespace msmtest {

// A scratch working folder, ending in '/'.
class ScratchFolder {
public:
  ScratchFolder();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + name; }

private:
  QTemporaryDir dir_;
  std::string path_;
};

// Reads everything that arrives on fd until `want` bytes are in, or the
// timeout passes; the Qt event loop runs while waiting.
std::string readFor(int fd, size_t want, int timeoutMs);
// Writes all of data (blocking-style loop over a non-blocking fd, the event
// loop running while the other side drains).
bool writeAll(int fd, const std::string& data, int timeoutMs = 5000);

// The 256 byte values in order.
std::string everyByteValue();
// n pseudo-random bytes (all values occur), the same for the same seed.
std::string testPattern(size_t n, uint32_t seed = 12345);

// A device at the far end of the device port: a pty master; its slave is
// linked as folder/COM<n>.
class PtyDevice {
public:
  PtyDevice(const std::string& folder, int n);
  ~PtyDevice();
  PtyDevice(const PtyDevice&) = delete;
  PtyDevice& operator=(const PtyDevice&) = delete;

  int master() const { return master_; }
  const std::string& slavePath() const { return slave_; }
  const std::string& linkPath() const { return link_; }
  bool write(const std::string& data) { return writeAll(master_, data); }
  std::string read(size_t want, int timeoutMs = 2000) { return readFor(master_, want, timeoutMs); }
  // Speed the other end set on the slave (what the bridge opened it with),
  // any rate; and whether it asked for two stop bits. A pty keeps these two
  // of the line's settings: it drops parity and data bits.
  unsigned baud() const;
  bool twoStopBits() const;

private:
  int master_ = -1;
  int peer_ = -1;  // keeps the master out of hang-up while nobody holds the slave
  std::string slave_;
  std::string link_;
};

// An application that opens the virtual port's link like a serial port.
class PtyApp {
public:
  explicit PtyApp(const std::string& linkPath);
  ~PtyApp();
  PtyApp(const PtyApp&) = delete;
  PtyApp& operator=(const PtyApp&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void close();
  // Sets the speed with termios, as an application's serial library would.
  bool setBaud(unsigned baud);
  bool setStopBits(int stopBits);
  bool write(const std::string& data) { return writeAll(fd_, data); }
  std::string read(size_t want, int timeoutMs = 2000) { return readFor(fd_, want, timeoutMs); }

private:
  int fd_ = -1;
};

}  // namespace msmtest
