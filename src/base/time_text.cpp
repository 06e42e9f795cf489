/*
 * Formats a system-clock time point, with local calendar fields for the business date and UTC
 * fields for the timestamp. Overloads without an argument read the clock and delegate. Near
 * midnight the two texts can carry different dates.
 */
#include "base/time_text.hpp"

#include <ctime>

namespace marlune::base {

namespace {

std::string format_time(std::chrono::system_clock::time_point at, bool local, const char* fmt) {
  // floor, not round: 09:05:03.999 is still second 03
  auto secs = std::chrono::floor<std::chrono::seconds>(at.time_since_epoch()).count();
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (local) {
    ::localtime_r(&t, &tm);
  } else {
    ::gmtime_r(&t, &tm);
  }
  char buf[64];
  // The returned length excludes the terminator; with a four-digit year the texts take 10 and 20
  // characters.
  std::size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
  return std::string(buf, n);
}

}  // namespace

std::string business_date() { return business_date(std::chrono::system_clock::now()); }
std::string business_date(std::chrono::system_clock::time_point at) { return format_time(at, true, "%Y-%m-%d"); }

std::string utc_now() { return utc_now(std::chrono::system_clock::now()); }
std::string utc_now(std::chrono::system_clock::time_point at) { return format_time(at, false, "%Y-%m-%dT%H:%M:%SZ"); }

}  // namespace marlune::base
