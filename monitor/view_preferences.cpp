/*
 * Reads and writes the view preferences under one fixed settings organisation and application,
 * each kept as a string value.
 */
#include "monitor/view_preferences.h"

#include <QSettings>
#include <cmath>

namespace msm {

ViewPreferences ViewPreferences::load() {
  QSettings s("MarloSerialMonitor", "MarloSerialMonitor");
  ViewPreferences p;
  // Only the exact strings that save writes turn a choice on; anything else, absent included,
  // reads as the text view and elapsed stamps.
  p.hexView = s.value("view/shown").toString() == "hex";
  p.timeOfDayStamps = s.value("view/stamps").toString() == "time of day";
  bool number = false;
  const double gap = s.value("view/packetGapMs").toString().toDouble(&number);
  // A gap that is not a number, is infinite, zero or negative stays unset.
  if (number && std::isfinite(gap) && gap > 0) p.packetGapMs = gap;
  return p;
}

void ViewPreferences::save() const {
  QSettings s("MarloSerialMonitor", "MarloSerialMonitor");
  s.setValue("view/shown", hexView ? "hex" : "text");
  s.setValue("view/stamps", timeOfDayStamps ? "time of day" : "elapsed");
  // Removing the key when there is no gap makes the next load give none again.
  if (packetGapMs)
    s.setValue("view/packetGapMs", QString::number(*packetGapMs, 'g', 10));
  else
    s.remove("view/packetGapMs");
}

}  // namespace msm
