#pragma once
// The top window: the translation table editor. A view of the engine's
// table; the table files go through the table store. Each control carries
// its designed name as objectName.
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QWidget>

#include "core/engine.h"
#include "tables/help_and_links.h"
#include "tables/presets.h"
#include "tables/table_store.h"
#include "util/widgets/converter_window.h"

class QKeyEvent;

namespace msm {

class TableEditorWindow : public QWidget {
  Q_OBJECT
 public:
  TableEditorWindow(msm::Engine& engine, msm::TableStore& store, QWidget* parent = nullptr);

  // The caption: the product, the maker's site and the version.
  static const char* const kCaption;

  // The start-up's part of the window: the folder label, the names on
  // offer, the grid's header row.
  void showFolder(const std::string& folder);
  void listTableNames();
  void fillHeaderRow();
  // Loads the table named in the name box (a choice from its list).
  void loadTable();
  // The save button: the table under the name in the box, then the names.
  void saveTable();
  void runPreset(msm::Preset preset);
  void loadDefaultTable();
  // The magnifier: the converter at its place, above every other window.
  void showConverter();
  // The converter while it exists (it is created by the first change of the
  // code box or the magnifier, and discarded when closed).
  msm::ConverterWindow* converter() const { return converter_; }

  // The help and support controls, the links and the docking lock.
  msm::HelpAndLinks& helpAndLinks() { return *helpAndLinks_; }

  QTableWidget* grid;
  QLabel* asciiRowLabel;
  QLabel* textRowLabel;
  QPushButton* converterButton;
  QLineEdit* codeBox;
  QLabel* equalsLabel;
  QPlainTextEdit* entryTextBox;
  QComboBox* tableNameBox;
  QPushButton* saveButton;
  QPushButton* hexPresetButton;
  QPushButton* decPresetButton;
  QPushButton* ascii1PresetButton;
  QPushButton* ascii3PresetButton;
  QPushButton* binPresetButton;
  QPushButton* clearPresetButton;
  QPushButton* defaultPresetButton;
  QPushButton* ascii2PresetButton;
  QPushButton* vektalPresetButton;
  QLabel* folderLabel;
  QFrame* greenShape;
  QFrame* redShape;
  QFrame* blackShape;
  QFrame* lightGreenShape;

 signals:
  // The window was closed: the run ends.
  void closed();

 protected:
  void closeEvent(QCloseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build();
  void connectEditor();
  void showEntry(int code);
  std::string typedName() const;

  // The editor's handlers.
  void onCodeChanged();
  void onGridClicked(int column);
  void onEntryTextChanged();
  void onNameEdited();
  bool filterCodeKey(const QKeyEvent* key) const;
  bool filterNameKey(const QKeyEvent* key) const;
  // Puts an entry into the text box without writing it back.
  void showInTextBox(int code);
  void emptyTextBox();
  msm::ConverterWindow* ensureConverter();

  msm::Engine& engine_;
  msm::TableStore& store_;
  msm::HelpAndLinks* helpAndLinks_;
  QPointer<msm::ConverterWindow> converter_;
  bool fillingTextBox_ = false;  // the program, not the user, changes the text box
};

}  // namespace msm
