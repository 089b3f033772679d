// The device's input lines as lamps beneath the device's box, in the whole
// program started in a scratch folder: grey where the device cannot tell
// (a pty), lit and dark as a remote port behind COM1 notifies them, grey
// again once that port is gone.
#include "monitor/input_lamps.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QTest>
#include <memory>

#include "app/windowed_program.h"
#include "core/net/com_port_codes.h"
#include "core/net_peers.h"
#include "monitor/monitor_window.h"
#include "support/loopback_port.h"
#include "support/pty_fixture.h"

using namespace msm::net;

namespace {

class Lamps : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(folder.path()));
  }
  void TearDown() override {
    remote.reset();
    program.reset();
    QDir::setCurrent(previous_);
  }

  // The program on the scratch folder, its network virtual port its own.
  void start() {
    msm::Program::Options options;
    options.folder = folder.path();
    options.listenAddress = ":" + std::to_string(msmtest::freeLoopbackPort());
    program = std::make_unique<msm::WindowedProgram>(options);
    program->start();
  }

  // CTS, DSR, DCD, RI as the lamps show them: on, off or ? (grey).
  std::string shown() {
    std::string text;
    for (const char* name : {"LAMP_CTS", "LAMP_DSR", "LAMP_DCD", "LAMP_RI"}) {
      auto* lamp = program->monitorWindow()->findChild<msm::InputLamp*>(name);
      if (!lamp) return std::string("no ") + name;
      const std::optional<bool> state = lamp->state();
      text += !text.empty() ? " " : "";
      text += !state ? "?" : *state ? "on" : "off";
    }
    return text;
  }
  bool shows(const std::string& states) {
    return QTest::qWaitFor([&] { return shown() == states; }, 10000);
  }

  msmtest::ScratchFolder folder;
  std::unique_ptr<msm::WindowedProgram> program;
  std::unique_ptr<nettest::NetEnd> remote;

 private:
  QString previous_;
};

TEST_F(Lamps, APtyCannotTellSoTheyAreGrey) {
  msmtest::PtyDevice device(folder.path(), 1);
  start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return program->engine().status(0).caption == "PORT OPEN"; }, 10000));
  EXPECT_EQ(shown(), "? ? ? ?");
  auto* cts = program->monitorWindow()->findChild<msm::InputLamp*>("LAMP_CTS");
  ASSERT_NE(cts, nullptr);
  EXPECT_TRUE(cts->toolTip().startsWith("Clear to Send (CTS): unknown")) << cts->toolTip().toStdString();

  // Beneath the device's box, clear of every other control of the panel.
  msm::MonitorWindow* mon = program->monitorWindow();
  mon->show();
  for (const char* name : {"LAMP_CTS", "LAMP_DSR", "LAMP_DCD", "LAMP_RI"}) {
    auto* lamp = mon->findChild<msm::InputLamp*>(name);
    const QRect at(lamp->mapTo(mon, QPoint(0, 0)), lamp->size());
    EXPECT_TRUE(mon->rect().contains(at)) << name;
    EXPECT_GE(lamp->width(), lamp->sizeHint().width()) << name << ": its label is cut";
    for (const char* other : {"INP_COMM", "PORT_MSG(0)", "Shape1", "SW_DTR_COM", "SW_RTS_COM", "AFF_SERIAL_TIMEOUT",
                              "SCROLL_COMM_TIMEOUT", "AFF_STOP_BIT", "Picture1", "B_MAX_MIN"}) {
      auto* control = mon->findChild<QWidget*>(other);
      ASSERT_NE(control, nullptr) << other;
      if (!control->isVisible()) continue;
      EXPECT_FALSE(at.intersects(QRect(control->mapTo(mon, QPoint(0, 0)), control->size())))
          << name << " covers " << other;
    }
  }
}

TEST_F(Lamps, ARemotePortLightsThemAsItNotifies) {
  nettest::LoopbackListener listener;
  ASSERT_NE(listener.port(), 0);
  const std::string target = "rfc2217://127.0.0.1:" + std::to_string(listener.port());
  ASSERT_EQ(::symlink(target.c_str(), folder.file("COM1").c_str()), 0);
  start();
  const int fd = listener.accept(10000);
  ASSERT_GE(fd, 0);
  remote = std::make_unique<nettest::NetEnd>(fd, ComPortSession::Role::Server);
  ASSERT_TRUE(QTest::qWaitFor([&] { return remote->session.comPortActive(); }, 10000));

  auto notify = [&](uint8_t lines) {
    remote->session.setModemLines(lines);
    remote->flush();
  };
  notify(kClearToSend | kCarrierDetect);
  EXPECT_TRUE(shows("on off on off")) << shown();
  notify(kRingIndicator);
  EXPECT_TRUE(shows("off off off on")) << shown();
  // The connection drops: nothing is known of the lines any more.
  remote.reset();
  EXPECT_TRUE(shows("? ? ? ?")) << shown();
}

}  // namespace
