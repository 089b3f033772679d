/*
 * Builds and runs the macro window: a list of the macros in one list file, a name box that picks
 * that file, and buttons to add, edit, delete and send macros or to delete the whole file. The
 * constructor builds the widgets, connects the handlers and then loads the list named in the box,
 * DEFAULT at first. Every change is written to the file first and shown only once the write
 * succeeded. listIsTheFiles_ records whether the shown rows stand for the named file. Typing in
 * the name box clears it, and add then rereads the file before appending. Confirmations and input
 * boxes are window-modal, answered through their finished signals, and delete themselves when
 * closed.
 */
#include "macros/macro_window.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFocusEvent>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QTimer>
#include <QValidator>
#include <algorithm>
#include <functional>

#include "macros/send_line.h"
#include "util/widgets/artwork.h"
#include "util/widgets/look.h"

// Resources of a static library must be registered by hand; outside any
// namespace, as the macro requires.
static void registerMacroArtwork() { Q_INIT_RESOURCE(macro_art); }

namespace msm {

namespace {

// Sizes are in the units that tw() takes. resizeEvent takes the two margins, and the list's top,
// off the window's outer size to size the list.
constexpr uint32_t kBackground = 0x00300032;
constexpr uint32_t kWhite = 0x00FFFFFF;
constexpr int kWidthTw = 9045;
constexpr int kHeightTw = 2325;
constexpr int kMinOuterWidthTw = 8340;
constexpr int kMinOuterHeightTw = 1845;
constexpr int kListLeftTw = 45;
constexpr int kListTopTw = 45;
constexpr int kListWidthMarginTw = 220;
constexpr int kListHeightMarginTw = 700;
constexpr int kPanelHeightTw = 405;

const char* const kSelectAMacro = "Select a macro !";
const char* const kNoSuchFile = "This file name does not exist !";

QRect twRect(int l, int t, int w, int h) { return QRect(tw(l), tw(t), tw(w), tw(h)); }

// Latin-1 maps each byte to one character and back, so a macro's bytes, escapes and bytes above
// 127 included, pass through showing and storing unchanged.
QString shown(const std::string& bytes) { return QString::fromLatin1(bytes.data(), qsizetype(bytes.size())); }

std::string stored(const QString& text) {
  const QByteArray bytes = text.toLatin1();
  return std::string(bytes.constData(), size_t(bytes.size()));
}

// File names go through the system's file name encoding, unlike macro text, which is handled as
// Latin-1.
QString fileName(const std::string& bytes) { return QFile::decodeName(QByteArray::fromStdString(bytes)); }

void fillBackground(QWidget* w, const QColor& c) {
  QPalette p = w->palette();
  p.setColor(QPalette::Window, c);
  w->setPalette(p);
  w->setAutoFillBackground(true);
}

void setTextColour(QWidget* w, const QColor& c) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, c);
  w->setPalette(p);
}

// Only ASCII characters can be refused; any other character passes.
bool isRefusedCharacter(QChar c) { return c.unicode() < 128 && isRefusedNameCharacter(char(c.unicode())); }

// Keys that type a character (Backspace, Enter and Escape included).
bool typesCharacter(const QKeyEvent* k) {
  return !k->text().isEmpty() || k->key() == Qt::Key_Backspace || k->key() == Qt::Key_Return ||
         k->key() == Qt::Key_Enter || k->key() == Qt::Key_Escape;
}

// Losing the focus to another control, not to another program or a popup.
bool lostToAControl(const QEvent* e) {
  const auto reason = static_cast<const QFocusEvent*>(e)->reason();
  // Switching to another program or opening a popup does not count, so a blank name is not reset
  // while the user is merely elsewhere.
  return reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason;
}

// The name box finds its choices afresh each time its list opens.
class NameBox : public QComboBox {
 public:
  using QComboBox::QComboBox;
  std::function<void()> beforePopup;

  void showPopup() override {
    // Files added or removed since the last look show up, because the choices are rebuilt just
    // before the list drops down.
    if (beforePopup) beforePopup();
    QComboBox::showPopup();
  }
};

// Pasted text may not bring in what would lead out of the folder or stand
// for other files. A "." gets through here, since names on offer may hold
// one; as a key it is refused by the window.
class NameValidator : public QValidator {
 public:
  using QValidator::QValidator;

  State validate(QString& input, int&) const override {
    for (QChar c : input)
      if (c != '.' && isRefusedCharacter(c)) return Invalid;
    return Acceptable;
  }
};

}  // namespace

MacroWindow::MacroWindow(std::string folder, SendLine* sendLine, QWidget* parent)
    : QWidget(parent), folder_(std::move(folder)), sendLine_(sendLine) {
  // A function-local static, so the resources are registered once per process however many windows
  // are made.
  static const bool registered = [] {
    registerMacroArtwork();
    return true;
  }();
  (void)registered;
  // build must come first: connectHandlers and loadList both use the widgets it creates.
  build();
  connectHandlers();
  loadList();
}

MacroWindow::~MacroWindow() = default;

void MacroWindow::build() {
  setObjectName("F_MACRO");
  setWindowTitle("Macro Data Send (Double-click to send a Macro string)");
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  // The window deletes itself when closed.
  setAttribute(Qt::WA_DeleteOnClose);
  QFont controlsFont = font();
  controlsFont.setPointSizeF(8.25);
  // The captions were laid out for a narrow face; a wider one is drawn a
  // little condensed so that they fit their designed boxes.
  controlsFont.setStretch(QFont::SemiCondensed);
  setFont(controlsFont);
  fillBackground(this, vbColor(kBackground));
  resize(tw(kWidthTw), tw(kHeightTw));

  macroList_ = new QListWidget(this);
  macroList_->setObjectName("LST_MACRO");
  macroList_->setGeometry(twRect(kListLeftTw, kListTopTw, 8895, 1815));
  macroList_->setSelectionMode(QAbstractItemView::SingleSelection);

  bottomPanel_ = new QWidget(this);
  bottomPanel_->setObjectName("Picture1");
  fillBackground(bottomPanel_, vbColor(kBackground));
  // The panel sits along the bottom edge; resizeEvent places it again on every resize.
  bottomPanel_->setGeometry(0, height() - tw(kPanelHeightTw), width(), tw(kPanelHeightTw));

  sendTo_[0] = new QRadioButton("Send to Application COM10", bottomPanel_);
  sendTo_[0]->setGeometry(twRect(30, 30, 2415, 330));
  setTextColour(sendTo_[0], QApplication::palette().color(QPalette::HighlightedText));
  sendTo_[1] = new QRadioButton("Send to Device COM1", bottomPanel_);
  sendTo_[1]->setGeometry(twRect(2445, 90, 1980, 195));
  setTextColour(sendTo_[1], vbColor(kWhite));
  // Device is the default target: send() uses target 0 only while the first button is checked.
  sendTo_[1]->setChecked(true);
  for (int i = 0; i < 2; ++i) {
    sendTo_[i]->setObjectName(QString("SW_SENDTO(%1)").arg(i));
    // Room for a port name of a few more digits than designed.
    QFont narrow = sendTo_[i]->font();
    narrow.setStretch(QFont::Condensed);
    sendTo_[i]->setFont(narrow);
  }

  auto pictureButton = [this](const char* name, const char* word, const char* picture, QRect where) {
    auto* button = new QPushButton(word, bottomPanel_);
    button->setObjectName(name);
    button->setGeometry(where);
    art::setFace(button, picture);
    return button;
  };
  deleteFileButton_ =
      pictureButton("B_DEL_FILENAME", "Delete", "macro_delete_list", twRect(4530, 30, 285, 300));
  deleteFileButton_->setToolTip("Delete Macro Filename");

  auto* nameBox = new NameBox(bottomPanel_);
  nameBox_ = nameBox;
  nameBox_->setObjectName("INP_FILENAME");
  nameBox_->setGeometry(twRect(4815, 30, 1200, 315));
  nameBox_->setEditable(true);
  // A name typed is a name, not a new choice, and is never completed to
  // another list's name behind the user's back.
  nameBox_->setInsertPolicy(QComboBox::NoInsert);
  nameBox_->setCompleter(nullptr);
  // The validator has the box as its parent, which owns it.
  nameBox_->setValidator(new NameValidator(nameBox_));
  nameBox_->setEditText(kDefaultMacroList);
  nameBox_->setToolTip("Macros FileName");
  // offerNames runs before every opening of the drop-down.
  nameBox->beforePopup = [this] { offerNames(); };

  deleteButton_ = pictureButton("B_DEL", "Del", "macro_del", twRect(6015, 15, 675, 330));
  addButton_ = pictureButton("B_ADD", "Add", "macro_add", twRect(6705, 15, 675, 330));
  editButton_ = pictureButton("B_EDIT", "Edit", "macro_edit", twRect(7395, 15, 675, 330));
  sendButton_ = pictureButton("B_SEND", "Send", "macro_send", twRect(8085, 15, 810, 330));
}

void MacroWindow::connectHandlers() {
  connect(macroList_, &QListWidget::itemSelectionChanged, this, &MacroWindow::showSelectedAsTooltip);
  connect(macroList_, &QListWidget::itemDoubleClicked, this, [this] {
    // A double-click sends only when a row is selected.
    if (const QListWidgetItem* item = selectedItem()) send(item);
  });
  // Filtered on both the box and its line edit, so keys and focus changes reach eventFilter
  // whichever of the two receives them.
  nameBox_->installEventFilter(this);
  nameBox_->lineEdit()->installEventFilter(this);
  // Edits without a typed key (a paste with the mouse, Delete) name
  // another list just as well.
  connect(nameBox_->lineEdit(), &QLineEdit::textEdited, this, &MacroWindow::forgetListForTypedName);
  // Enter is swallowed in eventFilter, so activated comes only from a pick in the drop-down, and
  // only a pick loads a list.
  connect(nameBox_, &QComboBox::activated, this, &MacroWindow::chooseName);
  connect(deleteFileButton_, &QPushButton::clicked, this, &MacroWindow::askToDeleteFile);
  connect(deleteButton_, &QPushButton::clicked, this, &MacroWindow::askToDelete);
  connect(addButton_, &QPushButton::clicked, this, &MacroWindow::askToAdd);
  connect(editButton_, &QPushButton::clicked, this, &MacroWindow::askToEdit);
  connect(sendButton_, &QPushButton::clicked, this, &MacroWindow::sendSelected);
}

void MacroWindow::setSendToCaption(int index, const QString& caption) {
  // Any index other than 0 or 1 is ignored.
  if (index == 0 || index == 1) sendTo_[size_t(index)]->setText(caption);
}

// --- the list and its file ---

std::string MacroWindow::listName() const { return QFile::encodeName(nameBox_->currentText()).toStdString(); }

// Resolved the same way as the load and save calls, so messages name the file that is actually
// used.
QString MacroWindow::listFilePath() const { return fileName(existingMacroFilePath(folder_, listName())); }

MacroList MacroWindow::shownMacros() const {
  MacroList macros;
  // The rows are what gets saved, so edits and deletions rely on them matching the file whenever
  // listIsTheFiles_ is set.
  for (int row = 0; row < macroList_->count(); ++row) macros.push_back(stored(macroList_->item(row)->text()));
  return macros;
}

void MacroWindow::showMacros(const MacroList& macros) {
  macroList_->clear();
  QStringList texts;
  texts.reserve(qsizetype(macros.size()));
  for (const std::string& macro : macros) texts << shown(macro);
  macroList_->addItems(texts);
}

QListWidgetItem* MacroWindow::selectedItem() const {
  const QList<QListWidgetItem*> selected = macroList_->selectedItems();
  return selected.isEmpty() ? nullptr : selected.first();
}

void MacroWindow::showSelectedAsTooltip() {
  const QListWidgetItem* item = selectedItem();
  // Text that Qt might take for rich text is turned into escaped plain text with its spaces kept;
  // other text is set as it is.
  const QString text = item ? item->text() : QString();
  // A macro is shown as typed, never read as markup.
  macroList_->setToolTip(Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpacePre)
                                                   : text);
}

void MacroWindow::loadList() {
  // Missing leaves the rows empty but counts them as the file's, so the first add creates the file
  // with just the new macro. Failed clears the flag, so add rereads the file before writing.
  // Callers clear the rows before loading.
  const MacroLoad load = loadMacroFile(folder_, listName());
  switch (load.outcome) {
    case MacroLoad::Outcome::Missing:
      listIsTheFiles_ = true;
      break;
    case MacroLoad::Outcome::Loaded:
      showMacros(load.macros);
      listIsTheFiles_ = true;
      break;
    case MacroLoad::Outcome::Failed:
      listIsTheFiles_ = false;
      showFailure("read", listFilePath(), load.error);
      break;
  }
}

bool MacroWindow::saveList(const MacroList& macros) {
  std::string error;
  if (!saveMacroFile(folder_, listName(), macros, &error)) {
    showFailure("write", listFilePath(), error);
    return false;
  }
  // A successful write makes the rows the file's contents, even after a typed name.
  listIsTheFiles_ = true;
  return true;
}

void MacroWindow::forgetListForTypedName() {
  // Any edit of the name drops the rows, which belong to the previous name; they come back only
  // when a name is picked.
  macroList_->clear();
  listIsTheFiles_ = false;
}

void MacroWindow::offerNames() {
  // Clearing and reselecting change the edit text, so what was typed is kept and put back after
  // the choices are refilled.
  const QString typed = nameBox_->currentText();
  nameBox_->clear();
  for (const std::string& name : macroNamesOnOffer(folder_)) nameBox_->addItem(fileName(name));
  // An exact, case-sensitive match selects that entry; with none the index is -1 and nothing is
  // selected.
  nameBox_->setCurrentIndex(nameBox_->findText(typed, Qt::MatchExactly | Qt::MatchCaseSensitive));
  nameBox_->setEditText(typed);
}

void MacroWindow::chooseName(int) {
  // Rows are cleared before loading, so a missing or failed load leaves the list empty rather than
  // showing the old list's macros.
  macroList_->clear();
  loadList();
}

bool MacroWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == nameBox_ || watched == nameBox_->lineEdit()) {
    if (event->type() == QEvent::KeyPress) {
      const auto* key = static_cast<QKeyEvent*>(event);
      if (typesCharacter(key)) {
        // The rows are forgotten even for a key that is then refused.
        forgetListForTypedName();
        const QString text = key->text();
        // Returning true swallows the key, so a refused character is never typed.
        if (std::any_of(text.begin(), text.end(), isRefusedCharacter)) return true;
        // The box would take Enter for a choice of the name typed; a list is
        // loaded only when chosen from the drop-down list.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) return true;
      }
    } else if (event->type() == QEvent::FocusOut && lostToAControl(event)) {
      // A name left blank goes back to DEFAULT only when focus moves to another control of this
      // window.
      if (nameBox_->currentText().trimmed().isEmpty()) nameBox_->setEditText(kDefaultMacroList);
    }
  }
  return QWidget::eventFilter(watched, event);
}

void MacroWindow::askToDeleteFile() {
  const std::string name = listName();
  // A missing file is reported before any confirmation is asked.
  if (!macroFileExists(folder_, name)) {
    showMessage("Delete File", kNoSuchFile);
    return;
  }
  auto* box = new QMessageBox(QMessageBox::NoIcon, "Confirmation ...", "Delete file: " + listFilePath(),
                              QMessageBox::Yes | QMessageBox::No, this);
  box->setTextFormat(Qt::PlainText);
  box->setWindowModality(Qt::WindowModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // The name is captured when asking, so the file deleted is the one named in the confirmation
  // even if the box text changes meanwhile.
  connect(box, &QMessageBox::finished, this, [this, box, name] {
    if (box->clickedButton() == box->button(QMessageBox::Yes)) deleteFile(name);
  });
  box->open();
}

void MacroWindow::deleteFile(const std::string& name) {
  // The path is resolved before deleting, so a failure message names the file that unlink was
  // tried on.
  const QString path = fileName(existingMacroFilePath(folder_, name));
  std::string error;
  switch (deleteMacroFile(folder_, name, &error)) {
    case MacroDelete::Missing:
      showMessage("Delete File", kNoSuchFile);
      return;
    case MacroDelete::Failed:
      showFailure("delete", path, error);
      return;
    case MacroDelete::Deleted:
      break;
  }
  // After a deletion the window falls back to DEFAULT and loads it.
  macroList_->clear();
  nameBox_->setEditText(kDefaultMacroList);
  loadList();
}

// --- editing the list ---

namespace {

// An input box answered through its signal; Cancel answers "".
QInputDialog* inputBox(QWidget* parent, const QString& title, const QStringList& prompt,
                       const QString& text) {
  // Window-modal and deleted when closed. Callers connect finished and call open(), so the ask
  // returns at once.
  auto* box = new QInputDialog(parent);
  box->setWindowTitle(title);
  box->setLabelText(prompt.join('\n'));
  box->setTextValue(text);
  box->setWindowModality(Qt::WindowModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  return box;
}

QString answerOf(const QInputDialog* box, int result) {
  // Any result but Accepted, such as Cancel or closing the box, gives an empty string, which add
  // and edit ignore.
  return result == QDialog::Accepted ? box->textValue() : QString();
}

}  // namespace

void MacroWindow::askToAdd() {
  QInputDialog* box =
      inputBox(this, "Add Macro",
               {"Enter String to SEND", "To send special car use this syntax:", "^13^ = Enter (ASCII 13)",
                "To add comment use this syntax [[*YOUR COMMENT*]]"},
               QString());
  connect(box, &QInputDialog::finished, this, [this, box](int result) { add(answerOf(box, result)); });
  box->open();
}

void MacroWindow::add(const QString& macro) {
  if (macro.isEmpty()) return;
  MacroList macros;
  if (listIsTheFiles_) {
    // The rows already are the file's, so they are saved with the new macro added at the end.
    macros = shownMacros();
  } else {
    // The name in the box may be an existing list never read into the
    // window: its macros come first, so that none is lost.
    const MacroLoad load = loadMacroFile(folder_, listName());
    if (load.outcome == MacroLoad::Outcome::Failed) {
      showFailure("read", listFilePath(), load.error);
      return;
    }
    macros = load.macros;
  }
  macros.push_back(stored(macro));
  // Taken before saveList, which sets the flag once a write succeeds.
  const bool wasTheFiles = listIsTheFiles_;
  if (!saveList(macros)) return;
  // Rows that were the file's need only the new row. Otherwise the name edit cleared them, and the
  // whole list just saved is shown.
  if (wasTheFiles)
    macroList_->addItem(shown(macros.back()));
  else
    showMacros(macros);
}

void MacroWindow::askToEdit() {
  const QListWidgetItem* item = selectedItem();
  if (!item) {
    warnNoSelection();
    return;
  }
  // The row, not the item, is kept; when the box closes the row is looked up again, and nothing is
  // edited if no row is there any more.
  const int row = macroList_->row(item);
  QInputDialog* box =
      inputBox(this, "Edit Macro",
               {"Edit String to SEND", "To send special car use this syntax:", "^13^ = Enter (ASCII 13)"},
               item->text());
  connect(box, &QInputDialog::finished, this, [this, box, row](int result) {
    if (QListWidgetItem* edited = macroList_->item(row)) edit(edited, answerOf(box, result));
  });
  box->open();
}

void MacroWindow::edit(QListWidgetItem* item, const QString& macro) {
  if (macro.isEmpty()) return;  // a macro is removed with Del, never emptied
  MacroList macros = shownMacros();
  // The item is still in the list, so its row lies within macros.
  macros[size_t(macroList_->row(item))] = stored(macro);
  if (!saveList(macros)) return;
  // Shown as stored, so the row holds exactly the bytes written to the file.
  item->setText(shown(stored(macro)));
  // The tooltip follows the new text of the selected row.
  showSelectedAsTooltip();
}

void MacroWindow::askToDelete() {
  const QListWidgetItem* item = selectedItem();
  if (!item) {
    warnNoSelection();
    return;
  }
  const int row = macroList_->row(item);
  auto* box = new QMessageBox(QMessageBox::NoIcon, "Delete Macro",
                              "Are you sure you want to delete this Macro ?\n" + item->text(),
                              QMessageBox::Yes | QMessageBox::No, this);
  box->setTextFormat(Qt::PlainText);
  box->setWindowModality(Qt::WindowModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  connect(box, &QMessageBox::finished, this, [this, box, row] {
    // Nothing happens unless Yes was clicked and the row still exists.
    if (box->clickedButton() != box->button(QMessageBox::Yes) || row >= macroList_->count()) return;
    MacroList macros = shownMacros();
    macros.erase(macros.begin() + row);
    if (!saveList(macros)) return;
    // The row goes only after the file is written; takeItem hands the item over, so it is deleted
    // here.
    delete macroList_->takeItem(row);
    macroList_->clearSelection();
  });
  box->open();
}

// --- sending ---

void MacroWindow::sendSelected() {
  if (const QListWidgetItem* item = selectedItem())
    send(item);
  else
    warnNoSelection();
}

void MacroWindow::send(const QListWidgetItem* item) {
  // Target 0 while the first button is checked, else 1; the row's shown text is passed with its
  // escapes unexpanded.
  sendLine_->send(sendTo_[0]->isChecked() ? 0 : 1, item->text());
}

// --- messages and layout ---

void MacroWindow::warnNoSelection() { showMessage("Error ...", kSelectAMacro); }

void MacroWindow::showMessage(const QString& title, const QString& text) {
  // Opened without waiting for an answer, and deleted when closed.
  auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, this);
  box->setTextFormat(Qt::PlainText);
  box->setWindowModality(Qt::WindowModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

void MacroWindow::showFailure(const QString& doing, const QString& path, const std::string& reason) {
  // The reason is system text, decoded with the local 8-bit encoding.
  const QString text = QString("Cannot %1 %2: %3").arg(doing, path, QString::fromLocal8Bit(reason));
  // Loaded on creation, the window may not be shown yet: it tells once it is.
  if (!isVisible())
    pendingFailure_ = text;
  else
    showMessage("Macro File", text);
}

void MacroWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (pendingFailure_.isEmpty()) return;
  // Put off to the event loop so the box opens over a window already on screen. The second check
  // stops a second queued timer from showing the same message twice.
  QTimer::singleShot(0, this, [this] {
    if (pendingFailure_.isEmpty()) return;
    showMessage("Macro File", pendingFailure_);
    pendingFailure_.clear();
  });
}

void MacroWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The sizes are the window's outer ones, frame included.
  const QSize frame = frameGeometry().size() - size();
  // The designed minimum is an outer size, so the frame is taken off to get the minimum for the
  // inner size.
  setMinimumSize(QSize(tw(kMinOuterWidthTw), tw(kMinOuterHeightTw)) - frame);
  const QSize outer = size() + frame;
  bottomPanel_->setGeometry(0, height() - tw(kPanelHeightTw), width(), tw(kPanelHeightTw));
  // The list's designed extent follows the outer size less the margins, passed through tw.
  const int listWidth = tw(outer.width() * 15 - kListWidthMarginTw);
  const int listHeight = tw(outer.height() * 15 - kListTopTw - kListHeightMarginTw);
  // A frame thicker than the one these margins were drawn for must still
  // not push the list under the bottom panel or past the window's edge.
  macroList_->resize(std::max(0, std::min(listWidth, width() - macroList_->x())),
                     std::max(0, std::min(listHeight, bottomPanel_->y() - macroList_->y())));
}

}  // namespace msm
