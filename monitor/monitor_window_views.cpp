// The monitor window's view bar, at the traffic display's foot: the switch
// between the text display and the hex view, the kind of time stamps, the
// packet gap, and search (Ctrl+F) over what the view shown holds, as text
// or as hex bytes. The views find and mark; this side keeps which match is
// the current one. The choices are the user's preferences, kept between runs.
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScrollBar>
#include <QShortcut>
#include <chrono>
#include <cmath>

#include "core/packet_stream.h"
#include "monitor/hex_view.h"
#include "monitor/monitor_look.h"
#include "monitor/monitor_window.h"
#include "util/numbers.h"
#include "util/widgets/look.h"

using namespace msm;
using namespace msm::monitorlook;

namespace {

// The bar stands at the display's foot, in room the display leaves below its
// text: the display keeps its place and size.
constexpr int kBarHeightTw = 390;
// Upper bound for a typed packet gap. packetGap refuses anything above it, and also zero or less,
// so the gap already in force stays in use.
constexpr double kMostGapMs = 60000;
// Delay before searchAgain re-runs the search on new traffic. The timer is single-shot and
// searchSoon does not restart it while it runs, so a flood is searched at most once per interval.
constexpr int kSearchAgainMs = 150;

// onPacketGapChanged reuses this text as the box's tip, with "Not a gap: " in front while the box
// holds an unusable value.
const char* const kGapTip =
    "The silence that ends a packet in the hex view, in milliseconds (above 0, up to 60000). "
    "Empty: 3.5 characters at the device's settings, at least 1 ms";

// What the hex view holds for the display limit as typed: nothing below 1
// (the newest packet alone).
uint64_t heldLimit(const QString& typed) {
  // The limit is clamped to 1e12 before conversion so a huge typed value cannot overflow uint64_t.
  // The conversion truncates: "250.7" gives 250, and "0.5" gives 0.
  const double limit = readNumber(typed.toLatin1().toStdString());
  return limit >= 1 ? uint64_t(std::min(limit, 1e12)) : 0;
}

}  // namespace

// The hex view and the bar are children of displayFrame with no layout; layOutViews places them
// over the display. The hex view starts hidden, and onHexViewChanged shows it once the switch is
// checked.
void MonitorWindow::buildViewBar() {
  hexView = new HexView(displayFrame);
  hexView->hide();

  // The bar floats over the foot room that layOutViews makes the display leave below its text.
  viewBar = new QWidget(displayFrame);
  // The frame's own text colour is not for what stands in it.
  setTextColour(viewBar, QApplication::palette().color(QPalette::WindowText));
  auto* row = new QHBoxLayout(viewBar);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(tw(60));

  hexViewSwitch = new QCheckBox("Hex view", viewBar);
  hexViewSwitch->setToolTip("Show the traffic as packets in hex and characters, instead of the text");
  row->addWidget(hexViewSwitch);
  timeOfDaySwitch = new QCheckBox("Time of day", viewBar);
  timeOfDaySwitch->setToolTip(
      "Time stamps tell the time of day to the millisecond, on every record, instead of the seconds since "
      "the last stamp at each change of direction");
  row->addWidget(timeOfDaySwitch);
  packetGapLabel = new QLabel("Gap ms", viewBar);
  row->addWidget(packetGapLabel);
  packetGapBox = new QLineEdit(viewBar);
  packetGapBox->setToolTip(kGapTip);
  packetGapBox->setFixedWidth(tw(700));
  row->addWidget(packetGapBox);
  row->addStretch(1);

  searchBox = new QLineEdit(viewBar);
  searchBox->setPlaceholderText("Search (Ctrl+F)");
  searchBox->setToolTip(
      "Text to look for in what the monitor holds (a capital letter makes the case count), or bytes in hex "
      "(0D 0A) with Hex checked. Enter: next; Shift+Enter: previous");
  searchBox->setMinimumWidth(tw(2200));
  // The window filters the box's events, so filterViewEvent sees its key presses and its resizes.
  searchBox->installEventFilter(this);
  row->addWidget(searchBox, 1);
  // The count stands in the box, at its right end.
  searchCountLabel = new QLabel(searchBox);
  searchCountLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  searchCountLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
  searchHexSwitch = new QCheckBox("Hex", viewBar);
  searchHexSwitch->setToolTip("Look for bytes given in hex: 0D 0A");
  row->addWidget(searchHexSwitch);
  searchPreviousButton = new QToolButton(viewBar);
  searchPreviousButton->setArrowType(Qt::UpArrow);
  searchPreviousButton->setToolTip("Previous match (Shift+F3)");
  searchNextButton = new QToolButton(viewBar);
  searchNextButton->setArrowType(Qt::DownArrow);
  searchNextButton->setToolTip("Next match (F3)");
  for (QToolButton* b : {searchPreviousButton, searchNextButton}) {
    b->setAutoRaise(true);
    row->addWidget(b);
  }
}

// Gives each view control a fixed object name. Every pointer must already exist, so buildViewBar
// has to run first.
void MonitorWindow::nameViewControls() {
  const std::pair<QObject*, const char*> names[] = {
      {hexView, "ECRHEX"},
      {viewBar, "FR_VIEW_BAR"},
      {hexViewSwitch, "SW_HEX_VIEW"},
      {timeOfDaySwitch, "SW_TIME_OF_DAY"},
      {packetGapLabel, "L_PACKET_GAP"},
      {packetGapBox, "INP_PACKET_GAP"},
      {searchBox, "INP_SEARCH"},
      {searchHexSwitch, "SW_SEARCH_HEX"},
      {searchPreviousButton, "B_SEARCH_PREV"},
      {searchNextButton, "B_SEARCH_NEXT"},
      {searchCountLabel, "AFF_SEARCH_COUNT"},
  };
  for (const auto& [object, name] : names) object->setObjectName(name);
}

void MonitorWindow::connectViews() {
  // These use the platform's standard find keys (Ctrl+F, F3 and Shift+F3 on most systems).
  auto* find = new QShortcut(QKeySequence::Find, this);
  connect(find, &QShortcut::activated, this, &MonitorWindow::focusSearch);
  auto* next = new QShortcut(QKeySequence::FindNext, this);
  connect(next, &QShortcut::activated, this, [this] { stepSearch(true); });
  auto* previous = new QShortcut(QKeySequence::FindPrevious, this);
  connect(previous, &QShortcut::activated, this, [this] { stepSearch(false); });
  // Any change of the text or of hex mode searches from scratch, and search() then reveals the
  // newest match.
  connect(searchBox, &QLineEdit::textChanged, this, [this] { search(); });
  connect(searchHexSwitch, &QCheckBox::toggled, this, [this] { search(); });
  connect(searchNextButton, &QToolButton::clicked, this, [this] { stepSearch(true); });
  connect(searchPreviousButton, &QToolButton::clicked, this, [this] { stepSearch(false); });
  // What comes meanwhile is searched a few times a second at most: a flood
  // changes the views at every paint.
  searchAgainTimer_.setSingleShot(true);
  searchAgainTimer_.setInterval(kSearchAgainMs);
  connect(&searchAgainTimer_, &QTimer::timeout, this, &MonitorWindow::searchAgain);
  // Only the shown view's changes trigger a re-search, because matches are found and kept for the
  // shown view alone.
  connect(display, &TrafficDisplay::contentChanged, this, [this] {
    if (!hexViewSwitch->isChecked()) searchSoon();
  });
  connect(hexView, &HexView::contentChanged, this, [this] {
    if (hexViewSwitch->isChecked()) searchSoon();
  });

  // The hex view takes the packets cut from what is recorded.
  packetStream_ = new PacketStream(engine_, this);
  connect(packetStream_, &PacketStream::packets, this, &MonitorWindow::showPackets);
  connect(&engine_, &Engine::displayCleared, hexView, &HexView::clearAll);
  connect(limitBox, &QLineEdit::textChanged, this,
          [this](const QString& text) { hexView->setLimit(heldLimit(text)); });
  // textChanged fires only on later edits, so the limit already in the box is applied here once.
  hexView->setLimit(heldLimit(limitBox->text()));

  connect(hexViewSwitch, &QCheckBox::toggled, this, &MonitorWindow::onHexViewChanged);
  connect(timeOfDaySwitch, &QCheckBox::toggled, this, &MonitorWindow::onTimeOfDayChanged);
  connect(packetGapBox, &QLineEdit::textChanged, this, &MonitorWindow::onPacketGapChanged);
  // The default gap follows the device's line settings.
  connect(&engine_, &Engine::panelTextChanged, this, &MonitorWindow::showPacketGap);

  // The user's preferences, set as the user would set them.
  const ViewPreferences wanted = ViewPreferences::load();
  hexViewSwitch->setChecked(wanted.hexView);
  timeOfDaySwitch->setChecked(wanted.timeOfDayStamps);
  // With 'g' and 10 significant digits, 3.5 shows as "3.5" rather than "3.500000". No saved gap
  // leaves the box empty, so the device default applies.
  packetGapBox->setText(wanted.packetGapMs ? QString::number(*wanted.packetGapMs, 'g', 10) : QString());
  preferences_ = wanted;
  // Fills the placeholder with the engine's gap while the box holds no valid gap.
  showPacketGap();
}

void MonitorWindow::layOutViews() {
  // The bar spans the display inside its frame, leaving out the scroll bar and a 2-pixel inset on
  // each side, and sits at its bottom. For example, a display 800 wide with frame 1 and scroll bar
  // 16 gives a bar 800-2-16-4 = 778 wide, starting 3 pixels in.
  const int height = tw(kBarHeightTw), frame = display->frameWidth();
  display->setFootRoom(height);
  hexView->setGeometry(display->geometry());
  hexView->setFootRoom(height);
  const int scrollBar = display->verticalScrollBar()->width();
  viewBar->setGeometry(display->x() + frame + 2, display->y() + display->height() - frame - height,
                       display->width() - 2 * frame - scrollBar - 4, height);
  // The hex view takes the display's full geometry, so the bar must be raised above it as well.
  viewBar->raise();
}

bool MonitorWindow::filterViewEvent(QObject* watched, QEvent* event) {
  if (watched != searchBox) return false;
  if (event->type() == QEvent::Resize) {
    // Room for the widest count expected, "9999 of 9999", plus 6 pixels. The text margin keeps
    // typed text out of the label's area, and returning false lets the box handle the resize
    // itself.
    const int countWidth = searchBox->fontMetrics().horizontalAdvance("9999 of 9999") + 6;
    searchCountLabel->setGeometry(searchBox->width() - countWidth - 4, 0, countWidth, searchBox->height());
    searchBox->setTextMargins(0, 0, countWidth, 0);
    return false;
  }
  if (event->type() != QEvent::KeyPress) return false;
  auto* k = static_cast<QKeyEvent*>(event);
  if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
    // Enter steps forward and Shift+Enter steps back. Returning true keeps the key from the line
    // edit.
    stepSearch(!(k->modifiers() & Qt::ShiftModifier));
    return true;
  }
  if (k->key() == Qt::Key_Escape) {
    searchBox->clear();
    // Clearing the box fires textChanged, so search() runs again. Focus then goes back to the view
    // on screen.
    shownView()->setFocus(Qt::OtherFocusReason);
    return true;
  }
  return false;
}

QWidget* MonitorWindow::shownView() const {
  return hexViewSwitch->isChecked() ? static_cast<QWidget*>(hexView) : static_cast<QWidget*>(display);
}

// ---- what the views show ----

void MonitorWindow::onHexViewChanged() {
  // Marks belong to the view they were found in, so the view being hidden has its marks removed.
  const bool hex = hexViewSwitch->isChecked();
  // Marks belong to the view they were found in.
  if (hex)
    display->highlight({}, -1, false);
  else
    hexView->highlight({}, -1, false);
  // Focus moves to the newly shown view only if one of the views held it before.
  const bool hadFocus = display->hasFocus() || hexView->hasFocus();
  display->setVisible(!hex);
  hexView->setVisible(hex);
  if (hadFocus) shownView()->setFocus(Qt::OtherFocusReason);
  viewBar->raise();
  savePreferences();
  // Matches are kept for the shown view only, so the newly shown view is searched afresh.
  search();
}

void MonitorWindow::onTimeOfDayChanged() {
  engine_.setStampKind(timeOfDaySwitch->isChecked() ? StampKind::Wall : StampKind::Elapsed);
  savePreferences();
}

void MonitorWindow::onPacketGapChanged() {
  const std::optional<double> gap = packetGap();
  // An empty box is valid and means the device default (nullopt). "0" or "70000" is invalid and
  // leaves the engine's gap untouched.
  const bool valid = packetGapBox->text().trimmed().isEmpty() || gap;
  // A gap that is no gap is kept out; the one in force stays.
  setBackColor(packetGapBox,
               valid ? QApplication::palette().color(QPalette::Base) : vbColor(colours::lightRed));
  packetGapBox->setToolTip(valid ? kGapTip : QString("Not a gap: ") + kGapTip);
  if (!valid) return;
  if (gap)
    engine_.setPacketGap(
        std::chrono::round<std::chrono::nanoseconds>(std::chrono::duration<double, std::milli>(*gap)));
  else
    engine_.setPacketGap(std::nullopt);
  showPacketGap();
  savePreferences();
}

std::optional<double> MonitorWindow::packetGap() const {
  const std::optional<double> ms = readNumberStrict(packetGapBox->text().toLatin1().toStdString());
  // This form of the test also turns away NaN, for which both comparisons are false.
  if (!ms || !(*ms > 0 && *ms <= kMostGapMs)) return std::nullopt;
  return ms;
}

void MonitorWindow::showPacketGap() {
  // An empty box shows the gap the device's settings give.
  const double ms = std::chrono::duration<double, std::milli>(engine_.packetGap()).count();
  // Gaps under 10 ms get two decimals, others one: 1.823 shows "1.82" and 12.34 shows "12.3".
  if (!packetGap()) packetGapBox->setPlaceholderText(QString::number(ms, 'f', ms < 10 ? 2 : 1));
}

void MonitorWindow::showPackets(const std::vector<Packet>& packets) {
  hexView->appendPackets(packets, backColor(blackShape), backColor(applicationColourBar));
}

void MonitorWindow::savePreferences() {
  ViewPreferences p;
  p.hexView = hexViewSwitch->isChecked();
  p.timeOfDayStamps = timeOfDaySwitch->isChecked();
  p.packetGapMs = packetGap();
  // While the box holds invalid text, the saved gap stays the last valid one, as the engine's
  // does.
  if (!packetGap() && !packetGapBox->text().trimmed().isEmpty()) p.packetGapMs = preferences_.packetGapMs;
  // Preferences are written only when something changed since the last save or load.
  if (p.hexView == preferences_.hexView && p.timeOfDayStamps == preferences_.timeOfDayStamps &&
      p.packetGapMs == preferences_.packetGapMs)
    return;
  preferences_ = p;
  p.save();
}

// ---- search ----

void MonitorWindow::focusSearch() {
  searchBox->setFocus(Qt::ShortcutFocusReason);
  searchBox->selectAll();
}

SearchPattern MonitorWindow::searchPattern() const {
  // Hex patterns are read from the Latin-1 form of the box's text, text patterns from its UTF-16
  // form.
  if (searchHexSwitch->isChecked()) return hexPattern(searchBox->text().toLatin1().toStdString());
  return textPattern(searchBox->text().toStdU16String());
}

int MonitorWindow::matchCount() const {
  return int(hexViewSwitch->isChecked() ? hexMatches_.size() : textMatches_.size());
}

void MonitorWindow::search() {
  // A new pattern starts from the newest match: the views show the end.
  findMatches();
  // With 5 matches the current one is index 4, the newest; with none it is -1, so nothing is
  // current.
  showMatches(matchCount() - 1, true);
}

void MonitorWindow::stepSearch(bool forward) {
  // With an empty box, F3 or Enter only puts focus in the box.
  if (searchBox->text().isEmpty()) {
    focusSearch();
    return;
  }
  findMatches();
  showMatches(stepMatch(currentMatch_, matchCount(), forward), true);
}

void MonitorWindow::searchSoon() {
  // Nothing is scheduled when there is no pattern and no marks to clear, or when a search is
  // already pending.
  if ((searchBox->text().isEmpty() && matchCount() == 0) || searchAgainTimer_.isActive()) return;
  searchAgainTimer_.start();
}

void MonitorWindow::searchAgain() {
  // The timer may fire after the box was emptied. Marks left over are still refreshed, and with
  // nothing to clear nothing is done.
  if (searchBox->text().isEmpty() && matchCount() == 0) return;
  // The current match stays current while the view still holds it.
  const int was = currentMatch_;
  const auto textWas =
      was >= 0 && size_t(was) < textMatches_.size() ? textMatches_[size_t(was)] : TrafficDisplay::Span{};
  const auto hexWas =
      was >= 0 && size_t(was) < hexMatches_.size() ? hexMatches_[size_t(was)] : HexView::Match{};
  // Each view counts its clearings. If either count moved since the matches were found, an equal
  // old match may now stand for different traffic, so no match is kept current.
  const bool sameContent =
      display->clearings() == matchedClearings_[0] && hexView->clearings() == matchedClearings_[1];
  findMatches();
  int current = -1;
  if (was >= 0 && sameContent) {
    if (hexViewSwitch->isChecked()) {
      const auto it = std::find(hexMatches_.begin(), hexMatches_.end(), hexWas);
      if (it != hexMatches_.end()) current = int(it - hexMatches_.begin());
    } else {
      const auto it = std::find(textMatches_.begin(), textMatches_.end(), textWas);
      if (it != textMatches_.end()) current = int(it - textMatches_.begin());
    }
  }
  // reveal is false, so new traffic does not pull the view back to the current match.
  showMatches(current, false);
}

void MonitorWindow::findMatches() {
  // This search supersedes any pending re-search.
  searchAgainTimer_.stop();
  const SearchPattern pattern = searchPattern();
  matchedClearings_ = {display->clearings(), hexView->clearings()};
  textMatches_.clear();
  hexMatches_.clear();
  // Only the shown view's list is filled. The other stays empty, which matchCount relies on.
  if (hexViewSwitch->isChecked())
    hexMatches_ = hexView->find(pattern);
  else
    textMatches_ = searchHexSwitch->isChecked() ? display->findBytes(pattern) : display->findText(pattern);
  // The pattern's problem text is non-empty when hex input does not parse. showMatches then shows
  // "not hex" and puts the problem in the label's tip.
  searchProblem_ = QString::fromStdString(pattern.problem);
}

void MonitorWindow::showMatches(int current, bool reveal) {
  currentMatch_ = current;
  if (hexViewSwitch->isChecked())
    hexView->highlight(hexMatches_, current, reveal);
  else
    display->highlight(textMatches_, current, reveal);
  const int count = matchCount();
  QString told;
  // For example, 5 matches with current 2 read "3 of 5", and with current -1 read "5 found".
  if (!searchProblem_.isEmpty())
    told = "not hex";
  else if (searchBox->text().isEmpty())
    told = "";
  else if (count == 0)
    told = "no match";
  else if (current < 0)
    told = QString("%1 found").arg(count);
  else
    told = QString("%1 of %2").arg(current + 1).arg(count);
  searchCountLabel->setText(told);
  searchCountLabel->setToolTip(searchProblem_);
  // The count turns red for a pattern problem, or for a non-empty search with no match.
  setTextColour(searchCountLabel, searchProblem_.isEmpty() && (count > 0 || searchBox->text().isEmpty())
                                      ? QApplication::palette().color(QPalette::WindowText)
                                      : vbColor(colours::red));
}
