#include "ratios.hpp"

#include <cstdio>
#include <map>
#include <mutex>

namespace bench {

namespace {

struct Ratio {
  double value;
  double target;
  bool higher_is_better;
};

// Printed from a static destructor, after the benchmark library's own report.
struct Board {
  std::mutex mutex;
  std::map<std::string, Ratio> ratios;  // by name; a later run of a benchmark replaces its figure
  ~Board() {
    if (ratios.empty()) return;
    std::printf("\n%-58s %10s %10s  %s\n", "ratio", "value", "target", "");
    for (const auto& [name, r] : ratios) {
      const bool ok = r.higher_is_better ? r.value >= r.target : r.value <= r.target;
      std::printf("%-58s %10.3f %9s%.2f  %s\n", name.c_str(), r.value, r.higher_is_better ? ">=" : "<=", r.target,
                  ok ? "ok" : "MISSED");
    }
    std::fflush(stdout);
  }
};

Board& board() {
  static Board b;
  return b;
}

}  // namespace

void report_ratio(const std::string& name, double value, double target, bool higher_is_better) {
  auto& b = board();
  std::lock_guard lock(b.mutex);
  b.ratios[name] = Ratio{value, target, higher_is_better};
}

}  // namespace bench
