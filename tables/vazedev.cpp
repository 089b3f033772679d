#include "tables/vazedev.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QTime>

#include "core/atomic_file.h"
#include "core/capture.h"
#include "core/io_loop.h"
#include "util/widgets/artwork.h"
#include "util/widgets/look.h"
#include "monitor/moniteur.h"
#include "tables/table_file.h"
#include "util/numbers.h"

using namespace msm;

namespace {

const char* const kCaption =
    "MarloSerialMonitor                       www.marloserialmonitor.example"
    "                                   Ver.: 3.0V";
const char* const kSupportAddress = "support@marloserialmonitor.example";

QRect twRect(int l, int t, int w, int h) { return QRect(tw(l), tw(t), tw(w), tw(h)); }

QFrame* paletteShape(QWidget* parent, uint32_t colour) {
  auto* f = new QFrame(parent);
  setBackColor(f, vbColor(colour));
  f->hide();
  return f;
}

const char* const kParityNames[6] = {"None", "Odd", "Even", "Mark", "Space", ""};
const char* const kStopBitNames[4] = {"1", "1.5", "2", ""};

}  // namespace

VAZEDEV::VAZEDEV(QWidget* parent) : QWidget(parent) {
  build();
  TimerPOL.setInterval(1);
  connect(&TimerPOL, &QTimer::timeout, this, &VAZEDEV::TimerPOL_Timer);
  connect(&COMM_, &COMM::readyRead, this, &VAZEDEV::wakePoll);
  connect(&VSPort_, &VSPort::bytesWaiting, this, &VAZEDEV::TIM_VSPORT_Timer);
  // A device that goes away shows as a failed opening would, with the reason.
  connect(&COMM_, &COMM::deviceLost, this, [this] {
    QLabel* status = mon_->PORT_MSG[0];
    setBackColor(status, backColor(ROUGE));
    status->setText("ERROR");
    status->setToolTip("Status device COMx\n" + COMM_.errorString());
    TimerPOL.stop();
  });
  connect(&VSPort_, &VSPort::OnOpenClose, this, &VAZEDEV::VSPort_OnOpenClose);
  connect(&VSPort_, &VSPort::OnBaudRate, this, &VAZEDEV::VSPort_OnBaudRate);
  connect(&VSPort_, &VSPort::OnLineControl, this, &VAZEDEV::VSPort_OnLineControl);
  mon_ = std::make_unique<Moniteur>(this);

  // The I/O thread forwards on its own; a serial line fills up far sooner
  // than a pty, so the application waits in the pty while much is queued
  // for the device, and both sides wait while much waits to be recorded.
  // The device is held back too once much waits for an application that
  // does not read (or behind a paused device side): what a line's buffers
  // hold is kept many times over, but memory stays bounded.
  constexpr size_t kDeviceHold = 64 * 1024;
  // Both buffers hold the most that can wait from the start: growing one on
  // the I/O thread would cost it a fresh block's page faults in mid-flood.
  // Pages are only made resident as traffic reaches them.
  for (msm::PassBuffer* buffer : {&passedData_, &recordingData_}) buffer->reserve(kRecordHold + kPassSlack);
  COMM_.setForward(
      [this](const char* data, size_t size) {
        if (!deviceDirect_) return false;
        FORWARD(0, data, size);
        return true;
      },
      [this] {
        return passedBytes_ < kRecordHold &&
               COMM_.InBufferCount() + VSPort_.BytesToWrite() < qint64(kApplicationHold);
      });
  VSPort_.setForward(
      [this](const char* data, size_t size) {
        // A paused application side reads and drops what the application writes.
        if (!applicationDropped_) FORWARD(1, data, size);
      },
      [this] { return started_ && COMM_.BytesToWrite() < qint64(kDeviceHold) && passedBytes_ < kRecordHold; });
  for (QCheckBox* pause : mon_->PAUSE) connect(pause, &QCheckBox::toggled, this, &VAZEDEV::updateForwarding);
  connect(mon_->SCROLL_COMM_TIMEOUT, &QScrollBar::valueChanged, this, &VAZEDEV::updateForwarding);
  updateForwarding();
}

VAZEDEV::~VAZEDEV() {
  if (!shutDown_) shutdown();
  COMM_.setForward(nullptr);
  VSPort_.setForward(nullptr);
  msm::IoLock lock(msm::IoLoop::instance().mutex());
  if (passedAnnounced_) msm::IoLoop::instance().cancel(passedTimer_);
}

void VAZEDEV::build() {
  setWindowTitle(kCaption);
  setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(tw(8190), tw(1755));

  TABLEAU = new QTableWidget(2, 256, this);
  TABLEAU->setGeometry(twRect(585, 15, 4560, 915));
  TABLEAU->setToolTip("ASCII TABLE / MEMONIC FOR EACH CAR.");
  TABLEAU->horizontalHeader()->hide();
  TABLEAU->verticalHeader()->hide();
  TABLEAU->setEditTriggers(QAbstractItemView::NoEditTriggers);
  TABLEAU->setSelectionMode(QAbstractItemView::SingleSelection);
  for (int c = 0; c < 256; ++c) {
    TABLEAU->setColumnWidth(c, tw(600));
    auto* header = new QTableWidgetItem;
    header->setFlags(Qt::ItemIsEnabled);
    header->setBackground(palette().color(QPalette::Button));
    QFont small = header->font();
    small.setPointSizeF(7);
    header->setFont(small);
    TABLEAU->setItem(0, c, header);
    TABLEAU->setItem(1, c, new QTableWidgetItem);
  }
  // Both rows and the scroll bar fit the grid's designed height.
  TABLEAU->verticalHeader()->setMinimumSectionSize(1);
  TABLEAU->setRowHeight(0, tw(225));
  TABLEAU->setRowHeight(1, tw(435));

  Picture3 = new QLabel("ASCII", this);
  Picture3->setGeometry(twRect(15, 45, 585, 270));
  Picture3->setToolTip("Help");
  Picture4 = new QLabel("TEXT", this);
  Picture4->setGeometry(twRect(15, 300, 585, 270));
  Picture4->setToolTip("Help");
  B_SEARCH_ASCII = new QPushButton("ASCII:", this);
  B_SEARCH_ASCII->setGeometry(twRect(15, 915, 1095, 405));
  ASCII = new QLineEdit(this);
  ASCII->setGeometry(twRect(1110, 915, 855, 405));
  ASCII->setToolTip("ASCII CODE  0 TO 255");
  Label2_3 = new QLabel("=", this);
  Label2_3->move(tw(2100), tw(915));
  QFont big = Label2_3->font();
  big.setPointSize(18);
  Label2_3->setFont(big);
  TEXTE = new QPlainTextEdit(this);
  TEXTE->setGeometry(twRect(2460, 915, 2595, 825));
  TEXTE->setToolTip("Enter the TEXT that you want display for this ASCII value");

  NOM_CFG = new QComboBox(this);
  NOM_CFG->setEditable(true);
  NOM_CFG->setInsertPolicy(QComboBox::NoInsert);
  NOM_CFG->setGeometry(twRect(6660, 480, 1530, 315));
  NOM_CFG->setEditText("VAZEDEV");
  NOM_CFG->setToolTip("Translation table");
  SAVE_NOM = new QPushButton("Save this Configuration to", this);
  SAVE_NOM->setGeometry(twRect(6660, 0, 1515, 480));
  SAVE_NOM->setToolTip("Save Configuration");

  struct PresetButton {
    QPushButton** button;
    const char* legend;
    const char* tip;
    int left, top;
  };
  const PresetButton presets[] = {
      {&MODE_HEX, "HEX", "HEXADECIMAL VALUE", 5115, 0},
      {&MODE_DEC, "DEC", "DECIMAL VALUE", 5115, 225},
      {&MODE_ASCII, "ASCII 1", "ASCII VALUE", 5115, 450},
      {&ASCII3, "ASCII 3", "ASCII WITH HEX VALUE", 5115, 675},
      {&MODE_BIN, "BIN", "BINARY VALUE", 5115, 930},
      {&MODE_CLEAR, "Clear", "CLEAR ALL MEMONIC", 5865, 0},
      {&MODE_DEFAULT, "Default", "Load Default file", 5865, 225},
      {&ASCII2, "ASCII 2", "ASCII WITH DEC VALUE", 5865, 450},
      {&Command1, "Vektal", "ASCII WITH DEC VALUE (Vektal Protocol)", 5865, 675},
  };
  for (const auto& p : presets) {
    *p.button = new QPushButton(p.legend, this);
    (*p.button)->setGeometry(twRect(p.left, p.top, 765, 240));
    (*p.button)->setToolTip(p.tip);
  }
  // The faces are pictures that carry the legends.
  const std::pair<QAbstractButton*, const char*> faces[] = {
      {MODE_HEX, "preset_hex"},       {MODE_DEC, "preset_dec"},         {MODE_ASCII, "preset_ascii1"},
      {ASCII2, "preset_ascii2"},      {ASCII3, "preset_ascii3"},        {Command1, "preset_vektal"},
      {MODE_BIN, "preset_bin"},       {MODE_CLEAR, "preset_clear"},     {MODE_DEFAULT, "preset_default"},
      {SAVE_NOM, "save_config"},      {B_SEARCH_ASCII, "search_ascii"}};
  for (const auto& [button, picture] : faces) art::setFace(button, picture);
  art::setPicture(Picture3, "label_ascii");
  art::setPicture(Picture4, "label_text");
  connect(MODE_HEX, &QPushButton::clicked, this, [this] { runPreset(Preset::Hex); });
  connect(MODE_DEC, &QPushButton::clicked, this, [this] { runPreset(Preset::Dec); });
  connect(MODE_ASCII, &QPushButton::clicked, this, [this] { runPreset(Preset::Ascii1); });
  connect(ASCII2, &QPushButton::clicked, this, [this] { runPreset(Preset::Ascii2); });
  connect(ASCII3, &QPushButton::clicked, this, [this] { runPreset(Preset::Ascii3); });
  connect(Command1, &QPushButton::clicked, this, [this] { runPreset(Preset::Vektal); });
  connect(MODE_BIN, &QPushButton::clicked, this, [this] { runPreset(Preset::Bin); });
  connect(MODE_CLEAR, &QPushButton::clicked, this, [this] { runPreset(Preset::Clear); });
  connect(MODE_DEFAULT, &QPushButton::clicked, this, &VAZEDEV::MODE_DEFAULT_Click);
  connect(NOM_CFG, &QComboBox::activated, this, &VAZEDEV::LOAD_CONFIG);
  connect(SAVE_NOM, &QPushButton::clicked, this, [this] {
    SAVE_CONFIG();
    INI_NOM();
  });

  AFF_DIR_ = new QLabel("CURDIR", this);
  AFF_DIR_->hide();
  URL_SUPPORT = new QLabel(kSupportAddress, this);
  URL_SUPPORT->setGeometry(twRect(405, 1530, 1440, 210));
  VERT = paletteShape(this, colours::VERT);
  ROUGE = paletteShape(this, colours::ROUGE);
  NOIR = paletteShape(this, colours::NOIR);
  VERTP = paletteShape(this, colours::VERTP);
}

std::string VAZEDEV::AFF_DIR() const { return AFF_DIR_->text().toLocal8Bit().toStdString(); }

void VAZEDEV::load() {
  // 1. The support link's target.
  supportTarget_ = QString("mailto:") + kSupportAddress + "?subject=Request Support :" + windowTitle() +
                   "&body=Your Question:    ";
  URL_SUPPORT->setProperty("url", supportTarget_);
  // 2.
  VSPort_.setEventsEnabled(true);
  // 3. The working folder.
  AFF_DIR_->setText(QString::fromLocal8Bit(workingFolder(QDir::currentPath().toLocal8Bit().toStdString()).c_str()));
  COMM_.setWorkingFolder(AFF_DIR());
  VSPort_.setWorkingFolder(AFF_DIR());
  // 4. The monitor window, whose load opens both ports.
  mon_->load();
  mon_->show();
  // 5.
  LOAD_CONFIG();
  // 6.
  g_.CAPTURE_ON = false;
  // 7.
  mon_->ECRALL->moveCursor(QTextCursor::End);
  // 8.
  INI_NOM();
  // 9. The grid's header row.
  for (int c = 0; c < 256; ++c) {
    QTableWidgetItem* header = TABLEAU->item(0, c);
    header->setTextAlignment(Qt::AlignLeft | Qt::AlignBottom);
    header->setText(QString::number(c));
  }
  TABLEAU->setCurrentCell(1, std::max(0, TABLEAU->currentColumn()));
  // 10. The opening that stays.
  INIT_SERIAL_DIRECT();
  {
    // An application quick to write waited in the pty until the device port was open.
    msm::IoLock lock(msm::IoLoop::instance().mutex());
    started_ = true;
    msm::IoLoop::instance().wake();
  }
  // 11. Dock the monitor below.
  mon_->resize(std::max(width(), mon_->minimumWidth()), mon_->height());
  mon_->setMinimumWidth(width());
  mon_->move(x(), y() + frameGeometry().height());
  // 12.
  g_.stamps.lastTime = secondsSinceMidnight(QTime::currentTime());
  // 13.
  show();
}

void VAZEDEV::shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  {
    // Nothing passes between the last record and the closing lines.
    msm::IoLock lock(msm::IoLoop::instance().mutex());
    RECORD_PASSED();
    CLOSE_CAPTURE();
    COMM_.setPortOpen(false);
    VSPort_.ClosePort();
    VSPort_.ReleasePort();
  }
  mon_->unload();
  mon_->hide();
}

void VAZEDEV::closeEvent(QCloseEvent* e) {
  shutdown();
  e->accept();
  emit ended();
}

void VAZEDEV::CHECK_NO(int16_t NO_ECR, const std::string& LIGNE_CARAC) {
  // Forward first: the other side must not wait for the screen.
  {
    msm::IoLock lock(msm::IoLoop::instance().mutex());
    FORWARD(NO_ECR, LIGNE_CARAC.data(), LIGNE_CARAC.size());
  }
  RECORD_PASSED();
}

void VAZEDEV::FORWARD(int16_t NO_ECR, const char* data, size_t size) {
  if (NO_ECR == 0)
    VSPort_.WriteBytes(data, int32_t(size));
  else
    COMM_.Output(data, qint64(size));
  PASS(NO_ECR, data, size);
}

void VAZEDEV::PASS(int16_t NO_ECR, const char* data, size_t size) {
  if (size == 0) return;
  // What waits together from one side is one chunk, as a read loop that
  // takes everything waiting would see it; at most 4 KiB (what one read of
  // the line discipline gives when nothing else runs), so a flood shows and
  // captures in pieces within the display's reach.
  constexpr size_t kMerge = 4096;
  lastPassed_ = std::chrono::steady_clock::now();
  // The bytes go into one buffer, chunks being pieces of it: no allocation
  // per read.
  for (size_t taken = 0; taken < size;) {
    const bool joins = !passed_.empty() && passed_.back().NO_ECR == NO_ECR && passed_.back().size < kMerge;
    if (!joins) passed_.push_back({NO_ECR, passedData_.size() + taken, 0, lastPassed_});
    const size_t piece = std::min(size - taken, kMerge - passed_.back().size);
    passed_.back().size += piece;
    taken += piece;
  }
  passedData_.append(data, size);
  passedBytes_ += size;
  // While bytes keep passing the window is told only now and then, so the
  // forwarding keeps the processor; once they pause it is told at once, and
  // at half the backlog the reading stops at, so a flood never waits for it.
  constexpr size_t kPromptly = 2 * 1024 * 1024;
  if (passedBytes_ >= kPromptly && !passedPosted_) {
    passedPosted_ = true;
    QMetaObject::invokeMethod(this, &VAZEDEV::RECORD_PASSED, Qt::QueuedConnection);
  } else if (!passedAnnounced_ && !passedPosted_) {
    passedAnnounced_ = true;
    firstPassed_ = lastPassed_;
    armRecordNotice(kQuiet);
  }
}

void VAZEDEV::armRecordNotice(std::chrono::steady_clock::duration delay) {
  passedTimer_ = msm::IoLoop::instance().callLater(delay, [this] {
    const auto now = std::chrono::steady_clock::now();
    const auto quietAt = lastPassed_ + kQuiet, latestAt = firstPassed_ + kLatest;
    if (now < quietAt && now < latestAt) {
      armRecordNotice(std::min(quietAt, latestAt) - now);
      return;
    }
    passedAnnounced_ = false;
    if (!passedPosted_) {
      passedPosted_ = true;
      QMetaObject::invokeMethod(this, &VAZEDEV::RECORD_PASSED, Qt::QueuedConnection);
    }
  });
}

void VAZEDEV::RECORD_PASSED() {
  // The buffers swap places, so both keep their room from turn to turn.
  std::vector<Passed> chunks = std::move(recordingChunks_);
  msm::PassBuffer data = std::move(recordingData_);
  chunks.clear();
  data.clear();
  {
    msm::IoLock lock(msm::IoLoop::instance().mutex());
    chunks.swap(passed_);
    data.swap(passedData_);
    passedBytes_ = 0;
    passedPosted_ = false;
    if (passedAnnounced_) msm::IoLoop::instance().cancel(passedTimer_);
    passedAnnounced_ = false;
  }
  if (!chunks.empty()) {
    // The I/O thread may have stopped reading for the backlog.
    msm::IoLoop::instance().wake();
    recordChunks(chunks, data.view());
  }
  // Room for what may wait is kept; anything beyond it (a device read that
  // brought more at once) is given back.
  if (data.capacity() > kRecordHold + kPassSlack) {
    data = msm::PassBuffer();
    data.reserve(kRecordHold + kPassSlack);
  }
  recordingChunks_ = std::move(chunks);
  recordingData_ = std::move(data);
}

void VAZEDEV::recordChunks(const std::vector<Passed>& chunks, std::string_view data) {
  const QTime now = QTime::currentTime();
  const auto steadyNow = std::chrono::steady_clock::now();
  for (const Passed& chunk : chunks) {
    const auto ago = std::chrono::duration_cast<std::chrono::milliseconds>(steadyNow - chunk.at);
    RECORD(chunk.NO_ECR, data.substr(chunk.start, chunk.size), now.addMSecs(-int(ago.count())));
  }
}

void VAZEDEV::updateForwarding() {
  msm::IoLock lock(msm::IoLoop::instance().mutex());
  deviceDirect_ = !mon_->PAUSE[0]->isChecked() && mon_->SCROLL_COMM_TIMEOUT->value() == 1;
  applicationDropped_ = mon_->PAUSE[1]->isChecked();
}

void VAZEDEV::RECORD(int16_t NO_ECR, std::string_view LIGNE_CARAC, const QTime& passed) {
  std::string stamp;
  if (mon_->SW_TIMESTAMP->isChecked()) stamp = timeStamp(g_.stamps, NO_ECR, secondsSinceMidnight(passed));
  // The display text is rendered where it is needed (the screen, the
  // capture's own thread); its length is known now, for the display limit.
  const std::shared_ptr<const RenderTable>& table = g_.currentRenderTable();
  const int64_t length = int64_t(stamp.size()) + renderedLength(*table, LIGNE_CARAC);

  TrafficDisplay* display = mon_->ECRALL;
  const double limit = readNumber(mon_->NB_LIGNE->text().toLatin1().toStdString());
  if (displayOverflows(display->length(), length, limit)) display->clearAll();
  const QColor colour = NO_ECR == 0 ? backColor(NOIR) : backColor(mon_->FR_VSP);
  if (g_.CAPTURE_ON)
    g_.capture.writeChunk(NO_ECR, stamp, LIGNE_CARAC, table, isPlainCapture(mon_->textOf(mon_->CAPTURE)));
  display->appendChunk(std::move(stamp), LIGNE_CARAC, table, length, colour);
}

void VAZEDEV::INIT_SERIAL_DIRECT() {
  QLabel* status = mon_->PORT_MSG[0];
  QString reason;
  // The I/O thread waits meanwhile: nothing the application writes may find
  // the device port closed for the reopen.
  msm::IoLock lock(msm::IoLoop::instance().mutex());
  do {
    std::string vsp = mon_->textOf(mon_->LST_VSP_NO);
    for (size_t at; (at = vsp.find("COM")) != std::string::npos;) vsp.erase(at, 3);
    if (vsp == mon_->textOf(mon_->INP_COMM)) {
      reason = "The device port is the virtual port itself";
      break;
    }
    // A reopen flushes the port: what the device already sent is forwarded
    // first, unless its side is paused.
    if (COMM_.PortOpen() && !mon_->PAUSE[0]->isChecked() && status->text() != "ERROR") {
      // Taken and forwarded under the lock, so nothing read meanwhile overtakes it.
      COMM_.collectWaiting();
      const std::string waiting = COMM_.Input();
      FORWARD(0, waiting.data(), waiting.size());
      RECORD_PASSED();
    }
    COMM_.setPortOpen(false);
    auto n = roundHalfEven(readNumber(mon_->textOf(mon_->INP_COMM)), INT16_MIN, INT16_MAX);
    if (!n || !COMM_.setCommPort(int(*n)) || !COMM_.setSettings(mon_->deviceSettingsText())) {
      reason = COMM_.errorString();
      if (reason.isEmpty()) reason = "Invalid port number or settings";
      break;
    }
    COMM_.setInputLen(0);
    if (!COMM_.setPortOpen(true)) {
      reason = COMM_.errorString();
      break;
    }
    // An application that opens the virtual port later finds the device's
    // speed there, as on a real port left configured.
    if (auto baud = roundHalfEven(readNumber(mon_->textOf(mon_->AFF_BAUDS)), 1, INT32_MAX))
      VSPort_.setOfferedLine(int32_t(*baud), mon_->textOf(mon_->AFF_STOP_BIT) == "2");
    setBackColor(status, backColor(VERT));
    status->setText("PORT OPEN");
    status->setToolTip("Status device COMx\n" + COMM_.openedPath());
    return;
  } while (false);
  if (status->text() != "ERROR") {
    setBackColor(status, backColor(ROUGE));
    status->setText("ERROR");
  }
  status->setToolTip("Status device COMx\n" + reason);
  TimerPOL.stop();
}

void VAZEDEV::setPollInterval(int ms) { TimerPOL.setInterval(ms); }

void VAZEDEV::wakePoll() {
  // At 1 ms every tick reads whatever waits, so read now rather than a tick later.
  if (mon_->SCROLL_COMM_TIMEOUT->value() == 1)
    TimerPOL_Timer();
  else if (!TimerPOL.isActive())
    TimerPOL.start();
}

void VAZEDEV::TimerPOL_Timer() {
  // The timer runs only while bytes wait and the poll may read them.
  if (mon_->PORT_MSG[0]->text() == "ERROR" || mon_->PAUSE[0]->isChecked() || COMM_.InBufferCount() <= 0) {
    TimerPOL.stop();
    return;
  }
  const int slider = mon_->SCROLL_COMM_TIMEOUT->value();
  if (COMM_.InBufferCount() == g_.LAST_IN_COUNT || slider == 1) {
    {
      // Taken and forwarded at once, so nothing read meanwhile overtakes it.
      msm::IoLock lock(msm::IoLoop::instance().mutex());
      const std::string chunk = COMM_.Input();
      FORWARD(0, chunk.data(), chunk.size());
    }
    RECORD_PASSED();
    if (COMM_.InBufferCount() <= 0) TimerPOL.stop();
  } else {
    g_.LAST_IN_COUNT = COMM_.InBufferCount();
    if (!TimerPOL.isActive()) TimerPOL.start();
  }
}

void VAZEDEV::TIM_VSPORT_Timer() {
  const std::string chunk = VSPort_.ReadAll();
  // A paused application side reads and drops what the application writes.
  if (mon_->PAUSE[1]->isChecked()) return;
  if (!chunk.empty()) CHECK_NO(1, chunk);
}

void VAZEDEV::VSPort_OnOpenClose(bool opened) {
  INIT_SERIAL_DIRECT();
  QLabel* status = mon_->PORT_MSG[1];
  if (opened) {
    setBackColor(status, vbColor(colours::VERT));
    status->setText("PORT OPEN");
  } else {
    setBackColor(status, vbColor(colours::ROUGE));
    status->setText("PORT CLOSE");
  }
}

void VAZEDEV::VSPort_OnBaudRate(int32_t baud) {
  mon_->setText(mon_->AFF_BAUDS, plainDecimal(baud));
  INIT_SERIAL_DIRECT();
  SAVE_CONFIG();
}

void VAZEDEV::VSPort_OnLineControl(int32_t stopBits, int32_t parity, int32_t dataBits) {
  // A pty hides parity and data bits (-1): the panel keeps its own.
  if (parity >= 0) mon_->setText(mon_->AFF_PARITY, parity <= 5 ? kParityNames[parity] : "");
  if (dataBits >= 0) mon_->setText(mon_->AFF_BIT_LENG, plainDecimal(dataBits));
  if (stopBits >= 0) mon_->setText(mon_->AFF_STOP_BIT, stopBits <= 3 ? kStopBitNames[stopBits] : "");
  SAVE_CONFIG();
  INIT_SERIAL_DIRECT();
}

void VAZEDEV::CLOSE_CAPTURE() {
  if (!g_.CAPTURE_ON) return;
  // What passed before the capture ends belongs in it.
  RECORD_PASSED();
  g_.capture.close(g_.clock());
  mon_->TIM_COMMIT->stop();
}

std::string VAZEDEV::panelText(int line) const {
  switch (line) {
    case 0: return mon_->textOf(mon_->AFF_BAUDS);
    case 1: return mon_->textOf(mon_->AFF_PARITY);
    case 2: return mon_->textOf(mon_->AFF_BIT_LENG);
    case 3: return mon_->textOf(mon_->AFF_STOP_BIT);
    default: return mon_->textOf(mon_->INP_COMM);
  }
}

void VAZEDEV::SAVE_CONFIG() {
  const std::string path = tablePath(AFF_DIR(), NOM_CFG->currentText().toLatin1().toStdString());
  const PanelSettings settings{panelText(0), panelText(1), panelText(2), panelText(3), panelText(4)};
  std::string error;
  writeFileAtomic(path, tableFileBytes(g_.CAR_TABLE, settings), &error);
}

void VAZEDEV::LOAD_CONFIG() {
  TEXTE->clear();
  ASCII->clear();
  const std::string path = tablePath(AFF_DIR(), NOM_CFG->currentText().toLatin1().toStdString());
  QFile file(QString::fromLocal8Bit(path.c_str()));
  if (!file.exists()) {
    runPreset(Preset::Ascii2);
    return;
  }
  if (!file.open(QIODevice::ReadOnly)) return;
  const QByteArray bytes = file.readAll();
  file.close();
  const TableFileContents contents = parseTableFile(std::string_view(bytes.constData(), size_t(bytes.size())));
  for (size_t c = 0; c < contents.entries.size() && c < 256; ++c) setEntry(int(c), contents.entries[c]);
  for (size_t i = 0; i < contents.settings.size(); ++i) {
    const std::string text = panelTextFromLine(int(i), contents.settings[i]);
    switch (i) {
      case 0: mon_->setText(mon_->AFF_BAUDS, text); break;
      case 1: mon_->setText(mon_->AFF_PARITY, text); break;
      case 2: mon_->setText(mon_->AFF_BIT_LENG, text); break;
      case 3: mon_->setText(mon_->AFF_STOP_BIT, text); break;
      case 4: mon_->INP_COMM->setText(QString::fromLatin1(text)); break;
    }
  }
  // The boxes reopen the port only for a new speed or number; a table that
  // changes parity, data or stop bits alone must bring them into force too.
  INIT_SERIAL_DIRECT();
}

void VAZEDEV::INI_NOM() {
  const QString remembered = NOM_CFG->currentText();
  NOM_CFG->blockSignals(true);
  NOM_CFG->clear();
  for (const std::string& name : tableNames(AFF_DIR())) NOM_CFG->addItem(QString::fromLatin1(name));
  NOM_CFG->setEditText(remembered);
  NOM_CFG->blockSignals(false);
}

void VAZEDEV::setEntry(int c, const std::string& text) {
  // What passed before the change is rendered with the table it passed under.
  RECORD_PASSED();
  TABLEAU->setCurrentCell(1, c);
  TABLEAU->item(1, c)->setText(QString::fromLatin1(text));
  g_.CAR_TABLE[size_t(c)] = text;
  g_.renderTable.reset();
}

void VAZEDEV::fill(Form form, int first, int last) {
  ASCII->clear();
  TEXTE->clear();
  for (int c = first; c <= last; ++c) setEntry(c, formText(form, c));
}

void VAZEDEV::FILL_ASCII(int first, int last) { fill(Form::Character, first, last); }
void VAZEDEV::FILL_DEC(int first, int last) { fill(Form::Decimal, first, last); }
void VAZEDEV::FILL_HEX(int first, int last) { fill(Form::Hexadecimal, first, last); }
void VAZEDEV::SET_MEMONIC(int code, const std::string& text) { setEntry(code, text); }

void VAZEDEV::runPreset(Preset preset) {
  for (const PresetStep& step : presetSteps(preset)) {
    if (step.kind == PresetStep::Mnemonic)
      SET_MEMONIC(step.first, step.text);
    else
      fill(step.form, step.first, step.last);
  }
}

void VAZEDEV::MODE_DEFAULT_Click() {
  NOM_CFG->setEditText("VAZEDEV");
  LOAD_CONFIG();
}
