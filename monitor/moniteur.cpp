#include "monitor/moniteur.h"

#include <QDateTime>
#include <QEvent>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QResizeEvent>

#include "core/capture.h"
#include "core/comm.h"
#include "core/globals.h"
#include "core/vsport.h"
#include "monitor/look.h"
#include "monitor/top_window.h"
#include "util/numbers.h"

using namespace msm;

namespace {

constexpr int kMinHeightTw = 3570;
constexpr uint32_t kButtonFace = 0x00F0F0F0;  // the system's button face
constexpr uint32_t kLightGrey = 0x00D2D2D2;
const uint32_t kVspColours[6] = {0x00FF0000, 0x000000FF, 0x000080FF, 0x00808080, 0x00FF00FF, 0x0000C000};

QRect twRect(int l, int t, int w, int h) { return QRect(tw(l), tw(t), tw(w), tw(h)); }

template <class W>
W* place(W* w, int l, int t, int width, int height) {
  w->setGeometry(twRect(l, t, width, height));
  return w;
}

QLabel* statusLabel(QWidget* parent) {
  auto* l = new QLabel("PORT CLOSE", parent);
  l->setAlignment(Qt::AlignCenter);
  l->setFrameShape(QFrame::Box);
  QFont f = l->font();
  f.setBold(true);
  l->setFont(f);
  setBackColor(l, vbColor(colours::LIGHT_RED));
  return l;
}

QFrame* paletteShape(QWidget* parent, uint32_t colour) {
  auto* f = new QFrame(parent);
  setBackColor(f, vbColor(colour));
  f->hide();
  return f;
}

// Keys that produce a character (Backspace, Enter and Escape included).
bool producesCharacter(const QKeyEvent* k) {
  return !k->text().isEmpty() || k->key() == Qt::Key_Backspace || k->key() == Qt::Key_Return ||
         k->key() == Qt::Key_Enter || k->key() == Qt::Key_Escape;
}

}  // namespace

Moniteur::Moniteur(TopWindow* top, QWidget* parent) : QWidget(parent), top_(top) {
  build();
}

Moniteur::~Moniteur() = default;

void Moniteur::build() {
  setWindowTitle("Monitor   www.marloserialmonitor.example  ");
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  QFont controlsFont = font();
  controlsFont.setPointSizeF(8.25);
  setFont(controlsFont);
  resize(tw(8220), tw(6510));

  // Application side.
  LST_VSP_NO = place(new QComboBox(this), 195, 420, 1020, 315);
  LST_VSP_NO->setEditable(true);
  for (int i = 1; i <= 10; ++i) LST_VSP_NO->addItem(QString("COM%1").arg(i));
  LST_VSP_NO->setEditText("COMx");
  LST_VSP_NO->setToolTip("Virtual Serial Port");
  B_MAN_VIRT_PORT = place(new QPushButton(this), 1215, 435, 120, 270);
  setBackColor(B_MAN_VIRT_PORT, vbColor(0x00000000));
  B_MAN_VIRT_PORT->setToolTip("Enter the Virtual COM PORT manually");
  PORT_MSG[1] = place(statusLabel(this), 1350, 420, 1635, 315);
  PORT_MSG[1]->setToolTip("Status for Virtual Serial Port COMx");
  FR_VSP = place(new QFrame(this), 1365, 630, 1605, 105);
  setBackColor(FR_VSP, vbColor(colours::BLUE));
  const int colourLefts[6] = {2160, 2295, 2430, 2550, 2670, 2805};
  for (int i = 0; i < 6; ++i) {
    B_VSP_COLOR[i] = place(new QPushButton(this), colourLefts[i], 750, 120, 195);
    B_VSP_COLOR[i]->setFlat(true);
    setBackColor(B_VSP_COLOR[i], vbColor(kVspColours[i]));
    B_VSP_COLOR[i]->setToolTip("Virtual Serial Port data Color");
    connect(B_VSP_COLOR[i], &QPushButton::clicked, this,
            [this, i] { setBackColor(FR_VSP, backColor(B_VSP_COLOR[i])); });
  }
  SW_DSR_VIRT = place(new QCheckBox("DSR", this), 195, 735, 720, 225);
  SW_DSR_VIRT->setToolTip("Data Set Ready");
  SW_CTS_VIRT = place(new QCheckBox("CTS", this), 960, 735, 645, 225);
  SW_CTS_VIRT->setToolTip("Clear to Send");

  // Device side.
  Label1_0 = new QLabel("COM", this);
  Label1_0->move(tw(5205), tw(480));
  QFont bold = Label1_0->font();
  bold.setBold(true);
  Label1_0->setFont(bold);
  INP_COMM = place(new QLineEdit("1", this), 5610, 420, 345, 315);
  INP_COMM->setToolTip("Device Port Number");
  PORT_MSG[0] = place(statusLabel(this), 5955, 420, 2010, 315);
  PORT_MSG[0]->setToolTip("Status device COMx");
  Shape1 = place(new QFrame(this), 5970, 630, 1980, 105);
  setBackColor(Shape1, vbColor(colours::NOIR));
  SW_DTR_COM = place(new QCheckBox("DTR", this), 6585, 735, 720, 225);
  SW_DTR_COM->setToolTip("Data Terminal Ready");
  SW_RTS_COM = place(new QCheckBox("RTS", this), 7320, 735, 645, 225);
  SW_RTS_COM->setToolTip("Request to Send");
  for (QCheckBox* box : {SW_DSR_VIRT, SW_CTS_VIRT, SW_DTR_COM, SW_RTS_COM})
    setBackColor(box, vbColor(kLightGrey));
  PIC_SERIAL_TIMEOUT = place(new QLabel(this), 5145, 735, 660, 105);
  SCROLL_COMM_TIMEOUT = place(new QScrollBar(Qt::Horizontal, this), 5010, 840, 960, 135);
  SCROLL_COMM_TIMEOUT->setRange(1, 1000);
  SCROLL_COMM_TIMEOUT->setValue(1);
  AFF_SERIAL_TIMEOUT = place(new QLabel("1", this), 5955, 750, 525, 225);
  AFF_SERIAL_TIMEOUT->setAlignment(Qt::AlignCenter);
  AFF_SERIAL_TIMEOUT->setFrameShape(QFrame::Box);
  AFF_SERIAL_TIMEOUT->setToolTip("Interval in milliseconds for the capture file change of RX: line");

  // Line settings row.
  AFF_BAUDS = place(new QComboBox(this), 2025, 1455, 1050, 315);
  AFF_PARITY = place(new QComboBox(this), 3165, 1455, 780, 315);
  AFF_BIT_LENG = place(new QComboBox(this), 4305, 1455, 795, 315);
  AFF_STOP_BIT = place(new QComboBox(this), 5355, 1455, 810, 315);
  const char* designed[4] = {"9600", "N", "8", "1.5"};
  QComboBox* rowBoxes[4] = {AFF_BAUDS, AFF_PARITY, AFF_BIT_LENG, AFF_STOP_BIT};
  for (int i = 0; i < 4; ++i) {
    rowBoxes[i]->setEditable(true);
    rowBoxes[i]->setInsertPolicy(QComboBox::NoInsert);
    rowBoxes[i]->setEditText(designed[i]);
  }

  // Pauses.
  PIC_PAUSE[1] = place(new QLabel(this), 3060, 450, 375, 360);
  PIC_DB9[1] = place(new QLabel(this), 3495, 435, 570, 345);
  PIC_PAUSE[0] = place(new QLabel(this), 4740, 450, 375, 360);
  PIC_DB9[0] = place(new QLabel(this), 4155, 435, 525, 345);
  for (int i = 0; i < 2; ++i) {
    PIC_DB9[i]->hide();
    PIC_PAUSE[i]->setCursor(Qt::PointingHandCursor);
    PIC_PAUSE[i]->installEventFilter(this);
    PAUSE[i] = new QCheckBox(this);
    PAUSE[i]->hide();
  }
  PAUSE[0]->setToolTip("Pause device COMx");
  PAUSE[1]->setToolTip("Pause Virtual Serial Port");
  PAUSE_ALL = new QPushButton("II", this);
  PAUSE_ALL->hide();
  PAUSE_ALL->setToolTip("Pause All communication");
  setBackColor(PAUSE_ALL, vbColor(colours::VERT));
  PIC_PAUSE_ALL = place(new QLabel(this), 3825, -15, 540, 585);
  PIC_PAUSE_ALL->setCursor(Qt::PointingHandCursor);
  PIC_PAUSE_ALL->setToolTip("Pause All communication");
  PIC_PAUSE_ALL->installEventFilter(this);
  PIC_PIPE_END = place(new QLabel(this), 4065, 1845, 180, 270);

  // Display frame.
  FR_MONITOR = place(new QFrame(this), 0, 1980, 8205, 3945);
  FR_MONITOR->setFrameShape(QFrame::StyledPanel);
  ECRALL = place(new TrafficDisplay(FR_MONITOR), 15, 525, 8145, 3375);
  BOUT_CAPTURE = place(new QPushButton("Capture", FR_MONITOR), 60, 180, 1080, 330);
  BOUT_CAPTURE->setToolTip("Capture port activity in a .log file");
  CAPTURE = place(new QLineEdit("Capture_file", FR_MONITOR), 1170, 225, 1935, 285);
  setBackColor(CAPTURE, vbColor(colours::ROUGE));
  CAPTURE->setToolTip("File name for Capture *If the name contain [PLAIN] all tags is remove.");
  CAPTURE->installEventFilter(this);
  TIM_COMMIT = new QTimer(this);
  SW_TIMESTAMP = place(new QCheckBox("      TimeStamp", FR_MONITOR), 3210, 255, 1410, 225);
  PIC_TIMESTAMP[0] = place(new QLabel(FR_MONITOR), 3420, 165, 315, 345);
  PIC_TIMESTAMP[1] = place(new QLabel(FR_MONITOR), 4035, 165, 315, 345);
  PIC_TIMESTAMP[1]->hide();
  for (QLabel* p : PIC_TIMESTAMP) {
    p->setCursor(Qt::PointingHandCursor);
    p->installEventFilter(this);
  }
  L = place(new QLabel("Max Buf. Chars:", FR_MONITOR), 4875, 270, 1170, 285);
  L->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  L->setToolTip("Max Buffer Characters");
  NB_LIGNE = place(new QLineEdit("25000", FR_MONITOR), 6045, 240, 615, 285);
  NB_LIGNE->setToolTip("The Maximum Characters before clear Monitor Screen (1 to 25000)");
  NB_LIGNE->installEventFilter(this);
  FLUSH_ALL = place(new QPushButton("Clear", FR_MONITOR), 6675, 210, 1470, 330);
  FLUSH_ALL->setToolTip("Clear monitor");
  VERTP = paletteShape(FR_MONITOR, colours::VERTP);

  B_MAX_MIN = place(new QPushButton(this), 7905, 1920, 240, 255);
  B_MAX_MIN->setToolTip("Maximized Windows");

  // Footer with the send line.
  PIC_FOOTER = new QFrame(this);
  setBackColor(PIC_FOOTER, vbColor(0x00300032));
  B_MACRO = place(new QPushButton("Macro", PIC_FOOTER), 30, 195, 870, 300);
  TXT_SEND = place(new QLineEdit(PIC_FOOTER), 915, 60, 4300, 300);
  TXT_SEND->setToolTip("String to SEND.  To send special car use this syntax:  ^13^ = Enter (ASCII 13)");
  SEND[0] = place(new QPushButton("Send to Application COM10", PIC_FOOTER), 5190, 30, 2820, 300);
  SEND[0]->setToolTip("Send string to application (Virtual Serial Port)");
  SEND[1] = place(new QPushButton("Send to Device COM1", PIC_FOOTER), 5190, 375, 2820, 300);
  SEND[1]->setToolTip("Send string to Device COMx");
  for (QPushButton* b : SEND) {
    QFont f = b->font();
    f.setBold(true);
    b->setFont(f);
  }
  Label4 = place(new QLabel("To send special character:  ^13^ or ^0Dh^ or ^1101b^ = Enter (ASCII 13)", PIC_FOOTER),
                 915, 390, 4300, 285);
  QPalette lp = Label4->palette();
  lp.setColor(QPalette::WindowText, palette().color(QPalette::HighlightedText));
  Label4->setPalette(lp);

  VERT = paletteShape(this, colours::VERT);
  ROUGE = paletteShape(this, colours::ROUGE);
  NOIR = paletteShape(this, colours::NOIR);

  // Keys these boxes refuse: the values come from their lists.
  for (QComboBox* box : {AFF_PARITY, AFF_BIT_LENG, AFF_STOP_BIT, LST_VSP_NO}) {
    box->installEventFilter(this);
    box->lineEdit()->installEventFilter(this);
  }
  INP_COMM->installEventFilter(this);

  // Handlers.
  connect(AFF_BAUDS, &QComboBox::editTextChanged, this, [this] { top_->INIT_SERIAL_DIRECT(); });
  for (QComboBox* box : rowBoxes)
    connect(box, &QComboBox::activated, this, [this] { top_->INIT_SERIAL_DIRECT(); });
  connect(INP_COMM, &QLineEdit::textChanged, this, &Moniteur::INP_COMM_Change);
  connect(LST_VSP_NO, &QComboBox::editTextChanged, this, &Moniteur::LST_VSP_NO_Change);
  connect(LST_VSP_NO, &QComboBox::activated, this, &Moniteur::LST_VSP_NO_Click);
  connect(B_MAN_VIRT_PORT, &QPushButton::clicked, this, [this] {
    auto* dialog = new QInputDialog(this);
    dialog->setWindowTitle("Virtual COM PORT manually");
    dialog->setLabelText("Enter the Virtual COM PORT (Example: COM33)");
    dialog->setTextValue("");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QInputDialog::finished, this, [this, dialog](int result) {
      B_MAN_VIRT_PORT_Click(result == QDialog::Accepted ? dialog->textValue() : QString());
    });
    dialog->open();
  });
  connect(SW_DTR_COM, &QCheckBox::toggled, this, [this](bool on) { top_->comm().setDTREnable(on); });
  connect(SW_RTS_COM, &QCheckBox::toggled, this, [this](bool on) { top_->comm().setRTSEnable(on); });
  connect(SW_DSR_VIRT, &QCheckBox::toggled, this, [this](bool on) { top_->vsport().SetDSR(on); });
  connect(SW_CTS_VIRT, &QCheckBox::toggled, this, [this](bool on) { top_->vsport().SetCTS(on); });
  connect(SCROLL_COMM_TIMEOUT, &QScrollBar::valueChanged, this, [this](int v) {
    top_->setPollInterval(v);
    AFF_SERIAL_TIMEOUT->setText(QString::number(v));
  });
  for (int i = 0; i < 2; ++i) connect(PAUSE[i], &QCheckBox::toggled, this, [this, i] { PAUSE_Click(i); });
  connect(PAUSE_ALL, &QPushButton::clicked, this, &Moniteur::PAUSE_ALL_Click);
  connect(SW_TIMESTAMP, &QCheckBox::toggled, this, &Moniteur::SW_TIMESTAMP_Click);
  connect(BOUT_CAPTURE, &QPushButton::clicked, this, &Moniteur::BOUT_CAPTURE_Click);
  connect(CAPTURE, &QLineEdit::textChanged, this, [this] {
    BOUT_CAPTURE->setToolTip(QString::fromLatin1(CaptureStream::CAPTURE_PATH(top_->AFF_DIR(), textOf(CAPTURE))));
  });
  connect(TIM_COMMIT, &QTimer::timeout, this, &Moniteur::TIM_COMMIT_Timer);
  connect(FLUSH_ALL, &QPushButton::clicked, this, &Moniteur::FLUSH_ALL_Click);
  connect(ECRALL, &TrafficDisplay::doubleClicked, ECRALL, &TrafficDisplay::clearAll);
  connect(NB_LIGNE, &QLineEdit::textChanged, this, [this] {
    if (READ_NUM(textOf(NB_LIGNE)) > 25000) NB_LIGNE->setText("25000");
  });
  connect(B_MAX_MIN, &QPushButton::clicked, this, [this] {
    if (isMaximized())
      showNormal();
    else
      showMaximized();
  });
  layOut();
}

std::string Moniteur::textOf(const QComboBox* box) const { return box->currentText().toLatin1().toStdString(); }
std::string Moniteur::textOf(const QLineEdit* box) const { return box->text().toLatin1().toStdString(); }
void Moniteur::setText(QComboBox* box, const std::string& text) { box->setEditText(QString::fromLatin1(text)); }

std::string Moniteur::deviceSettingsText() const {
  std::string parity = textOf(AFF_PARITY);
  return textOf(AFF_BAUDS) + "," + parity.substr(0, 1) + "," + textOf(AFF_BIT_LENG) + "," + textOf(AFF_STOP_BIT);
}

void Moniteur::fillList(QComboBox* box, const QStringList& items, const QString& defaultText) {
  // Refilling the list is not a change of the text; only the default is.
  const QString before = box->currentText();
  box->blockSignals(true);
  box->clear();
  box->addItems(items);
  box->setEditText(before);
  box->blockSignals(false);
  box->setEditText(defaultText);
}

void Moniteur::load() {
  BOUT_CAPTURE->setToolTip(QString::fromLatin1(top_->AFF_DIR()));
  LST_VSP_NO->setEditText("COM10");
  LST_VSP_NO_Click();
  INP_COMM_Change();
  fillList(AFF_BAUDS, {"110", "300", "1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"}, "9600");
  fillList(AFF_PARITY, {"N", "E", "M", "O", "S"}, "N");
  fillList(AFF_BIT_LENG, {"4", "5", "6", "7", "8"}, "8");
  fillList(AFF_STOP_BIT, {"1", "1.5", "2"}, "1");
}

void Moniteur::unload() {
  top_->vsport().ClosePort();
  top_->vsport().ReleasePort();
}

void Moniteur::LST_VSP_NO_Click() {
  LST_VSP_NO_Change();
  const std::string name = textOf(LST_VSP_NO);
  if (QString::fromLatin1(name).trimmed().isEmpty()) return;
  VSPort& port = top_->vsport();
  if (port.IsOpenAs(name)) {
    top_->VSPort_OnOpenClose(true);
    return;
  }
  port.ClosePort();
  if (!port.OpenPort(name)) {
    PORT_MSG[1]->setText("ERROR");
    PORT_MSG[1]->setToolTip("Status for Virtual Serial Port COMx\n" + port.errorString());
  } else {
    PORT_MSG[1]->setToolTip("Status for Virtual Serial Port COMx\n" + port.linkPath() + " -> " + port.slavePath());
  }
}

void Moniteur::LST_VSP_NO_Change() { SEND[0]->setText("Send to Application " + LST_VSP_NO->currentText()); }

void Moniteur::INP_COMM_Change() {
  top_->INIT_SERIAL_DIRECT();
  if (auto n = READ_NUM_STRICT(textOf(INP_COMM)))
    SEND[1]->setText(QString::fromLatin1("Send to Device COM" + PLAIN_DECIMAL(*n)));
}

void Moniteur::B_MAN_VIRT_PORT_Click(const QString& answer) {
  const QString name = answer.trimmed();
  if (!name.isEmpty()) LST_VSP_NO->setEditText(name.toUpper());
  LST_VSP_NO_Click();
}

void Moniteur::FLUSH_ALL_Click() {
  if (backColor(PORT_MSG[0]) == backColor(ROUGE)) return;
  top_->comm().Input();
  top_->vsport().PurgeBuffers();
  ECRALL->clearAll();
}

void Moniteur::PAUSE_Click(int i) {
  if (PAUSE[i]->isChecked()) {
    setBackColor(PAUSE[i], vbColor(colours::ROUGE));
    PIC_DB9[i]->show();
  } else {
    setBackColor(PAUSE[i], vbColor(kButtonFace));
    PIC_DB9[i]->hide();
  }
  PIC_PAUSE[i]->setProperty("pressed", PAUSE[i]->isChecked());
  PIC_PAUSE[i]->setText(PAUSE[i]->isChecked() ? "||" : "|>");
  if (!PAUSE[i]->isChecked() && i == 0) top_->wakePoll();
  if (PAUSE[0]->isChecked() && PAUSE[1]->isChecked()) PAUSE_ALL_Click();
}

void Moniteur::PAUSE_ALL_Click() {
  FR_MONITOR->hide();
  PIC_FOOTER->hide();
  if (backColor(PAUSE_ALL) == vbColor(colours::ROUGE)) {
    PAUSE[0]->setChecked(false);
    PAUSE[1]->setChecked(false);
    setBackColor(PAUSE_ALL, vbColor(colours::VERT));
    for (QCheckBox* p : PAUSE) setBackColor(p, vbColor(kButtonFace));
    setPauseLook(false);
  } else {
    PAUSE[0]->setChecked(true);
    PAUSE[1]->setChecked(true);
    setBackColor(PAUSE_ALL, vbColor(colours::ROUGE));
    for (QCheckBox* p : PAUSE) setBackColor(p, vbColor(colours::ROUGE));
    setPauseLook(true);
  }
  FR_MONITOR->show();
  PIC_FOOTER->show();
}

void Moniteur::setPauseLook(bool allPaused) {
  allPausedLook_ = allPaused;
  setBackColor(this, allPaused ? vbColor(0x000000A0) : palette().color(QPalette::Button));
  PIC_PIPE_END->setVisible(!allPaused);
}

void Moniteur::SW_TIMESTAMP_Click() {
  PIC_TIMESTAMP[1]->move(PIC_TIMESTAMP[0]->pos());
  PIC_TIMESTAMP[0]->setVisible(!SW_TIMESTAMP->isChecked());
  PIC_TIMESTAMP[1]->setVisible(SW_TIMESTAMP->isChecked());
}

void Moniteur::BOUT_CAPTURE_Click() {
  const std::string name = textOf(CAPTURE);
  if (QString::fromLatin1(name).trimmed().isEmpty()) return;
  Globals& g = top_->globals();
  if (!g.CAPTURE_ON) {
    std::string error;
    if (!g.capture.start(top_->AFF_DIR(), name, deviceSettingsText(), QDateTime::currentDateTime(), &error)) {
      // A capture that cannot write must not look as if it ran.
      setBackColor(CAPTURE, vbColor(colours::ROUGE));
      CAPTURE->setToolTip(QString::fromLocal8Bit(error.c_str()));
      return;
    }
    g.CAPTURE_ON = true;
    TIM_COMMIT->start(1000);
    setBackColor(CAPTURE, vbColor(colours::VERT));
    CAPTURE->setToolTip("File name for Capture *If the name contain [PLAIN] all tags is remove.");
  } else {
    top_->CLOSE_CAPTURE();
    g.CAPTURE_ON = false;
    setBackColor(CAPTURE, vbColor(colours::ROUGE));
  }
}

void Moniteur::TIM_COMMIT_Timer() {
  Globals& g = top_->globals();
  if (!g.CAPTURE_ON) return;
  std::string error;
  if (!g.capture.commit(top_->AFF_DIR(), textOf(CAPTURE), &error))
    CAPTURE->setToolTip(QString::fromLocal8Bit(error.c_str()));
}

void Moniteur::layOut() {
  const int W = width();
  const int H = height();
  FR_MONITOR->resize(W - tw(100), H - FR_MONITOR->y() - tw(400));
  ECRALL->resize(FR_MONITOR->width() - tw(100), FR_MONITOR->height() - tw(1050));
  for (QPushButton* b : SEND) b->move(W - tw(5850) + b->width(), b->y());
  TXT_SEND->resize(W - tw(3920), TXT_SEND->height());
  B_MAX_MIN->move(W - tw(400), B_MAX_MIN->y());
  const int footerHeight = tw(720);
  PIC_FOOTER->setGeometry(0, H - footerHeight, W, footerHeight);
}

void Moniteur::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  layOut();
}

bool Moniteur::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(event);
    for (QComboBox* box : {AFF_PARITY, AFF_BIT_LENG, AFF_STOP_BIT, LST_VSP_NO})
      if ((watched == box || watched == box->lineEdit()) && producesCharacter(k)) return true;
    if (watched == CAPTURE && k->text() == ".") return true;
  }
  if (event->type() == QEvent::FocusOut) {
    if (watched == INP_COMM) top_->SAVE_CONFIG();
    if (watched == NB_LIGNE && READ_NUM(textOf(NB_LIGNE)) < 1) NB_LIGNE->setText("25000");
  }
  if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    for (int i = 0; i < 2; ++i)
      if (watched == PIC_PAUSE[i]) {
        PAUSE[i]->setChecked(!PAUSE[i]->isChecked());
        return true;
      }
    if (watched == PIC_PAUSE_ALL) {
      PAUSE_ALL_Click();
      return true;
    }
    if (watched == PIC_TIMESTAMP[0] || watched == PIC_TIMESTAMP[1]) {
      SW_TIMESTAMP->setChecked(!SW_TIMESTAMP->isChecked());
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}
