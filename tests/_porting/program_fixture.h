#pragma once
// The whole program under test: started in a scratch folder that is the
// current directory, with a pty "device" linked there as COM1 and an
// "application" that opens ./COM10.
#include <QDir>
#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "monitor/moniteur.h"
#include "pty_fixture.h"
#include "tables/vazedev.h"

namespace msmtest {

inline std::string readFile(const std::string& path) {
  QFile f(QString::fromStdString(path));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll().toStdString();
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  QFile f(QString::fromStdString(path));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes.data(), qint64(bytes.size()));
}

// The lines of a CR LF file.
inline std::vector<std::string> fileLines(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t end; (end = bytes.find("\r\n", at)) != std::string::npos; at = end + 2)
    lines.push_back(bytes.substr(at, end - at));
  return lines;
}

class ProgramFixture : public ::testing::Test {
protected:
  void SetUp() override {
    previous_ = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(folder.path()));
  }
  void TearDown() override {
    app.reset();
    top.reset();
    QDir::setCurrent(previous_);
  }
  // Starts the program; the device must exist first when it is to open.
  void start() {
    top.reset();
    top = std::make_unique<VAZEDEV>();
    top->load();
    mon = top->monitor();
  }
  // The application opens the virtual port and the bridge notices.
  void connectApp() {
    app = std::make_unique<PtyApp>(folder.file("COM10"));
    ASSERT_TRUE(app->isOpen());
    ASSERT_TRUE(QTest::qWaitFor([&] { return mon->PORT_MSG[1]->text() == "PORT OPEN"; }, 1000));
  }
  bool displayShows(const std::string& text, int ms = 1000) {
    return QTest::qWaitFor([&] { return mon->ECRALL->text() == text; }, ms);
  }

  ScratchFolder folder;
  PtyDevice device{folder.path(), 1};
  std::unique_ptr<VAZEDEV> top;
  Moniteur* mon = nullptr;
  std::unique_ptr<PtyApp> app;

private:
  QString previous_;
};

}  // namespace msmtest
