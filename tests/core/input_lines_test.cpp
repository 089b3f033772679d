// The device's input lines as a remote port notifies them (COM1 links to a
// protocol server of the test's own): the engine's control lines follow, a
// text capture gets a line at each change, in its place among the records,
// and a pcap capture a status record.
#include <QRegularExpression>

#include "core/net/com_port_codes.h"
#include "core/pcap_capture.h"
#include "net_engine_fixture.h"
#include "support/files.h"

using namespace nettest;
using namespace msm::net;

namespace {

class InputLines : public BehindTestServer {
 protected:
  // The remote port's lines now; true once the engine shows them.
  bool notify(uint8_t lines) {
    remote->session.setModemLines(lines);
    remote->flush();
    const msm::ControlLines& l = engine->controlLines();
    return QTest::qWaitFor(
        [&] {
          return l.cts == bool(lines & kClearToSend) && l.dsr == bool(lines & kDataSetReady) &&
                 l.dcd == bool(lines & kCarrierDetect) && l.ri == bool(lines & kRingIndicator);
        },
        10000);
  }

  // What the device sends, once the engine recorded it.
  bool deviceSends(const std::string& bytes) {
    const size_t before = toApplication.size();
    remote->send(bytes);
    return QTest::qWaitFor([&] { return toApplication.size() >= before + bytes.size(); }, 10000);
  }
};

TEST_F(InputLines, EachChangeIsALineOfTheTextCaptureAmongTheRecords) {
  application("open");
  engine->setCaptureName("lines");
  std::string error;
  ASSERT_TRUE(engine->startCapture(&error)) << error;
  ASSERT_TRUE(notify(kClearToSend | kDataSetReady));
  ASSERT_TRUE(deviceSends("OK"));
  ASSERT_TRUE(notify(kDataSetReady | kCarrierDetect | kRingIndicator));
  // Outputs driven from the panel are no input change.
  engine->setDtr(false);
  ASSERT_TRUE(deviceSends("RING"));
  ASSERT_TRUE(notify(kDataSetReady | kCarrierDetect | kRingIndicator));
  engine->closeCapture();

  const std::string file = msmtest::readFile(folder.file("lines.LOG"));
  std::vector<std::string> body;
  for (const std::string& line : msmtest::fileLines(file))
    if (line.rfind("[LINES]", 0) == 0 || line.rfind("RX:", 0) == 0) body.push_back(line);
  const QRegularExpression stamped(QStringLiteral("^\\[LINES\\] \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d (.*)$"));
  std::vector<std::string> read;
  for (const std::string& line : body) {
    const auto match = stamped.match(QString::fromStdString(line));
    read.push_back(match.hasMatch() ? "[LINES] " + match.captured(1).toStdString() : line);
  }
  EXPECT_EQ(read, (std::vector<std::string>{"[LINES] CTS on DSR on DCD off RI off", "RX:OK",
                                            "[LINES] CTS off DSR on DCD on RI on", "RX:RING"}))
      << file;
}

TEST_F(InputLines, APlainCaptureKeepsOnlyTheTraffic) {
  application("open");
  engine->setCaptureName("plain[PLAIN]");
  std::string error;
  ASSERT_TRUE(engine->startCapture(&error)) << error;
  ASSERT_TRUE(notify(kClearToSend));
  ASSERT_TRUE(deviceSends("OK"));
  engine->closeCapture();
  const std::string file = msmtest::readFile(folder.file("plain[PLAIN].LOG"));
  EXPECT_NE(file.find("OK"), std::string::npos) << file;
  EXPECT_EQ(file.find("[LINES]"), std::string::npos) << file;
}

TEST_F(InputLines, EachChangeIsAStatusRecordOfThePcap) {
  application("open");
  const std::string path = folder.file("lines.pcap");
  msm::PcapCapture pcap(*engine);
  std::string error;
  ASSERT_TRUE(pcap.startAt(path, false, &error)) << error;
  ASSERT_TRUE(notify(kClearToSend | kDataSetReady));
  ASSERT_TRUE(deviceSends("OK"));
  ASSERT_TRUE(notify(kCarrierDetect | kRingIndicator));
  ASSERT_TRUE(pcap.close());

  // Each record's event and lines, as RTAC Serial lays them out after the
  // pcap headers: a status change is event 0, a packet for the application
  // 2; CTS is bit 0, DCD 1, DSR 2, RI 5.
  const std::string file = msmtest::readFile(path);
  std::vector<std::pair<int, int>> records;
  for (size_t at = 24; at + 26 <= file.size();) {
    const size_t length = uint8_t(file[at + 8]) | size_t(uint8_t(file[at + 9])) << 8;
    records.push_back({uint8_t(file[at + 24]), uint8_t(file[at + 25]) & (1 | 2 | 4 | 32)});
    at += 16 + length;
  }
  EXPECT_EQ(records, (std::vector<std::pair<int, int>>{{0, 1 | 4}, {2, 1 | 4}, {0, 2 | 32}}));
}

}  // namespace
