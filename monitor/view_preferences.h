#pragma once
// How the user likes the monitor to show the traffic, kept in the user's
// settings (QSettings), never in a table file: which view, which time
// stamps, the packet gap. What cannot be read there counts as not set.
#include <optional>

namespace msm {

struct ViewPreferences {
  bool hexView = false;
  bool timeOfDayStamps = false;       // else the elapsed times
  std::optional<double> packetGapMs;  // none: from the device's line settings

  static ViewPreferences load();
  void save() const;
};

}  // namespace msm
