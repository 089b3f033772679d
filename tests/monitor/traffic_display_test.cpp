/*
 * Tests the traffic display, which keeps every byte it is given as text() while its widget lays
 * that text out in paragraphs. The first group appends coloured runs with appendRun and checks
 * both forms. The second appends stamped chunks through a render table and checks that findText
 * and findBytes return spans into the rendered text, which highlight turns into marks. The
 * widget's paragraphs are read only after flushPending, while text(), length() and runs() are
 * checked before it.
 */
#include "monitor/traffic_display.h"

#include <gtest/gtest.h>

#include <QTextBlock>
#include <algorithm>
#include <tuple>

#include "support/directions.h"

using msm::TrafficDisplay;
using msmtest::kRx;
using msmtest::kTx;

namespace {

// Gathers each paragraph's text from the widget's document, so a case can check where the widget
// broke the text and not just what it holds.
std::vector<QString> blocks(const TrafficDisplay& d) {
  std::vector<QString> out;
  for (QTextBlock b = d.document()->begin(); b.isValid(); b = b.next()) out.push_back(b.text());
  return out;
}

// "CR LF split over two runs" still yields one break, so the widget only decides what a trailing
// CR means once it sees the next run. text() still holds both bytes.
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
  // A fresh display per case, so no CR left pending by one case runs into the next.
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

// 3000 characters with no break, in two runs of 1000 and 2000 with different colours. Each
// paragraph must stay at or under 1024 characters, and the sizes must add up to 3000, so the cuts
// lose or add nothing.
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

// After clearAll, text, length and runs start again from the next run. A single red run proves the
// black "old" run went with the clear.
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

namespace {

using Span = TrafficDisplay::Span;

// An entry mapped to "" does not hide its byte: the "empty entries show the byte" case finds NUL
// shown as itself.
std::shared_ptr<const msm::RenderTable> mnemonics() {
  msm::CarTable entries;
  entries[13] = "[CR]";
  entries[10] = "[LF]";
  entries[0] = "";
  return std::make_shared<const msm::RenderTable>(entries);
}

// An empty table, so bytes are shown as they came.
std::shared_ptr<const msm::RenderTable> plain() {
  return std::make_shared<const msm::RenderTable>(msm::CarTable{});
}

// The length passed is the stamp's size plus the chunk's rendered length. For example, "[.25]" is
// 5, and "\r\nOK\r\n" renders as [CR][LF]OK[CR][LF], which is 18, giving 23.
void append(TrafficDisplay& d, const std::string& stamp, const std::string& chunk, msm::Direction direction,
            const std::shared_ptr<const msm::RenderTable>& table) {
  d.appendChunk(stamp, chunk, table, int64_t(stamp.size()) + msm::renderedLength(*table, chunk), Qt::black,
                direction);
}

// What a span of the text is, as the user reads it.
std::string at(const TrafficDisplay& d, const Span& s) { return d.text().substr(s.start, s.end - s.start); }

// Text search runs over the rendered text, and the lowercase pattern still matches "[CR]".
// "AT[CR]" takes 6 characters, so the stamp "[.25]" spans 6 to 11 and ".25" sits at 7 to 10.
TEST(TrafficDisplaySearch, TextIsFoundAsShown) {
  TrafficDisplay d;
  append(d, "", "AT\r", kTx, mnemonics());
  append(d, "[.25]", "\r\nOK\r\n", kRx, mnemonics());
  ASSERT_EQ(d.text(), "AT[CR][.25][CR][LF]OK[CR][LF]");
  const auto found = d.findText(msm::textPattern(u"[cr]"));
  ASSERT_EQ(found.size(), 3u);
  for (const Span& s : found) EXPECT_EQ(at(d, s), "[CR]");
  EXPECT_EQ(d.findText(msm::textPattern(u".25")), (std::vector<Span>{{7, 10}}));
}

// Byte patterns match the raw bytes, but a span covers their rendered form, including a stamp that
// falls between them. A match is never allowed to cross a change of direction.
TEST(TrafficDisplaySearch, BytesAreFoundWithinOneDirectionAndShownAsRendered) {
  const struct {
    const char* name;
    std::vector<std::tuple<std::string, std::string, msm::Direction>> chunks;  // stamp, bytes, direction
    const char* hex;
    std::vector<std::string> shown;
  } cases[] = {
      {"rendered through the table", {{"", "AT\r\nOK\r\n", kRx}}, "0D 0A", {"[CR][LF]", "[CR][LF]"}},
      {"split over two chunks", {{"", "OK\r", kRx}, {"", "\nOK", kRx}}, "0D 0A", {"[CR][LF]"}},
      {"a stamp between them is inside", {{"", "OK\r", kRx}, {"[1]", "\nOK", kRx}}, "0D 0A", {"[CR][1][LF]"}},
      {"never across a change of direction", {{"", "OK\r", kRx}, {"[1]", "\nOK", kTx}}, "0D 0A", {}},
      {"each direction on its own",
       {{"", "\r\n", kTx}, {"[1]", "x\r\n", kRx}},
       "0D 0A",
       {"[CR][LF]", "[CR][LF]"}},
      {"empty entries show the byte", {{"", std::string("a\0b", 3), kTx}}, "00 62", {std::string("\0b", 2)}},
      {"text bytes", {{"", "ATZ\r", kTx}}, "41 54 5A", {"ATZ"}},
      {"at the very start and end", {{"", "\r", kRx}, {"", "OK", kRx}, {"", "\n", kRx}}, "0D", {"[CR]"}},
  };
  for (const auto& c : cases) {
    TrafficDisplay d;
    for (const auto& [stamp, bytes, direction] : c.chunks) append(d, stamp, bytes, direction, mnemonics());
    std::vector<std::string> shown;
    for (const Span& s : d.findBytes(msm::hexPattern(c.hex))) shown.push_back(at(d, s));
    EXPECT_EQ(shown, c.shown) << c.name;
  }
}

// Offsets restart at zero after a clear. In "xx\r\n" the CR LF is at 2 to 4.
TEST(TrafficDisplaySearch, BytesAreFoundAfterTheDisplayWasEmptied) {
  TrafficDisplay d;
  append(d, "", "OK\r\n", kRx, plain());
  d.flushPending();
  d.clearAll();
  append(d, "", "xx\r\n", kRx, plain());
  EXPECT_EQ(d.findBytes(msm::hexPattern("0D 0A")), (std::vector<Span>{{2, 4}}));
}

// The marks cover what the user reads at each place, though the widget
// shows a CR LF as one line break and breaks long lines.
TEST(TrafficDisplaySearch, MarksCoverThePlacesInTheWidget) {
  // The 2100-character line makes the widget split it, yet each mark must still land on "OK".
  TrafficDisplay d;
  const std::string longLine(2100, 'x');
  append(d, "", "AT\r\n", kTx, plain());
  append(d, "", longLine + "OK\rOK\nOK", kRx, plain());
  const std::vector<Span> found = d.findText(msm::textPattern(u"OK"));
  ASSERT_EQ(found.size(), 3u);
  std::vector<Span> marked = found;
  // The span of "T\r\n" covers CR LF, which the widget shows as a single paragraph separator.
  marked.push_back(d.findText(msm::textPattern(u"T\r\n"))[0]);
  std::sort(marked.begin(), marked.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
  d.highlight(marked, 1, false);
  const auto selections = d.extraSelections();
  ASSERT_EQ(selections.size(), 4);
  EXPECT_EQ(selections[0].cursor.selectedText(), QString("T") + QChar::ParagraphSeparator);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(selections[i].cursor.selectedText(), "OK") << i;
  // The current one stands out.
  EXPECT_NE(selections[1].format.background(), selections[2].format.background());
  EXPECT_EQ(selections[2].format.background(), selections[3].format.background());
}

TEST(TrafficDisplaySearch, TheCurrentMatchIsBroughtIntoView) {
  TrafficDisplay d;
  d.resize(300, 100);
  for (int i = 0; i < 200; ++i) append(d, "", "line " + std::to_string(i) + "\r\n", kRx, plain());
  d.flushPending();
  const auto found = d.findText(msm::textPattern(u"line 3\r"));
  ASSERT_EQ(found.size(), 1u);
  d.highlight(found, 0, true);
  EXPECT_EQ(d.textCursor().selectedText(), QString("line 3") + QChar::ParagraphSeparator);
  const QRect shown = d.viewport()->rect();
  EXPECT_TRUE(shown.contains(d.cursorRect(d.textCursor()).center()));
}

// 5000 matches with match 2500 current keep 1000 marks, starting at match 2000. Each "a\n" is two
// characters, so that match begins at offset 4000.
TEST(TrafficDisplaySearch, OnlyTheMarksAroundTheCurrentOneAreKept) {
  TrafficDisplay d;
  std::string lines;
  for (int i = 0; i < 5000; ++i) lines += "a\n";
  append(d, "", lines, kRx, plain());
  const auto found = d.findText(msm::textPattern(u"a"));
  ASSERT_EQ(found.size(), 5000u);
  d.highlight(found, 2500, false);
  const auto selections = d.extraSelections();
  ASSERT_EQ(selections.size(), 1000);
  EXPECT_EQ(selections.front().cursor.selectionStart(), 2 * 2000);
  // With -1, the newest match (4999, at offset 9998) is treated as current, so the kept window
  // ends there.
  d.highlight(found, -1, false);  // no current: the newest
  EXPECT_EQ(d.extraSelections().back().cursor.selectionStart(), 2 * 4999);
}

}  // namespace
