#pragma once
// The macro window: one named list of strings at a time, kept in its file in
// the working folder, each sent with a double-click through the monitor
// window's send line. The window deletes itself when closed; its owner holds
// it in a QPointer to notice.
#include <QString>
#include <QWidget>
#include <array>
#include <string>

#include "macros/macro_file.h"

class QComboBox;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QRadioButton;

namespace msm {

class SendLine;

class MacroWindow : public QWidget {
  Q_OBJECT

 public:
  // folder: the working folder's bytes, ending in '/'. sendLine is not owned
  // and must outlive the window. The list "DEFAULT" is loaded at once.
  MacroWindow(std::string folder, SendLine* sendLine, QWidget* parent = nullptr);
  ~MacroWindow() override;

  // The send-to options read like the monitor's send buttons: 0 is the
  // application's, 1 the device's.
  void setSendToCaption(int index, const QString& caption);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build();
  void connectHandlers();

  std::string listName() const;
  QString listFilePath() const;
  MacroList shownMacros() const;
  void showMacros(const MacroList& macros);
  QListWidgetItem* selectedItem() const;
  void showSelectedAsTooltip();

  void loadList();
  bool saveList(const MacroList& macros);
  void forgetListForTypedName();
  void offerNames();
  void chooseName(int index);
  void askToDeleteFile();
  void deleteFile(const std::string& name);

  void askToAdd();
  void add(const QString& macro);
  void askToEdit();
  void edit(QListWidgetItem* item, const QString& macro);
  void askToDelete();
  void sendSelected();
  void send(const QListWidgetItem* item);

  void warnNoSelection();
  void showMessage(const QString& title, const QString& text);
  void showFailure(const QString& doing, const QString& path, const std::string& reason);

  const std::string folder_;
  SendLine* const sendLine_;
  // False once the name box names a list whose file has not been read into
  // the list shown (a name typed, or a read that failed): adding then reads
  // the file first, so its macros are kept.
  bool listIsTheFiles_ = true;
  QString pendingFailure_;  // a failure met before the window was first shown

  QListWidget* macroList_;
  QWidget* bottomPanel_;
  std::array<QRadioButton*, 2> sendTo_;
  QPushButton* deleteFileButton_;
  QComboBox* nameBox_;
  QPushButton* deleteButton_;
  QPushButton* addButton_;
  QPushButton* editButton_;
  QPushButton* sendButton_;
};

}  // namespace msm
