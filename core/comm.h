#pragma once
// The device port: a real serial line, opened by number.
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class COMM : public QObject {
  Q_OBJECT
public:
  explicit COMM(QObject* parent = nullptr);
  ~COMM() override;

  // Folder (ending in '/') whose entry COM<n> names port n when it exists;
  // otherwise port n is /dev/ttyS<n-1>.
  void setWorkingFolder(const std::string& folder);
  // Path that port n names right now.
  std::string pathFor(int n) const;

  // PortOpen = false / true. Opening uses the number and settings given last;
  // false when the port cannot be opened with them (the reason is in
  // errorString()). Closing never fails.
  bool setPortOpen(bool open);
  bool PortOpen() const;

  // CommPort = n. False for n <= 0.
  bool setCommPort(int n);
  int CommPort() const { return port_; }

  // Settings = "9600,N,8,1". False for a text it cannot take; the values are
  // only applied by the next opening, where the system may still refuse them.
  bool setSettings(const std::string& text);
  std::string Settings() const { return settings_; }

  // InputLen = 0 makes Input() return everything waiting (the only use).
  void setInputLen(int len) { inputLen_ = len; }

  // Takes into InBufferCount() what the system holds for us right now,
  // without waiting: a reopen flushes the system's buffers.
  void collectWaiting();

  // Called with the bytes just read from the device, on the I/O thread and
  // under its lock (msm::IoLoop), before they are kept for Input(). Returning
  // true means it took them; false keeps them for Input(). Only consulted
  // while nothing older waits there, so the order of the bytes holds.
  // While `room` says false the device is not read (it waits in the system).
  using Forward = std::function<bool(const char* data, size_t size)>;
  void setForward(Forward forward, std::function<bool()> room = nullptr);

  // Bytes received and not yet read.
  qint64 InBufferCount() const;
  // Everything waiting (or at most InputLen bytes), removed from the port.
  std::string Input();
  // Sends the bytes; false when the port is closed or the write fails.
  bool Output(const std::string& text);
  bool Output(const char* data, qint64 size);

  bool setDTREnable(bool on);
  bool setRTSEnable(bool on);

  // What the user sees on the status tooltip: the path that was opened, or
  // the system's reason for the last failure.
  QString errorString() const;
  QString openedPath() const;

  // Bytes accepted for the device and not yet written to it.
  qint64 BytesToWrite() const;

signals:
  // New bytes arrived from the device and wait for Input().
  void readyRead();
  // The open port was lost (the device went away); errorString() says why.
  void deviceLost();

private:
  struct Io;
  void closeLocked();
  void dropLostDevice();
  void announce();

  // Settings and control lines; the bytes go through our own descriptor,
  // served by the I/O thread.
  QSerialPort serial_;
  std::unique_ptr<Io> io_;
  std::string folder_ = "./";
  int port_ = 0;
  std::string settings_ = "9600,N,8,1";
  qint32 baud_ = 9600;
  QSerialPort::Parity parity_ = QSerialPort::NoParity;
  int dataBits_ = 8;
  QString stopBits_ = "1";
  bool settingsValid_ = true;
  std::string refusedSettings_;
  // Line states the user asked for; applied again at every opening, since
  // the system raises both lines whenever a port is opened.
  std::optional<bool> dtr_;
  std::optional<bool> rts_;
  int inputLen_ = 0;
  QString error_;
  QString openedPath_;
};
