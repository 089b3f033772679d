// The whole program with its windows: the start-up and shutdown sequences,
// the table files, and what the bridge's traffic looks like on the screen.
// Started in a scratch folder, with a pty "device" linked there as COM1 and
// an "application" opening ./COM10.
#include "app/program.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <functional>

#include "support/cpu_time.h"
#include "support/directions.h"
#include "support/program_fixture.h"
#include "support/sanitizers.h"
#include "util/widgets/look.h"

using namespace msmtest;

namespace {

void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }

// Types text key by key, letters beyond ASCII included (QTest's own typing
// knows only ASCII keys).
void typeText(QWidget* w, const QString& text) {
  for (QChar c : text) {
    if (c.unicode() < 128) {
      QTest::keyClick(w, char(c.unicode()));
      continue;
    }
    QTest::sendKeyEvent(QTest::Press, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
    QTest::sendKeyEvent(QTest::Release, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
  }
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

QStringList entries(const std::string& folder) {
  return QDir(QString::fromStdString(folder))
      .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
}

class Program : public ProgramFixture {
 protected:
  QLabel* status(int side) { return onMonitor<QLabel>(side == 0 ? "PORT_MSG(0)" : "PORT_MSG(1)"); }
  QComboBox* tableName() { return onTop<QComboBox>("NOM_CFG"); }
  QLineEdit* portNumber() { return onMonitor<QLineEdit>("INP_COMM"); }
  QString boxText(const char* name) { return onMonitor<QComboBox>(name)->currentText(); }

  void typeInto(QLineEdit* box, const QString& text) {
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Backspace);
    typeText(box, text);
  }
  // Starts a capture under name with the capture button.
  void startCapture(const QString& name) {
    typeInto(onMonitor<QLineEdit>("CAPTURE"), name);
    click(onMonitor<QPushButton>("BOUT_CAPTURE"));
    ASSERT_TRUE(engine().captureOn());
  }
  void stopCapture() {
    click(onMonitor<QPushButton>("BOUT_CAPTURE"));
    ASSERT_FALSE(engine().captureOn());
  }
  // Picks a name from the name box's list, as a click in its drop-down does.
  void chooseTable(const QString& name) {
    QComboBox* box = tableName();
    const int index = box->findText(name);
    ASSERT_GE(index, 0) << name.toStdString() << " is not listed";
    box->showPopup();
    box->view()->setCurrentIndex(box->model()->index(index, 0));
    QTest::keyClick(box->view(), Qt::Key_Return);
  }
  void activate(QWidget* window) {
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  }
};

// ---- start-up ----

TEST_F(Program, StartsWithBothPortsAndTheDefaultTable) {
  start();
  EXPECT_EQ(onTop<QLabel>("AFF_DIR")->text().toStdString(), folder.path());
  EXPECT_EQ(status(0)->text(), "PORT OPEN");
  EXPECT_EQ(msm::backColor(status(0)), msm::vbColor(0x0000FF00));
  EXPECT_TRUE(status(0)->toolTip().contains(QString::fromStdString(folder.file("COM1"))))
      << status(0)->toolTip().toStdString();
  // Designed "1.5" stop bits gave way to the lists' defaults.
  EXPECT_EQ(QStringList({boxText("AFF_BAUDS"), boxText("AFF_PARITY"), boxText("AFF_BIT_LENG"),
                         boxText("AFF_STOP_BIT")}),
            QStringList({"9600", "N", "8", "1"}));
  EXPECT_EQ(device.baud(), 9600u);
  EXPECT_FALSE(device.twoStopBits());
  // No table file: the ASCII 2 table, in the grid too.
  EXPECT_EQ(engine().table()[13], "[13]");
  EXPECT_EQ(engine().table()[65], "A");
  auto* grid = onTop<QTableWidget>("TABLEAU");
  EXPECT_EQ(grid->item(1, 13)->text(), "[13]");
  EXPECT_EQ(grid->item(0, 200)->text(), "200");
  EXPECT_EQ(tableName()->currentText(), "VAZEDEV");
  // The application's port, not opened by anyone yet.
  EXPECT_TRUE(QFileInfo(QString::fromStdString(folder.file("COM10"))).isSymLink());
  EXPECT_EQ(status(1)->text(), "PORT CLOSE");
  EXPECT_EQ(onMonitor<QPushButton>("SEND(0)")->text(), "Send to Application COM10");
  EXPECT_EQ(onMonitor<QPushButton>("SEND(1)")->text(), "Send to Device COM1");
  // Both windows up, the monitor below the top window and as wide.
  EXPECT_TRUE(top->isVisible());
  EXPECT_TRUE(mon->isVisible());
  // (Where exactly the docking puts it is the docking's own tests' affair.)
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return mon->frameGeometry().left() == top->frameGeometry().left(); }, 2000));
  EXPECT_GT(mon->y(), top->y());
  EXPECT_GE(mon->width(), top->width());
  // Starting writes nothing into the folder but the port's link.
  EXPECT_EQ(entries(folder.path()), QStringList({"COM1", "COM10"}));
}

TEST_F(Program, TheDefaultTableBringsItsPortSettingsBack) {
  writeFile(folder.file("VAZEDEV.CFG"), tableFile({{13, "<cr>"}}, {"19200", "E", "7", "2", "1"}));
  start();
  EXPECT_EQ(engine().table()[13], "<cr>");
  EXPECT_EQ(engine().table()[65], "");
  EXPECT_EQ(onTop<QTableWidget>("TABLEAU")->item(1, 13)->text(), "<cr>");
  // A pty keeps no parity and 8 data bits only: the device opens with what
  // it takes, and the tooltip says what was not taken.
  EXPECT_EQ(QStringList({boxText("AFF_BAUDS"), boxText("AFF_PARITY"), boxText("AFF_BIT_LENG"),
                         boxText("AFF_STOP_BIT")}),
            QStringList({"19200", "E", "7", "2"}));
  EXPECT_EQ(engine().deviceSettingsText(), "19200,N,8,2");
  EXPECT_EQ(status(0)->text(), "PORT OPEN");
  EXPECT_TRUE(status(0)->toolTip().contains("Not taken: 7 data bits (the line did not keep it), parity Even"))
      << status(0)->toolTip().toStdString();
  EXPECT_EQ(device.baud(), 19200u);
  EXPECT_TRUE(device.twoStopBits());
}

TEST_F(Program, LoadingATableBringsAllItsSettingsIntoForce) {
  // Only the stop bits differ from what is in force: the device port must
  // be reopened all the same.
  writeFile(folder.file("TWO.CFG"), tableFile({{13, "<13>"}}, {"9600", "N", "8", "2", "1"}));
  start();
  connectApp();
  ASSERT_FALSE(device.twoStopBits());
  chooseTable("TWO");
  EXPECT_EQ(tableName()->currentText(), "TWO");
  EXPECT_EQ(engine().table()[13], "<13>");
  EXPECT_EQ(boxText("AFF_STOP_BIT"), "2");
  EXPECT_EQ(engine().deviceSettingsText(), "9600,N,8,2");
  EXPECT_EQ(status(0)->text(), "PORT OPEN");
  EXPECT_TRUE(device.twoStopBits());
  // The bridge carries on, through the new table.
  ASSERT_TRUE(device.write("\r"));
  EXPECT_EQ(app->read(1), "\r");
  EXPECT_TRUE(displayShows("<13>")) << shown();
}

// ---- the application's line ----

TEST_F(Program, TheApplicationsLineReachesThePanelAndTheTableFile) {
  struct Case {
    const char* name;
    std::function<bool(PtyApp&)> set;
    const char* box;
    const char* shows;
    size_t fileLine;  // of VAZEDEV.CFG, from 0
    const char* settings;
  };
  const Case cases[] = {
      {"speed", [](PtyApp& a) { return a.setBaud(19200); }, "AFF_BAUDS", "19200", 256, "19200,N,8,1"},
      {"stop bits", [](PtyApp& a) { return a.setStopBits(2); }, "AFF_STOP_BIT", "2", 259, "9600,N,8,2"},
  };
  for (const Case& c : cases) {
    QFile::remove(QString::fromStdString(folder.file("VAZEDEV.CFG")));
    start();
    connectApp();
    ASSERT_TRUE(c.set(*app)) << c.name;
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxText(c.box) == c.shows; }, 1000)) << c.name;
    EXPECT_EQ(engine().deviceSettingsText(), c.settings) << c.name;
    EXPECT_EQ(status(0)->text(), "PORT OPEN") << c.name;
    const std::string settings = c.settings;
    EXPECT_EQ(device.baud(), unsigned(std::stoul(settings))) << c.name;
    EXPECT_EQ(device.twoStopBits(), settings.back() == '2') << c.name;
    const auto lines = fileLines(readFile(folder.file("VAZEDEV.CFG")));
    ASSERT_EQ(lines.size(), 261u) << c.name;
    EXPECT_EQ(lines[c.fileLine], c.shows) << c.name;
    EXPECT_EQ(lines[260], "1") << c.name;
    // The bridge still carries traffic with the new line.
    ASSERT_TRUE(app->write("AT\r"));
    EXPECT_EQ(device.read(3), "AT\r") << c.name;
  }
}

TEST_F(Program, AnApplicationThatSetsNothingChangesNothing) {
  start();
  typeInto(onMonitor<QComboBox>("AFF_BAUDS")->lineEdit(), "57600");
  QTest::keyClick(onMonitor<QComboBox>("AFF_STOP_BIT"), Qt::Key_Down);
  QTest::keyClick(onMonitor<QComboBox>("AFF_STOP_BIT"), Qt::Key_Down);
  ASSERT_EQ(engine().deviceSettingsText(), "57600,N,8,2");
  connectApp();
  // It finds the device's line on the port, as on a real one left set...
  termios t{};
  ASSERT_EQ(tcgetattr(app->fd(), &t), 0);
  EXPECT_EQ(cfgetospeed(&t), speed_t(B57600));
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  // ...and, having set nothing, changes nothing and has nothing saved. Only
  // a stretch of time can show that nothing came.
  QTest::qWait(150);
  EXPECT_EQ(boxText("AFF_BAUDS"), "57600");
  EXPECT_EQ(boxText("AFF_STOP_BIT"), "2");
  EXPECT_EQ(engine().deviceSettingsText(), "57600,N,8,2");
  EXPECT_FALSE(exists(folder.file("VAZEDEV.CFG")));
}

// ---- the device port number ----

TEST_F(Program, ADevicePortNumberEqualToTheVirtualPortIsRefused) {
  start();
  connectApp();
  typeInto(portNumber(), "10");
  EXPECT_EQ(status(0)->text(), "ERROR");
  EXPECT_EQ(msm::backColor(status(0)), msm::vbColor(0x000000FF));
  // Refused, the device's bytes go nowhere until a real number comes.
  ASSERT_TRUE(device.write("HELD"));
  EXPECT_EQ(app->read(4, 200), "");
  typeInto(portNumber(), "abc");
  EXPECT_EQ(status(0)->text(), "ERROR");
  typeInto(portNumber(), "1");
  EXPECT_EQ(status(0)->text(), "PORT OPEN");
  EXPECT_EQ(msm::backColor(status(0)), msm::vbColor(0x0000FF00));
  EXPECT_EQ(app->read(4), "HELD");
}

// ---- what the screen and the capture show ----

TEST_F(Program, ARequestAndItsAnswerAreShownThroughTheTableInTheirColours) {
  start();
  connectApp();
  ASSERT_TRUE(app->write("ATZ\r"));
  EXPECT_EQ(device.read(4), "ATZ\r");
  ASSERT_TRUE(device.write("\r\nOK\r\n"));
  EXPECT_EQ(app->read(6), "\r\nOK\r\n");
  // Rendered through ASCII 2, each direction in its colour.
  ASSERT_TRUE(displayShows("ATZ[13][13][10]OK[13][10]")) << shown();
  const auto& runs = mon->display->runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].colour, msm::vbColor(0x00FF0000));
  EXPECT_EQ(runs[1].colour, msm::vbColor(0x00000000));
}

TEST_F(Program, WithTheSliderAtOneEachPieceIsForwardedAtOnce) {
  start();
  connectApp();
  ASSERT_EQ(onMonitor<QScrollBar>("SCROLL_COMM_TIMEOUT")->value(), 1);
  startCapture("pieces");
  for (const char* piece : {"ab", "cd", "ef"}) {
    // Counted before the piece goes: it may be shown before the read below ends.
    const size_t length = shown().size() + 2;
    ASSERT_TRUE(device.write(piece));
    EXPECT_EQ(app->read(2, 1000), piece);
    // Pieces that wait to be recorded together make one chunk; these come apart.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown().size() == length; }, 1000));
  }
  stopCapture();
  const auto lines = fileLines(readFile(folder.file("pieces.LOG")));
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[3], "RX:ab");
  EXPECT_EQ(lines[4], "RX:cd");
  EXPECT_EQ(lines[5], "RX:ef");
}

TEST_F(Program, EachChunkIsRenderedWithTheTableInForceWhenItPassed) {
  start();
  startCapture("tables");
  engine().inject(kTx, "\r");  // ASCII 2
  click(onTop<QPushButton>("MODE_HEX"));
  engine().inject(kRx, "\r");
  engine().setEntry(13, "<CR>");
  engine().inject(kTx, "\r");
  // The display renders late, the capture on its own thread: both must
  // still use each chunk's table. Waited for without reading the text.
  ASSERT_TRUE(QTest::qWaitFor([&] { return mon->display->length() == 12; }, 1000));
  EXPECT_EQ(shown(), "[13][0D]<CR>");
  stopCapture();
  const auto lines = fileLines(readFile(folder.file("tables.LOG")));
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[3], "TX:[13]");
  EXPECT_EQ(lines[4], "RX:[0D]");
  EXPECT_EQ(lines[5], "TX:<CR>");
}

TEST_F(Program, WhatPassedBeforeAnActionIsRecordedAsItWasThen) {
  // A byte that passed is recorded a moment later; an action taken
  // meanwhile must find it recorded already, as if it had been at once.
  struct Case {
    const char* name;
    std::function<void()> act;
    const char* display;  // what the display shows of the byte afterwards
  };
  const Case cases[] = {
      {"table change", [this] { click(onTop<QPushButton>("MODE_HEX")); }, "[13]"},
      {"double click", [this] { QTest::mouseDClick(mon->display->viewport(), Qt::LeftButton); }, ""},
      {"clear monitor", [this] { click(onMonitor<QPushButton>("FLUSH_ALL")); }, ""},
      {"capture start", [this] { click(onMonitor<QPushButton>("BOUT_CAPTURE")); }, "[13]"},
  };
  for (const Case& c : cases) {
    start();
    connectApp();
    onMonitor<QLineEdit>("CAPTURE")->setText("before");
    ASSERT_TRUE(device.write("\r"));
    ASSERT_EQ(app->read(1, 1000), "\r") << c.name;
    c.act();
    // A last byte shows when everything before it has been recorded.
    ASSERT_TRUE(device.write("Z"));
    ASSERT_EQ(app->read(1, 1000), "Z") << c.name;
    const std::string marker = engine().table()['Z'].empty() ? "Z" : engine().table()['Z'];
    EXPECT_TRUE(displayShows(c.display + marker)) << c.name << ": " << shown();
    if (engine().captureOn()) {
      stopCapture();
      const std::string file = readFile(folder.file("before.LOG"));
      EXPECT_EQ(file.find("RX:[13]"), std::string::npos) << c.name << "\n" << file;
      EXPECT_NE(file.find("RX:" + marker), std::string::npos) << c.name << "\n" << file;
    }
  }
}

TEST_F(Program, LeavingTheVirtualPortListIsNotAChoiceFromIt) {
  start();
  ASSERT_EQ(status(1)->text(), "PORT CLOSE");
  activate(mon);
  onMonitor<QComboBox>("LST_VSP_NO")->setFocus();
  ASSERT_TRUE(onMonitor<QComboBox>("LST_VSP_NO")->hasFocus());
  portNumber()->setFocus();
  ASSERT_TRUE(portNumber()->hasFocus());
  // No application has opened the port, so nothing may report it open.
  EXPECT_EQ(status(1)->text(), "PORT CLOSE");
  EXPECT_EQ(engine().status(1).caption, "PORT CLOSE");
}

// ---- table names are file names ----

TEST_F(Program, ATableNameNeverWritesOutsideTheWorkingFolder) {
  ASSERT_TRUE(QDir(QString::fromStdString(folder.path())).mkdir("sub"));
  // One level up would be beside the scratch folder: what lies there now is
  // not this test's.
  const std::string outside = folder.path() + "../x.CFG";
  ASSERT_FALSE(exists(outside));
  start();
  connectApp();
  for (const char* name : {"../x", "sub/x"}) {
    // Pasted: the box's key filter never sees it.
    tableName()->setEditText(name);
    click(onTop<QPushButton>("SAVE_NOM"));
    EXPECT_TRUE(onTop<QPushButton>("SAVE_NOM")->toolTip().contains("cannot name a table file"))
        << onTop<QPushButton>("SAVE_NOM")->toolTip().toStdString();
    // Nor does the save that follows the application's setting.
    const unsigned baud = name[0] == '.' ? 19200 : 38400;
    ASSERT_TRUE(app->setBaud(baud));
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxText("AFF_BAUDS") == QString::number(baud); }, 1000)) << name;
  }
  EXPECT_FALSE(exists(outside));
  if (exists(outside)) ::unlink(outside.c_str());
  EXPECT_TRUE(QDir(QString::fromStdString(folder.file("sub"))).isEmpty());
}

TEST_F(Program, FileNamesAreInTheSystemsEncoding) {
  // "café" as typed makes the UTF-8 bytes of the name, never Latin-1.
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* file;
  };
  const Case cases[] = {
      {"capture",
       [this] {
         startCapture(QString::fromUtf8("café"));
         stopCapture();
       },
       "caf\xc3\xa9.LOG"},
      {"table",
       [this] {
         tableName()->lineEdit()->selectAll();
         typeText(tableName(), QString::fromUtf8("café"));
         click(onTop<QPushButton>("SAVE_NOM"));
       },
       "caf\xc3\xa9.CFG"},
  };
  start();
  for (const Case& c : cases) {
    c.make();
    EXPECT_TRUE(exists(folder.file(c.file)))
        << c.name << ": " << entries(folder.path()).join(' ').toStdString();
  }
  EXPECT_FALSE(exists(folder.file("caf\xe9.LOG")));
  EXPECT_FALSE(exists(folder.file("caf\xe9.CFG")));
  // The saved table is listed under its name; the capture button shows its file.
  EXPECT_GE(tableName()->findText(QString::fromUtf8("café")), 0);
  EXPECT_EQ(onMonitor<QPushButton>("BOUT_CAPTURE")->toolTip(),
            QString::fromStdString(folder.path()) + QString::fromUtf8("café.LOG"));
}

// ---- shutdown ----

TEST_F(Program, ShutdownRemovesTheLinkAndClosesTheDevice) {
  const std::vector<std::pair<const char*, std::function<void()>>> ways = {
      {"shutdown", [this] { program->shutdown(); }},
      {"closing the top window", [this] { top->close(); }},
  };
  for (const auto& [name, end] : ways) {
    start();
    connectApp();
    QSignalSpy ended(program.get(), &msm::Program::ended);
    end();
    EXPECT_EQ(ended.count(), 1) << name;
    EXPECT_FALSE(exists(folder.file("COM10"))) << name;
    EXPECT_FALSE(engine().device().isOpen()) << name;
    EXPECT_FALSE(top->isVisible()) << name;
    EXPECT_FALSE(mon->isVisible()) << name;
    // With no capture running, nothing is written.
    EXPECT_EQ(entries(folder.path()), QStringList({"COM1"})) << name;
  }
}

TEST_F(Program, IdleWithBothPortsAndTheWindowsCostsNoMeasurableCpu) {
  if (kUnderSanitizer) GTEST_SKIP() << "a sanitizer's own work would be measured";
  start();
  connectApp();
  // Something shown, so the display has had its work.
  ASSERT_TRUE(device.write("OK"));
  ASSERT_TRUE(displayShows("OK"));
  EXPECT_LT(idleCpuMs(), kIdleCpuBudgetMs);
}

}  // namespace
