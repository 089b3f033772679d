// The whole program without windows, started in a scratch folder, with an
// application over the network: what the application sets is kept in the
// table file as far as the device took it, as the panel shows it.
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
                                  QString("rfc2217://localhost:%1").arg(port), "19200", "8", "O"}));
  // The pty that stands for the device keeps no parity: the application
  // learns it at its opening, and the table file keeps the line in force.
  ASSERT_EQ(app.line("").rfind("refused", 0), 0u) << app.transcript();
  // The file's last lines: speed, parity, data bits, stop bits, port number.
  const std::string settings = "19200\r\nNone\r\n8\r\n1\r\n1\r\n";
  std::string table;
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        table = readFile(folder.file("VAZEDEV.CFG"));
        return table.size() > settings.size() &&
               table.compare(table.size() - settings.size(), settings.size(), settings) == 0;
      },
      10000))
      << table.substr(table.size() > 40 ? table.size() - 40 : 0);
  EXPECT_EQ(program.engine().deviceSettingsText(), "19200,N,8,1");
  EXPECT_NE(program.engine().status(0).detail.indexOf("Not taken: parity Odd"), -1)
      << program.engine().status(0).detail.toStdString();
  program.shutdown();
}

}  // namespace
