#include "monitor/traffic_display.h"

#include <QTextBlock>
#include <gtest/gtest.h>

namespace {

std::vector<QString> blocks(const TrafficDisplay& d) {
  std::vector<QString> out;
  for (QTextBlock b = d.document()->begin(); b.isValid(); b = b.next()) out.push_back(b.text());
  return out;
}

TEST(TrafficDisplay, LineBreaksInTheWidgetLeaveTheTextAsItCame) {
  const struct {
    const char* name;
    std::vector<std::string> runs;
    std::vector<QString> shown;
  } cases[] = {
      {"CR LF is one break", {"a\r\nb"}, {"a", "b"}},
      {"CR LF split over two runs", {"a\r", "\nb"}, {"a", "b"}},
      {"lone CR", {"a\rb"}, {"a", "b"}},
      {"lone LF", {"a\nb"}, {"a", "b"}},
      {"LF CR is two breaks", {"a\n\rb"}, {"a", "", "b"}},
      {"high bytes as Latin-1", {"\xE9\xFF"}, {QString::fromLatin1("\xE9\xFF")}},
  };
  for (const auto& c : cases) {
    TrafficDisplay d;
    std::string all;
    for (const auto& r : c.runs) {
      d.appendRun(r, Qt::black);
      all += r;
    }
    d.flushPending();
    EXPECT_EQ(d.text(), all) << c.name;
    EXPECT_EQ(blocks(d), c.shown) << c.name;
  }
}

TEST(TrafficDisplay, TextWithoutBreaksIsShownInBoundedParagraphs) {
  TrafficDisplay d;
  const std::string line(3000, 'x');
  d.appendRun(line.substr(0, 1000), Qt::black);
  d.appendRun(line.substr(1000), Qt::blue);
  d.flushPending();
  EXPECT_EQ(d.text(), line);
  size_t total = 0;
  for (const QString& b : blocks(d)) {
    EXPECT_LE(b.size(), 1024);
    total += size_t(b.size());
  }
  EXPECT_EQ(total, line.size());
}

TEST(TrafficDisplay, ClearingEmptiesTextRunsAndWidget) {
  TrafficDisplay d;
  d.appendRun("old", Qt::black);
  d.flushPending();
  d.clearAll();
  d.appendRun("new", Qt::red);
  EXPECT_EQ(d.text(), "new");
  EXPECT_EQ(d.length(), 3);
  ASSERT_EQ(d.runs().size(), 1u);
  EXPECT_EQ(d.runs()[0].colour, QColor(Qt::red));
  d.flushPending();
  EXPECT_EQ(d.toPlainText(), "new");
}

}  // namespace
