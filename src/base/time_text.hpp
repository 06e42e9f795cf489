// Time texts: the business date on the local calendar and UTC timestamps.
#pragma once

#include <chrono>
#include <string>

namespace marlune::base {

// Today's date on the machine's local calendar, "%Y-%m-%d".
std::string business_date();
std::string business_date(std::chrono::system_clock::time_point at);

// The current UTC time, "%Y-%m-%dT%H:%M:%SZ", fraction of a second dropped.
std::string utc_now();
std::string utc_now(std::chrono::system_clock::time_point at);

}  // namespace marlune::base
