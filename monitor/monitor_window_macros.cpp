// The monitor window's side of the macro window: it creates, shows and
// captions it, and lends it the send line. What a macro list holds and how
// it is kept is the macro window's own business.
#include "macros/macro_window.h"
#include "macros/send_line.h"
#include "monitor/monitor_window.h"

namespace msm {

namespace {

// A macro goes out as the send buttons send, without the send box.
// Lent to one macro window, it lives as long as that window does.
class MonitorSendLine : public QObject, public SendLine {
 public:
  explicit MonitorSendLine(MonitorWindow& monitor) : monitor_(monitor) {}

  void send(int index, const QString& text) override { monitor_.sendText(index, text); }

 private:
  MonitorWindow& monitor_;
};

}  // namespace

MacroWindow* MonitorWindow::macroWindow() {
  if (!loaded_) return nullptr;
  if (macroWindow_) return macroWindow_;
  auto* sendLine = new MonitorSendLine(*this);
  // A window of its own, not a child: its questions, modal to it, must not
  // block this window.
  macroWindow_ = new MacroWindow(engine_.workingFolder(), sendLine);
  sendLine->setParent(macroWindow_);
  for (int index = 0; index < 2; ++index)
    macroWindow_->setSendToCaption(index, sendButtons[size_t(index)]->text());
  return macroWindow_;
}

void MonitorWindow::captionMacroWindow(int index) {
  if (MacroWindow* window = macroWindow())
    window->setSendToCaption(index, sendButtons[size_t(index)]->text());
}

void MonitorWindow::showMacroWindow() {
  MacroWindow* window = macroWindow();
  if (!window) return;
  window->show();
  window->raise();
  window->activateWindow();
}

}  // namespace msm
