// A pcap capture of the engine's conversation, between a pty device linked
// as COM1 and an application on COM10: one record per packet, with its
// direction and the control lines, a status record where they change, and
// a new name followed as the text capture follows it.
#include "core/pcap_capture.h"

#include <gtest/gtest.h>

#include <QTest>

#include "support/engine_fixture.h"
#include "support/files.h"
#include "support/pcap_records.h"

using namespace msmtest;
using namespace std::chrono;
using Engine = EngineFixture;

TEST_F(Engine, APcapCaptureWritesPacketsAndChangesOfTheControlLines) {
  start();
  connectApp();
  engine->setPacketGap(milliseconds(20));
  engine->setCaptureKind(msm::CaptureKind::Pcap);
  engine->setCaptureName("bus");
  EXPECT_EQ(engine->capturePath(), folder.file("bus.pcap"));
  std::string error;
  ASSERT_TRUE(engine->startCapture(&error)) << error;
  EXPECT_TRUE(engine->captureOn());

  const std::string query("\x01\x03\x00\x00\x00\x02\xc4\x0b", 8);
  ASSERT_TRUE(app->write(query.substr(0, 3)));
  ASSERT_TRUE(app->write(query.substr(3)));
  ASSERT_EQ(device.read(8), query);
  ASSERT_TRUE(device.write("\x01\x03\x04"));
  ASSERT_TRUE(device.write(std::string("\x00\x01\x00\x02", 4)));
  ASSERT_EQ(app->read(7).size(), 7u);
  // The lines change while the answer's packet is still open: it ends there.
  engine->setDtr(true);
  engine->setRts(true);
  ASSERT_TRUE(app->write("next"));
  ASSERT_EQ(device.read(4), "next");
  engine->closeCapture();
  EXPECT_FALSE(engine->captureOn());

  const auto records = parsePcap(readFile(folder.file("bus.pcap")));
  using E = msm::SerialEvent;
  namespace l = msm::lines;
  struct Want {
    E event;
    uint8_t lines;
    std::string bytes;
  };
  const Want want[] = {{E::DataTx, 0, query},
                       {E::DataRx, 0, std::string("\x01\x03\x04\x00\x01\x00\x02", 7)},
                       {E::StatusChange, l::dtr, ""},
                       {E::StatusChange, l::dtr | l::rts, ""},
                       {E::DataTx, l::dtr | l::rts, "next"}};
  ASSERT_EQ(records.size(), std::size(want));
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].event, want[i].event) << i;
    EXPECT_EQ(int(records[i].lines), int(want[i].lines)) << i;
    EXPECT_EQ(records[i].bytes, want[i].bytes) << i;
    if (i > 0) {
      EXPECT_LE(records[i - 1].us, records[i].us) << "in the order of their times, " << i;
    }
  }
}

TEST_F(Engine, APcapCaptureFollowsANewNameIntoAFileOfItsOwn) {
  start();
  connectApp();
  engine->setCaptureKind(msm::CaptureKind::Pcap);
  engine->setCaptureName("first");
  ASSERT_TRUE(engine->startCapture(nullptr));
  ASSERT_TRUE(app->write("one"));
  ASSERT_EQ(device.read(3), "one");
  QTest::qWait(50);
  engine->setCaptureName("second");
  // The next commit, within a second, goes on in the new file.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return QFile::exists(QString::fromStdString(folder.file("second.pcap"))); }, 3000));
  ASSERT_TRUE(device.write("two"));
  ASSERT_EQ(app->read(3), "two");
  engine->closeCapture();

  const auto first = parsePcap(readFile(folder.file("first.pcap")));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].bytes, "one");
  const auto second = parsePcap(readFile(folder.file("second.pcap")));
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].bytes, "two");
  EXPECT_EQ(second[0].event, msm::SerialEvent::DataRx);

  // A name the text capture refuses is refused here too.
  engine->setCaptureName("../out");
  std::string error;
  EXPECT_FALSE(engine->startCapture(&error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(engine->captureOn());
}
