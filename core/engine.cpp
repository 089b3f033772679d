#include "core/engine.h"

#include <QMetaObject>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <thread>

#include "core/device_port_switch.h"
#include "core/handover.h"
#include "core/io_loop.h"
#include "core/packets.h"
#include "core/pass_buffer.h"
#include "core/pcap_capture.h"
#include "core/shared_virtual_port.h"
#include "util/numbers.h"

namespace msm {

namespace {

using Clock = std::chrono::steady_clock;

// Reading stops once this much waits to be recorded; one pass of reads may
// bring up to kPassSlack more.
constexpr size_t kRecordHold = 4 * 1024 * 1024;
constexpr size_t kPassSlack = 1024 * 1024;
// The device is not read while this much waits for the application (queued
// in the virtual port, or held behind a paused or settling device side).
constexpr size_t kApplicationHold = 8 * 1024 * 1024;
// The application is not read while this much waits for the device: a
// serial line fills up far sooner than a pty, so the application waits in
// the pty as it would on a busy line.
constexpr size_t kDeviceHold = 64 * 1024;
// What passes together from one side is one chunk, as a read loop that
// takes everything waiting would see it; at most 4 KiB, so a flood shows
// and captures in pieces within the display's reach.
constexpr size_t kChunkMost = 4096;
// The main thread hears of what passed once the line has been quiet this
// long, never later than kLatest after the first byte, and at once when
// kPromptly bytes wait.
constexpr auto kQuiet = std::chrono::milliseconds(4);
constexpr auto kLatest = std::chrono::milliseconds(50);
constexpr size_t kPromptly = 2 * 1024 * 1024;
// At shutdown the device gets this long to take what is queued for it.
constexpr auto kDrainAtShutdown = std::chrono::milliseconds(200);

std::string withoutCom(std::string name) {
  for (size_t at; (at = name.find("COM")) != std::string::npos;) name.erase(at, 3);
  return name;
}

bool blank(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; });
}

// "[LINES] 14:02:37.125 CTS on DSR on DCD off RI off", or "... unknown"
// where the device port cannot tell, CR LF ended.
std::string inputLinesRecord(const ControlLines& lines, const QDateTime& at) {
  std::string record = "[LINES] " + at.time().toString(QStringLiteral("HH:mm:ss.zzz")).toStdString();
  const std::pair<const char*, std::optional<bool>> inputs[] = {
      {"CTS", lines.cts}, {"DSR", lines.dsr}, {"DCD", lines.dcd}, {"RI", lines.ri}};
  bool known = false;
  for (const auto& [name, on] : inputs) {
    if (!on) continue;
    record += std::string(" ") + name + (*on ? " on" : " off");
    known = true;
  }
  return record + (known ? "" : " unknown") + "\r\n";
}

}  // namespace

// The forwarding, on the I/O thread. Everything but the queue of passed
// chunks belongs to that thread.
class Engine::Bridge {
 public:
  Bridge(Engine* engine, DevicePort* device, VirtualPort* virtualPort)
      : engine_(engine), device_(device), virtual_(virtualPort), fromDevice_(this), fromApplication_(this) {
    passedData_.reserve(kRecordHold + kPassSlack);
    takenData_.reserve(kRecordHold + kPassSlack);
  }

  ~Bridge() {
    IoLoop::instance().call([this] {
      if (settleTimer_) IoLoop::instance().cancel(settleTimer_);
      if (noticeTimer_) IoLoop::instance().cancel(noticeTimer_);
      settleTimer_ = noticeTimer_ = 0;
    });
  }

  PortSink* deviceSink() { return &fromDevice_; }
  PortSink* applicationSink() { return &fromApplication_; }

  // ---- loop thread ----
  std::shared_ptr<const RecordSettings> settings;
  bool devicePaused = false;
  bool applicationPaused = false;
  bool deviceHalted = true;  // its status reads "ERROR" (or it never opened)
  bool deviceAway = true;    // the device port is not open
  bool started = false;      // the start-up has opened the device port
  bool opening = false;      // the device port is being opened
  bool stopped = false;      // shut down: nothing passes any more
  int settleMs = 1;
  int64_t lastInCount = 0;

  void setDevicePaused(bool on) {
    devicePaused = on;
    deviceMayFlow();
  }
  void setSettle(int ms) {
    settleMs = std::max(1, ms);
    deviceMayFlow();
  }
  void setHalted(bool on, bool away) {
    deviceHalted = on;
    deviceAway = away;
    deviceMayFlow();
  }

  // Injected text: forwarded, and recorded as a chunk of its own.
  void inject(Direction direction, const std::string& bytes) {
    if (stopped || bytes.empty()) return;
    forward(direction, bytes.data(), bytes.size());
    pass(direction, bytes.data(), bytes.size(), true);
  }

  // ---- the main thread's side of the queue ----
  struct Passed {
    Direction direction;
    size_t start, size;
    std::chrono::system_clock::time_point at;
    std::shared_ptr<const RecordSettings> settings;
    bool sealed;  // nothing joins it
    std::chrono::system_clock::time_point last;  // its last piece passed
  };
  // Takes what passed since the last call. The buffers swap places, so
  // both keep their room from turn to turn.
  void take(std::vector<Passed>& chunks, PassBuffer& data) {
    chunks.clear();
    data.clear();
    {
      std::lock_guard<std::mutex> lock(passedMutex_);
      chunks.swap(passed_);
      data.swap(passedData_);
      passedBytes_ = 0;
      noticePosted_ = false;
    }
    // Reading may have stopped for the backlog.
    if (!chunks.empty()) IoLoop::instance().wake();
  }
  std::vector<Passed> takenChunks_;
  PassBuffer takenData_;

 private:
  struct FromDevice : PortSink {
    explicit FromDevice(Bridge* b) : b(b) {}
    Bridge* b;
    bool offered(const char* data, size_t size) override {
      if (!b->deviceDirect()) {
        b->armSettle();
        return false;
      }
      b->forward(Direction::ToApplication, data, size);
      b->pass(Direction::ToApplication, data, size, false);
      return true;
    }
    bool mayRead() const override {
      return b->passedBytes_ < kRecordHold && b->virtual_->pendingWrite() < kApplicationHold;
    }
  };
  struct FromApplication : PortSink {
    explicit FromApplication(Bridge* b) : b(b) {}
    Bridge* b;
    bool offered(const char* data, size_t size) override {
      // A paused application side reads and drops what the application
      // writes. So does a device that is away, for what is read regardless:
      // the last bytes of an application that closes the port meanwhile.
      if (b->applicationPaused || b->stopped || b->deviceAway) return true;
      b->forward(Direction::ToDevice, data, size);
      b->pass(Direction::ToDevice, data, size, false);
      return true;
    }
    // While the device is away the application waits in the pty, as on a
    // line held up by its flow control, and its bytes pass once the device
    // is back; read, they would be recorded as sent and go nowhere.
    bool mayRead() const override {
      return b->started && !b->stopped && !b->opening && !b->deviceAway &&
             b->device_->pendingWrite() < kDeviceHold && b->passedBytes_ < kRecordHold;
    }
  };

  bool deviceDirect() const { return !devicePaused && !deviceHalted && !stopped && settleMs == 1; }

  void forward(Direction direction, const char* data, size_t size) {
    if (direction == Direction::ToApplication)
      virtual_->write(data, size);
    else
      device_->write(data, size);
  }

  // The device's held bytes may move now: at once at 1 ms, else by the
  // settle rule.
  void deviceMayFlow() {
    if (devicePaused || deviceHalted || stopped || device_->waiting() == 0) return;
    if (settleMs == 1)
      releaseHeld();
    else
      armSettle();
  }

  void releaseHeld() {
    const std::string held = device_->takeWaiting();
    if (held.empty()) return;
    forward(Direction::ToApplication, held.data(), held.size());
    // Everything that waited is one chunk, one record.
    pass(Direction::ToApplication, held.data(), held.size(), true);
  }

  void armSettle() {
    if (settleTimer_ || devicePaused || deviceHalted || stopped) return;
    settleTimer_ = IoLoop::instance().callLater(std::chrono::milliseconds(settleMs), [this] {
      settleTimer_ = 0;
      settleTick();
    });
  }

  // The settle rule: a burst is handed on once its count is the same as at
  // the last tick that did not take it (that count is not reset by taking).
  void settleTick() {
    if (devicePaused || deviceHalted || stopped) return;
    const int64_t count = int64_t(device_->waiting());
    if (count <= 0) return;
    if (count == lastInCount || settleMs == 1)
      releaseHeld();
    else
      lastInCount = count;
    if (device_->waiting() > 0) armSettle();
  }

  void pass(Direction direction, const char* data, size_t size, bool alone) {
    if (size == 0) return;
    const auto now = std::chrono::system_clock::now();
    bool postNow = false;
    {
      std::lock_guard<std::mutex> lock(passedMutex_);
      for (size_t taken = 0; taken < size;) {
        const Passed* last = passed_.empty() ? nullptr : &passed_.back();
        // What comes after a packet's silence starts a chunk of its own, so
        // that packets can be cut from chunks.
        const bool joins = !alone && last && !last->sealed && last->direction == direction &&
                           last->settings == settings && last->size < kChunkMost &&
                           now - last->last < settings->packetGap;
        if (!joins) passed_.push_back({direction, passedData_.size() + taken, 0, now, settings, false, now});
        passed_.back().last = now;
        const size_t piece = std::min(size - taken, kChunkMost - passed_.back().size);
        passed_.back().size += piece;
        taken += piece;
      }
      if (alone) passed_.back().sealed = true;
      passedData_.append(data, size);
      passedBytes_ += size;
      if (!noticePosted_ && (passedBytes_ >= kPromptly || alone)) {
        noticePosted_ = true;
        postNow = true;
      }
    }
    lastPassed_ = Clock::now();
    if (postNow) {
      postNotice();
    } else if (!noticeTimer_) {
      firstPassed_ = lastPassed_;
      armNotice(kQuiet);
    }
  }

  void postNotice() {
    engine_->handover_->post([e = engine_] { e->deliverPassed(); });
  }

  // While bytes keep passing the main thread is told only now and then, so
  // the forwarding keeps the processor; once they pause it is told at once.
  void armNotice(Clock::duration delay) {
    noticeTimer_ = IoLoop::instance().callLater(delay, [this] {
      noticeTimer_ = 0;
      const auto now = Clock::now();
      const auto quietAt = lastPassed_ + kQuiet, latestAt = firstPassed_ + kLatest;
      if (now < quietAt && now < latestAt) {
        armNotice(std::min(quietAt, latestAt) - now);
        return;
      }
      bool post = false;
      {
        std::lock_guard<std::mutex> lock(passedMutex_);
        if (!noticePosted_ && !passed_.empty()) post = noticePosted_ = true;
      }
      if (post) postNotice();
    });
  }

  Engine* engine_;
  DevicePort* device_;
  VirtualPort* virtual_;
  FromDevice fromDevice_;
  FromApplication fromApplication_;
  uint64_t settleTimer_ = 0;
  uint64_t noticeTimer_ = 0;
  Clock::time_point firstPassed_, lastPassed_;

  // Shared with the main thread.
  std::mutex passedMutex_;
  std::vector<Passed> passed_;
  PassBuffer passedData_;
  std::atomic<size_t> passedBytes_{0};
  bool noticePosted_ = false;
};

Engine::Engine(std::unique_ptr<DevicePort> device, std::unique_ptr<VirtualPort> virtualPort, QObject* parent)
    : QObject(parent),
      handover_(new Handover(this)),
      device_(device ? std::move(device) : makeDevicePort()),
      virtual_(virtualPort ? std::move(virtualPort) : makeVirtualPort()) {
  qRegisterMetaType<msm::LineChange>();
  qRegisterMetaType<msm::LineControl>();
  qRegisterMetaType<msm::ModemLines>();
  settings_.table = std::make_shared<const RenderTable>(table_);
  bridge_ = std::make_unique<Bridge>(this, device_.get(), virtual_.get());
  followLineTiming();
  publishSettings();
  connect(this, &Engine::panelTextChanged, this, [this](Field field) {
    if (field != Field::PortNumber && field != Field::VirtualName) followLineTiming();
  });
  device_->setSink(bridge_->deviceSink());
  virtual_->setSink(bridge_->applicationSink());
  connect(device_.get(), &DevicePort::lost, this, &Engine::onDeviceLost);
  connect(device_.get(), &DevicePort::mayBeBack, this, &Engine::onDeviceMayBeBack);
  connect(device_.get(), &DevicePort::lineChanged, this, &Engine::onDeviceLineChanged);
  connect(device_.get(), &DevicePort::modemLinesChanged, this, &Engine::onDeviceInputLines);
  connect(virtual_.get(), &VirtualPort::openedChanged, this, &Engine::onApplicationOpened);
  connect(virtual_.get(), &VirtualPort::lineSet, this, &Engine::onApplicationLine);
  connect(virtual_.get(), &VirtualPort::controlSet, this, &Engine::onApplicationControl);
  // Told on the writer's thread; shown on ours.
  capture_.setFailureHandler(
      [this](const CaptureFailure& failure) { handover_->post([this, failure] { onCaptureFailure(failure); }); });
  commitTimer_.setInterval(1000);
  connect(&commitTimer_, &QTimer::timeout, this, &Engine::commitCapture);
  connect(this, &Engine::controlLinesChanged, this, &Engine::noteInputLines);
}

Engine::~Engine() {
  shutdown();
  capture_.setFailureHandler(nullptr);
  device_->setSink(nullptr);
  virtual_->setSink(nullptr);
  bridge_.reset();
}

void Engine::setWorkingFolder(const std::string& folder) {
  folder_ = folder;
  if (folder_.empty() || folder_.back() != '/') folder_ += '/';
  device_->setWorkingFolder(folder_);
  virtual_->setWorkingFolder(folder_);
}

void Engine::setPanelText(Field field, const std::string& text) {
  std::string& now = panel_[size_t(field)];
  if (now == text) return;
  now = text;
  emit panelTextChanged(field);
}

namespace {

// Whether a box's text asks for what line has in that field.
bool boxSays(Engine::Field field, const std::string& text, const LineSettings& line) {
  switch (field) {
    case Engine::Field::Baud:
      return baudOfText(text) == line.baud;
    case Engine::Field::Parity:
      return parityOfText(text) == line.parity;
    case Engine::Field::DataBits:
      return dataBitsOfText(text) == line.dataBits;
    case Engine::Field::StopBits:
      return stopBitsOfText(text) == line.stopBits;
    default:
      return true;
  }
}

}  // namespace

LineSettings Engine::panelLineOr(const LineSettings& fallback, std::string* notUnderstood) const {
  LineSettings line = fallback;
  std::string unread;
  auto note = [&](const char* what, Field field) {
    unread += (unread.empty() ? "" : ", ") + std::string(what) + " \"" + panelText(field) + "\"";
  };
  if (const auto baud = baudOfText(panelText(Field::Baud)))
    line.baud = *baud;
  else
    note("speed", Field::Baud);
  if (const auto parity = parityOfText(panelText(Field::Parity)))
    line.parity = *parity;
  else
    note("parity", Field::Parity);
  if (const auto dataBits = dataBitsOfText(panelText(Field::DataBits)))
    line.dataBits = *dataBits;
  else
    note("data bits", Field::DataBits);
  if (const auto stopBits = stopBitsOfText(panelText(Field::StopBits)))
    line.stopBits = *stopBits;
  else
    note("stop bits", Field::StopBits);
  if (notUnderstood) *notUnderstood = unread.empty() ? unread : "Not understood: " + unread;
  return line;
}

std::optional<LineSettings> Engine::panelLine(std::string* error) const {
  std::string unread;
  const LineSettings line = panelLineOr(line_, &unread);
  if (unread.empty()) return line;
  if (error) *error = unread;
  return std::nullopt;
}

void Engine::setPanelLine(const LineSettings& line) {
  setPanelText(Field::Baud, std::to_string(line.baud));
  setPanelText(Field::Parity, std::string(1, parityLetter(line.parity)));
  setPanelText(Field::DataBits, std::to_string(line.dataBits));
  setPanelText(Field::StopBits, stopBitsText(line.stopBits));
  line_.flow = line.flow;
}

std::string Engine::keptPanelText(Field field) const {
  const std::string& text = panelText(field);
  if (boxSays(field, text, line_)) return text;
  switch (field) {
    case Field::Baud:
      return std::to_string(line_.baud);
    case Field::Parity:
      return std::string(1, parityLetter(line_.parity));
    case Field::DataBits:
      return std::to_string(line_.dataBits);
    case Field::StopBits:
      return stopBitsText(line_.stopBits);
    default:
      return text;
  }
}

void Engine::showInForce(Field field, bool parityWord) {
  switch (field) {
    case Field::Baud:
      setPanelText(field, std::to_string(line_.baud));
      break;
    case Field::Parity:
      setPanelText(field, parityWord ? parityName(line_.parity) : std::string(1, parityLetter(line_.parity)));
      break;
    case Field::DataBits:
      setPanelText(field, std::to_string(line_.dataBits));
      break;
    case Field::StopBits:
      setPanelText(field, stopBitsText(line_.stopBits));
      break;
    default:
      break;
  }
}

Engine::Status Engine::status(int side) const {
  Status s;
  auto paint = [&](VirtualState state) {
    switch (state) {
      case VirtualState::Held:
        s.colour = Status::Green;
        break;
      case VirtualState::Left:
        s.colour = Status::Red;
        break;
      default:
        s.colour = Status::LightRed;
    }
  };
  if ((side & 1) == 0) {
    switch (deviceState_) {
      case DeviceState::NotOpened:
        break;
      case DeviceState::Open:
        s.colour = Status::Green;
        s.caption = "PORT OPEN";
        break;
      case DeviceState::Failed:
        s.colour = Status::Red;
        s.caption = "ERROR";
        break;
    }
    s.detail = deviceDetail_;
    return s;
  }
  switch (virtualState_) {
    case VirtualState::NotHeld:
      break;
    case VirtualState::Held:
      s.caption = "PORT OPEN";
      break;
    case VirtualState::Left:
      s.caption = "PORT CLOSE";
      break;
    case VirtualState::Failed:
      s.caption = "ERROR";
      break;
  }
  // A failed opening leaves the label's colour as it was.
  paint(virtualState_ == VirtualState::Failed ? virtualBeforeFailure_ : virtualState_);
  s.detail = virtualDetail_;
  return s;
}

bool Engine::blocked(int side) const {
  if ((side & 1) == 0) return deviceState_ == DeviceState::Failed;
  // As the label shows it: a failed opening keeps the state before it.
  const VirtualState shown = virtualState_ == VirtualState::Failed ? virtualBeforeFailure_ : virtualState_;
  return shown == VirtualState::Left;
}

void Engine::setDeviceState(DeviceState state, const QString& detail) {
  deviceState_ = state;
  deviceDetail_ = detail;
  const bool away = !device_->isOpen();
  const bool halted = state != DeviceState::Open || away;
  IoLoop::instance().call([b = bridge_.get(), halted, away] { b->setHalted(halted, away); });
  emit statusChanged(0);
}

void Engine::setVirtualState(VirtualState state, const QString& detail) {
  if (state == VirtualState::Failed && virtualState_ != VirtualState::Failed) virtualBeforeFailure_ = virtualState_;
  virtualState_ = state;
  virtualDetail_ = detail;
  emit statusChanged(1);
}

QString Engine::openDeviceDetail() const {
  return lineProblem_.isEmpty() ? device_->where() : device_->where() + "\n" + lineProblem_;
}

QString Engine::virtualPortDetail() const {
  const QString holder = virtual_->holder();
  return holder.isEmpty() ? virtual_->where() : virtual_->where() + "\n" + holder;
}

void Engine::applyPanel() {
  if (shutDown_) return;
  if (withoutCom(panelText(Field::VirtualName)) == panelText(Field::PortNumber)) {
    // The device would be the virtual port itself: it stays as it was, and
    // the user's new number ends any wait for the old one.
    device_->stopWatching();
    setDeviceState(DeviceState::Failed, QStringLiteral("The device port is the virtual port itself"));
    return;
  }
  std::string notUnderstood;
  const LineSettings wanted = panelLineOr(line_, &notUnderstood);
  const auto n = roundHalfEven(readNumber(panelText(Field::PortNumber)), INT16_MIN, INT16_MAX);
  if (!n) {
    device_->close();
    line_ = wanted;
    setDeviceState(DeviceState::Failed, QStringLiteral("COM: not a valid port number"));
    return;
  }
  bringIntoForce(int(*n), wanted, notUnderstood);
}

bool Engine::bringIntoForce(int number, const LineSettings& wanted, const std::string& refusedHere) {
  bool open = true;
  if (device_->isOpen() && device_->isOpenAs(number)) {
    device_->setLine(wanted);
  } else {
    // The application waits meanwhile: nothing it writes may find the
    // device port closed for the opening.
    IoLoop::instance().call([b = bridge_.get()] { b->opening = true; });
    open = device_->open(number, wanted);
    IoLoop::instance().call([b = bridge_.get()] { b->opening = false; });
  }
  QString problem = QString::fromLocal8Bit(refusedHere.c_str());
  if (!open) {
    // Kept for the opening to come.
    line_ = wanted;
    lineProblem_ = problem;
    // Absent, unplugged or refused by the system: it may come back by itself.
    device_->watchForReturn();
    setDeviceState(DeviceState::Failed, device_->errorString());
    virtual_->setLineInForce(line_);
    return false;
  }
  line_ = device_->lineInForce();
  const QString refused = device_->lineProblem();
  if (!refused.isEmpty()) problem += (problem.isEmpty() ? "" : "\n") + refused;
  lineProblem_ = problem;
  setDeviceState(DeviceState::Open, openDeviceDetail());
  // An application finds the device's line on the virtual port, as on a
  // real port left configured, and learns it as the answer to what it set.
  virtual_->setLineInForce(line_);
  return true;
}

void Engine::onDeviceLost() {
  setDeviceState(DeviceState::Failed, device_->errorString());
  device_->watchForReturn();
}

// Opened again as the panel stands now, as if the user had asked.
void Engine::onDeviceMayBeBack() {
  if (shutDown_ || device_->isOpen() || deviceState_ != DeviceState::Failed) return;
  applyPanel();
}

// A remote port answered with another line than it was given.
void Engine::onDeviceLineChanged() {
  if (!device_->isOpen() || deviceState_ != DeviceState::Open) return;
  line_ = device_->lineInForce();
  lineProblem_ = device_->lineProblem();
  setDeviceState(DeviceState::Open, openDeviceDetail());
  virtual_->setLineInForce(line_);
}

void Engine::openVirtualPort() {
  if (shutDown_) return;
  const std::string& name = panelText(Field::VirtualName);
  if (blank(name)) return;
  if (virtual_->isOpenAs(name)) {
    setVirtualState(VirtualState::Held, virtualPortDetail());
    return;
  }
  virtual_->close();
  if (!virtual_->open(name))
    setVirtualState(VirtualState::Failed, virtual_->errorString());
  else
    setVirtualState(virtualState_ == VirtualState::Failed ? virtualBeforeFailure_ : virtualState_,
                     virtualPortDetail());
}

// The device port is not touched: what the device sends meanwhile waits
// for the next application, and its control lines stay as they are.
void Engine::onApplicationOpened(bool opened) {
  setVirtualState(opened ? VirtualState::Held : VirtualState::Left, virtualPortDetail());
}

void Engine::onApplicationLine(const LineChange& change) {
  // Speed 0 hangs the line up: DTR drops for a moment; the speed stays.
  if (change.hangsUp()) device_->hangUp();
  if (!change.setsLine()) return;
  LineSettings wanted = change.appliedTo(line_);
  std::string refusedHere;
  if (wanted.baud > kMaxBaud) {
    LineSettings kept = wanted;
    kept.baud = line_.baud;
    refusedHere = refusalText(wanted, kept, [](LineField) { return std::string("no line runs at it"); });
    wanted = kept;
  }
  const auto n = roundHalfEven(readNumber(panelText(Field::PortNumber)), INT16_MIN, INT16_MAX);
  const bool deviceAsked = n && withoutCom(panelText(Field::VirtualName)) != panelText(Field::PortNumber);
  if (deviceAsked) {
    bringIntoForce(int(*n), wanted, refusedHere);
  } else {
    // No device to give it to: kept for the next opening.
    line_ = wanted;
    virtual_->setLineInForce(line_);
  }
  // The panel shows what is in force of what the application set, the
  // parity by its name.
  if (change.baud && *change.baud) showInForce(Field::Baud, true);
  if (change.parity) showInForce(Field::Parity, true);
  if (change.dataBits) showInForce(Field::DataBits, true);
  if (change.stopBits) showInForce(Field::StopBits, true);
  emit saveRequested();
}

// The application's own control lines drive the device's, as the panel's do.
void Engine::onApplicationControl(const LineControl& control) {
  switch (control.kind) {
    case LineControl::Kind::Dtr:
      setDtr(control.on);
      break;
    case LineControl::Kind::Rts:
      setRts(control.on);
      break;
    case LineControl::Kind::Break:
      device_->setBreak(control.on);
      break;
  }
}

void Engine::setDtr(bool on) {
  device_->setDtr(on);
  noteControlLine(&ControlLines::dtr, on);
}
void Engine::setRts(bool on) {
  device_->setRts(on);
  noteControlLine(&ControlLines::rts, on);
}

void Engine::noteControlLine(std::optional<bool> ControlLines::*line, bool on) {
  if (lines_.*line == on) return;
  lines_.*line = on;
  emit controlLinesChanged();
}
void Engine::onDeviceInputLines(const ModemLines& in) {
  ControlLines now = lines_;
  auto put = [&](std::optional<bool> ControlLines::*line, bool on) {
    now.*line = in.known ? std::optional<bool>(on) : std::nullopt;
  };
  put(&ControlLines::cts, in.cts);
  put(&ControlLines::dsr, in.dsr);
  put(&ControlLines::dcd, in.dcd);
  put(&ControlLines::ri, in.ri);
  if (now == lines_) return;
  lines_ = now;
  emit controlLinesChanged();
}

void Engine::setDsr(bool on) { virtual_->setDsr(on); }
void Engine::setCts(bool on) { virtual_->setCts(on); }

void Engine::setPaused(int side, bool on) {
  paused_[size_t(side & 1)] = on;
  IoLoop::instance().call([b = bridge_.get(), side, on] {
    if ((side & 1) == 0)
      b->setDevicePaused(on);
    else
      b->applicationPaused = on;
  });
}

void Engine::setSettleInterval(int ms) {
  IoLoop::instance().call([b = bridge_.get(), ms] { b->setSettle(ms); });
}

void Engine::publishSettings() {
  auto now = std::make_shared<const RecordSettings>(settings_);
  // Called, not posted: once this returns every later chunk carries them.
  IoLoop::instance().call([b = bridge_.get(), now] { b->settings = now; });
}

void Engine::setTimeStamps(bool on) {
  if (settings_.timeStamps == on) return;
  settings_.timeStamps = on;
  publishSettings();
}

void Engine::setStampKind(StampKind kind) {
  if (settings_.stampKind == kind) return;
  settings_.stampKind = kind;
  publishSettings();
}

void Engine::setPacketGap(std::optional<std::chrono::nanoseconds> gap) {
  chosenGap_ = gap;
  followLineTiming();
}

// The line's character time and the default gap follow the panel's
// settings.
void Engine::followLineTiming() {
  const auto baud = baudOfText(panelText(Field::Baud));
  const uint8_t dataBits = dataBitsOfText(panelText(Field::DataBits)).value_or(8);
  const bool parityBit = parityOfText(panelText(Field::Parity)).value_or(Parity::None) != Parity::None;
  const StopBits stop = stopBitsOfText(panelText(Field::StopBits)).value_or(StopBits::One);
  const int stopHalves = stop == StopBits::Two ? 4 : stop == StopBits::OneAndHalf ? 3 : 2;
  const auto character =
      baud ? characterTime(*baud, dataBits < 5 ? 8 : dataBits, parityBit, stopHalves) : std::chrono::nanoseconds{};
  const auto gap = chosenGap_ ? *chosenGap_ : defaultPacketGap(character);
  if (settings_.characterTime == character && settings_.packetGap == gap) return;
  settings_.characterTime = character;
  settings_.packetGap = gap;
  publishSettings();
}

void Engine::setApplicationColour(uint32_t bgr) {
  if (settings_.applicationColour == bgr) return;
  settings_.applicationColour = bgr;
  publishSettings();
}

void Engine::setDisplayLimit(double limit) {
  if (settings_.displayLimit == limit) return;
  settings_.displayLimit = limit;
  publishSettings();
}

void Engine::setTable(const CarTable& table) {
  table_ = table;
  settings_.table = std::make_shared<const RenderTable>(table_);
  publishSettings();
  emit tableChanged(-1);
}

void Engine::setEntry(int code, const std::string& text) {
  if (code < 0 || code > 255) return;
  if (table_[size_t(code)] != text) {
    table_[size_t(code)] = text;
    settings_.table = std::make_shared<const RenderTable>(table_);
    publishSettings();
  }
  emit tableChanged(code);
}

void Engine::restartStampClock() { stamps_.lastTime = secondsSinceMidnight(QTime::currentTime()); }

void Engine::setCaptureName(const std::string& name) {
  captureName_ = name;
  const bool plain = isPlainCapture(name);
  if (settings_.plainCapture == plain) return;
  settings_.plainCapture = plain;
  publishSettings();
}

void Engine::setClock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }

std::string Engine::capturePath() const {
  if (captureKind_ == CaptureKind::Pcap) return folder_ + captureName_ + ".pcap";
  return CaptureStream::capturePath(folder_, captureName_);
}

bool Engine::startCapture(std::string* error) {
  if (captureOn_ || shutDown_) return captureOn_;
  if (captureKind_ == CaptureKind::Pcap) {
    if (!CaptureStream::captureNameAllowed(captureName_)) {
      if (error) *error = "A capture name may not contain '/' and may not be empty";
      return false;
    }
    auto pcap = std::make_unique<PcapCapture>(*this);
    if (!pcap->startAt(capturePath(), false, error)) return false;
    connect(pcap.get(), &PcapCapture::problemChanged, this, &Engine::onPcapProblem);
    pcap_ = std::move(pcap);
    captureOn_ = true;
    captureProblem_.clear();
    captureFailing_ = false;
    commitTimer_.start();
    emit captureChanged();
    return true;
  }
  if (!capture_.start(folder_, captureName_, settingsText(line_), clock_(), error)) return false;
  captureOn_ = true;
  captureProblem_.clear();
  captureFailing_ = false;
  settings_.capturing = true;
  settings_.plainCapture = isPlainCapture(captureName_);
  publishSettings();
  commitTimer_.start();
  emit captureChanged();
  return true;
}

void Engine::closeCapture() {
  if (!captureOn_) return;
  if (pcap_) {
    // Everything that passed, to the last packet.
    pcap_->close();
    pcap_.reset();
    commitTimer_.stop();
    captureOn_ = false;
    captureFailing_ = false;
    emit captureChanged();
    return;
  }
  settings_.capturing = false;
  publishSettings();
  // Every chunk that passed while it ran is in it before the closing lines.
  recordPassed();
  capture_.close(clock_());
  commitTimer_.stop();
  captureOn_ = false;
  captureFailing_ = false;
  emit captureChanged();
}

void Engine::commitCapture() {
  if (!captureOn_) return;
  if (pcap_) {
    // A new name: the capture goes on in a file of that name, with a header
    // of its own, so that both files can be read.
    QString problem;
    const std::string path = capturePath();
    if (path != pcap_->path()) {
      std::string error;
      auto next = std::make_unique<PcapCapture>(*this);
      if (CaptureStream::captureNameAllowed(captureName_) && next->startAt(path, false, &error)) {
        pcap_->close();
        connect(next.get(), &PcapCapture::problemChanged, this, &Engine::onPcapProblem);
        pcap_ = std::move(next);
      } else {
        problem = QString::fromLocal8Bit(error.empty() ? "The capture name is refused" : error.c_str());
      }
    }
    pcap_->commit();
    if (problem != captureProblem_ && !captureFailing_) {
      captureProblem_ = problem;
      emit captureChanged();
    }
    return;
  }
  // What passed before the commit belongs in the file it commits.
  recordPassed();
  std::string error;
  // When the new name cannot be had the capture goes on in its old file; the
  // reason shows until a commit succeeds again.
  const QString problem = capture_.commit(folder_, captureName_, &error) ? QString() : QString::fromLocal8Bit(error.c_str());
  if (problem != captureProblem_) {
    captureProblem_ = problem;
    emit captureChanged();
  }
}

void Engine::onCaptureFailure(const CaptureFailure& failure) {
  captureFailing_ = failure.failing && captureOn_;
  if (failure.failing)
    captureProblem_ = QString::fromLocal8Bit(failure.path.c_str()) + ": " + QString::fromLocal8Bit(failure.reason.c_str());
  else if (failure.lostRecords > 0)
    captureProblem_ = QStringLiteral("%1 records were not captured in %2")
                          .arg(failure.lostRecords)
                          .arg(QString::fromLocal8Bit(failure.path.c_str()));
  else
    captureProblem_.clear();
  emit captureChanged();
}

void Engine::onPcapProblem() {
  if (!pcap_) return;
  const PcapProblem& p = pcap_->problem();
  captureFailing_ = p.failing;
  if (p.failing)
    captureProblem_ =
        QString::fromLocal8Bit(pcap_->path().c_str()) + ": " + QString::fromLocal8Bit(p.reason.c_str());
  else if (p.lostRecords > 0)
    captureProblem_ = QStringLiteral("%1 records were lost while %2 could not be written")
                          .arg(p.lostRecords)
                          .arg(QString::fromLocal8Bit(pcap_->path().c_str()));
  else
    captureProblem_.clear();
  emit captureChanged();
}

bool Engine::send(Direction direction, const std::string& bytes) {
  const int goesTo = direction == Direction::ToApplication ? 1 : 0;
  if (blocked(goesTo) || bytes.empty() || shutDown_) return false;
  inject(direction, bytes);
  return true;
}

void Engine::inject(Direction direction, const std::string& bytes) {
  if (shutDown_) return;
  IoLoop::instance().call([b = bridge_.get(), direction, &bytes] { b->inject(direction, bytes); });
}

bool Engine::flushPorts() {
  if (blocked(0)) return false;
  recordPassed();
  IoLoop::instance().call([d = device_.get()] { d->discardWaiting(); });
  virtual_->purge();
  return true;
}

void Engine::clearDisplay() {
  recordPassed();
  emit displayCleared();
}

void Engine::recordPassed() {
  // A chunk being forwarded right now is queued once its forwarding ends:
  // wait for that, so "what passed" includes it.
  IoLoop::instance().call([] {});
  deliverPassed();
}

void Engine::deliverPassed() {
  std::vector<Bridge::Passed>& chunks = bridge_->takenChunks_;
  PassBuffer& data = bridge_->takenData_;
  bridge_->take(chunks, data);
  if (chunks.empty()) return;
  RecordedBatch batch;
  batch.data = data.view();
  batch.chunks.reserve(chunks.size());
  for (const Bridge::Passed& c : chunks) {
    RecordedChunk r{c.direction, c.start, c.size, {}, c.at, c.settings, c.last};
    if (c.settings->timeStamps) {
      const QTime passed = QDateTime::fromMSecsSinceEpoch(
                               std::chrono::duration_cast<std::chrono::milliseconds>(c.at.time_since_epoch()).count())
                               .time();
      // The elapsed time goes on counting under wall-clock stamps, so a
      // switch back to it measures from the last stamped chunk.
      r.stamp = timeStamp(stamps_, c.direction, secondsSinceMidnight(passed));
      if (c.settings->stampKind == StampKind::Wall) r.stamp = "[" + wallClockText(c.at) + "]";
    }
    if (c.settings->capturing && capture_.isOpen())
      capture_.writeChunk(c.direction, r.stamp, batch.bytes(r), c.settings->table, c.settings->plainCapture);
    batch.chunks.push_back(std::move(r));
  }
  emit recorded(batch);
  // Room for what may wait is kept; anything beyond it is given back.
  if (data.capacity() > kRecordHold + kPassSlack) {
    data = PassBuffer();
    data.reserve(kRecordHold + kPassSlack);
  }
}

void Engine::shutdown() {
  if (shutDown_) return;
  // Nothing more is read from the application; the device gets a moment to
  // take what is queued for it.
  IoLoop::instance().call([b = bridge_.get()] { b->started = false; });
  size_t pending = 0;
  const auto until = Clock::now() + kDrainAtShutdown;
  for (;;) {
    IoLoop::instance().call([&] { pending = device_->pendingWrite(); });
    if (pending == 0 || Clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  IoLoop::instance().call([b = bridge_.get()] { b->stopped = true; });
  recordPassed();
  if (captureOn_ && pending > 0)
    capture_.write("[NOT SENT] " + std::to_string(pending) +
                   " bytes recorded above as TX: never reached the device\r\n");
  closeCapture();
  shutDown_ = true;
  device_->close();
  virtual_->close();
}

// A change of the device's input lines is a line of the text capture, after
// the records of what passed before it. A plain capture keeps only the
// traffic.
void Engine::noteInputLines() {
  const std::array<std::optional<bool>, 4> now{lines_.cts, lines_.dsr, lines_.dcd, lines_.ri};
  if (now == notedInputs_) return;
  notedInputs_ = now;
  if (!captureOn_ || pcap_ || settings_.plainCapture || !capture_.isOpen()) return;
  recordPassed();
  capture_.write(inputLinesRecord(lines_, clock_()));
}

void Engine::startForwarding() {
  IoLoop::instance().call([b = bridge_.get()] { b->started = true; });
  IoLoop::instance().wake();
}

}  // namespace msm
