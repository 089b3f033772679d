#pragma once
// Which way a chunk travels. Whatever the source (a port, the send line, a
// macro), a chunk bound for the application came from the device's side:
// it is shown in black and captured as "RX:"; one bound for the device is
// the application's, captured as "TX:".
#include <cstdint>

namespace msm {

enum class Direction : uint8_t { ToApplication, ToDevice };

// The capture's label of a direction, colon included.
constexpr const char* captureLabel(Direction d) { return d == Direction::ToApplication ? "RX:" : "TX:"; }

}  // namespace msm
