#pragma once
// Values the traffic core shares for the whole run.
#include <QDateTime>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/capture.h"
#include "core/recorder.h"

namespace msm {

struct Globals {
  CarTable CAR_TABLE;
  // CAR_TABLE frozen for chunks rendered later; dropped whenever an entry changes.
  std::shared_ptr<const RenderTable> renderTable;
  const std::shared_ptr<const RenderTable>& currentRenderTable() {
    if (!renderTable) renderTable = std::make_shared<const RenderTable>(CAR_TABLE);
    return renderTable;
  }
  bool CAPTURE_ON = false;
  StampState stamps;            // lastDirection and lastTime
  int64_t LAST_IN_COUNT = 0;    // wide: a fast line overflows 16 bits
  CaptureStream capture;        // open from the start to the end of a capture
  // The date and time that capture files carry (replaceable for a fixed clock).
  std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };
};

// The working folder for a current directory: it always ends in '/'.
inline std::string workingFolder(const std::string& currentDir) {
  if (!currentDir.empty() && currentDir.back() == '/') return currentDir;
  return currentDir + "/";
}

}  // namespace msm
