#pragma once
// The whole program under test, with both windows: started in a scratch
// folder that is the current directory, with a pty "device" linked there as
// COM1 and an "application" that opens ./COM10. Controls are found by their
// designed names, as a user's script or a reader of the windows would.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QTest>
#include <QWidget>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/windowed_program.h"
#include "files.h"
#include "monitor/monitor_window.h"
#include "pty_fixture.h"
#include "tables/table_editor_window.h"

namespace msmtest {

// A table file: the entries given (the others empty), then the five
// settings lines.
inline std::string tableFile(const std::vector<std::pair<int, std::string>>& entries,
                             const std::vector<std::string>& settings) {
  std::vector<std::string> lines(256);
  for (const auto& [code, text] : entries) lines[size_t(code)] = text;
  lines.insert(lines.end(), settings.begin(), settings.end());
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

class ProgramFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(folder.path()));
  }
  void TearDown() override {
    app.reset();
    program.reset();
    QDir::setCurrent(previous_);
  }

  // Starts the program; the device must exist first when it is to open.
  void start() {
    app.reset();
    program.reset();
    program = std::make_unique<msm::WindowedProgram>(msm::Program::Options{});
    program->start();
    top = program->topWindow();
    mon = program->monitorWindow();
  }
  msm::Engine& engine() { return program->engine(); }

  // A control of either window by its designed name; a missing one fails
  // the test.
  template <class W>
  W* control(QWidget* window, const char* name) {
    W* w = window->findChild<W*>(name);
    if (!w) throw std::runtime_error(std::string("no control named ") + name);
    return w;
  }
  template <class W>
  W* onMonitor(const char* name) {
    return control<W>(mon, name);
  }
  template <class W>
  W* onTop(const char* name) {
    return control<W>(top, name);
  }

  // The application opens the virtual port and the program notices.
  void connectApp() {
    app = std::make_unique<PtyApp>(folder.file("COM10"));
    ASSERT_TRUE(app->isOpen());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return onMonitor<QLabel>("PORT_MSG(1)")->text() == "PORT OPEN"; }, 10000));
  }

  // What the traffic display shows, as 8-bit text.
  std::string shown() { return mon->display->text(); }
  // The deadline only bounds a failing wait: a busy machine may take seconds.
  bool displayShows(const std::string& text, int ms = 10000) {
    return QTest::qWaitFor([&] { return shown() == text; }, ms);
  }

  ScratchFolder folder;
  PtyDevice device{folder.path(), 1};
  std::unique_ptr<msm::WindowedProgram> program;
  msm::TableEditorWindow* top = nullptr;
  msm::MonitorWindow* mon = nullptr;
  std::unique_ptr<PtyApp> app;

 private:
  QString previous_;
};

}  // namespace msmtest
