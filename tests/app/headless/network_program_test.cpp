// The whole program without windows, started in a scratch folder, with an
// application over the network: what the application sets is kept in the
// table file, as the panel shows it.
#include <gtest/gtest.h>

#include <QTest>

#include "app/program.h"
#include "core/net_peers.h"
#include "support/pty_fixture.h"

using namespace nettest;

namespace {

TEST(ProgramOverTheNetwork, TheApplicationsLineIsKeptInTheTableFile) {
  if (!pythonHasPyserial())
    GTEST_SKIP() << "pyserial is missing: install python3-serial (scripts/deps.sh does)";
  msmtest::ScratchFolder folder;
  msmtest::PtyDevice device(folder.path(), 1);
  const uint16_t port = freeLoopbackPort();
  ASSERT_NE(port, 0);
  msm::Program::Options options;
  options.folder = folder.path();
  options.listenAddress = ":" + std::to_string(port);
  msm::Program program(options);
  program.start();
  ASSERT_EQ(program.engine().status(1).caption, "PORT CLOSE");
  EXPECT_NE(program.engine().status(1).detail.indexOf(QString("rfc2217://127.0.0.1:%1").arg(port)), -1)
      << program.engine().status(1).detail.toStdString();

  ASSERT_TRUE(writeFile(folder.file("app.py"), kApplicationScript));
  PeerProcess app;
  ASSERT_TRUE(app.start(kPython, {QString::fromStdString(folder.file("app.py")),
                                  QString("rfc2217://localhost:%1").arg(port), "19200", "7", "E"}));
  ASSERT_EQ(app.line(""), "open") << app.transcript();
  // The file's last lines: speed, parity, data bits, stop bits, port number.
  const std::string settings = "19200\r\nEven\r\n7\r\n1\r\n1\r\n";
  std::string table;
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        table = readFile(folder.file("VAZEDEV.CFG"));
        return table.size() > settings.size() &&
               table.compare(table.size() - settings.size(), settings.size(), settings) == 0;
      },
      10000))
      << table.substr(table.size() > 40 ? table.size() - 40 : 0);
  EXPECT_EQ(program.engine().deviceSettingsText(), "19200,E,7,1");
  EXPECT_EQ(program.engine().status(1).caption, "PORT OPEN");
  app.say("quit");
  EXPECT_EQ(app.line("closed"), "closed");
  program.shutdown();
}

}  // namespace
