#pragma once
// The device port: a real serial line, opened by number.
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <cstdint>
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
  QString errorString() const { return error_; }
  QString openedPath() const { return openedPath_; }

  // Bytes accepted for the device and not yet written to it.
  qint64 BytesToWrite() const;

signals:
  // New bytes arrived from the device.
  void readyRead();
  // Bytes went out to the device.
  void bytesWritten();
  // The open port was lost (the device went away); errorString() says why.
  void deviceLost();

private:
  void onSerialError(QSerialPort::SerialPortError error);
  void dropLostDevice();
  bool hungUp() const;

  QSerialPort serial_;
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
  // Bytes accepted for the device and not yet written to it: a reopen
  // discards the port's own queue, so they are sent again after it.
  std::string unsent_;
  size_t unsentHead_ = 0;
  bool lost_ = false;  // the device went away; the port closes at the next turn of the loop
  int inputLen_ = 0;
  QString error_;
  QString openedPath_;
};
