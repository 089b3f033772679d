// The monitor window's view bar, under the traffic display: search (Ctrl+F)
// over what the display holds, as text or as hex bytes. The views find and
// mark; this side keeps which match is the current one.
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScrollBar>
#include <QShortcut>

#include "monitor/monitor_look.h"
#include "monitor/monitor_window.h"
#include "util/widgets/look.h"

using namespace msm;
using namespace msm::monitorlook;

namespace {

// The bar stands at the display's foot, in room the display leaves below its
// text: the display keeps its place and size.
constexpr int kBarHeightTw = 390;

}  // namespace

void MonitorWindow::buildViewBar() {
  viewBar = new QWidget(displayFrame);
  // The frame's own text colour is not for what stands in it.
  setTextColour(viewBar, QApplication::palette().color(QPalette::WindowText));
  auto* row = new QHBoxLayout(viewBar);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(tw(60));
  row->addStretch(1);

  searchBox = new QLineEdit(viewBar);
  searchBox->setPlaceholderText("Search (Ctrl+F)");
  searchBox->setClearButtonEnabled(true);
  searchBox->setToolTip(
      "Text to look for in what the monitor holds (a capital letter makes the case count), or bytes in hex "
      "(0D 0A) with Hex checked. Enter: next; Shift+Enter: previous");
  searchBox->setMinimumWidth(tw(1800));
  searchBox->installEventFilter(this);
  row->addWidget(searchBox, 2);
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
  searchCountLabel = new QLabel(viewBar);
  searchCountLabel->setMinimumWidth(tw(1200));
  row->addWidget(searchCountLabel);
}

void MonitorWindow::nameViewControls() {
  const std::pair<QObject*, const char*> names[] = {
      {viewBar, "FR_VIEW_BAR"},
      {searchBox, "INP_SEARCH"},
      {searchHexSwitch, "SW_SEARCH_HEX"},
      {searchPreviousButton, "B_SEARCH_PREV"},
      {searchNextButton, "B_SEARCH_NEXT"},
      {searchCountLabel, "AFF_SEARCH_COUNT"},
  };
  for (const auto& [object, name] : names) object->setObjectName(name);
}

void MonitorWindow::connectViews() {
  auto* find = new QShortcut(QKeySequence::Find, this);
  connect(find, &QShortcut::activated, this, &MonitorWindow::focusSearch);
  auto* next = new QShortcut(QKeySequence::FindNext, this);
  connect(next, &QShortcut::activated, this, [this] { stepSearch(true); });
  auto* previous = new QShortcut(QKeySequence::FindPrevious, this);
  connect(previous, &QShortcut::activated, this, [this] { stepSearch(false); });
  connect(searchBox, &QLineEdit::textChanged, this, [this] { search(); });
  connect(searchHexSwitch, &QCheckBox::toggled, this, [this] { search(); });
  connect(searchNextButton, &QToolButton::clicked, this, [this] { stepSearch(true); });
  connect(searchPreviousButton, &QToolButton::clicked, this, [this] { stepSearch(false); });
  connect(display, &TrafficDisplay::contentChanged, this, &MonitorWindow::searchAgain);
}

void MonitorWindow::layOutViews() {
  const int height = tw(kBarHeightTw), frame = display->frameWidth();
  display->setFootRoom(height);
  const int scrollBar = display->verticalScrollBar()->width();
  viewBar->setGeometry(display->x() + frame + 2, display->y() + display->height() - frame - height,
                       display->width() - 2 * frame - scrollBar - 4, height);
  viewBar->raise();
}

bool MonitorWindow::filterViewKeys(QObject* watched, QKeyEvent* k) {
  if (watched != searchBox) return false;
  if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
    stepSearch(!(k->modifiers() & Qt::ShiftModifier));
    return true;
  }
  if (k->key() == Qt::Key_Escape) {
    searchBox->clear();
    display->setFocus(Qt::OtherFocusReason);
    return true;
  }
  return false;
}

// ---- search ----

void MonitorWindow::focusSearch() {
  searchBox->setFocus(Qt::ShortcutFocusReason);
  searchBox->selectAll();
}

SearchPattern MonitorWindow::searchPattern() const {
  if (searchHexSwitch->isChecked()) return hexPattern(searchBox->text().toLatin1().toStdString());
  return textPattern(searchBox->text().toStdU16String());
}

void MonitorWindow::search() {
  // A new pattern starts from the newest match: the displays show the end.
  findMatches();
  showMatches(int(textMatches_.size()) - 1, true);
}

void MonitorWindow::stepSearch(bool forward) {
  if (searchBox->text().isEmpty()) {
    focusSearch();
    return;
  }
  findMatches();
  showMatches(stepMatch(currentMatch_, int(textMatches_.size()), forward), true);
}

void MonitorWindow::searchAgain() {
  if (searchBox->text().isEmpty() && textMatches_.empty()) return;
  // The current match stays current while the display still holds it.
  const bool had = currentMatch_ >= 0 && size_t(currentMatch_) < textMatches_.size();
  const TrafficDisplay::Span was = had ? textMatches_[size_t(currentMatch_)] : TrafficDisplay::Span{0, 0};
  const bool sameText = display->clearings() == matchedClearings_;
  findMatches();
  int current = -1;
  if (had && sameText)
    for (size_t i = 0; i < textMatches_.size(); ++i)
      if (textMatches_[i] == was) current = int(i);
  showMatches(current, false);
}

void MonitorWindow::findMatches() {
  const SearchPattern pattern = searchPattern();
  matchedClearings_ = display->clearings();
  textMatches_ = searchHexSwitch->isChecked() ? display->findBytes(pattern) : display->findText(pattern);
  searchProblem_ = QString::fromStdString(pattern.problem);
}

void MonitorWindow::showMatches(int current, bool reveal) {
  currentMatch_ = current;
  display->highlight(textMatches_, current, reveal);
  const int count = int(textMatches_.size());
  QString told;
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
  setTextColour(searchCountLabel, searchProblem_.isEmpty() && (count > 0 || searchBox->text().isEmpty())
                                      ? QApplication::palette().color(QPalette::WindowText)
                                      : vbColor(colours::red));
}
