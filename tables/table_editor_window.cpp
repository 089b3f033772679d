/*
 * Builds the fixed-size table editor window and keeps its grid in step with the engine's table,
 * while loading, saving and presets go through the table store. The constructor builds the
 * controls, gives each its object name, wires the editor's handlers, and then draws all 256
 * entries. After that, the engine's tableChanged signal redraws either one cell or the whole grid.
 * Load, save-free preset and default actions first empty the code box and the text box, then let
 * the store act, then move the grid's current cell to the last code written.
 */
#include "tables/table_editor_window.h"

#include <QCloseEvent>
#include <QFile>
#include <QHeaderView>
#include <QSignalBlocker>

#include "util/widgets/artwork.h"
#include "util/widgets/look.h"

using namespace msm;

const char* const TableEditorWindow::kCaption =
    "MarloSerialMonitor                       www.marloserialmonitor.example"
    "                                   Ver.: 3.0V";

namespace {

// Each of the four values goes through tw on its own, so left, top, width and height are all given
// in the same units as the layout figures in build.
QRect twRect(int l, int t, int w, int h) { return QRect(tw(l), tw(t), tw(w), tw(h)); }

// The frame is created hidden and takes no place on screen; only its background colour is set.
QFrame* paletteShape(QWidget* parent, uint32_t colour) {
  auto* f = new QFrame(parent);
  setBackColor(f, vbColor(colour));
  f->hide();
  return f;
}

}  // namespace

TableEditorWindow::TableEditorWindow(Engine& engine, TableStore& store, QWidget* parent)
    : QWidget(parent), engine_(engine), store_(store) {
  build();
  // The pointers in this list are only set by build, so build must run before the names are given.
  const std::pair<QObject*, const char*> names[] = {
      {this, "VAZEDEV"},
      {grid, "TABLEAU"},
      {asciiRowLabel, "Picture3"},
      {textRowLabel, "Picture4"},
      {converterButton, "B_SEARCH_ASCII"},
      {codeBox, "ASCII"},
      {equalsLabel, "Label2(3)"},
      {entryTextBox, "TEXTE"},
      {tableNameBox, "NOM_CFG"},
      {saveButton, "SAVE_NOM"},
      {hexPresetButton, "MODE_HEX"},
      {decPresetButton, "MODE_DEC"},
      {ascii1PresetButton, "MODE_ASCII"},
      {ascii3PresetButton, "ASCII3"},
      {binPresetButton, "MODE_BIN"},
      {clearPresetButton, "MODE_CLEAR"},
      {defaultPresetButton, "MODE_DEFAULT"},
      {ascii2PresetButton, "ASCII2"},
      {vektalPresetButton, "Command1"},
      {folderLabel, "AFF_DIR"},
      {greenShape, "VERT"},
      {redShape, "ROUGE"},
      {blackShape, "NOIR"},
      {lightGreenShape, "VERTP"},
  };
  for (const auto& [object, name] : names) object->setObjectName(name);
  connectEditor();
  // Placed last, so its controls stand above the editor's.
  helpAndLinks_ = new HelpAndLinks(this, nullptr);
  // The grid shows the engine's table: every writer of it writes the cell too.
  connect(&engine_, &Engine::tableChanged, this, [this](int code) {
    // A negative code stands for the whole table, and then each of the 256 cells is redrawn; any
    // other code redraws only that code's cell.
    if (code >= 0) {
      showEntry(code);
      return;
    }
    for (int c = 0; c < 256; ++c) showEntry(c);
  });
  // This is the first drawing: the signal only reports later changes, so without this loop the
  // text row would stay empty until the table changes.
  for (int c = 0; c < 256; ++c) showEntry(c);
}

void TableEditorWindow::build() {
  setWindowTitle(kCaption);
  // The window has a fixed size and a title bar that carries only the title and a close button.
  setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(tw(8190), tw(1755));

  // Row 0 holds the column numbers and row 1 the entry texts; column c is code c, from 0 to 255.
  grid = new QTableWidget(2, 256, this);
  grid->setGeometry(twRect(585, 15, 4560, 915));
  grid->setToolTip("ASCII TABLE / MEMONIC FOR EACH CAR.");
  grid->horizontalHeader()->hide();
  grid->verticalHeader()->hide();
  // Cells are never edited in place: an entry is written through the text box, whose handler goes
  // through the engine.
  grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid->setSelectionMode(QAbstractItemView::SingleSelection);
  for (int c = 0; c < 256; ++c) {
    grid->setColumnWidth(c, tw(600));
    auto* header = new QTableWidgetItem;
    // Header cells are enabled but not selectable, and their numbers are only written later by
    // fillHeaderRow.
    header->setFlags(Qt::ItemIsEnabled);
    header->setBackground(palette().color(QPalette::Button));
    QFont small = header->font();
    small.setPointSizeF(7);
    header->setFont(small);
    grid->setItem(0, c, header);
    grid->setItem(1, c, new QTableWidgetItem);
  }
  // Both rows and the scroll bar fit the grid's designed height.
  grid->verticalHeader()->setMinimumSectionSize(1);
  grid->setRowHeight(0, tw(225));
  grid->setRowHeight(1, tw(435));

  asciiRowLabel = new QLabel("ASCII", this);
  asciiRowLabel->setGeometry(twRect(15, 45, 585, 270));
  asciiRowLabel->setToolTip("Help");
  textRowLabel = new QLabel("TEXT", this);
  textRowLabel->setGeometry(twRect(15, 300, 585, 270));
  textRowLabel->setToolTip("Help");
  converterButton = new QPushButton("ASCII:", this);
  converterButton->setGeometry(twRect(15, 915, 1095, 405));
  codeBox = new QLineEdit(this);
  codeBox->setGeometry(twRect(1110, 915, 855, 405));
  codeBox->setToolTip("ASCII CODE  0 TO 255");
  QFont codeFont("MS Sans Serif");
  codeFont.setPointSizeF(9.75);
  codeBox->setFont(codeFont);
  equalsLabel = new QLabel("=", this);
  equalsLabel->move(tw(2100), tw(915));
  QFont big = equalsLabel->font();
  big.setPointSize(18);
  equalsLabel->setFont(big);
  equalsLabel->adjustSize();
  entryTextBox = new QPlainTextEdit(this);
  entryTextBox->setGeometry(twRect(2460, 915, 2595, 825));
  entryTextBox->setToolTip("Enter the TEXT that you want display for this ASCII value");

  tableNameBox = new QComboBox(this);
  tableNameBox->setEditable(true);
  // Typing a name never adds it to the list; the list is rebuilt from the store by listTableNames.
  tableNameBox->setInsertPolicy(QComboBox::NoInsert);
  // A typed name stays as typed: no completion from the list.
  tableNameBox->setCompleter(nullptr);
  tableNameBox->setGeometry(twRect(6660, 480, 1530, 315));
  // The default button loads the table under this same name.
  tableNameBox->setEditText("VAZEDEV");
  tableNameBox->setToolTip("Translation table");
  saveButton = new QPushButton("Save this Configuration to", this);
  saveButton->setGeometry(twRect(6660, 0, 1515, 480));
  saveButton->setToolTip("Save Configuration");

  struct PresetButton {
    QPushButton** button;
    const char* legend;
    const char* tip;
    int left, top;
  };
  const PresetButton presets[] = {
      {&hexPresetButton, "HEX", "HEXADECIMAL VALUE", 5115, 0},
      {&decPresetButton, "DEC", "DECIMAL VALUE", 5115, 225},
      {&ascii1PresetButton, "ASCII 1", "ASCII VALUE", 5115, 450},
      {&ascii3PresetButton, "ASCII 3", "ASCII WITH HEX VALUE", 5115, 675},
      {&binPresetButton, "BIN", "BINARY VALUE", 5115, 930},
      {&clearPresetButton, "Clear", "CLEAR ALL MEMONIC", 5865, 0},
      {&defaultPresetButton, "Default", "Load Default file", 5865, 225},
      {&ascii2PresetButton, "ASCII 2", "ASCII WITH DEC VALUE", 5865, 450},
      {&vektalPresetButton, "Vektal", "ASCII WITH DEC VALUE (Vektal Protocol)", 5865, 675},
  };
  // Each new button is written back into its member through the pointer, so the faces and
  // connections below find the members set.
  for (const auto& p : presets) {
    *p.button = new QPushButton(p.legend, this);
    (*p.button)->setGeometry(twRect(p.left, p.top, 765, 240));
    (*p.button)->setToolTip(p.tip);
  }
  // The faces are pictures that carry the legends.
  const std::pair<QAbstractButton*, const char*> faces[] = {
      {hexPresetButton, "preset_hex"},       {decPresetButton, "preset_dec"},         {ascii1PresetButton, "preset_ascii1"},
      {ascii2PresetButton, "preset_ascii2"},      {ascii3PresetButton, "preset_ascii3"},        {vektalPresetButton, "preset_vektal"},
      {binPresetButton, "preset_bin"},       {clearPresetButton, "preset_clear"},     {defaultPresetButton, "preset_default"},
      {saveButton, "save_config"},      {converterButton, "search_ascii"}};
  for (const auto& [button, picture] : faces) art::setFace(button, picture);
  art::setPicture(asciiRowLabel, "label_ascii");
  art::setPicture(textRowLabel, "label_text");
  connect(hexPresetButton, &QPushButton::clicked, this, [this] { runPreset(Preset::Hex); });
  connect(decPresetButton, &QPushButton::clicked, this, [this] { runPreset(Preset::Dec); });
  connect(ascii1PresetButton, &QPushButton::clicked, this, [this] { runPreset(Preset::Ascii1); });
  connect(ascii2PresetButton, &QPushButton::clicked, this, [this] { runPreset(Preset::Ascii2); });
  connect(ascii3PresetButton, &QPushButton::clicked, this, [this] { runPreset(Preset::Ascii3); });
  connect(vektalPresetButton, &QPushButton::clicked, this, [this] { runPreset(Preset::Vektal); });
  connect(binPresetButton, &QPushButton::clicked, this, [this] { runPreset(Preset::Bin); });
  connect(clearPresetButton, &QPushButton::clicked, this, [this] { runPreset(Preset::Clear); });
  // Unlike the other preset buttons, Default loads a table by name instead of running preset
  // steps.
  connect(defaultPresetButton, &QPushButton::clicked, this, &TableEditorWindow::loadDefaultTable);
  // An editable box also emits activated on Enter, but filterNameKey swallows Enter, so a load
  // comes from a choice in the list.
  connect(tableNameBox, &QComboBox::activated, this, &TableEditorWindow::loadTable);
  connect(saveButton, &QPushButton::clicked, this, &TableEditorWindow::saveTable);

  // The label stays hidden, and showFolder writes the folder into it.
  folderLabel = new QLabel("CURDIR", this);
  folderLabel->hide();
  greenShape = paletteShape(this, colours::green);
  redShape = paletteShape(this, colours::red);
  blackShape = paletteShape(this, colours::black);
  lightGreenShape = paletteShape(this, colours::lightGreen);
}


void TableEditorWindow::showEntry(int code) {
  // Latin-1 maps each byte of the entry to the character of the same code, so every byte value
  // from 0 to 255 gets a character.
  grid->item(1, code)->setText(QString::fromLatin1(engine_.table()[size_t(code)]));
}

std::string TableEditorWindow::typedName() const {
  // A table's name is a file's name: the system's encoding, not Latin-1.
  return QFile::encodeName(tableNameBox->currentText()).toStdString();
}

void TableEditorWindow::showFolder(const std::string& folder) {
  folderLabel->setText(QFile::decodeName(QByteArray::fromStdString(folder)));
}

void TableEditorWindow::listTableNames() {
  const QString remembered = tableNameBox->currentText();
  // The blocker keeps clear and addItem from emitting while the list is rebuilt; the name read
  // before clearing is then put back as the edit text.
  const QSignalBlocker quiet(tableNameBox);
  tableNameBox->clear();
  for (const std::string& name : store_.names()) tableNameBox->addItem(QFile::decodeName(QByteArray::fromStdString(name)));
  tableNameBox->setEditText(remembered);
}

void TableEditorWindow::fillHeaderRow() {
  for (int c = 0; c < 256; ++c) {
    QTableWidgetItem* header = grid->item(0, c);
    header->setTextAlignment(Qt::AlignLeft | Qt::AlignBottom);
    header->setText(QString::number(c));
  }
  // currentColumn is -1 while no cell is current, and max turns that into column 0; an existing
  // current column stays.
  grid->setCurrentCell(1, std::max(0, grid->currentColumn()));
}

void TableEditorWindow::loadTable() {
  // Emptying the code box shows entry 0, so the text box empties after it.
  codeBox->clear();
  emptyTextBox();
  store_.setName(typedName());
  store_.load();
  // The last entry read is the grid's current cell, as a load writes them in order.
  if (store_.entriesRead() > 0) grid->setCurrentCell(1, int(store_.entriesRead()) - 1);
}

void TableEditorWindow::saveTable() {
  store_.setName(typedName());
  std::string error;
  // On failure, the system's reason is appended to the tooltip; a later success puts the plain
  // tooltip back.
  if (!store_.save(true, &error)) saveButton->setToolTip("Save Configuration\n" + QString::fromLocal8Bit(error.c_str()));
  else saveButton->setToolTip("Save Configuration");
  // The names are relisted after every save, whether it failed or not, so a newly written file
  // shows in the list.
  listTableNames();
}

void TableEditorWindow::runPreset(Preset preset) {
  // Clearing the code box runs onCodeChanged first; emptyTextBox then leaves the text box blank,
  // whatever that run showed.
  codeBox->clear();
  emptyTextBox();
  store_.applyPreset(preset);
  // The grid's current column is the last code the preset wrote.
  const PresetStep& last = presetSteps(preset).back();
  // A Fill step ends at its last code, and a Mnemonic step has only its first. For example, a
  // final Fill of 0..255 makes column 255 current.
  grid->setCurrentCell(1, last.kind == PresetStep::Fill ? last.last : last.first);
}

void TableEditorWindow::loadDefaultTable() {
  // setEditText does not emit activated, so the load is started directly.
  tableNameBox->setEditText("VAZEDEV");
  loadTable();
}

void TableEditorWindow::closeEvent(QCloseEvent* e) {
  // The close is always accepted, and only then is closed emitted.
  e->accept();
  emit closed();
}
