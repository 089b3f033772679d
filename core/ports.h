#pragma once
// The two sides of the bridge as the engine sees them. A port owns its
// descriptors; once open they belong to the I/O thread (core/io_loop.h), and
// the calls marked "loop thread" may only be made there. Everything else is
// called on the main thread, and the signals arrive there, in the order the
// port saw what they report.
//
// The pty virtual port, the network virtual port (an RFC 2217 server), the
// serial device port and the network device (its client) implement them.
#include <QObject>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/line_settings.h"

namespace msm {

// Where a port hands what it reads. Loop thread.
class PortSink {
 public:
  virtual ~PortSink() = default;
  // Bytes just read. True when the sink took them; false leaves them waiting
  // in the port (waiting()/takeWaiting()), and nothing newer is offered
  // until the sink has taken them, so their order holds.
  virtual bool offered(const char* data, size_t size) = 0;
  // False holds the port back from reading: the bytes then wait in the
  // system (and the peer blocks, as on a busy line).
  virtual bool mayRead() const = 0;
};

// What an application does to its line besides setting it: a control line,
// a break. Only a port that carries them reports them.
struct LineControl {
  enum class Kind : uint8_t { Dtr, Rts, Break };
  Kind kind = Kind::Dtr;
  bool on = false;
};

// The application's side.
class VirtualPort : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  // Folder (ending in '/') where the port is published under its name.
  virtual void setWorkingFolder(const std::string& folder) = 0;
  virtual void setSink(PortSink* sink) = 0;

  // Publishes the port under name; false with errorString() set when that
  // fails. Closes any port open before.
  virtual bool open(const std::string& name) = 0;
  virtual void close() = 0;
  virtual bool isOpen() const = 0;
  virtual bool isOpenAs(const std::string& name) const = 0;
  // Discards what waits in both directions.
  virtual bool purge() = 0;
  // The modem lines the application sees (a pty cannot carry them).
  virtual void setDsr(bool on) = 0;
  virtual void setCts(bool on) = 0;
  // The device's line in force: what the port shows an application that
  // has not set its own, like a real port left configured, and the answer
  // to what an application set, where the port answers (over the network).
  virtual void setLineInForce(const LineSettings& line) = 0;

  // Where the port can be reached, for the status tooltip; the reason of
  // the last failure.
  virtual QString where() const = 0;
  virtual QString errorString() const = 0;
  // Who holds the port, for the status tooltip; empty while nobody does.
  virtual QString holder() const { return QString(); }

  // Loop thread. Bytes for the application, in order. Never discarded while
  // an application holds the port, or has written to it.
  virtual void write(const char* data, size_t size) = 0;
  // Accepted for the application and not yet taken by it.
  virtual size_t pendingWrite() const = 0;
  // Bytes read and left waiting by the sink; taking them resumes reading.
  virtual size_t waiting() const = 0;
  virtual std::string takeWaiting() = 0;

 signals:
  // The application opened (true) or closed (false) the port.
  void openedChanged(bool opened);
  // The application set its line: the fields it changed since the last
  // report (all it set, for the first report after an opening). A port
  // tells only what it can see (a pty: the speed and the stop bits).
  void lineSet(msm::LineChange change);
  // The application drove a control line or a break.
  void controlSet(msm::LineControl control);
};

// The device's input lines, as last read. Unknown where the line has none
// (a pty).
struct ModemLines {
  bool known = false;
  bool cts = false, dsr = false, dcd = false, ri = false;
  bool operator==(const ModemLines& o) const {
    return known == o.known && cts == o.cts && dsr == o.dsr && dcd == o.dcd && ri == o.ri;
  }
  bool operator!=(const ModemLines& o) const { return !(*this == o); }
};

// The device's side. A port is opened once and kept: a new line is given to
// the open port, which keeps its control lines and loses nothing the device
// sends. It is opened again only for another port.
class DevicePort : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  virtual void setWorkingFolder(const std::string& folder) = 0;
  virtual void setSink(PortSink* sink) = 0;

  // Opens port number n and gives it line, as far as the port takes it
  // (lineInForce(), lineProblem()); false with errorString() set when the
  // number or the system refuses the port itself. Bytes accepted for the
  // device before a reopen are sent after it.
  virtual bool open(int number, const LineSettings& line) = 0;
  // Whether port n is the one open now: the same number, its entry in the
  // working folder still leading to what was opened.
  virtual bool isOpenAs(int number) const = 0;
  // Gives the open port a new line in place; true when it took all of it.
  // What it refused keeps what was in force.
  virtual bool setLine(const LineSettings& line) = 0;
  // The line the open port has now (the last one asked for while closed).
  virtual LineSettings lineInForce() const = 0;
  // What the port did not take of the last line given, and why; empty when
  // it took all.
  virtual QString lineProblem() const = 0;
  virtual void close() = 0;
  virtual bool isOpen() const = 0;
  // Kept and applied at every opening; a change of line leaves them as they
  // are.
  virtual bool setDtr(bool on) = 0;
  virtual bool setRts(bool on) = 0;
  // Drops DTR for a moment, as a line hangs up, then restores it.
  virtual void hangUp() = 0;
  // False when the port cannot do it now.
  virtual bool setBreak(bool on) = 0;
  // The input lines as last read (at the opening, after each change made
  // to the port, by readModemLines(), or as a remote port notified them).
  virtual ModemLines modemLines() const = 0;
  // Reads them now; modemLinesChanged() tells when they differ.
  virtual void readModemLines() {}

  // The path opened, for the status tooltip; the reason of the last failure.
  virtual QString where() const = 0;
  virtual QString errorString() const = 0;

  // Loop thread. Bytes for the device, in order.
  virtual void write(const char* data, size_t size) = 0;
  virtual size_t pendingWrite() const = 0;
  // Bytes read and left waiting by the sink (a paused or settling side);
  // taking them resumes reading.
  virtual size_t waiting() const = 0;
  virtual std::string takeWaiting() = 0;
  // Reads and throws away what the device sent and nobody took yet.
  virtual void discardWaiting() = 0;

  // After the port was lost or the system refused to open it: watches for
  // it to come back, and mayBeBack() tells when an open() may succeed now
  // (the device plugged in again, its permissions changed, the server
  // reachable again). False, watching nothing, when the last failure was
  // the number or the settings themselves, which only the user can mend,
  // or when the port cannot tell. It follows the port last asked for in
  // open(); stopWatching(), close() and an open() that succeeds end it.
  virtual bool watchForReturn() { return false; }
  virtual void stopWatching() {}

 signals:
  // The open port went away (the device was unplugged, hung up, the
  // connection dropped); errorString() says why.
  void lost();
  // What watchForReturn() waits for may have happened: open() will tell.
  // One return may be told more than once.
  void mayBeBack();
  // The input lines read differ from the last read.
  void modemLinesChanged(msm::ModemLines lines);
  // The port found that its line is not what it last said (a remote port
  // answered with other values): lineInForce() and lineProblem() tell.
  void lineChanged();
};

}  // namespace msm

Q_DECLARE_METATYPE(msm::LineChange)
Q_DECLARE_METATYPE(msm::LineControl)
Q_DECLARE_METATYPE(msm::ModemLines)
