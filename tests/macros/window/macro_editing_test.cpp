// Editing macro lists in the window: adding, editing and deleting macros,
// the name box, choosing and deleting list files, and what the user sees
// when a file cannot be read, written or deleted.
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <cstring>

#include "macro_window_fixture.h"

using namespace msmtest;

namespace {

const QStringList kAddPrompt{"Enter String to SEND",
                             "To send special car use this syntax:", "^13^ = Enter (ASCII 13)",
                             "To add comment use this syntax [[*YOUR COMMENT*]]"};
const QStringList kEditPrompt{"Edit String to SEND",
                              "To send special car use this syntax:", "^13^ = Enter (ASCII 13)"};

}  // namespace

class MacroEditing : public MacroWindowTest {
 protected:
  // Types into the name box as the user would, after selecting its text.
  void typeName(const QString& text) {
    nameBox()->setFocus();
    nameBox()->lineEdit()->selectAll();
    QTest::keyClicks(nameBox(), text);
  }
  // Opens the name box's list and picks the choice of that text.
  void choose(const QString& name) {
    nameBox()->showPopup();
    QAbstractItemView* view = nameBox()->view();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->isVisible(); }, 3000));
    const int row = nameBox()->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
    ASSERT_GE(row, 0) << name.toStdString();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->visualRect(view->model()->index(row, 0)).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->isVisible(); }, 3000));
  }
  QStringList choicesOffered() {
    nameBox()->showPopup();
    QStringList names;
    for (int i = 0; i < nameBox()->count(); ++i) names << nameBox()->itemText(i);
    nameBox()->hidePopup();
    return names;
  }
};

TEST_F(MacroEditing, AddAppendsAsTypedAndSaves) {
  writeFile(file("DEFAULT.MAC"), "AT^13^\r\n");
  open();
  clickMacro(0);
  click("B_ADD");
  QInputDialog* box = shownBox<QInputDialog>();
  ASSERT_NE(box, nullptr);
  // The click has returned while the box is open: nothing waits inside it.
  EXPECT_EQ(box->windowModality(), Qt::WindowModal);
  EXPECT_EQ(box->windowTitle(), "Add Macro");
  EXPECT_EQ(box->labelText(), kAddPrompt.join('\n'));
  EXPECT_EQ(box->textValue(), "");
  ASSERT_TRUE(answer(box, "  [[* reset *]]ATZ^13^  "));

  EXPECT_EQ(shownMacros(), (QStringList{"AT^13^", "  [[* reset *]]ATZ^13^  "}));
  EXPECT_EQ(selectedRow(), 0);
  EXPECT_EQ(readFile(file("DEFAULT.MAC")), "AT^13^\r\n  [[* reset *]]ATZ^13^  \r\n");

  addMacro(QString::fromUtf8("café ^233^"));
  EXPECT_EQ(readFile(file("DEFAULT.MAC")), "AT^13^\r\n  [[* reset *]]ATZ^13^  \r\ncaf\xE9 ^233^\r\n");
}

TEST_F(MacroEditing, AnEmptyAnswerAddsNothingAndWritesNoFile) {
  open();
  click("B_ADD");
  ASSERT_TRUE(cancel(shownBox<QInputDialog>()));
  addMacro("");
  EXPECT_EQ(list()->count(), 0);
  EXPECT_FALSE(fileExists(file("DEFAULT.MAC")));

  writeFile(file("DEFAULT.MAC"), "kept\r\n");
  delete window.data();
  open();
  click("B_ADD");
  ASSERT_TRUE(cancel(shownBox<QInputDialog>()));
  EXPECT_EQ(readFile(file("DEFAULT.MAC")), "kept\r\n");
  EXPECT_EQ(shownMacros(), QStringList{"kept"});
}

// A name typed shows an empty list without reading the file; a macro added
// then keeps every macro the file already held.
TEST_F(MacroEditing, AddingUnderATypedNameKeepsThatListsMacros) {
  writeFile(file("DEFAULT.MAC"), "default one\r\n");
  writeFile(file("Modem.MAC"), "ATZ^13^\r\n\r\nATI^13^");
  open();
  typeName("Modem");
  EXPECT_EQ(nameBox()->currentText(), "Modem");
  EXPECT_EQ(list()->count(), 0);

  addMacro("ATD123^13^");
  EXPECT_EQ(shownMacros(), (QStringList{"ATZ^13^", "", "ATI^13^", "ATD123^13^"}));
  EXPECT_EQ(readFile(file("Modem.MAC")), "ATZ^13^\r\n\r\nATI^13^\r\nATD123^13^\r\n");
  EXPECT_EQ(readFile(file("DEFAULT.MAC")), "default one\r\n");

  typeName("Fresh");
  addMacro("first");
  EXPECT_EQ(shownMacros(), QStringList{"first"});
  EXPECT_EQ(readFile(file("Fresh.MAC")), "first\r\n");
  // The list is the file's now: the next macro is simply appended.
  addMacro("second");
  EXPECT_EQ(readFile(file("Fresh.MAC")), "first\r\nsecond\r\n");
}

TEST_F(MacroEditing, TheNameBoxRefusesKeysThatWouldLeaveTheName) {
  writeFile(file("DEFAULT.MAC"), "shown\r\n");
  open();
  typeName("a.b/c*d?e");
  EXPECT_EQ(nameBox()->currentText(), "abcde");
  EXPECT_EQ(list()->count(), 0);

  // Even a refused key empties the list.
  choose("DEFAULT");
  ASSERT_EQ(shownMacros(), QStringList{"shown"});
  nameBox()->setFocus();
  QTest::keyClick(nameBox(), '.');
  EXPECT_EQ(nameBox()->currentText(), "DEFAULT");
  EXPECT_EQ(list()->count(), 0);

  // Pasted text is held to the same rule, except for the dot.
  for (const char* pasted : {"x/y", "*", "q?"}) {
    nameBox()->setEditText("DEFAULT");
    QApplication::clipboard()->setText(pasted);
    nameBox()->lineEdit()->selectAll();
    nameBox()->lineEdit()->paste();
    EXPECT_EQ(nameBox()->currentText(), "DEFAULT") << pasted;
  }
  QApplication::clipboard()->setText("v1.2");
  nameBox()->lineEdit()->selectAll();
  nameBox()->lineEdit()->paste();
  EXPECT_EQ(nameBox()->currentText(), "v1.2");
}

TEST_F(MacroEditing, ABlankNameBecomesDefaultWhenTheFocusLeaves) {
  writeFile(file("DEFAULT.MAC"), "kept\r\n");
  open();
  struct Case {
    QString typed;
    QString after;
  };
  const Case cases[] = {{"", "DEFAULT"}, {"   ", "DEFAULT"}, {" Mine ", " Mine "}};
  for (const Case& c : cases) {
    typeName("x");
    QTest::keyClick(nameBox(), Qt::Key_Backspace);
    QTest::keyClicks(nameBox(), c.typed);
    QTest::mouseClick(list()->viewport(), Qt::LeftButton);
    EXPECT_EQ(nameBox()->currentText(), c.after) << c.typed.toStdString();
    // The list is not loaded by it.
    EXPECT_EQ(list()->count(), 0);
  }
}

TEST_F(MacroEditing, ChoosingANameLoadsItsList) {
  writeFile(file("default.mac"), "default\r\n");
  writeFile(file("Test.MAC"), "one\r\n\r\nthree");
  writeFile(file("lower.mac"), "lower\r\n");
  ASSERT_EQ(mkdir(file("Folder.MAC").c_str(), 0755), 0);
  open();
  ASSERT_EQ(shownMacros(), QStringList{"default"});

  const QStringList offered = choicesOffered();
  ASSERT_FALSE(offered.isEmpty());
  EXPECT_EQ(offered.first(), "DEFAULT");
  EXPECT_EQ(offered.count("DEFAULT"), 1);
  EXPECT_EQ(QSet<QString>(offered.begin(), offered.end()), (QSet<QString>{"DEFAULT", "Test", "lower"}));
  // Looking at the choices leaves the name as it was.
  EXPECT_EQ(nameBox()->currentText(), "DEFAULT");

  choose("Test");
  EXPECT_EQ(nameBox()->currentText(), "Test");
  EXPECT_EQ(shownMacros(), (QStringList{"one", "", "three"}));
  choose("lower");
  EXPECT_EQ(shownMacros(), QStringList{"lower"});
  addMacro("more");
  EXPECT_EQ(readFile(file("lower.mac")), "lower\r\nmore\r\n");
  choose("DEFAULT");
  EXPECT_EQ(shownMacros(), QStringList{"default"});

  // A name typed, even one on offer, is not loaded: not by Enter, and not
  // by a look at the choices, which leaves the typed name in the box.
  typeName("Test");
  QTest::keyClick(nameBox(), Qt::Key_Return);
  EXPECT_EQ(list()->count(), 0);
  typeName("Fresh");
  EXPECT_TRUE(choicesOffered().contains("Test"));
  EXPECT_EQ(nameBox()->currentText(), "Fresh");
  EXPECT_EQ(list()->count(), 0);
}

TEST_F(MacroEditing, EditReplacesTheSelectedMacro) {
  writeFile(file("DEFAULT.MAC"), "AT^13^\r\nATZ\r\n");
  open();
  click("B_EDIT");
  expectMessage("Error ...", "Select a macro !");

  clickMacro(1);
  click("B_EDIT");
  QInputDialog* box = shownBox<QInputDialog>();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->windowTitle(), "Edit Macro");
  EXPECT_EQ(box->labelText(), kEditPrompt.join('\n'));
  EXPECT_EQ(box->textValue(), "ATZ");
  ASSERT_TRUE(answer(box, "ATZ^13^ "));
  EXPECT_EQ(shownMacros(), (QStringList{"AT^13^", "ATZ^13^ "}));
  EXPECT_EQ(selectedRow(), 1);
  EXPECT_EQ(list()->toolTip(), "ATZ^13^ ");
  EXPECT_EQ(readFile(file("DEFAULT.MAC")), "AT^13^\r\nATZ^13^ \r\n");

  // An empty answer cannot empty a macro; Cancel changes nothing either.
  click("B_EDIT");
  ASSERT_TRUE(answer(shownBox<QInputDialog>(), ""));
  click("B_EDIT");
  ASSERT_TRUE(cancel(shownBox<QInputDialog>()));
  EXPECT_EQ(shownMacros(), (QStringList{"AT^13^", "ATZ^13^ "}));
  EXPECT_EQ(readFile(file("DEFAULT.MAC")), "AT^13^\r\nATZ^13^ \r\n");
}

TEST_F(MacroEditing, DeleteAsksThenRemovesTheSelectedMacro) {
  writeFile(file("DEFAULT.MAC"), "first\r\nsecond\r\n");
  open();
  click("B_DEL");
  expectMessage("Error ...", "Select a macro !");

  clickMacro(0);
  click("B_DEL");
  QMessageBox* box = shownBox<QMessageBox>();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->windowTitle(), "Delete Macro");
  EXPECT_EQ(box->text(), "Are you sure you want to delete this Macro ?\nfirst");
  EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
  EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
  ASSERT_TRUE(press(box, QMessageBox::No));
  EXPECT_EQ(shownMacros(), (QStringList{"first", "second"}));
  EXPECT_EQ(readFile(file("DEFAULT.MAC")), "first\r\nsecond\r\n");

  click("B_DEL");
  ASSERT_TRUE(press(shownBox<QMessageBox>(), QMessageBox::Yes));
  EXPECT_EQ(shownMacros(), QStringList{"second"});
  EXPECT_EQ(selectedRow(), -1);
  EXPECT_EQ(readFile(file("DEFAULT.MAC")), "second\r\n");

  // The last macro gone, the list's file stays, empty, and still on offer.
  writeFile(file("Solo.MAC"), "only\r\n");
  choose("Solo");
  clickMacro(0);
  click("B_DEL");
  ASSERT_TRUE(press(shownBox<QMessageBox>(), QMessageBox::Yes));
  EXPECT_EQ(list()->count(), 0);
  EXPECT_TRUE(fileExists(file("Solo.MAC")));
  EXPECT_EQ(readFile(file("Solo.MAC")), "");
  EXPECT_TRUE(choicesOffered().contains("Solo"));
}

TEST_F(MacroEditing, DeletingAListFile) {
  writeFile(file("DEFAULT.MAC"), "default\r\n");
  writeFile(file("Test.MAC"), "test\r\n");
  open();
  typeName("Nothing");
  click("B_DEL_FILENAME");
  expectMessage("Delete File", "This file name does not exist !");

  choose("Test");
  click("B_DEL_FILENAME");
  QMessageBox* box = shownBox<QMessageBox>();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->windowTitle(), "Confirmation ...");
  EXPECT_EQ(box->text(), QString::fromStdString("Delete file: " + file("Test.MAC")));
  EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
  ASSERT_TRUE(press(box, QMessageBox::No));
  EXPECT_TRUE(fileExists(file("Test.MAC")));
  EXPECT_EQ(shownMacros(), QStringList{"test"});

  click("B_DEL_FILENAME");
  ASSERT_TRUE(press(shownBox<QMessageBox>(), QMessageBox::Yes));
  EXPECT_FALSE(fileExists(file("Test.MAC")));
  EXPECT_EQ(nameBox()->currentText(), "DEFAULT");
  EXPECT_EQ(shownMacros(), QStringList{"default"});

  // DEFAULT has no protection; it is still offered first afterwards.
  click("B_DEL_FILENAME");
  ASSERT_TRUE(press(shownBox<QMessageBox>(), QMessageBox::Yes));
  EXPECT_FALSE(fileExists(file("DEFAULT.MAC")));
  EXPECT_EQ(list()->count(), 0);
  EXPECT_EQ(choicesOffered(), QStringList{"DEFAULT"});
}

// A file that cannot be read, written or deleted: the user is told why, the
// list shown stays as it was and no file is touched.
TEST_F(MacroEditing, FailuresAreShownAndChangeNothing) {
  writeFile(file("DEFAULT.MAC"), "one\r\ntwo\r\n");
  ASSERT_EQ(mkdir(file("Folder.MAC").c_str(), 0755), 0);
  ASSERT_EQ(symlink("/dev/zero", file("Zero.MAC").c_str()), 0);
  open();

  // Reading: the typed name's "file" is a folder, so adding reads nothing
  // and writes nothing.
  typeName("Folder");
  addMacro("x");
  expectMessage("Macro File", QString::fromStdString("Cannot read " + file("Folder.MAC") +
                                                     ": it is a folder, not a regular file"));
  EXPECT_EQ(list()->count(), 0);
  struct stat st;
  ASSERT_EQ(stat(file("Folder.MAC").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));

  typeName("Zero");
  addMacro("x");
  expectMessage("Macro File", QString::fromStdString("Cannot read " + file("Zero.MAC") +
                                                     ": it is a character device, not a regular file"));
  ASSERT_EQ(lstat(file("Zero.MAC").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  // Deleting: a folder is not removed.
  typeName("Folder");
  click("B_DEL_FILENAME");
  ASSERT_TRUE(press(shownBox<QMessageBox>(), QMessageBox::Yes));
  expectMessage("Macro File",
                QString::fromStdString("Cannot delete " + file("Folder.MAC") + ": " + std::strerror(EISDIR)));
  EXPECT_EQ(nameBox()->currentText(), "Folder");
  ASSERT_EQ(stat(file("Folder.MAC").c_str(), &st), 0);

  // Writing: the working folder has gone; add, edit and delete each leave
  // the list as shown.
  choose("DEFAULT");
  ASSERT_EQ(shownMacros(), (QStringList{"one", "two"}));
  ASSERT_EQ(unlink(file("DEFAULT.MAC").c_str()), 0);
  ASSERT_EQ(unlink(file("Zero.MAC").c_str()), 0);
  ASSERT_EQ(rmdir(file("Folder.MAC").c_str()), 0);
  ASSERT_EQ(rmdir(folder.c_str()), 0);
  const QString cannotWrite =
      QString::fromStdString("Cannot write " + file("DEFAULT.MAC") + ": " + std::strerror(ENOENT));

  addMacro("three");
  expectMessage("Macro File", cannotWrite);
  clickMacro(1);
  click("B_EDIT");
  ASSERT_TRUE(answer(shownBox<QInputDialog>(), "changed"));
  expectMessage("Macro File", cannotWrite);
  click("B_DEL");
  ASSERT_TRUE(press(shownBox<QMessageBox>(), QMessageBox::Yes));
  expectMessage("Macro File", cannotWrite);
  EXPECT_EQ(shownMacros(), (QStringList{"one", "two"}));
  EXPECT_EQ(selectedRow(), 1);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);  // for the scratch folder's own clean-up
}
