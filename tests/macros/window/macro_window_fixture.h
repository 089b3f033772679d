/*
 * Gives each macro-window test a fresh scratch folder and a send line that only records what it is
 * handed. It also provides helpers that open the window, find its controls by object name, click
 * list rows and buttons, and answer the modal boxes it shows. open() must run before any control
 * helper, because they all search the window's children. Boxes are found by polling for a visible
 * child of the right type, and press, answer and cancel then wait through a QPointer until the box
 * has been destroyed. The fixture deletes whatever window is still alive when the test ends.
 */
#pragma once
// The macro window on a scratch working folder, with a send line that
// records what it was handed.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QInputDialog>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <fstream>
#include <string>
#include <vector>

#include "macros/macro_window.h"
#include "macros/send_line.h"
#include "support/files.h"
#include "support/pty_fixture.h"

namespace msmtest {

class RecordingSendLine : public msm::SendLine {
 public:
  // One recorded call; operator== lets EXPECT_EQ compare whole vectors of them, and PrintTo below
  // makes gtest failure messages readable.
  struct Sent {
    int index;
    QString text;
    bool operator==(const Sent& o) const { return index == o.index && text == o.text; }
  };
  // Every call in the order made; tests clear it between cases so they see only their own sends.
  std::vector<Sent> sent;

  // Appends the call and does nothing else, so a test sees exactly what the window would have sent
  // and to which side.
  void send(int index, const QString& text) override { sent.push_back({index, text}); }
};

inline void PrintTo(const RecordingSendLine::Sent& s, std::ostream* os) {
  *os << "{" << s.index << ", \"" << s.text.toStdString() << "\"}";
}

// True only if the file can be opened for reading, so an existing but unreadable file counts as
// absent.
inline bool fileExists(const std::string& path) { return std::ifstream(path).good(); }

class MacroWindowTest : public ::testing::Test {
 protected:
  ScratchFolder scratch;
  // Initialised from scratch, which is declared first and so constructed first; tests may point it
  // elsewhere, but only before open().
  std::string folder = scratch.path();
  RecordingSendLine sendLine;
  // Becomes null once the window is destroyed, including when it deletes itself on close, so tests
  // can wait on isNull().
  QPointer<msm::MacroWindow> window;

  // Deleting a null pointer does nothing, so a window already closed or deleted by the test is
  // fine.
  ~MacroWindowTest() override { delete window.data(); }

  // Joins by plain concatenation, with no separator added.
  std::string file(const std::string& name) const { return folder + name; }

  // Creates the window on the working folder and shows it, active.
  void open() {
    // The window is given the folder as it stands now, so a later change to folder does not reach
    // it.
    window = new msm::MacroWindow(folder, &sendLine);
    window->show();
    window->activateWindow();
    // An ASSERT inside a void helper returns only from open(), so the calling test carries on
    // after a failure.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  }

  template <class T>
  T* control(const char* name) const {
    T* w = window->findChild<T*>(name);
    // EXPECT rather than ASSERT: a missing control is reported with its name and nullptr is
    // returned to the caller.
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  QListWidget* list() const { return control<QListWidget>("LST_MACRO"); }
  QComboBox* nameBox() const { return control<QComboBox>("INP_FILENAME"); }
  QPushButton* button(const char* name) const { return control<QPushButton>(name); }
  QRadioButton* sendTo(int i) const {
    // Only 0 and 1 exist; any other index falls through to SW_SENDTO(1).
    return control<QRadioButton>(i == 0 ? "SW_SENDTO(0)" : "SW_SENDTO(1)");
  }

  QStringList shownMacros() const {
    QStringList texts;
    for (int row = 0; row < list()->count(); ++row) texts << list()->item(row)->text();
    return texts;
  }
  int selectedRow() const {
    const auto selected = list()->selectedItems();
    // -1 when nothing is selected; otherwise the row of the first selected item.
    return selected.isEmpty() ? -1 : list()->row(selected.first());
  }

  // Uses the item's visual rectangle, so the row must be in view for a click there to land on it.
  QPoint itemCentre(int row) const { return list()->visualItemRect(list()->item(row)).center(); }
  void clickMacro(int row) { QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, itemCentre(row)); }
  void doubleClickMacro(int row) {
    // A single click first, as a real double-click begins, so the row is selected before the
    // double-click arrives.
    clickMacro(row);
    QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, itemCentre(row));
  }
  void click(const char* name) { QTest::mouseClick(button(name), Qt::LeftButton); }

  // The dialog of that kind the window shows now (nullptr after a wait).
  template <class Box>
  Box* shownBox() const {
    Box* found = nullptr;
    (void)QTest::qWaitFor(
        [&] {
          // Polls for up to 3000 ms; if several are visible the last one found wins, and a timeout
          // leaves found null for the caller to check.
          for (Box* b : window->findChildren<Box*>())
            if (b->isVisible()) found = b;
          return found != nullptr;
        },
        3000);
    return found;
  }
  template <class Box>
  bool noBoxShown() const {
    // Checks only this moment and does not wait, so it cannot prove a box will not appear later.
    for (Box* b : window->findChildren<Box*>())
      if (b->isVisible()) return false;
    return true;
  }

  // Answers a box by its button and waits until it has gone.
  static bool press(QMessageBox* box, QMessageBox::StandardButton which) {
    QPointer<QMessageBox> alive(box);
    box->button(which)->click();
    // True only if the box is destroyed within 3 s; a box that is merely hidden but kept alive
    // fails.
    return QTest::qWaitFor([&] { return alive.isNull(); }, 3000);
  }
  static bool answer(QInputDialog* box, const QString& text) {
    QPointer<QInputDialog> alive(box);
    // The text is set before accepting, so the window reads this value when the dialog finishes.
    box->setTextValue(text);
    box->accept();
    return QTest::qWaitFor([&] { return alive.isNull(); }, 3000);
  }
  static bool cancel(QInputDialog* box) {
    QPointer<QInputDialog> alive(box);
    box->reject();
    return QTest::qWaitFor([&] { return alive.isNull(); }, 3000);
  }

  // Reads the message shown, checks its title and text, and closes it.
  void expectMessage(const QString& title, const QString& text,
                     QMessageBox::Icon icon = QMessageBox::Warning) {
    QMessageBox* box = shownBox<QMessageBox>();
    ASSERT_NE(box, nullptr) << text.toStdString();
    EXPECT_EQ(box->windowTitle(), title);
    EXPECT_EQ(box->text(), text);
    EXPECT_EQ(box->icon(), icon);
    // The window's messages are expected to be window-modal, not application-modal.
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    ASSERT_TRUE(press(box, QMessageBox::Ok));
  }

  // Clicks a macro, a button, and answers the input box it opens.
  void addMacro(const QString& text) {
    click("B_ADD");
    // Found among the window's children, so the input box must be parented to the window.
    QInputDialog* box = shownBox<QInputDialog>();
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(answer(box, text));
  }
};

}  // namespace msmtest
