#pragma once
// The directions by the capture's labels, short enough for tables of cases.
#include "core/direction.h"

namespace msmtest {

constexpr msm::Direction kRx = msm::Direction::ToApplication;
constexpr msm::Direction kTx = msm::Direction::ToDevice;

}  // namespace msmtest
