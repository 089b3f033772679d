/*
 * Builds the monitor window and runs its controls: the constructor creates every widget at a fixed
 * place, then wires the signals and does a first layout, while load, called later, opens the
 * virtual port, sets up the device side and fills the setting lists. Handlers mostly forward to
 * top_ (serial set-up, ports, capture, polling, config) and update captions, tooltips and colours.
 * Several widgets hold state in their colours: PAUSE_ALL is red while everything is paused, and
 * FLUSH_ALL_Click compares PORT_MSG[0] with ROUGE's colour. Pictures become buttons through
 * eventFilter, which also refuses typing in the list-only boxes. The window paints its own
 * background from one of the PIC_MAIN pictures.
 */
#include "monitor/moniteur.h"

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

#include "core/capture.h"
#include "core/comm.h"
#include "core/globals.h"
#include "core/vsport.h"
#include "util/widgets/artwork.h"
#include "util/widgets/look.h"
#include "monitor/top_window.h"
#include "util/numbers.h"

using namespace msm;

// Stored on URLLink1_0 as its "URL" property in build; Picture1_Click reads it back from there and
// hands it to the desktop's URL handler.
const char* const Moniteur::UPDATE_URL = "https://www.marloserialmonitor.example/";

namespace {

// Smallest height, passed through tw; both the minimum size set in build and the check in
// resizeEvent use it.
constexpr int kMinHeightTw = 3570;
// Height of the footer strip; layOut uses it to pin PIC_FOOTER to the window's bottom edge at any
// size.
constexpr int kFooterHeightTw = 720;
constexpr uint32_t kLightGrey = 0x00D2D2D2;
constexpr uint32_t kFooterColour = 0x00300032;
constexpr uint32_t kWindowFrame = 0x00000000;  // the system's window-frame colour
// One colour per B_VSP_COLOR button, in the order of colourLefts in buildPanel; clicking a swatch
// copies its colour onto FR_VSP.
const uint32_t kVspColours[6] = {0x00FF0000, 0x000000FF, 0x000080FF, 0x00808080, 0x00FF00FF, 0x0000C000};
// Put back on CAPTURE after a capture starts or a commit succeeds, replacing any error text an
// earlier failure left there.
const char* const kCaptureTip = "File name for Capture *If the name contain [PLAIN] all tags is remove.";
const char* const kMaxMinTip = "Maximized Windows";

// Applies tw to each of the four values, so that every geometry in the builders is written in the
// same units as the constants above.
QRect twRect(int l, int t, int w, int h) { return QRect(tw(l), tw(t), tw(w), tw(h)); }

// Sets the geometry and returns the same pointer, so a widget can be created, placed and stored in
// one expression.
template <class W>
W* place(W* w, int l, int t, int width, int height) {
  w->setGeometry(twRect(l, t, width, height));
  return w;
}

// The system's button face, the colour of a side that runs.
QColor buttonFace() { return QApplication::palette().color(QPalette::Button); }

// A container's own background, not handed down to the boxes and buttons on
// it (which keep their own faces).
void fillBackground(QWidget* w, const QColor& c) {
  QPalette p = w->palette();
  p.setColor(QPalette::Window, c);
  w->setPalette(p);
  w->setAutoFillBackground(true);
}

// Changes only the WindowText role of the widget's own palette; children that have not set that
// role take it from here, which buildDisplayFrame has to undo.
void setTextColour(QWidget* w, const QColor& c) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, c);
  w->setPalette(p);
}

// Both PORT_MSG labels start from this: bold, boxed, light red and reading PORT CLOSE until the
// port code changes them.
QLabel* statusLabel(QWidget* parent) {
  auto* l = new QLabel("PORT CLOSE", parent);
  // At the top: the colour bar beneath covers the label's lower edge.
  l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  l->setFrameShape(QFrame::Box);
  QFont f = l->font();
  f.setBold(true);
  l->setFont(f);
  setBackColor(l, vbColor(colours::LIGHT_RED));
  return l;
}

// Hidden frames that only carry a colour for other code to read; FLUSH_ALL_Click, for one,
// compares a label with ROUGE's colour.
QFrame* paletteShape(QWidget* parent, uint32_t colour) {
  auto* f = new QFrame(parent);
  setBackColor(f, vbColor(colour));
  f->hide();
  return f;
}

// Keys that produce a character (Backspace, Enter and Escape included).
bool producesCharacter(const QKeyEvent* k) {
  // Arrow keys, Tab and bare modifiers give empty text and are not named here, so they still pass
  // the filter and a list can be stepped with the arrows.
  return !k->text().isEmpty() || k->key() == Qt::Key_Backspace || k->key() == Qt::Key_Return ||
         k->key() == Qt::Key_Enter || k->key() == Qt::Key_Escape;
}

// Losing the focus to another control, not to another program or a menu.
bool lostToAControl(const QEvent* e) {
  // Focus lost because the window was deactivated or a popup opened does not count, so switching
  // programs neither saves the config nor resets NB_LIGNE.
  const auto reason = static_cast<const QFocusEvent*>(e)->reason();
  return reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason;
}

}  // namespace

// Every widget exists once the constructor returns; no port is opened and no list is filled until
// load.
Moniteur::Moniteur(TopWindow* top, QWidget* parent) : QWidget(parent), top_(top) { build(); }

Moniteur::~Moniteur() = default;

void Moniteur::build() {
  setWindowTitle("Monitor   www.marloserialmonitor.example  ");
  // No title-bar buttons and no system menu: the top window ends the run.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  // Set on the window before any child exists, so every control created below takes this font
  // unless it sets its own.
  QFont controlsFont = font();
  controlsFont.setPointSizeF(8.25);
  // The captions were laid out for a narrow face; a wider one is drawn a
  // little condensed so that they fit their designed boxes.
  controlsFont.setStretch(QFont::SemiCondensed);
  setFont(controlsFont);
  // Width of the top window's widget, or 0 when there is none; the monitor is never allowed
  // narrower than it.
  const int topWidth = top_ && top_->widget() ? top_->widget()->width() : 0;
  setMinimumSize(topWidth, tw(kMinHeightTw));
  // Starts at the designed width, or at the top window's width when that is larger.
  resize(std::max(tw(8220), topWidth), tw(6510));

  // Never shown: it only holds the pointing-hand cursor that the clickable pictures copy, so it
  // has to exist before buildPauses and buildDisplayFrame read ICO_URL->cursor().
  ICO_URL = new QLabel("ICO_POINTER", this);
  ICO_URL->setCursor(Qt::PointingHandCursor);
  ICO_URL->hide();

  // All the builders and the palette shapes come before connectHandlers and layOut, which reach
  // into every one of these widgets.
  buildPanel();
  buildPauses();
  buildDisplayFrame();

  // ICO_MAX and ICO_MIN stay hidden and only hold the two icons; B_MAX_MIN shows one of them at a
  // time.
  B_MAX_MIN = place(new QPushButton(this), 7905, 1920, 240, 255);
  ICO_MAX = place(new QPushButton(this), 7395, 1965, 240, 255);
  ICO_MIN = place(new QPushButton(this), 7635, 1965, 240, 255);
  art::setFace(ICO_MAX, "maximize");
  art::setFace(ICO_MIN, "restore");
  for (QPushButton* b : {B_MAX_MIN, ICO_MAX, ICO_MIN}) b->setToolTip(kMaxMinTip);
  ICO_MAX->hide();
  ICO_MIN->hide();
  B_MAX_MIN->setIconSize(ICO_MAX->iconSize());
  // The maximize icon matches the window's normal start; B_MAX_MIN_Click swaps icons on each
  // click.
  B_MAX_MIN->setIcon(ICO_MAX->icon());

  Picture1 = place(new QLabel(this), 6855, 1365, 780, 630);
  art::setPicture(Picture1, "update");
  Picture1->setCursor(ICO_URL->cursor());
  Picture1->installEventFilter(this);
  // Hidden; it only carries the update address as a property for Picture1_Click.
  URLLink1_0 = place(new QLabel("UPDATE ???", this), 7140, 1380, 1080, 315);
  URLLink1_0->setProperty("URL", QString(UPDATE_URL));
  URLLink1_0->hide();
  Picture5 = place(new QLabel(this), -30, 1245, 1950, 450);
  art::setPicture(Picture5, "line_settings");
  Picture2_0 = place(new QLabel(this), 45, 1815, 1800, 150);
  art::setPicture(Picture2_0, "monitor_tag");

  buildFooter();

  VERT = paletteShape(this, colours::VERT);
  ROUGE = paletteShape(this, colours::ROUGE);
  NOIR = paletteShape(this, colours::NOIR);

  // Signals are connected after every initial text and value is set, so building fires none of the
  // handlers (the "COMx" text, for one, does not rewrite SEND[0]).
  connectHandlers();
  // A first placing of the size-dependent widgets for the size chosen above.
  layOut();
}

void Moniteur::buildPanel() {
  // Application side.
  LST_VSP_NO = place(new QComboBox(this), 195, 420, 1020, 315);
  // The user may type a port name that is not in the list; NoInsert keeps typed names out of the
  // list itself.
  LST_VSP_NO->setEditable(true);
  LST_VSP_NO->setInsertPolicy(QComboBox::NoInsert);
  // The list offers COM1 to COM10; load then picks COM10.
  for (int i = 1; i <= 10; ++i) LST_VSP_NO->addItem(QString("COM%1").arg(i));
  LST_VSP_NO->setEditText("COMx");
  LST_VSP_NO->setToolTip("Virtual Serial Port");
  B_MAN_VIRT_PORT = place(new QPushButton(this), 1215, 435, 120, 270);
  setBackColor(B_MAN_VIRT_PORT, vbColor(kWindowFrame));
  // Index 1 is the application side and index 0 the device side, as in PAUSE; SEND uses the
  // opposite order, 0 for the application.
  PORT_MSG[1] = place(statusLabel(this), 1350, 420, 1635, 315);
  PORT_MSG[1]->setToolTip("Status for Virtual Serial Port COMx");
  FR_VSP = place(new QFrame(this), 1365, 630, 1605, 105);
  setBackColor(FR_VSP, vbColor(colours::BLUE));
  // Left edges of the six colour swatches, one per entry of kVspColours.
  const int colourLefts[6] = {2160, 2295, 2430, 2550, 2670, 2805};
  for (int i = 0; i < 6; ++i) {
    B_VSP_COLOR[i] = place(new QPushButton(this), colourLefts[i], 750, 120, 195);
    B_VSP_COLOR[i]->setFlat(true);
    setBackColor(B_VSP_COLOR[i], vbColor(kVspColours[i]));
    B_VSP_COLOR[i]->setToolTip("Virtual Serial Port data Color");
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
  Label1_0->adjustSize();
  // The label stands on the dark backdrop.
  setTextColour(Label1_0, Qt::white);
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
  // The four modem-line switches share a light grey fill and black text.
  for (QCheckBox* box : {SW_DSR_VIRT, SW_CTS_VIRT, SW_DTR_COM, SW_RTS_COM}) {
    fillBackground(box, vbColor(kLightGrey));
    setTextColour(box, Qt::black);
  }
  PIC_SERIAL_TIMEOUT = place(new QLabel(this), 5145, 735, 660, 105);
  art::setPicture(PIC_SERIAL_TIMEOUT, "settle");
  SCROLL_COMM_TIMEOUT = place(new QScrollBar(Qt::Horizontal, this), 5010, 840, 960, 135);
  // Range 1 to 1000; each change goes to setPollInterval and is mirrored in AFF_SERIAL_TIMEOUT,
  // whose tooltip reads it as milliseconds.
  SCROLL_COMM_TIMEOUT->setRange(1, 1000);
  SCROLL_COMM_TIMEOUT->setValue(1);
  AFF_SERIAL_TIMEOUT = place(new QLabel("1", this), 5955, 750, 525, 225);
  AFF_SERIAL_TIMEOUT->setAlignment(Qt::AlignCenter);
  AFF_SERIAL_TIMEOUT->setFrameShape(QFrame::Box);
  setBackColor(AFF_SERIAL_TIMEOUT, buttonFace());
  AFF_SERIAL_TIMEOUT->setToolTip("Interval in milliseconds for the capture file change of RX: line");

  // Line settings row.
  AFF_BAUDS = place(new QComboBox(this), 2025, 1455, 1050, 315);
  AFF_PARITY = place(new QComboBox(this), 3165, 1455, 780, 315);
  AFF_BIT_LENG = place(new QComboBox(this), 4305, 1455, 795, 315);
  AFF_STOP_BIT = place(new QComboBox(this), 5355, 1455, 810, 315);
  // Texts shown only until load's fillList puts the defaults in; the stop-bit box, for example,
  // goes from 1.5 to 1.
  const char* designed[4] = {"9600", "N", "8", "1.5"};
  QComboBox* rowBoxes[4] = {AFF_BAUDS, AFF_PARITY, AFF_BIT_LENG, AFF_STOP_BIT};
  for (int i = 0; i < 4; ++i) {
    // Editable so that each shows free text, but eventFilter refuses keys in parity, bits and stop
    // bits, leaving only the baud rate typeable.
    rowBoxes[i]->setEditable(true);
    rowBoxes[i]->setInsertPolicy(QComboBox::NoInsert);
    rowBoxes[i]->setEditText(designed[i]);
  }
}

void Moniteur::buildPauses() {
  // Both pause pictures are loaded once at the switches' size; PAUSE_Click swaps between them
  // through pausePicture.
  pauseNormal_ = art::picture("pause", QSize(tw(375), tw(360)));
  pausePressed_ = art::picture("pause_pressed", QSize(tw(375), tw(360)));

  // Never shown: setBackground takes their pixmaps, index 0 for normal running and 1 for all
  // paused, and paintEvent draws the chosen one.
  PIC_MAIN[0] = new QLabel(this);
  PIC_MAIN[1] = new QLabel(this);
  for (int i = 0; i < 2; ++i) {
    PIC_MAIN[i]->resize(tw(8220), tw(1980));
    art::setPicture(PIC_MAIN[i], i == 0 ? "backdrop" : "backdrop_paused");
    PIC_MAIN[i]->hide();
  }
  setBackground(PIC_MAIN[0]);

  // Index 1 is the application side and index 0 the device side, matching the tooltips on PAUSE
  // below.
  PIC_PAUSE[1] = place(new QLabel(this), 3060, 450, 375, 360);
  PIC_DB9[1] = place(new QLabel(this), 3495, 435, 570, 345);
  PIC_PAUSE[0] = place(new QLabel(this), 4740, 450, 375, 360);
  PIC_DB9[0] = place(new QLabel(this), 4155, 435, 525, 345);
  for (int i = 0; i < 2; ++i) {
    art::setPicture(PIC_DB9[i], "db9");
    PIC_DB9[i]->hide();
    PIC_PAUSE[i]->setPixmap(pauseNormal_);
    PIC_PAUSE[i]->setCursor(ICO_URL->cursor());
    PIC_PAUSE[i]->installEventFilter(this);
    // The hidden check boxes hold the pause state; a click on a PIC_PAUSE picture flips them
    // through PIC_PAUSE_Click, and their toggled signal runs PAUSE_Click.
    PAUSE[i] = new QCheckBox(this);
    PAUSE[i]->hide();
    setBackColor(PAUSE[i], buttonFace());
  }
  PAUSE[0]->setToolTip("Pause device COMx");
  PAUSE[1]->setToolTip("Pause Virtual Serial Port");
  // Hidden; its background colour is its state, green while running and red while all is paused,
  // and PAUSE_ALL_Click reads it back to decide which way to go.
  PAUSE_ALL = new QPushButton("II", this);
  PAUSE_ALL->hide();
  PAUSE_ALL->setToolTip("Pause All communication");
  setBackColor(PAUSE_ALL, vbColor(colours::VERT));
  // No picture of its own: the background's switch shows through.
  PIC_PAUSE_ALL = place(new QLabel(this), 3825, -15, 540, 585);
  PIC_PAUSE_ALL->setCursor(ICO_URL->cursor());
  PIC_PAUSE_ALL->installEventFilter(this);
  // Shown only while not everything is paused; PAUSE_ALL_Click hides and shows it.
  PIC_PIPE_END = place(new QLabel(this), 4065, 1845, 180, 270);
  art::setPicture(PIC_PIPE_END, "pipe_end");
}

void Moniteur::buildDisplayFrame() {
  // ECRALL and the capture bar below are placed relative to this frame, whose size layOut changes
  // with the window.
  FR_MONITOR = place(new QFrame(this), 0, 1980, 8205, 3945);
  FR_MONITOR->setFrameShape(QFrame::StyledPanel);
  fillBackground(FR_MONITOR, buttonFace());
  ECRALL = place(new TrafficDisplay(FR_MONITOR), 15, 525, 8145, 3375);
  BOUT_CAPTURE = place(new QPushButton("Capture", FR_MONITOR), 60, 180, 1080, 330);
  art::setFace(BOUT_CAPTURE, "capture");
  BOUT_CAPTURE->setToolTip("Capture port activity in a .log file");
  CAPTURE = place(new QLineEdit("Capture_file", FR_MONITOR), 1170, 225, 1935, 285);
  setBackColor(CAPTURE, vbColor(colours::ROUGE));
  CAPTURE->setToolTip(kCaptureTip);
  CAPTURE->installEventFilter(this);
  // Created stopped; a successful BOUT_CAPTURE_Click starts it at 1000 ms, and TIM_COMMIT_Timer
  // returns at once while CAPTURE_ON is false.
  TIM_COMMIT = new QTimer(this);
  SW_TIMESTAMP = place(new QCheckBox("      TimeStamp", FR_MONITOR), 3210, 255, 1410, 225);
  PIC_TIMESTAMP[0] = place(new QLabel(FR_MONITOR), 3420, 165, 315, 345);
  PIC_TIMESTAMP[1] = place(new QLabel(FR_MONITOR), 4035, 165, 315, 345);
  // Index 0 shows the off state and index 1 the on state; only one is visible, and
  // SW_TIMESTAMP_Click moves index 1 onto index 0's place.
  art::setPicture(PIC_TIMESTAMP[0], "timestamp_off");
  art::setPicture(PIC_TIMESTAMP[1], "timestamp_on");
  PIC_TIMESTAMP[1]->hide();
  for (QLabel* p : PIC_TIMESTAMP) {
    p->setCursor(ICO_URL->cursor());
    p->installEventFilter(this);
  }
  L = place(new QLabel("Max Buf. Chars:", FR_MONITOR), 4875, 270, 1170, 285);
  L->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  L->setToolTip("Max Buffer Characters");
  // NB_LIGNE_Change caps the value at 25000 while typing; NB_LIGNE_LostFocus puts 25000 back when
  // the value falls below 1.
  NB_LIGNE = place(new QLineEdit("25000", FR_MONITOR), 6045, 240, 615, 285);
  NB_LIGNE->setToolTip("The Maximum Characters before clear Monitor Screen (1 to 25000)");
  NB_LIGNE->installEventFilter(this);
  FLUSH_ALL = place(new QPushButton("Clear", FR_MONITOR), 6675, 210, 1470, 330);
  art::setFace(FLUSH_ALL, "clear");
  FLUSH_ALL->setToolTip("Clear monitor");
  VERTP = paletteShape(FR_MONITOR, colours::VERTP);
  // The frame's text colour is its own (it has no caption); what stands in
  // it keeps the usual text colour.
  const QColor usualText = QApplication::palette().color(QPalette::WindowText);
  setTextColour(FR_MONITOR, vbColor(colours::BLUE));
  for (QWidget* w : FR_MONITOR->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    setTextColour(w, usualText);
}

void Moniteur::buildFooter() {
  // No geometry here: layOut sets it from the window's size.
  PIC_FOOTER = new QFrame(this);
  fillBackground(PIC_FOOTER, vbColor(kFooterColour));
  B_MACRO = place(new QPushButton("Macro", PIC_FOOTER), 30, 195, 870, 300);
  art::setFace(B_MACRO, "macro");
  TXT_SEND = place(new QLineEdit(PIC_FOOTER), 915, 60, 4300, 300);
  TXT_SEND->setToolTip("String to SEND.  To send special car use this syntax:  ^13^ = Enter (ASCII 13)");
  // The captions are rewritten as the ports change, by LST_VSP_NO_Change and INP_COMM_Change.
  SEND[0] = place(new QPushButton("Send to Application COM10", PIC_FOOTER), 5190, 30, 2820, 300);
  SEND[0]->setToolTip("Send string to application (Virtual Serial Port)");
  SEND[1] = place(new QPushButton("Send to Device COM1", PIC_FOOTER), 5190, 375, 2820, 300);
  SEND[1]->setToolTip("Send string to Device COMx");
  for (QPushButton* b : SEND) {
    QFont f = b->font();
    f.setBold(true);
    b->setFont(f);
  }
  Label4 =
      place(new QLabel("To send special character:  ^13^ or ^0Dh^ or ^1101b^ = Enter (ASCII 13)", PIC_FOOTER),
            915, 390, 4300, 285);
  setTextColour(Label4, QApplication::palette().color(QPalette::HighlightedText));
  // A small print, so that the whole reminder fits beside the send buttons.
  QFont small = Label4->font();
  small.setPointSizeF(7);
  small.setStretch(QFont::Condensed);
  Label4->setFont(small);
}

void Moniteur::connectHandlers() {
  // The baud rate can be typed, so each keystroke re-initialises the device line; the other three
  // boxes refuse keys and react only to a choice from the list.
  connect(AFF_BAUDS, &QComboBox::editTextChanged, this, [this] { top_->INIT_SERIAL_DIRECT(); });
  for (QComboBox* box : {AFF_BAUDS, AFF_PARITY, AFF_BIT_LENG, AFF_STOP_BIT})
    connect(box, &QComboBox::activated, this, [this] { top_->INIT_SERIAL_DIRECT(); });
  // Keys these boxes refuse: the values come from their lists.
  for (QComboBox* box : {AFF_PARITY, AFF_BIT_LENG, AFF_STOP_BIT, LST_VSP_NO}) {
    box->installEventFilter(this);
    // Keys reach the line edit while the text is being edited, so both it and the box itself are
    // filtered.
    box->lineEdit()->installEventFilter(this);
  }
  INP_COMM->installEventFilter(this);
  // Every keystroke re-initialises the device line; the config is saved only when the focus leaves
  // the box.
  connect(INP_COMM, &QLineEdit::textChanged, this, &Moniteur::INP_COMM_Change);
  // Typing only changes SEND[0]'s caption; the virtual port is reopened only on a choice from the
  // list or through B_MAN_VIRT_PORT.
  connect(LST_VSP_NO, &QComboBox::editTextChanged, this, &Moniteur::LST_VSP_NO_Change);
  connect(LST_VSP_NO, &QComboBox::activated, this, &Moniteur::LST_VSP_NO_Click);
  connect(B_MAN_VIRT_PORT, &QPushButton::clicked, this, [this] {
    // Asked without a nested event loop: the traffic keeps flowing meanwhile.
    auto* dialog = new QInputDialog(this);
    dialog->setWindowTitle("Virtual COM PORT manually");
    dialog->setLabelText("Enter the Virtual COM PORT (Example: COM33)");
    dialog->setTextValue("");
    // The dialog deletes itself on close, after finished has been handled; a cancel passes an
    // empty string, which B_MAN_VIRT_PORT_Click treats as keeping the current name.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QInputDialog::finished, this, [this, dialog](int result) {
      B_MAN_VIRT_PORT_Click(result == QDialog::Accepted ? dialog->textValue() : QString());
    });
    dialog->open();
  });
  // The index is captured by value, so each swatch reports its own position.
  for (int i = 0; i < 6; ++i)
    connect(B_VSP_COLOR[i], &QPushButton::clicked, this, [this, i] { B_VSP_COLOR_Click(i); });
  // A failing line (closed port, a pty without modem lines) leaves the switch as set.
  connect(SW_DTR_COM, &QCheckBox::toggled, this, [this](bool on) { top_->comm().setDTREnable(on); });
  connect(SW_RTS_COM, &QCheckBox::toggled, this, [this](bool on) { top_->comm().setRTSEnable(on); });
  connect(SW_DSR_VIRT, &QCheckBox::toggled, this, [this](bool on) { top_->vsport().SetDSR(on); });
  connect(SW_CTS_VIRT, &QCheckBox::toggled, this, [this](bool on) { top_->vsport().SetCTS(on); });
  connect(SCROLL_COMM_TIMEOUT, &QScrollBar::valueChanged, this, &Moniteur::SCROLL_COMM_TIMEOUT_Change);

  // toggled fires on user clicks and on setChecked calls alike, so PAUSE_ALL_Click and
  // PIC_PAUSE_Click both end up in PAUSE_Click.
  for (int i = 0; i < 2; ++i) connect(PAUSE[i], &QCheckBox::toggled, this, [this, i] { PAUSE_Click(i); });
  connect(PAUSE_ALL, &QPushButton::clicked, this, &Moniteur::PAUSE_ALL_Click);
  connect(SW_TIMESTAMP, &QCheckBox::toggled, this, &Moniteur::SW_TIMESTAMP_Click);

  connect(BOUT_CAPTURE, &QPushButton::clicked, this, &Moniteur::BOUT_CAPTURE_Click);
  connect(CAPTURE, &QLineEdit::textChanged, this, &Moniteur::CAPTURE_Change);
  connect(TIM_COMMIT, &QTimer::timeout, this, &Moniteur::TIM_COMMIT_Timer);
  connect(FLUSH_ALL, &QPushButton::clicked, this, &Moniteur::FLUSH_ALL_Click);
  // What passed is recorded before the display is cleared.
  connect(ECRALL, &TrafficDisplay::doubleClicked, this, [this] {
    top_->RECORD_PASSED();
    ECRALL->clearAll();
  });
  connect(NB_LIGNE, &QLineEdit::textChanged, this, &Moniteur::NB_LIGNE_Change);
  connect(B_MAX_MIN, &QPushButton::clicked, this, &Moniteur::B_MAX_MIN_Click);
}

std::string Moniteur::textOf(const QComboBox* box) const {
  // Characters outside Latin-1 are replaced by QString's conversion, so a name must fit Latin-1 to
  // reach the ports intact.
  return box->currentText().toLatin1().toStdString();
}
std::string Moniteur::textOf(const QLineEdit* box) const { return box->text().toLatin1().toStdString(); }
void Moniteur::setText(QComboBox* box, const std::string& text) { setBoxText(box, QString::fromLatin1(text)); }

void Moniteur::setBoxText(QComboBox* box, const QString& text) {
  // The list's current item follows the text: otherwise the box takes the
  // focus leaving it for a choice from the list (a Click), reopening ports.
  box->setEditText(text);
  // "COM3" is found at index 2 and becomes current; a typed "COM33" gives -1 and the current index
  // stays.
  const int index = box->findText(text);
  if (index >= 0 && index != box->currentIndex()) {
    // The blocker keeps the index change from sending any of the box's signals, so no handler runs
    // twice.
    const QSignalBlocker quiet(box);
    box->setCurrentIndex(index);
  }
}

std::string Moniteur::deviceSettingsText() const {
  // Only the first character of parity is used: 9600, N, 8 and 1 give "9600,N,8,1".
  std::string parity = textOf(AFF_PARITY);
  return textOf(AFF_BAUDS) + "," + parity.substr(0, 1) + "," + textOf(AFF_BIT_LENG) + "," +
         textOf(AFF_STOP_BIT);
}

void Moniteur::fillList(QComboBox* box, const QStringList& items, const QString& defaultText) {
  // Refilling the list is not a change of the text; only the default is.
  const QString before = box->currentText();
  box->blockSignals(true);
  box->clear();
  box->addItems(items);
  box->setEditText(before);
  box->blockSignals(false);
  // Since the old text was put back first, the default fires editTextChanged (and for AFF_BAUDS a
  // re-initialisation) only when it differs from that text.
  setBoxText(box, defaultText);
}

void Moniteur::load() {
  BOUT_CAPTURE->setToolTip(QString::fromLocal8Bit(top_->AFF_DIR().c_str()));
  setBoxText(LST_VSP_NO, "COM10");
  // setBoxText sends no activated signal, so the virtual port is opened here explicitly;
  // INP_COMM_Change then sets up the device side.
  LST_VSP_NO_Click();
  INP_COMM_Change();
  fillList(AFF_BAUDS, {"110", "300", "1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"},
           "9600");
  fillList(AFF_PARITY, {"N", "E", "M", "O", "S"}, "N");
  fillList(AFF_BIT_LENG, {"4", "5", "6", "7", "8"}, "8");
  fillList(AFF_STOP_BIT, {"1", "1.5", "2"}, "1");
}

void Moniteur::unload() {
  // The port is closed before it is released.
  top_->vsport().ClosePort();
  top_->vsport().ReleasePort();
}

// ---- port panel ----

void Moniteur::LST_VSP_NO_Click() {
  LST_VSP_NO_Change();
  const std::string name = textOf(LST_VSP_NO);
  // A blank or all-space name still updates SEND[0] above but opens nothing.
  if (QString::fromLatin1(name).trimmed().isEmpty()) return;
  VSPort& port = top_->vsport();
  // Already open under this name: nothing is reopened, and the top window is told the port is
  // open.
  if (port.IsOpenAs(name)) {
    top_->VSPort_OnOpenClose(true);
    return;
  }
  // Any earlier port is closed before the new name is tried.
  port.ClosePort();
  if (!port.OpenPort(name)) {
    PORT_MSG[1]->setText("ERROR");
    // The failure reason goes into the tooltip while the label just reads ERROR; on success the
    // tooltip shows the link and slave paths.
    PORT_MSG[1]->setToolTip("Status for Virtual Serial Port COMx\n" + port.errorString());
  } else {
    PORT_MSG[1]->setToolTip("Status for Virtual Serial Port COMx\n" + port.linkPath() + " -> " +
                            port.slavePath());
  }
}

// The caption follows the box's text on each edit, even a name not yet opened.
void Moniteur::LST_VSP_NO_Change() { SEND[0]->setText("Send to Application " + LST_VSP_NO->currentText()); }

void Moniteur::INP_COMM_Change() {
  top_->INIT_SERIAL_DIRECT();
  // The caption changes only when readNumberStrict gives a value: "12" reads "Send to Device
  // COM12"; otherwise it keeps its last number.
  if (auto n = readNumberStrict(textOf(INP_COMM)))
    SEND[1]->setText(QString::fromLatin1("Send to Device COM" + plainDecimal(*n)));
}

void Moniteur::B_MAN_VIRT_PORT_Click(const QString& answer) {
  // " com33 " becomes COM33; an empty answer leaves the box as it was, and the current name is
  // reopened either way.
  const QString name = answer.trimmed();
  if (!name.isEmpty()) setBoxText(LST_VSP_NO, name.toUpper());
  LST_VSP_NO_Click();
}

void Moniteur::B_VSP_COLOR_Click(int index) { setBackColor(FR_VSP, backColor(B_VSP_COLOR[size_t(index)])); }

void Moniteur::SCROLL_COMM_TIMEOUT_Change() {
  // The value is always within the scroll bar's range of 1 to 1000.
  const int value = SCROLL_COMM_TIMEOUT->value();
  top_->setPollInterval(value);
  AFF_SERIAL_TIMEOUT->setText(QString::number(value));
}

// ---- display frame ----

void Moniteur::BOUT_CAPTURE_Click() {
  const std::string name = textOf(CAPTURE);
  // A blank name makes the click do nothing, whether a capture runs or not.
  if (QString::fromLatin1(name).trimmed().isEmpty()) return;
  Globals& g = top_->globals();
  if (!g.CAPTURE_ON) {
    // What passed before the start is not the capture's.
    top_->RECORD_PASSED();
    std::string error;
    // The capture gets the directory, the typed name, the panel's settings text and the clock; on
    // failure the error text comes back through error.
    if (!g.capture.start(top_->AFF_DIR(), name, deviceSettingsText(), g.clock(), &error)) {
      // A capture that cannot write must not look as if it ran.
      setBackColor(CAPTURE, vbColor(colours::ROUGE));
      CAPTURE->setToolTip(QString::fromLocal8Bit(error.c_str()));
      return;
    }
    // The shared flag is set only after start succeeded; from then on the timer commits the
    // capture each second.
    g.CAPTURE_ON = true;
    TIM_COMMIT->start(1000);
    setBackColor(CAPTURE, vbColor(colours::VERT));
    CAPTURE->setToolTip(kCaptureTip);
  } else {
    top_->CLOSE_CAPTURE();
    g.CAPTURE_ON = false;
    setBackColor(CAPTURE, vbColor(colours::ROUGE));
  }
}

void Moniteur::CAPTURE_Change() {
  // The button's tooltip shows the path the typed name would get, recomputed on every keystroke.
  BOUT_CAPTURE->setToolTip(
      QString::fromLocal8Bit(CaptureStream::capturePath(top_->AFF_DIR(), textOf(CAPTURE)).c_str()));
}

void Moniteur::TIM_COMMIT_Timer() {
  Globals& g = top_->globals();
  if (!g.CAPTURE_ON) return;
  // What passed before the commit belongs in the file it commits.
  top_->RECORD_PASSED();
  std::string error;
  // When the new name cannot be had the capture goes on in its old file; the
  // tooltip tells why until a commit succeeds again.
  if (g.capture.commit(top_->AFF_DIR(), textOf(CAPTURE), &error))
    CAPTURE->setToolTip(kCaptureTip);
  else
    CAPTURE->setToolTip(QString::fromLocal8Bit(error.c_str()));
}

void Moniteur::FLUSH_ALL_Click() {
  // Nothing is flushed while the device status label has ROUGE's colour.
  if (backColor(PORT_MSG[0]) == backColor(ROUGE)) return;
  top_->RECORD_PASSED();
  // Passed traffic is recorded first, then comm's Input and the virtual port's purge run, and only
  // then is the screen cleared.
  top_->comm().Input();
  top_->vsport().PurgeBuffers();
  ECRALL->clearAll();
}

void Moniteur::NB_LIGNE_Change() {
  // Typing 30000 puts back 25000; that setText fires this handler again, which then finds nothing
  // above the cap.
  if (readNumber(textOf(NB_LIGNE)) > 25000) NB_LIGNE->setText("25000");
}

void Moniteur::NB_LIGNE_LostFocus() {
  // Below the bounds means "no limit given": back to the default, not to 1.
  if (readNumber(textOf(NB_LIGNE)) < 1) NB_LIGNE->setText("25000");
}

// ---- window ----

void Moniteur::B_MAX_MIN_Click() {
  // The button's icon shows what the next click will do: maximize while normal, restore while
  // maximized.
  if (isMaximized()) {
    B_MAX_MIN->setIcon(ICO_MAX->icon());
    showNormal();
  } else {
    showMaximized();
    B_MAX_MIN->setIcon(ICO_MIN->icon());
  }
}

void Moniteur::Picture1_Click() { QDesktopServices::openUrl(QUrl(URLLink1_0->property("URL").toString())); }

// ---- pauses and time stamps ----

void Moniteur::PAUSE_Click(int i) {
  const size_t side = size_t(i);
  // The hidden check box is the state; colour, connector picture and pause picture follow it.
  const bool paused = PAUSE[side]->isChecked();
  setBackColor(PAUSE[side], paused ? vbColor(colours::ROUGE) : buttonFace());
  PIC_DB9[side]->setVisible(paused);
  PIC_PAUSE[side]->setPixmap(pausePicture(paused));
  // The device's bytes waited in the port: fetch them now, as one chunk.
  if (!paused && i == 0) top_->wakePoll();
  // Pausing the device and then the application: both boxes are checked, PAUSE_ALL is still green,
  // so PAUSE_ALL_Click turns everything to the all-paused look.
  if (PAUSE[0]->isChecked() && PAUSE[1]->isChecked()) PAUSE_ALL_Click();
}

void Moniteur::PIC_PAUSE_Click(int i) {
  QCheckBox* box = PAUSE[size_t(i)];
  // The change fires toggled, so PAUSE_Click does the rest.
  box->setChecked(!box->isChecked());
}

void Moniteur::PAUSE_ALL_Click() {
  FR_MONITOR->hide();
  PIC_FOOTER->hide();
  // Red means all paused, so this click resumes; green means pause both.
  if (backColor(PAUSE_ALL) == vbColor(colours::ROUGE)) {
    // Unchecking device first runs PAUSE_Click(0), which wakes the poll; the application box is
    // still checked, so no nested PAUSE_ALL_Click follows.
    PAUSE[0]->setChecked(false);
    PAUSE[1]->setChecked(false);
    setBackColor(PAUSE_ALL, vbColor(colours::VERT));
    for (QCheckBox* p : PAUSE) setBackColor(p, buttonFace());
    setBackground(PIC_MAIN[0]);
    PIC_PIPE_END->show();
  } else {
    // Checking the second box re-enters this method through PAUSE_Click before the colour turns
    // red; the inner call finds both boxes checked and sets the same red state, so the outer call
    // ends in the same place.
    PAUSE[0]->setChecked(true);
    PAUSE[1]->setChecked(true);
    setBackColor(PAUSE_ALL, vbColor(colours::ROUGE));
    for (QCheckBox* p : PAUSE) setBackColor(p, vbColor(colours::ROUGE));
    setBackground(PIC_MAIN[1]);
    PIC_PIPE_END->hide();
  }
  FR_MONITOR->show();
  PIC_FOOTER->show();
}

void Moniteur::SW_TIMESTAMP_Click() {
  // The on picture is moved onto the off picture's place, so the two swap in one spot.
  PIC_TIMESTAMP[1]->move(PIC_TIMESTAMP[0]->pos());
  PIC_TIMESTAMP[0]->setVisible(!SW_TIMESTAMP->isChecked());
  PIC_TIMESTAMP[1]->setVisible(SW_TIMESTAMP->isChecked());
}

void Moniteur::PIC_TIMESTAMP_Click() { SW_TIMESTAMP->setChecked(!SW_TIMESTAMP->isChecked()); }

void Moniteur::setBackground(const QLabel* picture) {
  background_ = picture->pixmap();
  const QImage image = background_.toImage();
  // The bottom-right pixel of the picture colours everything the picture does not cover; without a
  // picture the button face is used.
  backgroundRest_ = image.isNull() ? buttonFace() : image.pixelColor(image.width() - 1, image.height() - 1);
  update();
}

// ---- layout and events ----

void Moniteur::layOut() {
  // The rules are in twips of the window's size; the panel and the bars keep
  // their designed places.
  const int W = width();
  const int H = height();
  // The frame reaches to tw(400) above the bottom, and ECRALL below takes what the capture bar
  // leaves; both are kept from going negative on small heights.
  FR_MONITOR->resize(W - tw(100), std::max(0, H - FR_MONITOR->y() - tw(400)));
  ECRALL->resize(std::max(0, FR_MONITOR->width() - tw(100)), std::max(0, FR_MONITOR->height() - tw(1050)));
  // Each send button's left edge is W minus tw(5850) plus its own width; both buttons are equally
  // wide, so they stay aligned.
  for (QPushButton* b : SEND) b->move(W - tw(5850) + b->width(), b->y());
  TXT_SEND->resize(std::max(0, W - tw(3920)), TXT_SEND->height());
  B_MAX_MIN->move(W - tw(400), B_MAX_MIN->y());
  // The footer is pinned to the bottom edge at full width.
  PIC_FOOTER->setGeometry(0, H - tw(kFooterHeightTw), W, tw(kFooterHeightTw));
}

void Moniteur::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  const int topWidth = top_ && top_->widget() ? top_->widget()->width() : 0;
  // Below the minimum the window is resized back up and layOut is skipped; the resize this asks
  // for brings a further resizeEvent, and layOut runs then.
  if (width() < topWidth || height() < tw(kMinHeightTw)) {
    resize(std::max(width(), topWidth), std::max(height(), tw(kMinHeightTw)));
    return;
  }
  layOut();
}

void Moniteur::paintEvent(QPaintEvent*) {
  // The picture covers the panel; the rest of the window continues its
  // bottom-right colour.
  QPainter painter(this);
  // The fill comes first so that the picture, drawn at the top-left, covers it where it reaches.
  painter.fillRect(rect(), backgroundRest_);
  painter.drawPixmap(0, 0, background_);
}

void Moniteur::closeEvent(QCloseEvent* e) {
  // No close box: the run ends only with the top window.
  e->ignore();
}

bool Moniteur::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress: {
      auto* k = static_cast<QKeyEvent*>(event);
      // Each list-only box is watched both on itself and on its line edit, matching the filters
      // installed in connectHandlers.
      for (QComboBox* box : {AFF_PARITY, AFF_BIT_LENG, AFF_STOP_BIT, LST_VSP_NO})
        if ((watched == box || watched == box->lineEdit()) && producesCharacter(k)) return true;
      // Only a dot is refused in the capture name; other characters pass.
      if (watched == CAPTURE && k->text() == ".") return true;
      break;
    }
    case QEvent::FocusOut:
      if (!lostToAControl(event)) break;
      // Only the device port number triggers a config save here.
      if (watched == INP_COMM) top_->SAVE_CONFIG();
      if (watched == NB_LIGNE) NB_LIGNE_LostFocus();
      break;
    case QEvent::MouseButtonRelease: {
      auto* m = static_cast<QMouseEvent*>(event);
      auto* w = qobject_cast<QWidget*>(watched);
      // A click is a press and a release over the same picture.
      if (m->button() != Qt::LeftButton || !w || !w->rect().contains(m->position().toPoint())) break;
      // Returning true keeps the picture from also handling the release.
      for (int i = 0; i < 2; ++i)
        if (watched == PIC_PAUSE[size_t(i)]) {
          PIC_PAUSE_Click(i);
          return true;
        }
      if (watched == PIC_PAUSE_ALL) {
        PAUSE_ALL_Click();
        return true;
      }
      if (watched == PIC_TIMESTAMP[0] || watched == PIC_TIMESTAMP[1]) {
        PIC_TIMESTAMP_Click();
        return true;
      }
      if (watched == Picture1) {
        Picture1_Click();
        return true;
      }
      break;
    }
    default:
      break;
  }
  // Events not taken above go on to the base class unchanged.
  return QWidget::eventFilter(watched, event);
}
