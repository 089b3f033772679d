// The monitor window's handlers: what the user changes goes into the engine,
// and what the engine reports and records is shown.
#include <QFile>
#include <QInputDialog>
#include <QSignalBlocker>

#include "monitor/monitor_window.h"
#include "monitor/monitor_look.h"
#include "util/numbers.h"
#include "util/send_text.h"
#include "util/widgets/artwork.h"
#include "util/widgets/clickable_picture.h"
#include "util/widgets/url_link.h"

using namespace msm;
using namespace msm::monitorlook;
using Field = Engine::Field;

namespace {

// Panel texts, limits and send text reach the engine as Latin-1 bytes.
std::string latin1(const QString& text) { return text.toLatin1().toStdString(); }
// Names that become files or links in the working folder.
std::string fileName(const QString& text) { return QFile::encodeName(text).toStdString(); }
// Send button 0 speaks for the device, 1 for the application.
Direction sendDirection(int index) { return index == 0 ? Direction::ToApplication : Direction::ToDevice; }

// Any colour other than Green or Red shows light red.
QColor statusColour(Engine::Status::Colour colour) {
  switch (colour) {
    case Engine::Status::Green: return vbColor(colours::green);
    case Engine::Status::Red: return vbColor(colours::red);
    default: return vbColor(colours::lightRed);
  }
}

}  // namespace

void MonitorWindow::nameControls() {
  // Each pair gives a control the name that the window's other code and tables look it up by.
  const std::pair<QObject*, const char*> names[] = {
      {this, "Moniteur"},
      {virtualNameBox, "LST_VSP_NO"},
      {virtualNameButton, "B_MAN_VIRT_PORT"},
      {statusLabels[0], "PORT_MSG(0)"},
      {statusLabels[1], "PORT_MSG(1)"},
      {applicationColourBar, "FR_VSP"},
      {dsrSwitch, "SW_DSR_VIRT"},
      {ctsSwitch, "SW_CTS_VIRT"},
      {comLabel, "Label1(0)"},
      {portNumberBox, "INP_COMM"},
      {deviceBar, "Shape1"},
      {dtrSwitch, "SW_DTR_COM"},
      {rtsSwitch, "SW_RTS_COM"},
      {settlePicture, "PIC_SERIAL_TIMEOUT"},
      {settleSlider, "SCROLL_COMM_TIMEOUT"},
      {settleValueLabel, "AFF_SERIAL_TIMEOUT"},
      {baudBox, "AFF_BAUDS"},
      {parityBox, "AFF_PARITY"},
      {dataBitsBox, "AFF_BIT_LENG"},
      {stopBitsBox, "AFF_STOP_BIT"},
      {pauseAllButton, "PAUSE_ALL"},
      {pauseAllArea, "PIC_PAUSE_ALL"},
      {pipeEnd, "PIC_PIPE_END"},
      {displayFrame, "FR_MONITOR"},
      {display, "ECRALL"},
      {clearButton, "FLUSH_ALL"},
      {limitLabel, "L"},
      {limitBox, "NB_LIGNE"},
      {lightGreenShape, "VERTP"},
      {captureButton, "BOUT_CAPTURE"},
      {captureNameBox, "CAPTURE"},
      {timeStampSwitch, "SW_TIMESTAMP"},
      {maximizeButton, "B_MAX_MIN"},
      {maximizePicture, "ICO_MAX"},
      {restorePicture, "ICO_MIN"},
      {updatePicture, "Picture1"},
      {updateLink, "URLLink1(0)"},
      {handPointerHolder, "ICO_URL"},
      {lineSettingsPicture, "Picture5"},
      {monitorTag, "Picture2(0)"},
      {footer, "PIC_FOOTER"},
      {macroButton, "B_MACRO"},
      {sendBox, "TXT_SEND"},
      {sendButtons[0], "SEND(0)"},
      {sendButtons[1], "SEND(1)"},
      {sendHint, "Label4"},
      {greenShape, "VERT"},
      {redShape, "ROUGE"},
      {blackShape, "NOIR"},
  };
  for (const auto& [object, name] : names) object->setObjectName(name);
  // Indexed controls are named with their index in brackets, e.g. index 3 becomes
  // "B_VSP_COLOR(3)".
  for (int i = 0; i < 6; ++i) colourButtons[size_t(i)]->setObjectName(QStringLiteral("B_VSP_COLOR(%1)").arg(i));
  for (int i = 0; i < 2; ++i) {
    pauseSwitches[size_t(i)]->setObjectName(QStringLiteral("PIC_PAUSE(%1)").arg(i));
    pausedPlugs[size_t(i)]->setObjectName(QStringLiteral("PIC_DB9(%1)").arg(i));
    pauseBoxes[size_t(i)]->setObjectName(QStringLiteral("PAUSE(%1)").arg(i));
    backdrops[size_t(i)]->setObjectName(QStringLiteral("PIC_MAIN(%1)").arg(i));
    timeStampPictures[size_t(i)]->setObjectName(QStringLiteral("PIC_TIMESTAMP(%1)").arg(i));
  }
}

void MonitorWindow::connectHandlers() {
  // The panel's boxes: a new speed reopens the device at once; a choice from
  // any of the four lists reopens it too; the other texts wait for that.
  const std::pair<QComboBox*, Field> lineBoxes[] = {
      {baudBox, Field::Baud}, {parityBox, Field::Parity}, {dataBitsBox, Field::DataBits}, {stopBitsBox, Field::StopBits}};
  for (const auto& [box, field] : lineBoxes) {
    // The binding is copied into the capture, since a structured binding cannot be captured
    // directly before C++20.
    connect(box, &QComboBox::editTextChanged, this, [this, field = field](const QString& text) {
      onPanelBoxEdited(field, text);
      // Only an edit by the user applies the panel; a text set from the engine does not reopen the
      // device.
      if (field == Field::Baud && !showingEngine_) engine_.applyPanel();
    });
    // activated fires even when the same item is chosen again, so re-choosing a value also reopens
    // the device.
    connect(box, &QComboBox::activated, this, [this] { engine_.applyPanel(); });
  }
  // Keys these boxes refuse: the values come from their lists.
  for (QComboBox* box : {parityBox, dataBitsBox, stopBitsBox, virtualNameBox}) {
    box->installEventFilter(this);
    box->lineEdit()->installEventFilter(this);
  }
  portNumberBox->installEventFilter(this);
  connect(portNumberBox, &QLineEdit::textChanged, this, &MonitorWindow::onPortNumberChanged);
  // The name goes to the engine in file-name encoding, the counterpart of the decodeName in
  // showPanelText; captions follow even when the engine set the text.
  connect(virtualNameBox, &QComboBox::editTextChanged, this, [this](const QString& text) {
    if (!showingEngine_) engine_.setPanelText(Field::VirtualName, fileName(text));
    updateApplicationCaptions();
  });
  connect(virtualNameBox, &QComboBox::activated, this, &MonitorWindow::chooseVirtualName);
  connect(virtualNameButton, &QPushButton::clicked, this, [this] {
    // Asked without a nested event loop: the traffic keeps flowing meanwhile.
    auto* dialog = new QInputDialog(this);
    dialog->setWindowTitle("Virtual COM PORT manually");
    dialog->setLabelText("Enter the Virtual COM PORT (Example: COM33)");
    dialog->setTextValue("");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QInputDialog::finished, this, [this, dialog](int result) {
      answerVirtualName(result == QDialog::Accepted ? dialog->textValue() : QString());
    });
    dialog->open();
  });
  for (int i = 0; i < 6; ++i)
    connect(colourButtons[size_t(i)], &QPushButton::clicked, this, [this, i] { chooseApplicationColour(i); });
  // A failing line (closed port, a pty without modem lines) leaves the switch as set.
  connect(dtrSwitch, &QCheckBox::toggled, this, [this](bool on) { engine_.setDtr(on); });
  connect(rtsSwitch, &QCheckBox::toggled, this, [this](bool on) { engine_.setRts(on); });
  connect(dsrSwitch, &QCheckBox::toggled, this, [this](bool on) { engine_.setDsr(on); });
  connect(ctsSwitch, &QCheckBox::toggled, this, [this](bool on) { engine_.setCts(on); });
  connect(settleSlider, &QScrollBar::valueChanged, this, &MonitorWindow::onSettleChanged);

  for (int i = 0; i < 2; ++i)
    connect(pauseBoxes[size_t(i)], &QCheckBox::toggled, this, [this, i] { onPauseChanged(i); });
  connect(pauseAllButton, &QPushButton::clicked, this, &MonitorWindow::pressPauseAll);
  connect(timeStampSwitch, &QCheckBox::toggled, this, &MonitorWindow::onTimeStampChanged);

  connect(captureButton, &QPushButton::clicked, this, &MonitorWindow::toggleCapture);
  connect(captureNameBox, &QLineEdit::textChanged, this, &MonitorWindow::onCaptureNameChanged);
  connect(clearButton, &QPushButton::clicked, this, &MonitorWindow::clearMonitor);
  // Unlike the Clear button, a double click clears the display without flushing the ports.
  connect(display, &TrafficDisplay::doubleClicked, this, [this] { engine_.clearDisplay(); });
  connect(limitBox, &QLineEdit::textChanged, this, &MonitorWindow::onLimitChanged);
  connect(maximizeButton, &QPushButton::clicked, this, &MonitorWindow::toggleMaximized);
  connect(updatePicture, &ClickablePicture::clicked, this, &MonitorWindow::openUpdatePage);
  for (int i = 0; i < 2; ++i)
    connect(sendButtons[size_t(i)], &QPushButton::clicked, this, [this, i] { pressSend(i); });
  connect(macroButton, &QPushButton::clicked, this, &MonitorWindow::showMacroWindow);
}

void MonitorWindow::connectEngine() {
  // The engine's reports are routed to the show handlers; a cleared display goes straight to the
  // display widget.
  connect(&engine_, &Engine::recorded, this, &MonitorWindow::showRecorded);
  connect(&engine_, &Engine::displayCleared, display, &TrafficDisplay::clearAll);
  connect(&engine_, &Engine::statusChanged, this, &MonitorWindow::showStatus);
  connect(&engine_, &Engine::panelTextChanged, this, &MonitorWindow::showPanelText);
  connect(&engine_, &Engine::captureChanged, this, &MonitorWindow::showCapture);
}

void MonitorWindow::load() {
  // Until a capture name is typed, the capture button's tip shows the working folder.
  captureButton->setToolTip(QFile::decodeName(QByteArray::fromStdString(engine_.workingFolder())));
  fillList(baudBox, {"110", "300", "1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"}, "9600");
  fillList(parityBox, {"N", "E", "M", "O", "S"}, "N");
  fillList(dataBitsBox, {"4", "5", "6", "7", "8"}, "8");
  fillList(stopBitsBox, {"1", "1.5", "2"}, "1");
  // Captioning the send targets creates the macro window, hidden, with its
  // list read from the working folder, known from now on.
  loaded_ = true;
  updateApplicationCaptions();
  updateDeviceCaptions();
}

// While signals are blocked, clearing and refilling leave the engine unaware; the default is then
// set through setBoxText with signals on, so the connected handlers can push it like an edit.
void MonitorWindow::fillList(QComboBox* box, const QStringList& items, const QString& defaultText) {
  // Refilling the list is not a change of the text; only the default is.
  const QString before = box->currentText();
  {
    const QSignalBlocker quiet(box);
    box->clear();
    box->addItems(items);
    box->setEditText(before);
  }
  setBoxText(box, defaultText);
}

void MonitorWindow::setBoxText(QComboBox* box, const QString& text) {
  // The list's current item follows the text: otherwise the box takes the
  // focus leaving it for a choice from the list (a click), reopening ports.
  box->setEditText(text);
  // findText gives -1 for a text not in the list, and then the index is left as it is; the sync
  // itself is silent.
  const int index = box->findText(text);
  if (index >= 0 && index != box->currentIndex()) {
    const QSignalBlocker quiet(box);
    box->setCurrentIndex(index);
  }
}

// ---- the panel ----

void MonitorWindow::onPanelBoxEdited(Field field, const QString& text) {
  // Skipped while the box is being filled from the engine, so the engine's own value is not echoed
  // back.
  if (!showingEngine_) engine_.setPanelText(field, latin1(text));
}

// The flag covers only the box update; the captions are refreshed after it whether or not the text
// changed.
void MonitorWindow::showPanelText(Field field) {
  const std::string& text = engine_.panelText(field);
  showingEngine_ = true;
  switch (field) {
    case Field::Baud: setBoxText(baudBox, QString::fromLatin1(text)); break;
    case Field::Parity: setBoxText(parityBox, QString::fromLatin1(text)); break;
    case Field::DataBits: setBoxText(dataBitsBox, QString::fromLatin1(text)); break;
    case Field::StopBits: setBoxText(stopBitsBox, QString::fromLatin1(text)); break;
    case Field::PortNumber: portNumberBox->setText(QString::fromLatin1(text)); break;
    // The virtual name is decoded as a file name; the other fields are Latin-1.
    case Field::VirtualName: setBoxText(virtualNameBox, QFile::decodeName(QByteArray::fromStdString(text))); break;
  }
  showingEngine_ = false;
  if (field == Field::PortNumber) updateDeviceCaptions();
  if (field == Field::VirtualName) updateApplicationCaptions();
}

// Each change made by the user applies the panel at once; a number set from the engine only
// updates the captions.
void MonitorWindow::onPortNumberChanged() {
  if (!showingEngine_) {
    engine_.setPanelText(Field::PortNumber, latin1(portNumberBox->text()));
    engine_.applyPanel();
  }
  updateDeviceCaptions();
}

void MonitorWindow::updateApplicationCaptions() {
  sendButtons[0]->setText("Send to Application " + virtualNameBox->currentText());
  captionMacroWindow(0);
}

// A text with anything besides a number, such as a letter, leaves the device button's caption as
// it was.
void MonitorWindow::updateDeviceCaptions() {
  // Only a text that is wholly a number renames the targets.
  if (auto n = readNumberStrict(latin1(portNumberBox->text())))
    sendButtons[1]->setText(QString::fromLatin1("Send to Device COM" + plainDecimal(*n)));
  // The option follows the button even when the number was refused.
  captionMacroWindow(1);
}

// Not guarded by showingEngine_: it always pushes the box's text and then opens the virtual port
// with it.
void MonitorWindow::chooseVirtualName() {
  updateApplicationCaptions();
  engine_.setPanelText(Field::VirtualName, fileName(virtualNameBox->currentText()));
  engine_.openVirtualPort();
}

// The answer is trimmed and upper-cased, so " com33 " becomes "COM33"; an empty answer keeps the
// current text but still reopens the port.
void MonitorWindow::answerVirtualName(const QString& answer) {
  const QString name = answer.trimmed();
  if (!name.isEmpty()) setBoxText(virtualNameBox, name.toUpper());
  chooseVirtualName();
}

void MonitorWindow::showStatus(int side) {
  const Engine::Status& status = engine_.status(side);
  QLabel* label = statusLabels[size_t(side)];
  label->setText(QString::fromLatin1(status.caption));
  setBackColor(label, statusColour(status.colour));
  // The tip keeps its fixed first line and adds the engine's detail beneath.
  label->setToolTip((side == 0 ? "Status device COMx\n" : "Status for Virtual Serial Port COMx\n") + status.detail);
}

void MonitorWindow::chooseApplicationColour(int index) {
  // The bar copies the clicked button's own colour; the engine gets the matching entry of
  // kVspColours.
  setBackColor(applicationColourBar, backColor(colourButtons[size_t(index)]));
  engine_.setApplicationColour(kVspColours[index]);
}

void MonitorWindow::onSettleChanged() {
  const int value = settleSlider->value();
  // The slider's value, in milliseconds, goes to the engine and is echoed in the label.
  engine_.setSettleInterval(value);
  settleValueLabel->setText(QString::number(value));
}

// ---- display frame ----

void MonitorWindow::toggleCapture() {
  // With a blank name nothing happens; otherwise a running capture is closed, and only a stopped
  // one is started.
  if (captureNameBox->text().trimmed().isEmpty()) return;
  if (engine_.captureOn()) {
    engine_.closeCapture();
    return;
  }
  std::string error;
  if (!engine_.startCapture(&error)) {
    // A capture that cannot write must not look as if it ran.
    setBackColor(captureNameBox, vbColor(colours::red));
    // The engine's error replaces the tip until showCapture next sets it.
    captureNameBox->setToolTip(QString::fromLocal8Bit(error.c_str()));
  }
}

void MonitorWindow::showCapture() {
  // Red while no capture runs, and while its file cannot be written.
  const bool writing = engine_.captureOn() && !engine_.captureFailing();
  setBackColor(captureNameBox, vbColor(writing ? colours::green : colours::red));
  const QString& problem = engine_.captureProblem();
  // The engine's problem text, when there is one, replaces the usual tip.
  captureNameBox->setToolTip(problem.isEmpty() ? QString(kCaptureTip) : problem);
}

void MonitorWindow::onCaptureNameChanged() {
  const std::string name = fileName(captureNameBox->text());
  engine_.setCaptureName(name);
  // The button's tip becomes the full path the capture will write, built from the working folder
  // and the new name.
  captureButton->setToolTip(QFile::decodeName(QByteArray::fromStdString(CaptureStream::capturePath(engine_.workingFolder(), name))));
}

void MonitorWindow::clearMonitor() {
  // The display is cleared only when flushing the ports succeeds.
  if (engine_.flushPorts()) engine_.clearDisplay();
}

void MonitorWindow::onLimitChanged() {
  // Rewriting the text raises textChanged again, so "30000" becomes "25000" and that second pass
  // sends 25000 to the engine. Values below 1 still pass while typing; onLimitLeft handles them.
  if (readNumber(latin1(limitBox->text())) > 25000) {
    limitBox->setText("25000");
    return;
  }
  engine_.setDisplayLimit(readNumber(latin1(limitBox->text())));
}

void MonitorWindow::onLimitLeft() {
  // Below the bounds means "no limit given": back to the default, not to 1.
  if (readNumber(latin1(limitBox->text())) < 1) limitBox->setText("25000");
}

// Each chunk's length counts its stamp plus its rendered bytes; when appending would exceed the
// limit of the chunk's own settings, the display is cleared first.
void MonitorWindow::showRecorded(const RecordedBatch& batch) {
  for (const RecordedChunk& chunk : batch.chunks) {
    const RecordSettings& settings = *chunk.settings;
    const std::string_view bytes = batch.bytes(chunk);
    const int64_t length = int64_t(chunk.stamp.size()) + renderedLength(*settings.table, bytes);
    if (displayOverflows(display->length(), length, settings.displayLimit)) display->clearAll();
    // Traffic to the application takes blackShape's colour; traffic to the device takes the
    // application colour stored with the chunk.
    const QColor colour = chunk.direction == Direction::ToApplication ? backColor(blackShape)
                                                                      : vbColor(settings.applicationColour);
    display->appendChunk(chunk.stamp, bytes, settings.table, length, colour, chunk.direction);
  }
}

// ---- the send line ----

bool MonitorWindow::pressSend(int index) { return sendText(index, sendBox->text()); }

bool MonitorWindow::sendText(int index, const QString& text) {
  // An empty text is refused without reaching the engine; otherwise the engine's answer is
  // returned after the ^...^ codes are expanded.
  if (text.isEmpty()) return false;
  return engine_.send(sendDirection(index), expandSendText(latin1(text)));
}

// ---- window ----

void MonitorWindow::toggleMaximized() {
  // The icon always shows what the next click will do: restore while maximized, maximize
  // otherwise.
  if (isMaximized()) {
    maximizeButton->setIcon(maximizePicture->icon());
    showNormal();
  } else {
    showMaximized();
    maximizeButton->setIcon(restorePicture->icon());
  }
}

// The click is passed to the hidden link, which holds kUpdateUrl.
void MonitorWindow::openUpdatePage() { updateLink->pressMouse(UrlLink::LeftButtonBit, 1, 1, 1); }

// ---- pauses and time stamps ----

void MonitorWindow::onPauseChanged(int i) {
  // The engine, the box's colour, the plug picture and the switch picture all follow the box's
  // checked state.
  const size_t side = size_t(i);
  const bool paused = pauseBoxes[side]->isChecked();
  engine_.setPaused(i, paused);
  setBackColor(pauseBoxes[side], paused ? vbColor(colours::red) : buttonFace());
  pausedPlugs[side]->setVisible(paused);
  pauseSwitches[side]->setPixmap(pausePicture(paused));
  // Pausing the second side runs pressPauseAll while allPausedLook_ is still off, so that nested
  // call also takes the pause-all branch. Unchecking one side later leaves the all-paused look on.
  if (pauseBoxes[0]->isChecked() && pauseBoxes[1]->isChecked()) pressPauseAll();
}

void MonitorWindow::togglePause(int i) {
  QCheckBox* box = pauseBoxes[size_t(i)];
  // Flipping the hidden box, rather than calling onPauseChanged, keeps the box and the engine in
  // step through its toggled signal.
  box->setChecked(!box->isChecked());
}

// Switches between the two looks: off unchecks both sides and restores green, the button faces,
// the normal backdrop and the pipe end; on checks both, turns them red and shows the paused
// backdrop. Checking an already-checked box emits nothing, so no extra onPauseChanged runs.
void MonitorWindow::pressPauseAll() {
  displayFrame->hide();
  footer->hide();
  if (allPausedLook_) {
    pauseBoxes[0]->setChecked(false);
    pauseBoxes[1]->setChecked(false);
    allPausedLook_ = false;
    setBackColor(pauseAllButton, vbColor(colours::green));
    for (QCheckBox* p : pauseBoxes) setBackColor(p, buttonFace());
    setBackground(backdrops[0]);
    pipeEnd->show();
  } else {
    pauseBoxes[0]->setChecked(true);
    pauseBoxes[1]->setChecked(true);
    allPausedLook_ = true;
    setBackColor(pauseAllButton, vbColor(colours::red));
    for (QCheckBox* p : pauseBoxes) setBackColor(p, vbColor(colours::red));
    setBackground(backdrops[1]);
    pipeEnd->hide();
  }
  displayFrame->show();
  footer->show();
}

void MonitorWindow::onTimeStampChanged() {
  engine_.setTimeStamps(timeStampSwitch->isChecked());
  // The "on" picture is moved onto the "off" picture's place, so both show in the same spot.
  timeStampPictures[1]->move(timeStampPictures[0]->pos());
  timeStampPictures[0]->setVisible(!timeStampSwitch->isChecked());
  timeStampPictures[1]->setVisible(timeStampSwitch->isChecked());
}

// Goes through the switch so that onTimeStampChanged updates the engine and the pictures.
void MonitorWindow::toggleTimeStamp() { timeStampSwitch->setChecked(!timeStampSwitch->isChecked()); }
