// The ratios a benchmark run is judged by, printed together when the run
// ends so `make bench` shows each one beside its target.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include <fiscal_core/sig.hpp>

struct sqlite3;

namespace bench {

// The floor of one journal write on `db` (which has a table
// bare(id INTEGER PRIMARY KEY, payload TEXT)): BEGIN IMMEDIATE, one INSERT
// of `text`, COMMIT, and one signature. Answers its wall time in ns.
double floor_ns(sqlite3* db, const std::string& text, const fiscal_core::sig::TillKey& key);

// `higher_is_better` flips the comparison with the target.
void report_ratio(const std::string& name, double value, double target, bool higher_is_better = false);

// The median of a set of samples (the set is reordered).
inline double median(std::vector<double>& v) {
  if (v.empty()) return 0;
  const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  if (v.size() % 2) return *mid;
  const double hi = *mid;
  const double lo = *std::max_element(v.begin(), mid);
  return (lo + hi) / 2;
}

}  // namespace bench
