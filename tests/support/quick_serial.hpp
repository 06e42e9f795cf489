#pragma once
// A serial opener for detection tests on pseudo-terminals: it applies the
// requested baud rate and parity to the terminal (so the far side can check
// them), but a read waits only `poll` of real time before it times out, and
// each time-out moves the manual clock on by the port's real read time-out
// (1 s). Protocol waits then measure as on a real port, in milliseconds.

#include <chrono>
#include <expected>
#include <string>

#include "devices/transport.hpp"
#include "support/scripted_stream.hpp"

namespace testkit {

marlune::Result<marlune::devices::Stream> open_quick_serial(
    const marlune::devices::TransportArgs& args, ManualClock& clock,
    std::chrono::milliseconds poll = std::chrono::milliseconds(100));

}  // namespace testkit
