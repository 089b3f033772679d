#pragma once
// The traffic engine: the one road every byte takes. It owns the device port
// and the virtual port, forwards both ways, applies the pauses, the settle
// rule and the back-pressure, and hands every chunk, with its direction, the
// time it passed and the recording settings in force when it passed, to the
// capture and to whoever else records it (the display, standard output).
// It needs no window: the windows push settings in and listen.
//
// Threads: the engine's API and signals belong to the main thread; the
// forwarding runs on the I/O thread (core/io_loop.h) in `Bridge`, which
// only that thread touches. Settings reach the bridge as posted calls, so a
// change applies from the next chunk on; chunks reach the main thread
// through one queue with a lock of its own.
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/capture.h"
#include "core/direction.h"
#include "core/ports.h"
#include "core/recorder.h"

namespace msm {

// What a time stamp tells: the time since the last stamped chunk, at each
// change of direction ("[.25]"), or the local time of day with milliseconds,
// on every chunk ("[14:02:37.125]").
enum class StampKind { Elapsed, Wall };

// How a chunk is recorded: what was in force when it passed.
struct RecordSettings {
  bool timeStamps = false;
  StampKind stampKind = StampKind::Elapsed;
  uint32_t applicationColour = 0x00FF0000;  // 0x00BBGGRR, blue
  double displayLimit = 25000;
  bool capturing = false;
  bool plainCapture = false;
  std::shared_ptr<const RenderTable> table;
  // The silence that ends a packet, and the time one character takes on
  // the device's line (0 when its speed is unknown).
  std::chrono::nanoseconds packetGap = std::chrono::milliseconds(1);
  std::chrono::nanoseconds characterTime{};
};

// The device port's control lines as far as they are known: its outputs as
// last driven (by the panel or the application), its inputs as the port
// reports them. Unknown: none.
struct ControlLines {
  std::optional<bool> dtr, rts, cts, dsr, dcd, ri;
  bool operator==(const ControlLines& o) const {
    return dtr == o.dtr && rts == o.rts && cts == o.cts && dsr == o.dsr && dcd == o.dcd && ri == o.ri;
  }
  bool operator!=(const ControlLines& o) const { return !(*this == o); }
};

// What a capture writes: the text records, or the packets as pcap for
// Wireshark.
enum class CaptureKind { Text, Pcap };

// A chunk as recorded: its bytes are data.substr(start, size) of its batch.
struct RecordedChunk {
  Direction direction;
  size_t start;
  size_t size;
  std::string stamp;  // "[elapsed]" when it was stamped, else empty
  std::chrono::system_clock::time_point passedAt;  // its first bytes
  std::shared_ptr<const RecordSettings> settings;
  // Its last bytes. What passes within the packet gap of the bytes before it
  // may join them in one chunk; what passes later never does.
  std::chrono::system_clock::time_point lastPassedAt;
};

struct RecordedBatch {
  std::string_view data;
  std::vector<RecordedChunk> chunks;
  std::string_view bytes(const RecordedChunk& c) const { return data.substr(c.start, c.size); }
};

class Engine : public QObject {
  Q_OBJECT
 public:
  // Without ports given, the device port of serial lines and network
  // devices, and the virtual port offered as a pty and over the network.
  explicit Engine(std::unique_ptr<DevicePort> device = nullptr,
                  std::unique_ptr<VirtualPort> virtualPort = nullptr, QObject* parent = nullptr);
  ~Engine() override;

  // Where the ports are published and captures written; ends in '/'.
  void setWorkingFolder(const std::string& folder);
  const std::string& workingFolder() const { return folder_; }

  // ---- the port panel's texts, exactly as its boxes hold them ----
  enum class Field { Baud, Parity, DataBits, StopBits, PortNumber, VirtualName };
  const std::string& panelText(Field field) const { return panel_[size_t(field)]; }
  // Changes a text; a window's box that shows it follows (panelTextChanged).
  void setPanelText(Field field, const std::string& text);
  // The four line boxes read as a line, with the flow control in force (the
  // panel has no box for it); nothing, with *error naming the boxes, when a
  // text is no setting.
  std::optional<LineSettings> panelLine(std::string* error = nullptr) const;
  // Puts a line into the four boxes (the parity by its letter); applyPanel()
  // brings it into force.
  void setPanelLine(const LineSettings& line);
  // "9600,N,8,1" of the device's line in force (while the device is not
  // open: the one it will be opened with).
  std::string deviceSettingsText() const { return settingsText(line_); }
  // What of the line asked for last the device did not take, and why;
  // empty when it took all.
  const QString& lineProblem() const { return lineProblem_; }
  // What the table file keeps of a line box: its text when that is what is
  // in force, else the setting in force. A refused setting is never kept.
  std::string keptPanelText(Field field) const;

  // Brings the panel's settings into force on the device port: the line
  // goes to the open port in place; the port is opened only when it is
  // another port (its number, or where its entry leads, changed) or when it
  // failed. A box whose text is no setting, and a setting the port refuses,
  // leave the line as it was, and lineProblem() says why; the box keeps
  // what was asked.
  void applyPanel();
  // Opens the virtual port under the panel's name (the list's click).
  void openVirtualPort();

  // ---- each side's state; the status labels show it ----
  enum class DeviceState : uint8_t { NotOpened, Open, Failed };
  // NotHeld: no application came yet; Left: the last one let go; Failed:
  // the port could not be made under its name.
  enum class VirtualState : uint8_t { NotHeld, Held, Left, Failed };

  // What a status label shows: 0 the device, 1 the virtual port.
  struct Status {
    enum Colour { LightRed, Green, Red } colour = LightRed;
    std::string caption = "PORT CLOSE";
    QString detail;  // the path opened and what it refused, or why it failed; who holds the port
  };
  Status status(int side) const;
  // A side shown red takes nothing from the send line (and the device side
  // refuses the "Clear monitor" button): it could not arrive.
  bool blocked(int side) const;

  // ---- control lines, pauses, the settle interval ----
  void setDtr(bool on);
  void setRts(bool on);
  void setDsr(bool on);
  void setCts(bool on);
  void setPaused(int side, bool paused);
  bool paused(int side) const { return paused_[size_t(side & 1)]; }
  // The device's bytes are handed on once their count stayed the same for
  // this long (1: at once).
  void setSettleInterval(int ms);

  // ---- recording settings: each applies from the next chunk on ----
  void setTimeStamps(bool on);
  void setStampKind(StampKind kind);
  StampKind stampKind() const { return settings_.stampKind; }
  void setApplicationColour(uint32_t bgr);
  void setDisplayLimit(double limit);
  const CarTable& table() const { return table_; }
  void setTable(const CarTable& table);
  void setEntry(int code, const std::string& text);
  // The time stamps count from now.
  void restartStampClock();
  // The silence that ends a packet; none: 3.5 character times at the device
  // port's settings, never below 1 ms.
  void setPacketGap(std::optional<std::chrono::nanoseconds> gap);
  std::chrono::nanoseconds packetGap() const { return settings_.packetGap; }

  // The device's outputs as driven, its inputs (CTS, DSR, DCD, RI) as the
  // device port last read them: a serial line at its opening, at each
  // change made to it and whenever it wakes the I/O thread with bytes; a
  // network device as its server notifies them. Unknown while the device is
  // not open, and on a line without modem lines (a pty).
  // controlLinesChanged() tells each change.
  const ControlLines& controlLines() const { return lines_; }

  // ---- capture ----
  bool captureOn() const { return captureOn_; }
  // Applies from the next start on.
  void setCaptureKind(CaptureKind kind) { captureKind_ = kind; }
  // Where a capture of the current name and kind goes: the working folder,
  // the name, ".LOG" or ".pcap".
  std::string capturePath() const;
  // The capture box's text: plain mode and the file the next commit goes to.
  void setCaptureName(const std::string& name);
  const std::string& captureName() const { return captureName_; }
  // Starts a capture under the current name; false with the reason when the
  // name is refused or its file cannot be written (nothing runs then).
  bool startCapture(std::string* error);
  // Ends a running capture with its closing lines.
  void closeCapture();
  // Why the capture's file cannot be written now (a full disk, ...), or why
  // the last commit could not follow a new name; empty while all is well.
  const QString& captureProblem() const { return captureProblem_; }
  // True while writes to the capture's file fail.
  bool captureFailing() const { return captureFailing_; }
  // Dates and times of capture files (a fixed clock in tests).
  void setClock(std::function<QDateTime()> clock);

  // ---- the road for injected text ----
  // Forwards bytes in direction and records them, as a chunk from the
  // other side would be; nothing when bytes is empty or the side they go to
  // is blocked (closed by the application, or failed: they could not
  // arrive). True when it went.
  bool send(Direction direction, const std::string& bytes);
  // The road itself: forward a chunk and record it.
  void inject(Direction direction, const std::string& bytes);

  // Throws away what waits at both ports; false (nothing done) while the
  // device side is blocked.
  bool flushPorts();
  // Records what already passed, then tells the displays to empty.
  void clearDisplay();
  // Records now what passed and waits to be recorded.
  void recordPassed();
  // The application is read from now on; until the start-up has opened the
  // device port its first bytes wait in the virtual port.
  void startForwarding();

  // Ends the run: capture closing lines, the device given a moment to take
  // what is queued for it, both ports closed. Nothing passes afterwards.
  void shutdown();

  DevicePort& device() { return *device_; }
  VirtualPort& virtualPort() { return *virtual_; }

 signals:
  void recorded(const msm::RecordedBatch& batch);
  void displayCleared();
  void statusChanged(int side);
  void panelTextChanged(msm::Engine::Field field);
  // An entry of the table changed (-1: the whole table).
  void tableChanged(int code);
  // The application set its line: the table file should keep it.
  void saveRequested();
  void captureChanged();
  void controlLinesChanged();

 private:
  class Bridge;
  LineSettings panelLineOr(const LineSettings& fallback, std::string* notUnderstood) const;
  // Gives the line to device port n, opening it when it is not that port
  // yet; refusedHere: what was refused before the port saw it.
  bool bringIntoForce(int number, const LineSettings& wanted, const std::string& refusedHere);
  // Puts the setting in force into a box.
  void showInForce(Field field, bool parityWord);
  void setDeviceState(DeviceState state, const QString& detail);
  void setVirtualState(VirtualState state, const QString& detail);
  QString openDeviceDetail() const;
  QString virtualPortDetail() const;
  void publishSettings();
  void followLineTiming();
  void deliverPassed();
  void onApplicationOpened(bool opened);
  void onApplicationLine(const LineChange& change);
  void onApplicationControl(const LineControl& control);
  void onDeviceLost();
  void onDeviceMayBeBack();
  void onDeviceLineChanged();
  void onDeviceInputLines(const ModemLines& lines);
  void commitCapture();
  void onCaptureFailure(const CaptureFailure& failure);
  void onPcapProblem();
  void noteControlLine(std::optional<bool> ControlLines::*line, bool on);
  void noteInputLines();

  // What other threads hand to this one; it outlives the bridge.
  class Handover* handover_;
  std::unique_ptr<DevicePort> device_;
  std::unique_ptr<VirtualPort> virtual_;
  std::unique_ptr<Bridge> bridge_;
  std::string folder_ = "./";
  std::array<std::string, 6> panel_{"9600", "N", "8", "1.5", "1", "COMx"};
  LineSettings line_;
  QString lineProblem_;
  DeviceState deviceState_ = DeviceState::NotOpened;
  QString deviceDetail_;
  VirtualState virtualState_ = VirtualState::NotHeld;
  VirtualState virtualBeforeFailure_ = VirtualState::NotHeld;
  QString virtualDetail_;
  std::array<bool, 2> paused_{false, false};
  RecordSettings settings_;
  std::optional<std::chrono::nanoseconds> chosenGap_;
  CarTable table_;
  StampState stamps_;
  bool captureOn_ = false;
  std::string captureName_ = "Capture_file";
  QString captureProblem_;
  bool captureFailing_ = false;
  CaptureStream capture_;
  CaptureKind captureKind_ = CaptureKind::Text;
  std::unique_ptr<class PcapCapture> pcap_;
  ControlLines lines_;
  // The device's inputs (CTS, DSR, DCD, RI) as the text capture last told them.
  std::array<std::optional<bool>, 4> notedInputs_;
  QTimer commitTimer_;
  std::function<QDateTime()> clock_ = [] { return QDateTime::currentDateTime(); };
  bool shutDown_ = false;
};

}  // namespace msm
