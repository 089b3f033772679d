// What recording makes of the chunks beside the designed time stamps: the
// time of day on each, chunks cut where the line fell silent, and the
// packet gap that follows the device port's settings.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <QTest>
#include <chrono>
#include <functional>
#include <regex>
#include <thread>

#include "core/packets.h"
#include "core/recorder.h"
#include "support/engine_fixture.h"

using namespace msmtest;
using namespace std::chrono;
using F = msm::Engine::Field;
using Engine = EngineFixture;

namespace {

// Reads n bytes without turning the event loop: the engine's main thread
// takes nothing meanwhile.
std::string readQuietly(int fd, size_t n) {
  std::string got;
  const auto until = steady_clock::now() + seconds(2);
  while (got.size() < n && steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buffer[64];
    const ssize_t r = ::read(fd, buffer, std::min(sizeof buffer, n - got.size()));
    if (r > 0) got.append(buffer, size_t(r));
  }
  return got;
}

}  // namespace

TEST(WallClockText, LocalTimeOfDayWithMilliseconds) {
  // A zone five and a half hours east of UTC, written out so that no zone
  // database is needed; set before the first call, which keeps a second's
  // text.
  setenv("TZ", "XST-5:30", 1);
  tzset();
  const system_clock::time_point epoch{};
  struct Case {
    const char* name;
    int64_t msSinceEpoch;
    const char* text;
  };
  const Case cases[] = {
      {"the epoch in that zone", 0, "05:30:00.000"},
      {"milliseconds with their zeros", 1'700'000'000'007, "03:43:20.007"},
      {"the last millisecond of a second", 1'700'000'000'999, "03:43:20.999"},
      {"the next second", 1'700'000'001'000, "03:43:21.000"},
      {"local midnight", 1'699'986'600'000, "00:00:00.000"},
      {"just before it", 1'699'986'599'999, "23:59:59.999"},
      {"before 1970: milliseconds still count forward", -1, "05:29:59.999"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(msm::wallClockText(epoch + milliseconds(c.msSinceEpoch)), c.text) << c.name;
}

TEST_F(Engine, WallClockStampsMarkEveryChunkWithWhenItPassed) {
  start();
  connectApp();
  engine->setTimeStamps(true);
  engine->setStampKind(msm::StampKind::Wall);
  engine->setPacketGap(milliseconds(5));
  const auto before = system_clock::now();
  // Two chunks from the device, one from the application.
  ASSERT_TRUE(device.write("A"));
  ASSERT_EQ(app->read(1), "A");
  std::this_thread::sleep_for(milliseconds(30));
  ASSERT_TRUE(device.write("B"));
  ASSERT_EQ(app->read(1), "B");
  ASSERT_TRUE(app->write("C"));
  ASSERT_EQ(device.read(1), "C");
  ASSERT_TRUE(QTest::qWaitFor([&] { return records.size() == 3; }, 1000)) << records.size();
  const auto after = system_clock::now();
  const std::regex form(R"(\[\d\d:\d\d:\d\d\.\d\d\d\])");
  const std::string first = "[" + msm::wallClockText(before) + "]",
                    last = "[" + msm::wallClockText(after) + "]";
  for (const Recorded& r : records) {
    EXPECT_TRUE(std::regex_match(r.stamp, form)) << r.stamp;
    // Unless midnight fell in between, the texts order as the times.
    if (first <= last) {
      EXPECT_LE(first, r.stamp);
      EXPECT_LE(r.stamp, last);
    }
    EXPECT_EQ(r.rendered, r.stamp + r.bytes) << "the stamp leads the chunk's text";
  }
  EXPECT_LT(records[0].stamp, records[1].stamp) << "30 ms apart";

  // Back to the designed stamps: the next change of direction is stamped
  // with the time since the last stamped chunk, wall-clock ones included.
  engine->setStampKind(msm::StampKind::Elapsed);
  ASSERT_TRUE(device.write("D"));
  ASSERT_EQ(app->read(1), "D");
  ASSERT_TRUE(QTest::qWaitFor([&] { return records.size() == 4; }, 1000));
  const std::string& elapsed = records[3].stamp;
  ASSERT_TRUE(std::regex_match(elapsed, std::regex(R"(\[(0|\.\d+)\])"))) << elapsed;
}

// Bytes that pass after a silence of the packet gap start a chunk of their
// own even when the main thread had no turn in between; within it they join.
TEST_F(Engine, ASilenceOfThePacketGapStartsAChunk) {
  struct Case {
    const char* name;
    milliseconds gap;
    std::vector<std::string> records;
  };
  const Case cases[] = {
      {"a silence longer than the gap", milliseconds(10), {"ab", "cd"}},
      {"a silence within the gap", milliseconds(1000), {"abcd"}},
  };
  for (const Case& c : cases) {
    start();
    connectApp();
    engine->setPacketGap(c.gap);
    ASSERT_EQ(::write(device.master(), "ab", 2), 2);
    ASSERT_EQ(readQuietly(app->fd(), 2), "ab") << c.name;
    std::this_thread::sleep_for(milliseconds(60));
    ASSERT_EQ(::write(device.master(), "cd", 2), 2);
    ASSERT_EQ(readQuietly(app->fd(), 2), "cd") << c.name;
    // The bridge hands bytes on before it records them: what it forwarded
    // is recorded once it has finished with them.
    engine->recordPassed();
    ASSERT_EQ(shown(), "abcd") << c.name;
    std::vector<std::string> got;
    for (const Recorded& r : records) got.push_back(r.bytes);
    EXPECT_EQ(got, c.records) << c.name;
  }
}

TEST_F(Engine, ThePacketGapFollowsTheDevicePortsSettings) {
  start();
  struct Step {
    const char* name;
    std::function<void(msm::Engine&)> change;
    int64_t gapUs;
  };
  const Step steps[] = {
      {"9600,N,8,1: 3.5 times 10 bits", [](msm::Engine&) {}, 3645},
      {"1200 baud", [](msm::Engine& e) { e.setPanelText(F::Baud, "1200"); }, 29166},
      {"even parity adds a bit", [](msm::Engine& e) { e.setPanelText(F::Parity, "Even"); }, 32083},
      {"seven data bits", [](msm::Engine& e) { e.setPanelText(F::DataBits, "7"); }, 29166},
      {"two stop bits", [](msm::Engine& e) { e.setPanelText(F::StopBits, "2"); }, 32083},
      {"a gap chosen by the user", [](msm::Engine& e) { e.setPacketGap(milliseconds(20)); }, 20000},
      {"which settings do not change", [](msm::Engine& e) { e.setPanelText(F::Baud, "300"); }, 20000},
      {"until it is given up", [](msm::Engine& e) { e.setPacketGap(std::nullopt); }, 128333},
      {"fast lines keep 1 ms", [](msm::Engine& e) { e.setPanelText(F::Baud, "230400"); }, 1000},
      {"a speed that is no number: 1 ms", [](msm::Engine& e) { e.setPanelText(F::Baud, "fast"); }, 1000},
  };
  engine->setPanelText(F::Baud, "9600");
  engine->setPanelText(F::Parity, "N");
  engine->setPanelText(F::DataBits, "8");
  engine->setPanelText(F::StopBits, "1");
  for (const Step& s : steps) {
    s.change(*engine);
    EXPECT_EQ(duration_cast<microseconds>(engine->packetGap()).count(), s.gapUs) << s.name;
  }
}
