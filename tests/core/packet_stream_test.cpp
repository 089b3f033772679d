// Packets cut from what the engine records, between a pty device linked as
// COM1 and an application on COM10.
#include "core/packet_stream.h"

#include <gtest/gtest.h>

#include <QTest>
#include <chrono>

#include "support/engine_fixture.h"

using namespace msmtest;
using namespace std::chrono;
using Engine = EngineFixture;

TEST_F(Engine, PacketsComeInOrderAndTheLastIsCompleteOnceTheLineIsQuiet) {
  start();
  connectApp();
  engine->setPacketGap(milliseconds(20));
  msm::PacketStream stream(*engine);
  std::vector<msm::Packet> packets;
  QObject::connect(&stream, &msm::PacketStream::packets, [&](const std::vector<msm::Packet>& p) {
    packets.insert(packets.end(), p.begin(), p.end());
  });

  const auto before = system_clock::now();
  // A query in two writes close together, its answer, another answer after
  // a silence longer than the gap.
  ASSERT_TRUE(app->write(std::string("\x01\x03\x00\x00", 4)));
  ASSERT_TRUE(app->write(std::string("\x00\x02\xc4\x0b", 4)));
  ASSERT_EQ(device.read(8).size(), 8u);
  ASSERT_TRUE(device.write("answer"));
  ASSERT_EQ(app->read(6), "answer");
  QTest::qWait(60);
  ASSERT_TRUE(device.write("more"));
  ASSERT_EQ(app->read(4), "more");
  const auto sent = system_clock::now();

  // Nothing else passes: the quiet line completes the last one by itself.
  ASSERT_TRUE(QTest::qWaitFor([&] { return packets.size() == 3; }, 2000)) << packets.size();
  EXPECT_FALSE(stream.open());
  const std::pair<msm::Direction, size_t> expected[] = {
      {msm::Direction::ToDevice, 8}, {msm::Direction::ToApplication, 6}, {msm::Direction::ToApplication, 4}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(packets[i].direction, expected[i].first) << i;
    EXPECT_EQ(packets[i].bytes.size(), expected[i].second) << i;
    EXPECT_GE(packets[i].at, before - milliseconds(10)) << i;
    EXPECT_LE(packets[i].at, sent) << i;
  }
  EXPECT_EQ(packets[2].bytes, "more");
  EXPECT_GE(packets[2].at - packets[1].at, milliseconds(50)) << "each has the time of its own first byte";

  // A packet still open is completed on demand with what passed.
  ASSERT_TRUE(app->write("now"));
  ASSERT_EQ(device.read(3), "now");
  stream.finish();
  ASSERT_EQ(packets.size(), 4u);
  EXPECT_EQ(packets[3].bytes, "now");
}
