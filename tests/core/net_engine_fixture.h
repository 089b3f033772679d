#pragma once
// The engine with its network ports, started in a scratch folder as the
// program starts it: the virtual port COM10 listening on a loopback port of
// its own, pyserial's RFC 2217 client as the application, and a device at
// COM1 that each test chooses (a pty, or a link to a remote port).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QTest>
#include <memory>
#include <string>

#include "core/engine.h"
#include "core/io_loop.h"
#include "core/shared_virtual_port.h"
#include "net_peers.h"
#include "support/pty_fixture.h"

namespace nettest {

class NetworkEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!pythonHasPyserial())
      GTEST_SKIP() << "pyserial is missing for " << kPython.toStdString()
                   << ": install python3-serial (scripts/deps.sh does)";
    ASSERT_NE(appPort, 0);
    ASSERT_TRUE(writeFile(folder.file("app.py"), kApplicationScript));
  }
  void TearDown() override {
    applications.clear();
    engine.reset();
  }

  // The start-up, listening on a port of its own. The port was free when
  // chosen, but another program may take it before the engine listens:
  // then another is chosen, as a user would choose another.
  void start() {
    for (int attempt = 0;; ++attempt) {
      startOnce();
      const QString detail = engine->status(1).detail;
      if (!listen.empty() || attempt == 5 || !detail.contains("Address already in use")) return;
      engine.reset();
      appPort = freeLoopbackPort();
    }
  }

  // The start-up's part that concerns the engine.
  void startOnce() {
    engine = std::make_unique<msm::Engine>(
        nullptr, msm::makeVirtualPort(listen.empty() ? ":" + std::to_string(appPort) : listen));
    QObject::connect(engine.get(), &msm::Engine::recorded, [this](const msm::RecordedBatch& batch) {
      for (const msm::RecordedChunk& c : batch.chunks)
        (c.direction == msm::Direction::ToDevice ? toDevice : toApplication) += batch.bytes(c);
    });
    QObject::connect(engine.get(), &msm::Engine::saveRequested, [this] { ++saves; });
    using F = msm::Engine::Field;
    engine->setWorkingFolder(folder.path());
    engine->setPanelText(F::VirtualName, "COM10");
    engine->openVirtualPort();
    engine->setPanelText(F::StopBits, "1");
    engine->applyPanel();
    engine->startForwarding();
  }

  // COM1 of the working folder names this (a remote port, a pty).
  bool linkDevice(const std::string& target) {
    ::unlink(folder.file("COM1").c_str());
    return ::symlink(target.c_str(), folder.file("COM1").c_str()) == 0;
  }

  std::string url() const { return "rfc2217://localhost:" + std::to_string(appPort); }

  // An application opening the port; its first line says "open" or
  // "refused" and why.
  PeerProcess& application(const std::string& firstLine, QStringList settings = {}) {
    applications.push_back(std::make_unique<PeerProcess>());
    PeerProcess& app = *applications.back();
    QStringList args{QString::fromStdString(folder.file("app.py")), QString::fromStdString(url())};
    args += settings;
    app.start(kPython, args);
    opening = app.line("");
    EXPECT_EQ(opening.substr(0, firstLine.size()), firstLine)
        << app.transcript() << "virtual port: " << engine->status(1).detail.toStdString();
    return app;
  }

  bool status(int side, const std::string& caption, int ms = 10000) {
    return QTest::qWaitFor([&] { return engine->status(side).caption == caption; }, ms);
  }
  const std::string& panel(msm::Engine::Field field) const { return engine->panelText(field); }

  // Loop-thread figures, read where they live.
  size_t pendingForApplication() {
    size_t n = 0;
    msm::IoLoop::instance().call([&] { n = engine->virtualPort().pendingWrite(); });
    return n;
  }

  msmtest::ScratchFolder folder;
  uint16_t appPort = freeLoopbackPort();
  std::string listen;  // as --listen gives it; empty: loopback, on appPort
  std::unique_ptr<msm::Engine> engine;
  std::vector<std::unique_ptr<PeerProcess>> applications;
  std::string opening;
  std::string toApplication, toDevice;  // as recorded
  int saves = 0;
};

// The engine whose device COM1 is a protocol server of the test's own: the
// remote port, connected and speaking the option once SetUp is done.
class BehindTestServer : public NetworkEngine {
 protected:
  void SetUp() override {
    NetworkEngine::SetUp();
    if (IsSkipped()) return;
    ASSERT_NE(listener.port(), 0);
    ASSERT_TRUE(linkDevice("rfc2217://127.0.0.1:" + std::to_string(listener.port())));
    start();
    const int fd = listener.accept(10000);
    ASSERT_GE(fd, 0);
    remote = std::make_unique<NetEnd>(fd, msm::net::ComPortSession::Role::Server);
    ASSERT_TRUE(QTest::qWaitFor([&] { return remote->session.comPortActive(); }, 10000));
    ASSERT_EQ(engine->status(0).caption, "PORT OPEN");
  }

  LoopbackListener listener;
  std::unique_ptr<NetEnd> remote;
};

}  // namespace nettest
