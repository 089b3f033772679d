/*
 * Builds the monitor window's controls at fixed designed places, resizes the parts that follow the
 * window, paints the backdrop, and turns keys, focus changes and clicks on watched child controls
 * into the window's handlers. The constructor runs the steps in order: build() creates every
 * widget and lays them out once, then the naming and connecting steps use those pointers, and last
 * the window pulls the engine's current status and panel texts. eventFilter serves the controls
 * that install it here and in the handlers; the view bar's filter sees each event first.
 */
#include "monitor/monitor_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QEvent>
#include <QFocusEvent>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QUrl>

#include "macros/macro_window.h"
#include "monitor/monitor_look.h"
#include "util/widgets/artwork.h"
#include "util/widgets/clickable_picture.h"
#include "util/widgets/url_link.h"
#include "util/widgets/look.h"

using namespace msm;
using namespace msm::monitorlook;

const char* const MonitorWindow::kUpdateUrl = "https://www.marloserialmonitor.example/";


// Each step after build() relies on the pointers it creates. The closing loops run after the
// handlers are connected, so filling the boxes from the engine is guarded by showingEngine_ and
// nothing is pushed back; they show both sides' status and every Field from the first through
// VirtualName.
MonitorWindow::MonitorWindow(Engine& engine, QWidget* topWindow, QWidget* parent)
    : QWidget(parent), engine_(engine), topWindow_(topWindow) {
  build();
  nameControls();
  connectHandlers();
  connectEngine();
  nameViewControls();
  connectViews();
  for (int side = 0; side < 2; ++side) showStatus(side);
  for (int f = 0; f <= int(Engine::Field::VirtualName); ++f) showPanelText(Engine::Field(f));
}

// macroWindow_ is a QPointer, so data() is null once the macro window has discarded itself, and
// deleting null does nothing. It is deleted here, while this window's members still exist.
MonitorWindow::~MonitorWindow() {
  // It sends through this window's send line.
  delete macroWindow_.data();
}

void MonitorWindow::build() {
  setWindowTitle("Monitor   www.marloserialmonitor.example  ");
  // No title-bar buttons and no system menu: the top window ends the run.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  QFont controlsFont = font();
  controlsFont.setPointSizeF(8.25);
  // The captions were laid out for a narrow face; a wider one is drawn a
  // little condensed so that they fit their designed boxes.
  controlsFont.setStretch(QFont::SemiCondensed);
  setFont(controlsFont);
  // With no top window, the minimum width is zero and only the minimum height applies.
  const int topWidth = topWindow_ ? topWindow_->width() : 0;
  setMinimumSize(topWidth, tw(kMinHeightTw));
  // The starting width is the designed width, or the top window's width when that is wider.
  resize(std::max(tw(8220), topWidth), tw(6510));

  // Hidden; it only holds the pointing-hand cursor that the clickable pictures copy from it.
  handPointerHolder = new QLabel("ICO_POINTER", this);
  handPointerHolder->setCursor(Qt::PointingHandCursor);
  handPointerHolder->hide();

  buildPanel();
  buildPauses();
  buildDisplayFrame();
  buildViewBar();

  // The visible button shows the icon of one of the two hidden picture buttons; toggleMaximized
  // swaps between them.
  maximizeButton = place(new QPushButton(this), 7905, 1920, 240, 255);
  maximizePicture = place(new QPushButton(this), 7395, 1965, 240, 255);
  restorePicture = place(new QPushButton(this), 7635, 1965, 240, 255);
  art::setFace(maximizePicture, "maximize");
  art::setFace(restorePicture, "restore");
  for (QPushButton* b : {maximizeButton, maximizePicture, restorePicture}) b->setToolTip(kMaxMinTip);
  maximizePicture->hide();
  restorePicture->hide();
  // The icon size is copied along with the icon so that the face matches the hidden picture's.
  maximizeButton->setIconSize(maximizePicture->iconSize());
  maximizeButton->setIcon(maximizePicture->icon());

  // A click here reaches openUpdatePage, which passes it to the hidden updateLink.
  updatePicture = place(new ClickablePicture(this), 6855, 1365, 780, 630);
  art::setPicture(updatePicture, "update");
  updatePicture->setCursor(handPointerHolder->cursor());
  updatePicture->setToolTip("www.marloserialmonitor.example");
  updateLink = place(new UrlLink(this), 7140, 1380, 1080, 315);
  updateLink->setText("UPDATE ???");
  updateLink->setUrl(kUpdateUrl);
  updateLink->hide();
  // The negative left puts the picture slightly past the window's left edge.
  lineSettingsPicture = place(new QLabel(this), -30, 1245, 1950, 450);
  art::setPicture(lineSettingsPicture, "line_settings");
  monitorTag = place(new QLabel(this), 45, 1815, 1800, 150);
  art::setPicture(monitorTag, "monitor_tag");

  buildFooter();

  // Hidden palette shapes; showRecorded reads blackShape's colour for traffic going to the
  // application.
  greenShape = paletteShape(this, colours::green);
  redShape = paletteShape(this, colours::red);
  blackShape = paletteShape(this, colours::black);

  // Last, because it resizes the display frame, the display, the send line and the footer built
  // above.
  layOut();
}

void MonitorWindow::buildPanel() {
  // Application side.
  virtualNameBox = place(new QComboBox(this), 195, 420, 1020, 315);
  // Editable, but NoInsert means a typed name never becomes a list item.
  virtualNameBox->setEditable(true);
  virtualNameBox->setInsertPolicy(QComboBox::NoInsert);
  for (int i = 1; i <= 10; ++i) virtualNameBox->addItem(QString("COM%1").arg(i));
  // The starting text is not one of the COM1 to COM10 items, so no item matches it.
  virtualNameBox->setEditText("COMx");
  virtualNameBox->setToolTip("Virtual Serial Port");
  virtualNameButton = place(new QPushButton(this), 1215, 435, 120, 270);
  setBackColor(virtualNameButton, vbColor(kWindowFrame));
  // Index 1 is the virtual port's label and index 0 the device's, matching showStatus(side).
  statusLabels[1] = place(statusLabel(this), 1350, 420, 1635, 315);
  statusLabels[1]->setToolTip("Status for Virtual Serial Port COMx");
  applicationColourBar = place(new QFrame(this), 1365, 630, 1605, 105);
  setBackColor(applicationColourBar, vbColor(colours::blue));
  // One left per entry of kVspColours, in the same order; chooseApplicationColour uses the same
  // index for the bar and the engine.
  const int colourLefts[6] = {2160, 2295, 2430, 2550, 2670, 2805};
  for (int i = 0; i < 6; ++i) {
    colourButtons[i] = place(new QPushButton(this), colourLefts[i], 750, 120, 195);
    colourButtons[i]->setFlat(true);
    setBackColor(colourButtons[i], vbColor(kVspColours[i]));
    colourButtons[i]->setToolTip("Virtual Serial Port data Color");
  }
  dsrSwitch = place(new QCheckBox("DSR", this), 195, 735, 720, 225);
  dsrSwitch->setToolTip("Data Set Ready");
  ctsSwitch = place(new QCheckBox("CTS", this), 960, 735, 645, 225);
  ctsSwitch->setToolTip("Clear to Send");

  // Device side.
  comLabel = new QLabel("COM", this);
  // Moved rather than placed: adjustSize below sizes it to the bold text.
  comLabel->move(tw(5205), tw(480));
  QFont bold = comLabel->font();
  bold.setBold(true);
  comLabel->setFont(bold);
  comLabel->adjustSize();
  // The label stands on the dark backdrop.
  setTextColour(comLabel, Qt::white);
  portNumberBox = place(new QLineEdit("1", this), 5610, 420, 345, 315);
  portNumberBox->setToolTip("Device Port Number");
  statusLabels[0] = place(statusLabel(this), 5955, 420, 2010, 315);
  statusLabels[0]->setToolTip("Status device COMx");
  deviceBar = place(new QFrame(this), 5970, 630, 1980, 105);
  setBackColor(deviceBar, vbColor(colours::black));
  dtrSwitch = place(new QCheckBox("DTR", this), 6585, 735, 720, 225);
  dtrSwitch->setToolTip("Data Terminal Ready");
  rtsSwitch = place(new QCheckBox("RTS", this), 7320, 735, 645, 225);
  rtsSwitch->setToolTip("Request to Send");
  for (QCheckBox* box : {dsrSwitch, ctsSwitch, dtrSwitch, rtsSwitch}) {
    fillBackground(box, vbColor(kLightGrey));
    setTextColour(box, Qt::black);
  }
  inputLamps = place(new InputLamps(engine_, this), 6105, 1005, 1950, 255);
  settlePicture = place(new QLabel(this), 5145, 735, 660, 105);
  art::setPicture(settlePicture, "settle");
  settleSlider = place(new QScrollBar(Qt::Horizontal, this), 5010, 840, 960, 135);
  // The slider's range starts at 1, and the label beside it starts at the same value.
  settleSlider->setRange(1, 1000);
  settleSlider->setValue(1);
  settleValueLabel = place(new QLabel("1", this), 5955, 750, 525, 225);
  settleValueLabel->setAlignment(Qt::AlignCenter);
  settleValueLabel->setFrameShape(QFrame::Box);
  setBackColor(settleValueLabel, buttonFace());
  settleValueLabel->setToolTip("Interval in milliseconds for the capture file change of RX: line");

  // Line settings row.
  baudBox = place(new QComboBox(this), 2025, 1455, 1050, 315);
  parityBox = place(new QComboBox(this), 3165, 1455, 780, 315);
  dataBitsBox = place(new QComboBox(this), 4305, 1455, 795, 315);
  stopBitsBox = place(new QComboBox(this), 5355, 1455, 810, 315);
  // Designed texts shown until load() refills each list and sets its default.
  const char* designed[4] = {"9600", "N", "8", "1.5"};
  QComboBox* rowBoxes[4] = {baudBox, parityBox, dataBitsBox, stopBitsBox};
  for (int i = 0; i < 4; ++i) {
    rowBoxes[i]->setEditable(true);
    rowBoxes[i]->setInsertPolicy(QComboBox::NoInsert);
    rowBoxes[i]->setEditText(designed[i]);
  }
}

void MonitorWindow::buildPauses() {
  // Kept for pausePicture(), which onPauseChanged uses to swap the switch's picture.
  pauseNormal_ = art::picture("pause", QSize(tw(375), tw(360)));
  pausePressed_ = art::picture("pause_pressed", QSize(tw(375), tw(360)));

  // The backdrops stay hidden; setBackground copies one's pixmap, and paintEvent draws that copy.
  backdrops[0] = new QLabel(this);
  backdrops[1] = new QLabel(this);
  for (int i = 0; i < 2; ++i) {
    backdrops[i]->resize(tw(8220), tw(1980));
    art::setPicture(backdrops[i], i == 0 ? "backdrop" : "backdrop_paused");
    backdrops[i]->hide();
  }
  setBackground(backdrops[0]);

  // Index 1, the application side, sits on the left and index 0, the device side, on the right, as
  // in the panel.
  pauseSwitches[1] = place(new QLabel(this), 3060, 450, 375, 360);
  pausedPlugs[1] = place(new QLabel(this), 3495, 435, 570, 345);
  pauseSwitches[0] = place(new QLabel(this), 4740, 450, 375, 360);
  pausedPlugs[0] = place(new QLabel(this), 4155, 435, 525, 345);
  for (int i = 0; i < 2; ++i) {
    art::setPicture(pausedPlugs[i], "db9");
    pausedPlugs[i]->hide();
    pauseSwitches[i]->setPixmap(pauseNormal_);
    pauseSwitches[i]->setCursor(handPointerHolder->cursor());
    pauseSwitches[i]->installEventFilter(this);
    // Hidden check boxes hold each side's pause state; their toggled signal drives onPauseChanged,
    // and clicks on the switch pictures only flip them.
    pauseBoxes[i] = new QCheckBox(this);
    pauseBoxes[i]->hide();
    setBackColor(pauseBoxes[i], buttonFace());
  }
  pauseBoxes[0]->setToolTip("Pause device COMx");
  pauseBoxes[1]->setToolTip("Pause Virtual Serial Port");
  // Hidden; its background colour records the all-paused look that pressPauseAll sets.
  pauseAllButton = new QPushButton("II", this);
  pauseAllButton->hide();
  pauseAllButton->setToolTip("Pause All communication");
  setBackColor(pauseAllButton, vbColor(colours::green));
  // No picture of its own: the background's switch shows through.
  pauseAllArea = place(new QLabel(this), 3825, -15, 540, 585);
  pauseAllArea->setCursor(handPointerHolder->cursor());
  pauseAllArea->installEventFilter(this);
  pipeEnd = place(new QLabel(this), 4065, 1845, 180, 270);
  art::setPicture(pipeEnd, "pipe_end");
}

void MonitorWindow::buildDisplayFrame() {
  displayFrame = place(new QFrame(this), 0, 1980, 8205, 3945);
  displayFrame->setFrameShape(QFrame::StyledPanel);
  fillBackground(displayFrame, buttonFace());
  // A child of the frame, so these coordinates are relative to the frame, not to the window.
  display = place(new TrafficDisplay(displayFrame), 15, 525, 8145, 3375);
  captureButton = place(new QPushButton("Capture", displayFrame), 60, 180, 1080, 330);
  art::setFace(captureButton, "capture");
  captureButton->setToolTip("Capture port activity in a .log file");
  captureNameBox = place(new QLineEdit("Capture_file", displayFrame), 1170, 225, 1935, 285);
  setBackColor(captureNameBox, vbColor(colours::red));
  captureNameBox->setToolTip(kCaptureTip);
  // The filter swallows a typed '.' in this box.
  captureNameBox->installEventFilter(this);
  timeStampSwitch = place(new QCheckBox("      TimeStamp", displayFrame), 3210, 255, 1410, 225);
  // Two pictures for the time-stamp switch; onTimeStampChanged moves the second onto the first's
  // place and shows only one.
  timeStampPictures[0] = place(new QLabel(displayFrame), 3420, 165, 315, 345);
  timeStampPictures[1] = place(new QLabel(displayFrame), 4035, 165, 315, 345);
  art::setPicture(timeStampPictures[0], "timestamp_off");
  art::setPicture(timeStampPictures[1], "timestamp_on");
  timeStampPictures[1]->hide();
  for (QLabel* p : timeStampPictures) {
    p->setCursor(handPointerHolder->cursor());
    p->installEventFilter(this);
  }
  limitLabel = place(new QLabel("Max Buf. Chars:", displayFrame), 4875, 270, 1170, 285);
  limitLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  limitLabel->setToolTip("Max Buffer Characters");
  limitBox = place(new QLineEdit("25000", displayFrame), 6045, 240, 615, 285);
  limitBox->setToolTip("The Maximum Characters before clear Monitor Screen (1 to 25000)");
  // The filter hands the box's focus-out to onLimitLeft.
  limitBox->installEventFilter(this);
  clearButton = place(new QPushButton("Clear", displayFrame), 6675, 210, 1470, 330);
  art::setFace(clearButton, "clear");
  clearButton->setToolTip("Clear monitor");
  lightGreenShape = paletteShape(displayFrame, colours::lightGreen);
  // The frame's text colour is its own (it has no caption); what stands in
  // it keeps the usual text colour.
  const QColor usualText = QApplication::palette().color(QPalette::WindowText);
  setTextColour(displayFrame, vbColor(colours::blue));
  // Only direct children get the usual text colour back; deeper widgets are left to their parents'
  // palettes.
  for (QWidget* w : displayFrame->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    setTextColour(w, usualText);
}

void MonitorWindow::buildFooter() {
  // No geometry here: layOut pins the footer to the window's bottom.
  footer = new QFrame(this);
  fillBackground(footer, vbColor(kFooterColour));
  macroButton = place(new QPushButton("Macro", footer), 30, 195, 870, 300);
  art::setFace(macroButton, "macro");
  sendBox = place(new QLineEdit(footer), 915, 60, 4300, 300);
  sendBox->setToolTip("String to SEND.  To send special car use this syntax:  ^13^ = Enter (ASCII 13)");
  // Index 0 sends to the application; its caption is replaced by updateApplicationCaptions once
  // the name is known.
  sendButtons[0] = place(new QPushButton("Send to Application COM10", footer), 5190, 30, 2820, 300);
  sendButtons[0]->setToolTip("Send string to application (Virtual Serial Port)");
  sendButtons[1] = place(new QPushButton("Send to Device COM1", footer), 5190, 375, 2820, 300);
  sendButtons[1]->setToolTip("Send string to Device COMx");
  for (QPushButton* b : sendButtons) {
    QFont f = b->font();
    f.setBold(true);
    b->setFont(f);
  }
  sendHint =
      place(new QLabel("To send special character:  ^13^ or ^0Dh^ or ^1101b^ = Enter (ASCII 13)", footer),
            915, 390, 4300, 285);
  setTextColour(sendHint, QApplication::palette().color(QPalette::HighlightedText));
  // A small print, so that the whole reminder fits beside the send buttons.
  QFont small = sendHint->font();
  small.setPointSizeF(7);
  small.setStretch(QFont::Condensed);
  sendHint->setFont(small);
}

void MonitorWindow::setBackground(const QLabel* picture) {
  // The rest colour is the picture's bottom-right pixel, or the button face when the picture is
  // null; update() repaints with both.
  background_ = picture->pixmap();
  const QImage image = background_.toImage();
  backgroundRest_ = image.isNull() ? buttonFace() : image.pixelColor(image.width() - 1, image.height() - 1);
  update();
}

// ---- layout and events ----

void MonitorWindow::layOut() {
  // The rules are in twips of the window's size; the panel and the bars keep
  // their designed places.
  const int W = width();
  const int H = height();
  // The max(0, ...) clamps keep sizes from going negative when the window is shorter than the
  // designed top part.
  displayFrame->resize(W - tw(100), std::max(0, H - displayFrame->y() - tw(400)));
  display->resize(std::max(0, displayFrame->width() - tw(100)), std::max(0, displayFrame->height() - tw(1050)));
  // Both send buttons get the same left edge, computed from the window's width and their own
  // width, so they stay stacked.
  for (QPushButton* b : sendButtons) b->move(W - tw(5850) + b->width(), b->y());
  sendBox->resize(std::max(0, W - tw(3920)), sendBox->height());
  // The maximize button keeps a fixed distance from the right edge.
  maximizeButton->move(W - tw(400), maximizeButton->y());
  footer->setGeometry(0, H - tw(kFooterHeightTw), W, tw(kFooterHeightTw));
  // Last, so the view bar and hex view follow the display's new size.
  layOutViews();
}

// A size below the minimum is pushed back up and not laid out; the resize that follows raises
// another resizeEvent, which passes the check and lays out.
void MonitorWindow::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  const int topWidth = topWindow_ ? topWindow_->width() : 0;
  if (width() < topWidth || height() < tw(kMinHeightTw)) {
    resize(std::max(width(), topWidth), std::max(height(), tw(kMinHeightTw)));
    return;
  }
  layOut();
}

void MonitorWindow::paintEvent(QPaintEvent*) {
  // The picture covers the panel; the rest of the window continues its
  // bottom-right colour.
  QPainter painter(this);
  // The fill goes first so the picture, drawn at the origin, covers the panel and the fill shows
  // only beyond it.
  painter.fillRect(rect(), backgroundRest_);
  painter.drawPixmap(0, 0, background_);
}

void MonitorWindow::closeEvent(QCloseEvent* e) {
  // No close box: the run ends only with the top window.
  e->ignore();
}

// Returning true consumes the event; the view bar's filter has the first chance at each one.
bool MonitorWindow::eventFilter(QObject* watched, QEvent* event) {
  if (filterViewEvent(watched, event)) return true;
  switch (event->type()) {
    case QEvent::KeyPress: {
      auto* k = static_cast<QKeyEvent*>(event);
      // Character keys in these boxes are swallowed, so only a choice from the list changes them;
      // arrows and other keys that produce no text still pass.
      for (QComboBox* box : {parityBox, dataBitsBox, stopBitsBox, virtualNameBox})
        if ((watched == box || watched == box->lineEdit()) && producesCharacter(k)) return true;
      if (watched == captureNameBox && k->text() == ".") return true;
      break;
    }
    // Focus leaving for a popup or for another program is ignored; the event is never consumed, so
    // the box still loses focus normally.
    case QEvent::FocusOut:
      if (!leftForThisProgram(event)) break;
      if (watched == portNumberBox) emit portNumberLeft();
      if (watched == limitBox) onLimitLeft();
      break;
    // The release must fall inside the watched widget's own rectangle, so a press dragged off the
    // picture does nothing.
    case QEvent::MouseButtonRelease: {
      auto* m = static_cast<QMouseEvent*>(event);
      auto* w = qobject_cast<QWidget*>(watched);
      // A click is a press and a release over the same picture.
      if (m->button() != Qt::LeftButton || !w || !w->rect().contains(m->position().toPoint())) break;
      for (int i = 0; i < 2; ++i)
        if (watched == pauseSwitches[size_t(i)]) {
          togglePause(i);
          return true;
        }
      if (watched == pauseAllArea) {
        pressPauseAll();
        return true;
      }
      if (watched == timeStampPictures[0] || watched == timeStampPictures[1]) {
        toggleTimeStamp();
        return true;
      }
      break;
    }
    default:
      break;
  }
  // Events not handled above go to the base filter.
  return QWidget::eventFilter(watched, event);
}
