// The hex view on its own: packets in, blocks of lines out, a bound on what
// it holds, following the newest, search marks, selection and copy.
#include "monitor/hex_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTest>

#include "core/recorder.h"
#include "monitor/hex_dump.h"
#include "support/directions.h"

using namespace msm;
using msmtest::kRx;
using msmtest::kTx;
using namespace std::chrono_literals;

namespace {

const QColor kDevice(Qt::black), kApplication(Qt::blue);

Packet packet(Direction direction, std::string bytes, PacketTime at = PacketTime{} + 1h) {
  Packet p;
  p.direction = direction;
  p.at = at;
  p.end = at;
  p.bytes = std::move(bytes);
  return p;
}

std::vector<std::string> lines(const HexView& v) {
  std::vector<std::string> out;
  for (uint64_t i = 0; i < v.lineCount(); ++i) out.push_back(v.lineText(i));
  return out;
}

TEST(HexView, EachPacketIsABlockOfLines) {
  HexView v;
  const PacketTime at = PacketClock::now();
  const std::string time = wallClockText(at);
  v.appendPackets({packet(kTx, std::string("\x01\x03\x00\x00\x00\x0A\xC5\xCD", 8), at),
                   packet(kRx, "0123456789ABCDEF!", at + 12ms)},
                  kDevice, kApplication);
  EXPECT_EQ(lines(v), (std::vector<std::string>{
                          time + "  TX  8 bytes",
                          hexdump::line(std::string("\x01\x03\x00\x00\x00\x0A\xC5\xCD", 8), 0, 4),
                          wallClockText(at + 12ms) + "  RX  17 bytes",
                          hexdump::line("0123456789ABCDEF", 0, 4),
                          hexdump::line("!", 16, 4),
                      }));
  EXPECT_EQ(v.packetCount(), 2u);
  EXPECT_EQ(v.heldBytes(), 25u);
}

TEST(HexView, HoldsTheNewestPacketsUpToItsLimit) {
  const struct {
    const char* name;
    uint64_t limit;
    std::vector<size_t> sizes;  // packets in, in one call each
    std::vector<size_t> held;
  } cases[] = {
      {"all within", 100, {10, 20, 30}, {10, 20, 30}},
      {"the oldest go", 50, {10, 20, 30}, {20, 30}},
      {"exactly at the limit", 50, {20, 30}, {20, 30}},
      {"the newest whole, beyond the limit", 50, {10, 80}, {80}},
      {"limit 0: the newest alone", 0, {10, 20}, {20}},
  };
  for (const auto& c : cases) {
    HexView v;
    v.setLimit(c.limit);
    for (size_t size : c.sizes) v.appendPackets({packet(kRx, std::string(size, 'x'))}, kDevice, kApplication);
    std::vector<size_t> held;
    for (uint64_t i = 0; i < v.lineCount(); ++i) {
      const std::string line = v.lineText(i);
      if (line.find(" bytes") != std::string::npos) held.push_back(std::stoul(line.substr(18)));
    }
    EXPECT_EQ(held, c.held) << c.name;
  }
  // Many packets at once: only those kept are taken in, in order.
  HexView v;
  v.setLimit(25);
  std::vector<Packet> burst;
  for (int i = 0; i < 1000; ++i)
    burst.push_back(packet(i % 2 ? kTx : kRx, std::string(10, char('a' + i % 26))));
  v.appendPackets(burst, kDevice, kApplication);
  EXPECT_EQ(v.packetCount(), 2u);
  EXPECT_EQ(v.lineText(1).substr(v.lineText(1).size() - 10), std::string(10, char('a' + 998 % 26)));
  // A lower limit drops at once.
  v.setLimit(0);
  EXPECT_EQ(v.packetCount(), 1u);
}

TEST(HexView, AFloodKeepsWhatItHoldsBounded) {
  HexView v;
  v.setLimit(25000);
  v.resize(600, 400);
  std::vector<Packet> batch(32, packet(kRx, std::string(kPacketMost, '\x55')));
  // 50 batches of 2 MiB, as a flood hands them over.
  for (int i = 0; i < 50; ++i) v.appendPackets(batch, kDevice, kApplication);
  EXPECT_EQ(v.packetCount(), 1u);
  EXPECT_LE(v.heldBytes(), 25000 + kPacketMost);
  EXPECT_EQ(v.lineCount(), 1 + hexdump::lineCount(kPacketMost));
}

TEST(HexView, FollowsTheNewestUnlessScrolledBack) {
  HexView v;
  v.resize(600, 200);
  v.show();
  for (int i = 0; i < 50; ++i)
    v.appendPackets({packet(kRx, std::string(40, char(i)))}, kDevice, kApplication);
  QTest::qWait(50);
  ASSERT_GT(v.lineCount(), uint64_t(v.linesInSight()));
  EXPECT_TRUE(v.following());
  EXPECT_EQ(v.topLine() + uint64_t(v.linesInSight()), v.lineCount());
  // The user goes back: the lines in sight stay while packets come and
  // the oldest go.
  v.verticalScrollBar()->setValue(20);
  EXPECT_FALSE(v.following());
  const std::string shown = v.lineText(v.topLine());
  v.setLimit(45 * 40);
  v.appendPackets({packet(kTx, "new")}, kDevice, kApplication);
  QTest::qWait(50);
  EXPECT_EQ(v.lineText(v.topLine()), shown);
  EXPECT_LT(v.topLine(), 20u);
  // Back at the end, it follows again.
  QTest::keyClick(&v, Qt::Key_End);
  EXPECT_TRUE(v.following());
  v.appendPackets({packet(kTx, "newer")}, kDevice, kApplication);
  QTest::qWait(50);
  EXPECT_EQ(v.topLine() + uint64_t(v.linesInSight()), v.lineCount());
}

TEST(HexView, MatchesAreFoundInEachPacketAndTheCurrentOneIsShown) {
  HexView v;
  v.resize(600, 200);
  v.show();
  v.appendPackets(
      {packet(kTx, "AT\r\n"), packet(kRx, std::string(290, '.') + "\r\nOK\r\n"), packet(kRx, "\n")}, kDevice,
      kApplication);
  for (int i = 0; i < 30; ++i) v.appendPackets({packet(kRx, std::string(16, 'z'))}, kDevice, kApplication);
  QTest::qWait(50);
  // Within a packet only: the last CR and the next packet's LF are none.
  const auto found = v.find(hexPattern("0D 0A"));
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0], (HexView::Match{0, 2, 2}));
  EXPECT_EQ(found[1], (HexView::Match{1, 290, 2}));
  EXPECT_EQ(found[2], (HexView::Match{1, 294, 2}));
  EXPECT_EQ(v.find(textPattern(u"ok")), (std::vector<HexView::Match>{{1, 292, 2}}));
  // The current match is brought into sight, and the view stops following.
  v.highlight(found, 1, true);
  const uint64_t line = 2 + 1 + 290 / 16;  // the first block's two lines, the second's header
  EXPECT_GE(line, v.topLine());
  EXPECT_LT(line, v.topLine() + uint64_t(v.linesInSight()));
  EXPECT_FALSE(v.following());

  // Drawn: the current match in the highlight colour, the others in yellow,
  // behind its hex digits and its character.
  const QImage image = v.viewport()->grab().toImage();
  const int row = int(line - v.topLine()) * v.fontMetrics().lineSpacing() + 1;
  const qreal width = QFontMetricsF(v.font()).horizontalAdvance('0');
  auto colourAt = [&](size_t column) {
    return image.pixelColor(int(4 + qreal(column) * width + width / 2), row);
  };
  const size_t at = 290 % 16;  // CR's place in its line
  EXPECT_EQ(colourAt(hexdump::hexColumn(at, 4)), v.palette().color(QPalette::Highlight));
  EXPECT_EQ(colourAt(hexdump::charColumn(at + 1, 4)), v.palette().color(QPalette::Highlight));
  EXPECT_EQ(colourAt(hexdump::hexColumn(at + 4, 4)), QColor(255, 230, 0));  // the next CR LF
  EXPECT_EQ(colourAt(hexdump::hexColumn(at - 1, 4)), v.palette().color(QPalette::Base));
}

TEST(HexView, LinesAreSelectedAndCopiedAsShown) {
  HexView v;
  v.resize(600, 300);
  v.show();
  v.appendPackets({packet(kTx, "ATZ\r"), packet(kRx, "OK\r\n")}, kDevice, kApplication);
  QTest::qWait(50);
  QTest::keyClick(&v, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(&v, Qt::Key_C, Qt::ControlModifier);
  const QString all = QString::fromStdString(v.lineText(0) + "\n" + v.lineText(1) + "\n" + v.lineText(2) +
                                             "\n" + v.lineText(3));
  EXPECT_EQ(QApplication::clipboard()->text(), all);
  // A drag over the second block's two lines.
  const int height = v.fontMetrics().lineSpacing();
  QTest::mousePress(v.viewport(), Qt::LeftButton, {}, QPoint(10, 2 * height + 2));
  QMouseEvent move(QEvent::MouseMove, QPointF(10, 3 * height + 2),
                   v.viewport()->mapToGlobal(QPointF(10, 3 * height + 2)), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(v.viewport(), &move);
  QTest::mouseRelease(v.viewport(), Qt::LeftButton, {}, QPoint(10, 3 * height + 2));
  EXPECT_EQ(v.selectedText(), QString::fromStdString(v.lineText(2) + "\n" + v.lineText(3)));
  // Emptied, nothing is left to select.
  v.clearAll();
  EXPECT_EQ(v.lineCount(), 0u);
  EXPECT_EQ(v.selectedText(), "");
}

}  // namespace
