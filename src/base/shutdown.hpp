// Shut-down as the long waits see it. Once the window has closed, HTTPS
// transfers abort, device waits end and the process can leave at once;
// what was written stays written (a coupon in flight stays PENDING).
#pragma once

#include <string_view>

namespace marlune::base {

// The error text of work cut short by shut-down.
inline constexpr std::string_view kStopping = "Cancelled: the application is closing";

void request_stop() noexcept;
bool stop_requested() noexcept;
// Tests that run several shut-downs in one process start afresh.
void clear_stop() noexcept;

}  // namespace marlune::base
