#pragma once
// The virtual port offered to the application: a Linux pseudo-terminal whose
// slave is published as a symbolic link NAME in the working folder.
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/ports.h"

class QSocketNotifier;

class VSPort : public msm::VirtualPort {
  Q_OBJECT
public:
  explicit VSPort(QObject* parent = nullptr);

  // msm::VirtualPort
  void setSink(msm::PortSink* sink) override;
  bool open(const std::string& name) override { return OpenPort(name); }
  void close() override { ClosePort(); }
  bool isOpenAs(const std::string& name) const override { return IsOpenAs(name); }
  bool purge() override { return PurgeBuffers(); }
  void setDsr(bool on) override { SetDSR(on); }
  void setCts(bool on) override { SetCTS(on); }
  void setOfferedLine(const msm::LineSettings& line) override;
  QString where() const override;
  void write(const char* data, size_t size) override { WriteBytes(data, int32_t(size)); }
  size_t pendingWrite() const override { return size_t(BytesToWrite()); }
  size_t waiting() const override { return size_t(BytesWaiting()); }
  std::string takeWaiting() override;

  ~VSPort() override;

  // Folder (ending in '/') where the link is made.
  void setWorkingFolder(const std::string& folder) override;
  // Events are only emitted once this is true.
  void setEventsEnabled(bool on);

  // Creates the pty and the link NAME to its slave (raw, no echo). A stale
  // link of that name is replaced; anything else of that name makes it fail.
  bool OpenPort(const std::string& name);
  // Closes the pty and removes the link; harmless when nothing is open.
  void ClosePort();
  // Releases everything; the object stays usable for a later OpenPort.
  void ReleasePort();
  bool IsOpenAs(const std::string& name) const;
  bool isOpen() const override;

  // Bytes for the application, delivered in order. While no application
  // holds the port they are discarded. Returns the count accepted.
  int32_t WriteBytes(const char* data, int32_t count);
  // Bytes the application wrote and that are not yet read.
  int32_t BytesWaiting() const;
  // Bytes accepted for the application that the pty has not taken yet.
  int64_t BytesToWrite() const;
  // Takes up to count of the oldest bytes; returns how many were taken.
  int32_t ReadBytes(char* buffer, int32_t count);
  // Takes everything waiting at once.
  std::string ReadAll();
  // Holds back reading what the application writes (it then waits in the
  // pty and the application blocks, as on a busy line), or resumes it.
  void setReading(bool on);

  // Takes what the application writes instead of keeping it for ReadAll:
  // called on the I/O thread under its lock (msm::IoLoop). While `room`
  // says false the application is not read, so it waits in the pty.
  using Forward = std::function<void(const char* data, size_t size)>;
  void setForward(Forward forward, std::function<bool()> room = nullptr);

  // Discards what waits in both directions.
  bool PurgeBuffers();

  // The speed and stop bits the port shows an application that has not set
  // its own, like a real port left configured: kept from now on, applied
  // whenever no application holds the port.
  void setOfferedLine(int32_t baud, bool twoStopBits);

  // Kept for the application's view; a pty cannot carry modem lines.
  bool SetDSR(bool on);
  bool SetCTS(bool on);
  bool DSR() const { return dsr_; }
  bool CTS() const { return cts_; }

  // True while an application has the slave open.
  bool applicationHoldsPort() const;
  // The slave's path (/dev/pts/N) and the link's path, empty when closed.
  QString slavePath() const;
  QString linkPath() const;
  QString errorString() const override;

signals:
  // The application opened (true) or closed (false) the port.
  void OnOpenClose(bool opened);
  // The application set this speed.
  void OnBaudRate(int32_t baud);
  // The application changed its line settings. Stop bits index 0, 1, 2 for
  // 1, 1.5, 2. A pty hides parity and data bits: those come as -1.
  void OnLineControl(int32_t stopBits, int32_t parity, int32_t dataBits);
  // The application wrote bytes; they wait for ReadAll/ReadBytes.
  void bytesWaiting();

private:
  void announce();

  struct Impl;
  std::unique_ptr<Impl> d_;
  bool eventsEnabled_ = false;
  bool dsr_ = false;
  bool cts_ = false;
  int opens_ = 0;
  QString error_;
};
